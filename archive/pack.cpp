// packFiles and editArchive (keb/pack.h): the target checked and locked, then a new archive planned
// and streamed, or the old one edited, through the all-or-nothing output.
#include "keb/pack.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "archive/file_list.h"
#include "archive/pack_edit.h"
#include "archive/pack_output.h"
#include "archive/pack_report.h"
#include "archive/pack_template.h"
#include "keb/archive_writer.h"
#include "keb/platform/platform.h"

namespace keb {
namespace {

// The planned archive: its layout, and for each of its entries the file to read.
struct Plan {
    ArchiveWriter layout;
    std::vector<std::string> paths;
};

// Entries that the template has keep its order, so that an unpacked and repacked archive comes out
// as it was; new ones follow in name order. They take the template's fields, the others `inverted`.
void planArchive(std::vector<PackFile>& files, Template& old, bool hasTemplate, bool inverted, Plan& plan) {
    const std::size_t kNew = std::numeric_limits<std::size_t>::max();
    std::vector<std::pair<std::size_t, std::size_t>> order;  // (template index or kNew, file)
    order.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto found = old.entries.find(files[i].name);
        order.emplace_back(found != old.entries.end() ? found->second.index : kNew, i);
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    if (hasTemplate) {
        plan.layout.setPreamble(old.preamble);
        plan.layout.setHeaderTemplate(old.header);
    }
    plan.layout.reserve(files.size());
    plan.paths.reserve(files.size());
    for (const auto& item : order) {
        PackFile& file = files[item.second];
        PlannedEntry entry;
        entry.size = file.size;
        entry.inverted = inverted ? 1 : 0;
        const auto found = old.entries.find(file.name);
        if (found != old.entries.end()) {
            entry.inverted = found->second.inverted;
            entry.reserved = found->second.reserved;
        }
        entry.name = std::move(file.name);
        plan.layout.add(std::move(entry));
        plan.paths.push_back(std::move(file.path));
    }
    old.entries.clear();
}

// Reports the problem that `check` found in `layout`, if any. Returns whether there was none.
bool layoutSound(PackReport& report, const LayoutCheck& check, const ArchiveWriter& layout) {
    switch (check.problem) {
        case LayoutProblem::None: return true;
        case LayoutProblem::TooManyEntries: report.tooManyFiles(layout.entryCount()); break;
        case LayoutProblem::NameTooLong:
            report.refused(PackReason::EntryNameTooLong, layout.entry(check.entry).name);
            break;
        case LayoutProblem::BeyondOffsets:
            report.refused(PackReason::BeyondOffsets, layout.entry(check.entry).name);
            break;
    }
    return false;
}

// Streams the planned archive into `output`: the head, each file's data, the padding.
bool writeArchive(PackReport& report, const Plan& plan, ArchiveOutput& output) {
    if (!output.create()) return false;
    OutputSink sink(output.file());
    if (!plan.layout.writeHead(sink)) return output.writeFailed();
    for (std::size_t i = 0; i < plan.layout.entryCount(); ++i) {
        const PlannedEntry& entry = plan.layout.entry(i);
        report.changed(PackEventKind::Added, entry.name);
        if (!output.copyFile(entry, plan.paths[i])) return false;
    }
    if (!plan.layout.writePadding(sink)) return output.writeFailed();
    return output.commit();
}

// A new archive of the paths given, in the target's place.
bool packNew(PackReport& report, const PackRequest& request, platform::Disk& disk) {
    const char* target = request.archivePath;
    if (!targetWritable(report, target)) return false;
    // An archive that is there is replaced as an edit replaces it: not while an edit runs, and not
    // when the user may not write it.
    ArchiveLock lock;
    if (!lock.acquire(report, target) || !writeAllowed(report, disk, target)) return report.notWritten(target);

    // Read before anything is written, so that the template may also be the target.
    const bool hasTemplate = request.templatePath != nullptr;
    Template old;
    if (hasTemplate && !readTemplate(report, request.templatePath, old)) return false;

    platform::FileIdentity archiveIdentity;
    const bool archiveExists = platform::identityOfPath(target, archiveIdentity).isOk();
    FileList list(report, archiveExists ? &archiveIdentity : nullptr, hasTemplate ? &old.identity : nullptr);
    if (!gatherFiles(list, request.paths, request)) {
        return report.notWritten(target);
    }
    std::vector<PackFile> files = list.takeFiles();
    std::vector<const PackFile*> found;
    found.reserve(files.size());
    for (const PackFile& file : files) found.push_back(&file);
    reportCaseTwins(report, std::move(found));

    Plan plan;
    planArchive(files, old, hasTemplate, request.inverted, plan);
    if (!layoutSound(report, plan.layout.compute(), plan.layout)) return report.notWritten(target);

    report.started(PackOperation::Pack, plan.layout.entryCount(), target);
    auto output = std::make_unique<ArchiveOutput>(report, target, disk);  // large: on the heap
    output->setLock(&lock);
    if (!writeArchive(report, plan, *output)) return report.notWritten(target);
    report.written(target, plan.layout.archiveSize());
    return true;
}

}  // namespace

bool commitEdit(PackReport& report, const char* target, const EditInput& input, platform::Disk& disk) {
    if (input.create && !targetWritable(report, target)) return false;
    // Held until the new archive has replaced the old one: a second edit waits, then edits the result.
    ArchiveLock lock;
    if (!lock.acquire(report, target) || !writeAllowed(report, disk, target)) return report.notWritten(target);
    auto output = std::make_unique<ArchiveOutput>(report, target, disk);  // large: on the heap
    output->setLock(&lock);
    return runEdit(report, target, input, *output);
}

namespace {

// An update or a deletion is an edit of one operation.
bool editTarget(PackReport& report, const EditRequest& request, platform::Disk& disk) {
    EditInput input;
    input.settings = &request;
    EditOperation operation;
    operation.kind = request.mode == EditMode::Update ? EditOperation::Kind::Update
                                                      : EditOperation::Kind::RemoveMatching;
    operation.operands.assign(request.operands.begin(), request.operands.end());
    input.operations.push_back(std::move(operation));
    input.operation = request.mode == EditMode::Update ? PackOperation::Update : PackOperation::Delete;
    return commitEdit(report, request.archivePath, input, disk);
}

}  // namespace

Status packFiles(const PackRequest& request, PackListener& listener) {
    return packFiles(request, listener, platform::systemDisk());
}

Status packFiles(const PackRequest& request, PackListener& listener, platform::Disk& disk) {
    if (request.archivePath == nullptr) return Status::error(Status::Code::InvalidArgument, "no archive path");
    PackReport report(listener);
    packNew(report, request, disk);
    return report.outcome();
}

Status editArchive(const EditRequest& request, PackListener& listener) {
    return editArchive(request, listener, platform::systemDisk());
}

Status editArchive(const EditRequest& request, PackListener& listener, platform::Disk& disk) {
    if (request.archivePath == nullptr) return Status::error(Status::Code::InvalidArgument, "no archive path");
    PackReport report(listener);
    editTarget(report, request, disk);
    return report.outcome();
}

}  // namespace keb
