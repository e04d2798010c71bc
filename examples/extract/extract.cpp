// A user of the installed KEB library (find_package(keb), keb::keb) that extracts:
//   extract ARCHIVE DIR [NAME...]   extracts the entries that the NAMEs choose (all without one)
//                                   below DIR, made when missing
// The library checks every name, never writes through a link, replaces a file only once its new
// content is complete, and checks the free space first; this program only prints what it reports,
// one line per entry, names escaped so that they cannot drive the terminal. Exit status: 0 all
// extracted, 1 some entries refused or failed, 2 the run could not go on.
#include <cstdio>
#include <string>

#include "keb/archive_reader.h"
#include "keb/extract.h"
#include "keb/failure_text.h"
#include "keb/name_selection.h"
#include "keb/names.h"
#include "keb/platform/platform.h"

namespace {

class Printer : public keb::ExtractReporter {
public:
    explicit Printer(const char* archive) : archive_(keb::shownName(archive)) {}

    void entry(const keb::EntryEvent& event) override {
        switch (event.kind) {
            case keb::EntryEventKind::Starting: return;
            case keb::EntryEventKind::Done: std::printf("extracted %s\n", event.shownName); return;
            case keb::EntryEventKind::Kept: std::printf("kept %s\n", event.shownName); return;
            case keb::EntryEventKind::Refused:
            case keb::EntryEventKind::Failed: break;
        }
        // A name that could not be read is shown as its stored bytes.
        const std::string shown = event.name[0] != '\0' || event.storedNameSize == 0
                                      ? std::string(event.shownName)
                                      : keb::shownBytes(event.storedName, event.storedNameSize);
        std::printf("%s %s: %s\n", event.kind == keb::EntryEventKind::Refused ? "refused" : "failed", shown.c_str(),
                    why(event).c_str());
    }

    // Not enough space, or a directory cut short: the run could not go on.
    void run(const keb::RunEvent& event) override {
        std::printf("%s\n", keb::runProblemLine(event, archive_.c_str(), "").c_str());
    }

private:
    // The library's words for why, and the system's where the system failed.
    static std::string why(const keb::EntryEvent& event) {
        std::string reason = keb::problemText(event, "");
        if (event.status.message()[0] != '\0') reason += std::string(": ") + event.status.message();
        return reason;
    }

    std::string archive_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: extract ARCHIVE DIR [NAME...]\n", stderr);
        return 2;
    }
    keb::ArchiveReader reader;
    keb::Status status = reader.open(argv[1]);
    if (status) status = reader.accept();
    if (!status) {
        std::fprintf(stderr, "%s: %s\n", keb::shownName(argv[1]).c_str(), status.message());
        return 2;
    }
    keb::Destination destination;
    if (keb::Status opened = keb::Destination::open(argv[2], destination); !opened) {
        std::fprintf(stderr, "%s: %s\n", keb::shownName(argv[2]).c_str(), opened.message());
        return 2;
    }
    // NAMEs match as the host's file system compares names: Windows ignores the case of letters.
    keb::NameSelection selection(keb::platform::hostFileNaming() == keb::platform::FileNaming::Windows);
    for (int k = 3; k < argc; ++k) selection.add(argv[k]);
    keb::ExtractOptions options;
    options.selection = &selection;
    Printer printer(argv[1]);
    const keb::RunSummary summary = keb::extractEntries(reader, destination, options, printer);
    for (const std::string& name : selection.unused()) std::printf("no entry matches %s\n", keb::shownName(name).c_str());
    if (summary.outcome != keb::RunOutcome::Finished) return 2;
    return summary.problems > 0 || !selection.unused().empty() ? 1 : 0;
}
