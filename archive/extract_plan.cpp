#include "keb/extract_plan.h"

#include <vector>

namespace keb {

namespace {

// Hands every entry that testEntries finds would be written to the sink, split into parts, and passes every event
// on to the caller's reporter.
class PlanReporter : public ExtractReporter {
public:
    PlanReporter(ExtractReporter& outer, PlanSink& sink) : outer_(outer), sink_(sink) {}

    void entry(const EntryEvent& event) override {
        // An entry cut short is written too, with the bytes there are.
        if (event.kind == EntryEventKind::Done ||
            (event.kind == EntryEventKind::Failed && event.problem == EntryProblem::DataTruncated)) {
            give(event);
        }
        outer_.entry(event);
    }
    void run(const RunEvent& event) override { outer_.run(event); }
    bool cancelled() override { return outer_.cancelled(); }

private:
    void give(const EntryEvent& event) {
        const char* name = event.name;
        // As extraction makes directories: a\\b and a\.\b are a\b.
        splitEntryPath(name, parts_);
        // The name check refuses a name whose last part is empty or ".", so there is always one.
        if (parts_.empty()) return;
        PlannedFile file;
        file.index = event.index;
        file.size = event.size;
        file.present = event.kind == EntryEventKind::Done ? event.size : event.bytes;
        file.dataPosition = event.dataPosition;
        file.inverted = event.inverted;
        file.name = name;
        file.parts = parts_.data();
        file.partCount = parts_.size();
        sink_.file(file);
    }

    ExtractReporter& outer_;
    PlanSink& sink_;
    std::vector<std::string_view> parts_;
};

}  // namespace

RunSummary planExtraction(ArchiveReader& reader, const ExtractOptions& options, ExtractReporter& reporter,
                          PlanSink& sink) {
    PlanReporter planner(reporter, sink);
    return testEntries(reader, options, planner);
}

}  // namespace keb
