#include "tool/pack_main.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "keb/archive_writer.h"
#include "keb/platform/platform.h"
#include "tool/exit_status.h"
#include "tool/pack_edit.h"
#include "tool/pack_options.h"
#include "tool/pack_output.h"
#include "tool/pack_template.h"
#include "tool/pack_tree.h"

namespace keb {
namespace {

// What packing a new archive needs beyond the options: the target as typed and as shown, and the
// directory of -C as this platform spells it.
struct PackTarget {
    const char* archivePath;
    const char* shownPath;
    const std::string& directory;
};

// The planned archive: its layout, and for each of its entries the file to read.
struct Plan {
    ArchiveWriter layout;
    std::vector<std::string> paths;
};

// Entries that the template has keep its order, so that an unpacked and repacked archive comes out
// as it was; new ones follow in name order. They take the template's fields, the others -i.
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

// Streams the planned archive into `output`: the head, each file's data, the padding.
bool writeArchive(PackReporter& reporter, const Plan& plan, ArchiveOutput& output) {
    if (!output.create()) return false;
    OutputSink sink(output.file());
    if (!plan.layout.writeHead(sink)) return output.writeFailed();
    for (std::size_t i = 0; i < plan.layout.entryCount(); ++i) {
        const PlannedEntry& entry = plan.layout.entry(i);
        reporter.filePacked(entry.name);
        if (!output.copyFile(entry, plan.paths[i])) return false;
    }
    if (!plan.layout.writePadding(sink)) return output.writeFailed();
    return output.commit();
}

// A new archive of the paths typed, in the target's place.
int packNew(PackReporter& reporter, const PackOptions& options, const PackTarget& target, platform::Disk& disk) {
    if (!targetWritable(reporter, target.archivePath, target.shownPath)) return kExitStopped;
    // An archive that is there is replaced as an edit replaces it: not while an edit runs, and not
    // when the user may not write it.
    ArchiveLock lock;
    if (!lock.acquire(reporter, target.archivePath, target.shownPath) ||
        !writeAllowed(reporter, disk, target.archivePath, target.shownPath)) {
        return notWritten(reporter, target.shownPath);
    }

    // Read before anything is written, so that the template may also be the target.
    const bool hasTemplate = options.templatePath != nullptr;
    Template old;
    if (hasTemplate && !readTemplate(reporter, options.templatePath, old)) return kExitStopped;

    platform::FileIdentity archiveIdentity;
    const bool archiveExists = platform::identityOfPath(target.archivePath, archiveIdentity).isOk();
    PackTree tree(reporter, archiveExists ? &archiveIdentity : nullptr, hasTemplate ? &old.identity : nullptr);
    tree.setCodePage(options.chosenCodePage());
    tree.setDirectory(target.directory);
    tree.setExclusions(options.exclusions, platform::windowsNameRules());
    addTypedPaths(tree, options.operands, 1, target.directory);
    if (!tree.finish()) return notWritten(reporter, target.shownPath);
    std::vector<PackFile> files = tree.takeFiles();
    std::vector<const PackFile*> found;
    found.reserve(files.size());
    for (const PackFile& file : files) found.push_back(&file);
    reportCaseTwins(reporter, std::move(found));

    Plan plan;
    planArchive(files, old, hasTemplate, options.inverted, plan);
    if (!reportLayout(reporter, plan.layout.compute(), plan.layout)) return notWritten(reporter, target.shownPath);

    reporter.packing(static_cast<std::uint32_t>(plan.layout.entryCount()), target.shownPath);
    auto output = std::make_unique<ArchiveOutput>(reporter, target.archivePath, target.shownPath, disk);
    output->setLock(&lock);
    if (!writeArchive(reporter, plan, *output)) return notWritten(reporter, target.shownPath);
    reporter.written(target.shownPath, plan.layout.archiveSize());
    return kExitSuccess;
}

// The target edited in place (-u or -d).
int editTarget(PackReporter& reporter, const PackOptions& options, const PackTarget& target, platform::Disk& disk) {
    EditRequest request;
    request.mode = options.update != nullptr ? EditMode::Update : EditMode::Delete;
    request.archivePath = target.archivePath;
    request.shownPath = target.shownPath;
    request.operands.assign(options.operands.begin() + 1, options.operands.end());
    request.directory = target.directory;
    request.exclusions = options.exclusions;
    request.inverted = options.inverted;
    request.codePage = options.chosenCodePage();
    // Held until the new archive has replaced the old one: a second edit waits, then edits the result.
    ArchiveLock lock;
    if (!lock.acquire(reporter, target.archivePath, target.shownPath) ||
        !writeAllowed(reporter, disk, target.archivePath, target.shownPath)) {
        return notWritten(reporter, target.shownPath);
    }
    auto output = std::make_unique<ArchiveOutput>(reporter, target.archivePath, target.shownPath, disk);
    output->setLock(&lock);
    return runEdit(reporter, request, *output);
}

// The run once its options are read and its code page chosen.
int packOrEdit(PackReporter& reporter, const PackOptions& options, platform::Disk& disk) {
    const char* archivePath = options.operands[0];
    // Paths are printed like names: control bytes escaped.
    const std::string shownArchive = shownName(archivePath);
    std::string directory;
    if (!directoryOption(reporter, options.directory, directory)) return kExitStopped;
    const PackTarget target{archivePath, shownArchive.c_str(), directory};
    const bool editing = options.update != nullptr || options.remove != nullptr;
    return editing ? editTarget(reporter, options, target, disk) : packNew(reporter, options, target, disk);
}

}  // namespace

int runPack(int argc, char** argv, PackReporter& reporter) { return runPack(argc, argv, reporter, platform::systemDisk()); }

int runPack(int argc, char** argv, PackReporter& reporter, platform::Disk& disk) {
    reporter.banner();
    PackOptions options;
    const char* unknown = nullptr;
    const char* other = nullptr;
    const PackParse parse = parsePackOptions(argc, argv, options, unknown, other);
    if (parse != PackParse::Ok) {
        return reportPackParse(reporter, parse, options, programPathOf(argc, argv, "kebpack"), unknown, other);
    }
    // With a code page chosen, the tool works with names in UTF-8, and the paths typed are taken so.
    if (!takeInCodePage(reporter, options)) return kExitStopped;
    const int status = packOrEdit(reporter, options, disk);
    reporter.namesInCodePage(nullptr);  // the code page goes with `options`
    return status;
}

int runPack(int argc, char** argv, std::FILE* out) { return runPack(argc, argv, out, platform::systemDisk()); }

int runPack(int argc, char** argv, std::FILE* out, platform::Disk& disk) {
    PrintingPackReporter reporter(out);
    return runPack(argc, argv, reporter, disk);
}

int runPack(int argc, char** argv, std::FILE* out, bool outputClosed) {
    return runPack(argc, argv, out, platform::systemDisk(), outputClosed);
}

int runPack(int argc, char** argv, std::FILE* out, platform::Disk& disk, bool outputClosed) {
    PrintingPackReporter reporter(out, outputClosed);
    return runPack(argc, argv, reporter, disk);
}

}  // namespace keb
