#include "archive/pack_edit.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>

#include "archive/file_list.h"
#include "archive/pack_template.h"

#include "keb/archive_reader.h"
#include "keb/ascii.h"
#include "keb/code_page.h"
#include "keb/name_selection.h"
#include "keb/names.h"
#include "keb/platform/platform.h"

namespace keb {
namespace {

enum class OldProblem { None, NameTooLong, EmptyName, UnsafeName, NotInCodePage, DataPastEnd };

// One record of the archive being edited, as a reader sees it. Made anew for each record on each
// pass over the directory: an edit holds one at a time, however many the archive has.
struct OldEntry {
    std::string name;   // as stored
    std::string local;  // as matched, checked and printed: in UTF-8 when a code page is chosen
    std::string key;    // as a file's name is compared with it (resolvedKey); see describe
    bool converted = true;  // the stored name is valid in the chosen code page
    bool checked = true;    // `problem` and `key` come from the name's checks
    DirectoryEntry record;
    OldProblem problem = OldProblem::None;
    NameVerdict verdict = NameVerdict::Safe;
};

// The archive being edited, whose reader stays open from the first pass over its directory until
// the new archive is complete: kept data is copied from the very file whose directory was read.
// The directory itself is never held; each pass reads it again. `fingerprint` sums up every record
// as the first pass read it, so that a later pass that finds other records (the file changed under
// the edit, by a writer that takes no lock) stops the edit instead of mixing two directories.
struct OldArchive : ArchiveHead {
    std::unique_ptr<ArchiveReader> reader = std::make_unique<ArchiveReader>();  // large: on the heap
    const CodePage* codePage = nullptr;  // the names' code page; null: names are the bytes stored
    std::uint64_t fingerprint = 0;
    bool fingerprinted = false;
};

// The name as extraction resolves it, and so as a file replaces it: both separators, empty and "."
// parts dropped (`d/x`, `d\\x` and `d\.\x` are all the file d\x), and, where names are compared as
// the Windows file system compares them, ASCII letters in one case.
std::string resolvedKey(const std::string& name, bool ignoreCase) {
    std::string key;
    std::size_t start = 0;
    while (start < name.size()) {
        std::size_t end = start;
        while (end < name.size() && !isSeparator(name[end])) ++end;
        const std::size_t size = end - start;
        if (size > 0 && !(size == 1 && name[start] == '.')) {
            if (!key.empty()) key += '\\';
            key.append(name, start, size);
        }
        start = end + 1;
    }
    if (ignoreCase) {
        for (char& c : key) {
            c = lowerAscii(c);
        }
    }
    return key;
}

// Notes what is wrong with an entry (whether that matters depends on what becomes of it).
void describe(const ArchiveReader& reader, const CodePage* codePage, const DirectoryEntry& record, EntryStatus status,
              bool ignoreCase, bool checked, OldEntry& entry) {
    entry.record = record;
    entry.problem = OldProblem::None;
    entry.verdict = NameVerdict::Safe;
    entry.name.clear();
    entry.local.clear();
    entry.key.clear();
    entry.converted = true;
    entry.checked = checked;
    if (status == EntryStatus::NameTooLong) {
        entry.problem = OldProblem::NameTooLong;
        return;
    }
    entry.name.assign(reader.name(), reader.nameSize());
    const bool converted = localName(codePage, entry.name.data(), entry.name.size(), entry.local) == NameConversion::Done;
    if (!converted) entry.local = entry.name;
    entry.converted = converted;
    if (!checked) {
        // Unchecked, the key assumes a safe name; sameName() checks it where it matters.
        entry.key = converted ? resolvedKey(entry.local, ignoreCase) : entry.local;
        return;
    }
    // Checked by the rules of every system, as packing checks the names it stores: an edited
    // archive unpacks wherever the files it was made from would.
    entry.verdict = checkEntryName(entry.local.c_str(), NameRules::Both);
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
    // A name that extraction would not take is matched only by its very bytes.
    entry.key = entry.problem == OldProblem::None || entry.problem == OldProblem::DataPastEnd
                    ? resolvedKey(entry.local, ignoreCase)
                    : entry.local;
}

// Whether extraction would take the name, as describe() finds when it checks (an unchecked entry's
// key assumes so).
bool safeName(const OldEntry& entry) {
    return entry.converted && checkEntryName(entry.local.c_str(), NameRules::Both) == NameVerdict::Safe;
}

// Folds a record's fields and its name into `hash`, eight bytes at a time: a change anywhere changes
// the sum with near certainty, and the sum costs little beside reading the record.
std::uint64_t mix(std::uint64_t hash, const DirectoryEntry& record, const std::string& name) {
    const auto add = [&hash](std::uint64_t value) {
        hash = (hash ^ value) * 0x9E3779B97F4A7C15u;
        hash ^= hash >> 29;
    };
    add((std::uint64_t{record.nameLength} << 32) | record.size);
    add(record.dataPosition);
    add((std::uint64_t{record.inverted} << 32) | record.reserved);
    std::size_t k = 0;
    for (; k + 8 <= name.size(); k += 8) {
        std::uint64_t word;
        std::memcpy(&word, name.data() + k, 8);
        add(word);
    }
    std::uint64_t tail = name.size() - k;
    for (; k < name.size(); ++k) tail = (tail << 8) | static_cast<unsigned char>(name[k]);
    add(tail);
    return hash;
}

// One pass over the old directory from its first record, each entry handed to `visit(index, entry)`.
// False, having said why, when the directory cannot be walked or is not the one the first pass read.
// Without `checked`, an entry's name is not checked (its problem is only NameTooLong or None, its
// key its local name): for the passes of a deletion, which select by local names alone.
template <typename Visit>
bool walkOld(PackReport& report, OldArchive& old, const char* archivePath, Visit visit, bool checked = true) {
    ArchiveReader& reader = *old.reader;
    const bool ignoreCase = platform::hostFileNaming() == platform::FileNaming::Windows;
    reader.rewind();
    std::uint64_t hash = 0xCBF29CE484222325u;
    OldEntry entry;
    const auto note = [&](std::uint32_t index, const DirectoryEntry& record, EntryStatus status) {
        describe(reader, old.codePage, record, status, ignoreCase, checked, entry);
        hash = mix(hash, record, entry.name);
        visit(index, static_cast<const OldEntry&>(entry));
    };
    if (!walkDirectory(report, reader, archivePath, note)) return false;
    if (!old.fingerprinted) {
        old.fingerprint = hash;
        old.fingerprinted = true;
        return true;
    }
    if (hash == old.fingerprint) return true;
    report.archiveFailed(PackReason::ArchiveChanged, archivePath);
    return false;
}

// Reports an entry that would be kept as it is but should not be. Returns whether it is sound.
bool checkKept(PackReport& report, const CodePage* codePage, const OldEntry& entry, std::size_t index,
               std::size_t count) {
    const auto number = static_cast<std::uint32_t>(index + 1);
    const auto total = static_cast<std::uint32_t>(count);
    switch (entry.problem) {
        case OldProblem::None: return true;
        case OldProblem::NameTooLong:
            report.keptRefused(PackReason::KeptNameFieldTooLong, entry.name, number - 1, total, entry.record.nameLength,
                               entry.verdict, nullptr);
            break;
        case OldProblem::EmptyName:
            report.keptRefused(PackReason::KeptNameEmpty, entry.name, number - 1, total, 0, entry.verdict, nullptr);
            break;
        case OldProblem::UnsafeName:
            report.keptRefused(PackReason::KeptUnsafeName, entry.local, number - 1, total, 0, entry.verdict, nullptr);
            break;
        case OldProblem::NotInCodePage:
            report.keptRefused(PackReason::KeptNotInCodePage, entry.name, number - 1, total, 0, entry.verdict,
                               codePage->name());
            break;
        case OldProblem::DataPastEnd:
            report.keptRefused(PackReason::KeptDataPastEnd, entry.local, number - 1, total, 0, entry.verdict, nullptr);
            break;
    }
    return false;
}

// Where an entry of the new archive gets its data.
struct Source {
    enum Kind { Kept, Replaced, Added } kind = Kept;
    std::size_t index = 0;  // into the files (Replaced, Added)
};

// The edit as a rule rather than a table: what becomes of each old entry (`keeps` false: it is
// deleted; otherwise `source` says where its data comes from), and the files that follow the old
// entries. Each pass asks the rule again, so that nothing grows with the entries kept.
struct EditPlan {
    std::function<bool(const OldEntry& entry, Source& source)> keeps;
    std::vector<std::size_t> added;  // into `files`, in the order they are added
    const std::vector<PackFile>* files = nullptr;
    bool inverted = false;           // for added files
    bool checked = true;             // whether `keeps` needs entries' names checked (see walkOld)
};

PlannedEntry keptEntry(const OldEntry& entry) {
    PlannedEntry planned;
    planned.name = entry.name;
    planned.size = entry.record.size;
    planned.inverted = entry.record.inverted;
    planned.reserved = entry.record.reserved;
    return planned;
}

// One pass over the entries of the new archive, in order: `visit(planned, source, old)` for each
// (`old` is the old entry, or an empty one for an added file) until it returns false. Returns
// whether every entry was visited and the old directory was walked as the first pass found it.
template <typename Visit>
bool forEachPlanned(PackReport& report, OldArchive& old, const char* archivePath, const EditPlan& plan,
                    Visit visit) {
    bool going = true;
    const bool walked = walkOld(report, old, archivePath, [&](std::uint32_t, const OldEntry& entry) {
        Source source;
        if (!going || !plan.keeps(entry, source)) return;
        PlannedEntry planned = keptEntry(entry);
        if (source.kind == Source::Replaced) planned.size = (*plan.files)[source.index].size;
        going = visit(static_cast<const PlannedEntry&>(planned), static_cast<const Source&>(source), entry);
    }, plan.checked);
    if (!walked) return false;
    const OldEntry none;
    for (const std::size_t i : plan.added) {
        if (!going) break;
        const PackFile& file = (*plan.files)[i];
        PlannedEntry planned;
        planned.name = file.name;
        planned.size = file.size;
        planned.inverted = plan.inverted ? 1 : 0;
        Source source;
        source.kind = Source::Added;
        source.index = i;
        going = visit(static_cast<const PlannedEntry&>(planned), static_cast<const Source&>(source), none);
    }
    return going;
}

void startLayout(const OldArchive& old, StreamedLayout& layout) {
    layout.setPreamble(old.preamble);
    layout.setHeaderTemplate(old.header);
}

// Places the new archive's data; reports what the format cannot hold, naming the entry concerned,
// which one more pass finds. Returns whether the layout is sound.
bool placeLayout(PackReport& report, OldArchive& old, const char* archivePath, const EditPlan& plan,
                 StreamedLayout& layout) {
    const LayoutCheck check = layout.place();
    if (check.problem == LayoutProblem::None) return true;
    if (check.problem == LayoutProblem::TooManyEntries) {
        report.tooManyFiles(layout.entryCount());
        return false;
    }
    std::size_t index = 0;
    forEachPlanned(report, old, archivePath, plan, [&](const PlannedEntry& planned, const Source&, const OldEntry&) {
        const bool concerned =
            check.problem == LayoutProblem::NameTooLong ? index == check.entry : !layout.nextFits(planned.size);
        ++index;
        if (!concerned) return true;
        report.refused(check.problem == LayoutProblem::NameTooLong ? PackReason::EntryNameTooLong
                                                                   : PackReason::BeyondOffsets,
                       planned.name);
        return false;
    });
    return false;
}

// Writes the edited archive: the head, one pass for the records, one for the data (taken from where
// the plan says), the padding.
bool writeEdited(PackReport& report, const EditRequest& request, OldArchive& old, StreamedLayout& layout,
                const EditPlan& plan, ArchiveOutput& output) {
    const char* archivePath = request.archivePath;
    if (!output.create()) return report.notWritten(archivePath);
    OutputSink sink(output.file());
    if (!layout.writeHead(sink)) {
        output.writeFailed();
        return report.notWritten(archivePath);
    }
    bool refused = false;
    const bool recorded =
        forEachPlanned(report, old, archivePath, plan, [&](const PlannedEntry& planned, const Source&, const OldEntry&) {
            refused = !layout.writeRecord(sink, planned);
            return !refused;
        });
    if (!recorded) {
        if (refused) output.writeFailed();
        return report.notWritten(archivePath);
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
                report.archiveFailed(PackReason::ArchiveChanged, archivePath);
                return false;
            case platform::RangeCopy::ReadFailed:
                report.archiveFailed(PackReason::ReadFailed, archivePath, copied.status);
                return false;
            case platform::RangeCopy::WriteFailed: return output.writeFailed();
        }
        return false;
    };
    const std::vector<PackFile>& files = *plan.files;
    const bool copied = forEachPlanned(
        report, old, archivePath, plan, [&](const PlannedEntry& planned, const Source& source, const OldEntry& entry) {
            if (source.kind == Source::Kept) {
                const DirectoryEntry& record = entry.record;
                if (runSize > 0 && record.dataPosition == runStart + runSize) {
                    runSize += record.size;
                    return true;
                }
                if (!copyRun()) return false;
                runStart = record.dataPosition;
                runSize = record.size;
                return true;
            }
            if (!copyRun()) return false;
            if (source.kind == Source::Replaced) {
                report.changed(PackEventKind::Replaced, planned.name);
            } else {
                report.changed(PackEventKind::Added, planned.name);
            }
            return output.copyFile(planned, files[source.index].path);
        });
    if (!copied || !copyRun()) return report.notWritten(archivePath);
    if (!layout.writePadding(sink)) {
        output.writeFailed();
        return report.notWritten(archivePath);
    }
    // Closed first: some systems do not let a file that is open be replaced.
    old.reader->close();
    if (!output.commit()) return report.notWritten(archivePath);
    report.written(archivePath, layout.archiveSize());
    return true;
}

bool runUpdate(PackReport& report, const EditRequest& request, OldArchive& old, ArchiveOutput& output) {
    const char* archivePath = request.archivePath;
    FileList list(report, &old.identity, nullptr);
    if (!gatherFiles(list, request.operands, request)) {
        return report.notWritten(archivePath);
    }
    std::vector<PackFile> files = list.takeFiles();

    const bool ignoreCase = platform::hostFileNaming() == platform::FileNaming::Windows;
    std::unordered_map<std::string, std::size_t> byName;
    byName.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) byName.emplace(resolvedKey(files[i].local, ignoreCase), i);
    // The files by their names in one case, to find an old entry that only case tells apart from a
    // new one (where case counts: elsewhere the file replaces that entry).
    std::unordered_multimap<std::string, std::size_t> byFolded;
    if (!ignoreCase) {
        for (std::size_t i = 0; i < files.size(); ++i) byFolded.emplace(resolvedKey(files[i].local, true), i);
    }

    // Every old entry in its place, with new data where a file has its name (each entry of that
    // name, should the archive hold it twice); then the files that are new, in name order.
    EditPlan plan;
    plan.files = &files;
    plan.inverted = request.inverted;
    plan.checked = false;
    plan.keeps = [&](const OldEntry& entry, Source& source) {
        source = Source();
        if (entry.problem == OldProblem::NameTooLong) return true;
        auto found = byName.find(entry.key);
        // Unchecked (the passes after the first), the key took the name for safe: few entries
        // have a file's name, and only those need the checks, to be matched by their very bytes
        // when extraction would not take them, as the first pass matched them.
        if (!entry.checked && found != byName.end() && entry.key != entry.local && !safeName(entry)) {
            found = byName.find(entry.local);
        }
        if (found != byName.end()) {
            source.kind = Source::Replaced;
            source.index = found->second;
        }
        return true;
    };

    StreamedLayout layout;
    startLayout(old, layout);
    std::vector<bool> used(files.size(), false);
    std::vector<std::pair<std::string, std::size_t>> twins;  // an old name and a file only case tells apart
    bool sound = true;
    std::uint64_t changed = 0;
    const std::uint32_t count = old.reader->entryCount();
    const bool walked = walkOld(report, old, archivePath, [&](std::uint32_t index, const OldEntry& entry) {
        Source source;
        plan.keeps(entry, source);
        if (source.kind == Source::Replaced) {
            used[source.index] = true;
            ++changed;
            layout.count(entry.name.size(), files[source.index].size);
            return;
        }
        if (!checkKept(report, old.codePage, entry, index, count)) sound = false;
        layout.count(entry.name.size(), entry.record.size);
        if (!byFolded.empty() && entry.problem == OldProblem::None) {
            const auto range = byFolded.equal_range(resolvedKey(entry.local, true));
            for (auto it = range.first; it != range.second; ++it) twins.emplace_back(entry.local, it->second);
        }
    });
    if (!walked) return false;
    if (!sound) return report.notWritten(archivePath);
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (used[i]) continue;
        plan.added.push_back(i);
        layout.count(files[i].name.size(), files[i].size);
        ++changed;
    }
    if (!placeLayout(report, old, archivePath, plan, layout)) return report.notWritten(archivePath);

    // A file that replaces nothing, beside an entry or another new file that only case tells apart.
    for (const auto& twin : twins) {
        if (!used[twin.second]) report.caseTwins(twin.first, files[twin.second].local);
    }
    std::vector<const PackFile*> added;
    added.reserve(plan.added.size());
    for (const std::size_t i : plan.added) added.push_back(&files[i]);
    reportCaseTwins(report, added);

    report.started(PackOperation::Update, changed, archivePath);
    return writeEdited(report, request, old, layout, plan, output);
}

bool runDelete(PackReport& report, const EditRequest& request, OldArchive& old, ArchiveOutput& output) {
    const char* archivePath = request.archivePath;
    const bool ignoreCase = platform::hostFileNaming() == platform::FileNaming::Windows;
    NameSelection selection(ignoreCase);
    for (const char* name : request.operands) selection.add(name);
    const NameExclusion exclusion(request.exclusions, ignoreCase);

    const std::vector<PackFile> noFiles;
    EditPlan plan;
    plan.files = &noFiles;
    plan.checked = false;
    plan.keeps = [&](const OldEntry& entry, Source& source) {
        source = Source();
        if (entry.problem == OldProblem::NameTooLong) return true;  // no name to select it by
        if (exclusion.excludes(entry.local)) return true;
        return !selection.selects(entry.local.c_str());
    };

    // For each NAME, the first entry it selects that the exclusions leave out: a NAME that selects only
    // such entries is told so, rather than that it selects nothing.
    std::unordered_map<std::string, std::string> excludedMatch;
    StreamedLayout layout;
    startLayout(old, layout);
    std::uint64_t count = 0;
    bool sound = true;
    const bool walked = walkOld(report, old, archivePath, [&](std::uint32_t, const OldEntry& entry) {
        Source source;
        if (!plan.keeps(entry, source)) {
            ++count;
            return;
        }
        if (entry.problem != OldProblem::None) sound = false;  // reported below, after the NAMEs
        layout.count(entry.name.size(), entry.record.size);
        if (entry.problem == OldProblem::NameTooLong || request.exclusions.empty() ||
            !exclusion.excludes(entry.local)) {
            return;
        }
        for (const char* name : request.operands) {
            if (patternSelects(name, entry.local.c_str(), ignoreCase)) excludedMatch.emplace(name, entry.local);
        }
    });
    if (!walked) return false;
    const std::vector<std::string> unused = selection.unused();
    for (const std::string& name : unused) {
        const auto excluded = excludedMatch.find(name);
        if (excluded != excludedMatch.end()) {
            report.deleteNameRefused(PackReason::OnlyExcluded, archivePath, name, excluded->second);
        } else {
            report.deleteNameRefused(PackReason::NoMatch, archivePath, name);
        }
    }
    if (!unused.empty()) return report.notWritten(archivePath);
    if (!sound) {
        const std::uint32_t total = old.reader->entryCount();
        walkOld(report, old, archivePath, [&](std::uint32_t index, const OldEntry& entry) {
            Source source;
            if (plan.keeps(entry, source)) checkKept(report, old.codePage, entry, index, total);
        });
        return report.notWritten(archivePath);
    }
    if (!placeLayout(report, old, archivePath, plan, layout)) return report.notWritten(archivePath);

    report.started(PackOperation::Delete, count, archivePath);
    const bool listed = walkOld(report, old, archivePath, [&](std::uint32_t, const OldEntry& entry) {
        Source source;
        if (!plan.keeps(entry, source)) report.changed(PackEventKind::Deleted, entry.local);
    }, false);
    if (!listed) return report.notWritten(archivePath);
    return writeEdited(report, request, old, layout, plan, output);
}

}  // namespace

bool runEdit(PackReport& report, const EditRequest& request, ArchiveOutput& output) {
    OldArchive old;
    old.codePage = request.codePage;
    if (!openArchiveHead(report, request.archivePath, *old.reader, old)) return false;
    return request.mode == EditMode::Update ? runUpdate(report, request, old, output)
                                            : runDelete(report, request, old, output);
}

}  // namespace keb
