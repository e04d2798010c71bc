#include "tool/pack_edit.h"

#include <memory>
#include <unordered_map>
#include <utility>

#include "keb/archive_reader.h"
#include "keb/platform/platform.h"
#include "tool/entry_name.h"
#include "tool/name_charset.h"
#include "tool/main_flow.h"
#include "tool/name_pattern.h"
#include "tool/pack_messages.h"
#include "tool/pack_template.h"
#include "tool/pack_tree.h"

namespace keb {
namespace {

enum class OldProblem { None, NameTooLong, EmptyName, UnsafeName, NotInCodePage, DataPastEnd };

// One record of the archive being edited, as a reader sees it.
struct OldEntry {
    std::string name;   // as stored
    std::string local;  // as matched, checked and printed: in UTF-8 when a code page is chosen
    DirectoryEntry record;
    OldProblem problem = OldProblem::None;
    NameVerdict verdict = NameVerdict::Safe;
};

// The archive being edited, whose reader stays open from the walk over its directory until the new
// archive is complete: kept data is copied from the very file whose directory was read.
struct OldArchive : ArchiveHead {
    std::vector<OldEntry> entries;
    std::unique_ptr<ArchiveReader> reader = std::make_unique<ArchiveReader>();  // large: on the heap
};

// Reads the preamble, the header and the whole directory, and notes what is wrong with each entry
// (whether that matters depends on what becomes of the entry). A directory cut short cannot be
// walked, let alone rewritten: that stops the edit at once. Reports with kebunpack's own texts.
bool readOldArchive(PackReporter& reporter, const char* path, const char* shownPath, OldArchive& old) {
    ArchiveReader& reader = *old.reader;
    if (!openArchiveHead(reporter, path, shownPath, reader, old)) return false;
    const auto note = [&](std::uint32_t, const DirectoryEntry& record, EntryStatus status) {
        OldEntry entry;
        entry.record = record;
        if (status == EntryStatus::NameTooLong) {
            entry.problem = OldProblem::NameTooLong;
        } else {
            entry.name.assign(reader.name(), reader.nameSize());
            entry.local = entry.name;
            bool converted = true;
            if (nameCodePage() != nullptr) {
                entry.local.clear();
                converted = storedToUtf8(entry.name.data(), entry.name.size(), entry.local) == NameConversion::Done;
                if (!converted) entry.local = entry.name;
            }
            // Checked by the rules of every system, as kebpack checks the names it packs: an edited
            // archive unpacks wherever the files it was made from would.
            for (const bool windowsRules : {false, true}) {
                entry.verdict = checkEntryName(entry.local.c_str(), windowsRules);
                if (entry.verdict != NameVerdict::Safe) break;
            }
            if (!converted) {
                entry.problem = OldProblem::NotInCodePage;
            } else if (entry.verdict == NameVerdict::Empty) {
                entry.problem = OldProblem::EmptyName;
            } else if (entry.verdict != NameVerdict::Safe) {
                entry.problem = OldProblem::UnsafeName;
            } else if (entry.record.dataPosition > reader.fileLength() ||
                       entry.record.size > reader.fileLength() - entry.record.dataPosition) {
                entry.problem = OldProblem::DataPastEnd;
            }
        }
        old.entries.push_back(std::move(entry));
    };
    return walkDirectory(reporter, reader, shownPath, note);
}

// Reports an entry that would be kept as it is but should not be. Returns whether it is sound.
bool checkKept(PackReporter& reporter, const OldEntry& entry, std::size_t index, std::size_t count) {
    const auto number = static_cast<std::uint32_t>(index + 1);
    const auto total = static_cast<std::uint32_t>(count);
    switch (entry.problem) {
        case OldProblem::None: return true;
        case OldProblem::NameTooLong: reporter.keptNameTooLong(number, total, entry.record.nameLength); break;
        case OldProblem::EmptyName: reporter.keptNameEmpty(number, total); break;
        case OldProblem::UnsafeName: reporter.keptRefused(entry.local, refusalReason(entry.verdict)); break;
        case OldProblem::NotInCodePage: reporter.keptNotInCodePage(entry.name, nameCodePage()); break;
        case OldProblem::DataPastEnd: reporter.keptRefused(entry.local, packmsg::kDataPastEnd); break;
    }
    return false;
}

// Where an entry of the new archive gets its data.
struct Source {
    enum Kind { Kept, Replaced, Added } kind;
    std::size_t index;  // into the old entries (Kept) or the files (Replaced, Added)
};

// How names are compared to decide which entry a file replaces: on Windows, where `Maps\One.bin`
// and `maps\one.bin` are one file, without regard to ASCII case.
std::string matchKey(const std::string& name, bool ignoreCase) {
    if (!ignoreCase) return name;
    std::string key = name;
    for (char& c : key) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return key;
}

// Writes the edited archive: every entry of `layout`, its data from where `sources` says.
int writeEdited(PackReporter& reporter, const EditRequest& request, const OldArchive& old,
                const ArchiveWriter& layout, const std::vector<Source>& sources, const std::vector<PackFile>& files,
                ArchiveOutput& output) {
    const char* shownPath = request.shownPath;
    if (!output.create()) return notWritten(reporter, shownPath);
    OutputSink sink(output.file());
    if (!layout.writeHead(sink)) {
        output.writeFailed();
        return notWritten(reporter, shownPath);
    }
    // Kept data that lies back to back in the old archive stays so in the new one: such runs are
    // copied in one piece, which for a large archive with one entry replaced is nearly all of it.
    std::uint64_t runStart = 0;
    std::uint64_t runSize = 0;
    auto copyRun = [&]() -> bool {
        if (runSize == 0) return true;
        const platform::RangeResult copied = old.reader->copyStored(runStart, runSize, output.file());
        runSize = 0;
        switch (copied.outcome) {
            case platform::RangeCopy::Done: return true;
            case platform::RangeCopy::ShortRead:
                reporter.cantReadArchive(shownPath, packmsg::kArchiveChanged);
                return false;
            case platform::RangeCopy::ReadFailed:
                reporter.cantReadArchive(shownPath, copied.status.message());
                return false;
            case platform::RangeCopy::WriteFailed: return output.writeFailed();
        }
        return false;
    };
    for (std::size_t i = 0; i < layout.entryCount(); ++i) {
        const PlannedEntry& entry = layout.entry(i);
        const Source& source = sources[i];
        if (source.kind == Source::Kept) {
            const DirectoryEntry& record = old.entries[source.index].record;
            if (runSize > 0 && record.dataPosition == runStart + runSize) {
                runSize += record.size;
                continue;
            }
            if (!copyRun()) return notWritten(reporter, shownPath);
            runStart = record.dataPosition;
            runSize = record.size;
            continue;
        }
        if (!copyRun()) return notWritten(reporter, shownPath);
        if (source.kind == Source::Replaced) {
            reporter.fileReplaced(entry.name);
        } else {
            reporter.fileAdded(entry.name);
        }
        if (!output.copyFile(entry, files[source.index].path)) return notWritten(reporter, shownPath);
    }
    if (!copyRun()) return notWritten(reporter, shownPath);
    if (!layout.writePadding(sink)) {
        output.writeFailed();
        return notWritten(reporter, shownPath);
    }
    // Closed first: some systems do not let a file that is open be replaced.
    old.reader->close();
    if (!output.commit()) return notWritten(reporter, shownPath);
    reporter.written(shownPath, layout.archiveSize());
    return kExitSuccess;
}

void startLayout(const OldArchive& old, ArchiveWriter& layout) {
    layout.setPreamble(old.preamble);
    layout.setHeaderTemplate(old.header);
}

PlannedEntry keptEntry(const OldEntry& entry) {
    PlannedEntry planned;
    planned.name = entry.name;
    planned.size = entry.record.size;
    planned.inverted = entry.record.inverted;
    planned.reserved = entry.record.reserved;
    return planned;
}

int runUpdate(PackReporter& reporter, const EditRequest& request, OldArchive& old, ArchiveOutput& output) {
    const char* shownPath = request.shownPath;
    PackTree tree(reporter, &old.identity, nullptr);
    tree.setDirectory(request.directory);
    tree.setExclusions(request.exclusions, platform::windowsNameRules());
    addTypedPaths(tree, request.operands, 0, request.directory);
    if (!tree.finish()) return notWritten(reporter, shownPath);
    std::vector<PackFile> files = tree.takeFiles();

    const bool ignoreCase = platform::windowsNameRules();
    std::unordered_map<std::string, std::size_t> byName;
    byName.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) byName.emplace(matchKey(files[i].local, ignoreCase), i);

    // Every old entry in its place, with new data where a file has its name (each entry of that
    // name, should the archive hold it twice); then the files that are new, in name order.
    ArchiveWriter layout;
    startLayout(old, layout);
    layout.reserve(old.entries.size() + files.size());
    std::vector<Source> sources;
    sources.reserve(old.entries.size() + files.size());
    std::vector<bool> used(files.size(), false);
    bool sound = true;
    std::size_t changed = 0;
    for (std::size_t i = 0; i < old.entries.size(); ++i) {
        const OldEntry& entry = old.entries[i];
        PlannedEntry planned = keptEntry(entry);
        const auto found =
            entry.problem == OldProblem::NameTooLong ? byName.end() : byName.find(matchKey(entry.local, ignoreCase));
        if (found == byName.end()) {
            if (!checkKept(reporter, entry, i, old.entries.size())) sound = false;
            sources.push_back({Source::Kept, i});
        } else {
            planned.size = files[found->second].size;
            used[found->second] = true;
            sources.push_back({Source::Replaced, found->second});
            ++changed;
        }
        layout.add(std::move(planned));
    }
    if (!sound) return notWritten(reporter, shownPath);
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (used[i]) continue;
        PlannedEntry planned;
        planned.name = files[i].name;
        planned.size = files[i].size;
        planned.inverted = request.inverted ? 1 : 0;
        layout.add(std::move(planned));
        sources.push_back({Source::Added, i});
        ++changed;
    }
    if (!reportLayout(reporter, layout.compute(), layout)) return notWritten(reporter, shownPath);

    reporter.updating(static_cast<std::uint32_t>(changed), shownPath);
    return writeEdited(reporter, request, old, layout, sources, files, output);
}

int runDelete(PackReporter& reporter, const EditRequest& request, OldArchive& old, ArchiveOutput& output) {
    const char* shownPath = request.shownPath;
    const bool ignoreCase = platform::windowsNameRules();
    NameSelection selection(ignoreCase);
    for (const char* name : request.operands) selection.add(name);

    std::vector<bool> deleted(old.entries.size(), false);
    std::size_t count = 0;
    for (std::size_t i = 0; i < old.entries.size(); ++i) {
        const OldEntry& entry = old.entries[i];
        if (entry.problem == OldProblem::NameTooLong) continue;  // no name to select it by
        if (excludedByPattern(request.exclusions, entry.local, ignoreCase)) continue;
        if (selection.selects(entry.local.c_str())) {
            deleted[i] = true;
            ++count;
        }
    }
    const std::vector<std::string> unused = selection.unused();
    for (const std::string& name : unused) reporter.noMatch(shownPath, name);
    if (!unused.empty()) return notWritten(reporter, shownPath);

    ArchiveWriter layout;
    startLayout(old, layout);
    layout.reserve(old.entries.size() - count);
    std::vector<Source> sources;
    sources.reserve(old.entries.size() - count);
    bool sound = true;
    for (std::size_t i = 0; i < old.entries.size(); ++i) {
        if (deleted[i]) continue;
        if (!checkKept(reporter, old.entries[i], i, old.entries.size())) sound = false;
        layout.add(keptEntry(old.entries[i]));
        sources.push_back({Source::Kept, i});
    }
    if (!sound) return notWritten(reporter, shownPath);
    if (!reportLayout(reporter, layout.compute(), layout)) return notWritten(reporter, shownPath);

    reporter.deleting(static_cast<std::uint32_t>(count), shownPath);
    for (std::size_t i = 0; i < old.entries.size(); ++i) {
        if (deleted[i]) reporter.fileDeleted(old.entries[i].local);
    }
    return writeEdited(reporter, request, old, layout, sources, {}, output);
}

}  // namespace

int runEdit(PackReporter& reporter, const EditRequest& request, ArchiveOutput& output) {
    OldArchive old;
    if (!readOldArchive(reporter, request.archivePath, request.shownPath, old)) return kExitStopped;
    return request.mode == EditMode::Update ? runUpdate(reporter, request, old, output)
                                            : runDelete(reporter, request, old, output);
}

}  // namespace keb
