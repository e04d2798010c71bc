#include "archive/pack_edit.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <limits>
#include <unordered_map>
#include <utility>

#include "archive/file_list.h"
#include "archive/pack_template.h"
#include "keb/format.h"

#include "keb/archive_reader.h"
#include "keb/ascii.h"
#include "keb/code_page.h"
#include "keb/entry_path.h"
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
    std::string key;    // as a file's name is compared with it (entryPathKey); see describe
    bool converted = true;  // the stored name is valid in the chosen code page
    bool checked = true;    // `problem` and `key` come from the name's checks
    DirectoryEntry record;
    std::uint32_t index = 0;  // its place in the directory, from 0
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
    bool present = true;  // false: the archive is made anew, and there is nothing old to read
    bool keyed = true;    // whether entries' keys are needed: some operation matches entries by name
};

// Notes what is wrong with an entry (whether that matters depends on what becomes of it).
// Without `keyed`, the key is left empty: no operation matches entries by name.
void describe(const ArchiveReader& reader, const CodePage* codePage, const DirectoryEntry& record, EntryStatus status,
              bool ignoreCase, bool checked, bool keyed, OldEntry& entry) {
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
        if (keyed) entry.key = converted ? entryPathKey(entry.local, ignoreCase) : entry.local;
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
    if (!keyed) return;
    entry.key = entry.problem == OldProblem::None || entry.problem == OldProblem::DataPastEnd
                    ? entryPathKey(entry.local, ignoreCase)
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
    if (!old.present) return true;  // an archive made anew: no old entries
    ArchiveReader& reader = *old.reader;
    const bool ignoreCase = namesFoldCase(NameRules::Host);
    reader.rewind();
    std::uint64_t hash = 0xCBF29CE484222325u;
    OldEntry entry;
    const auto note = [&](std::uint32_t index, const DirectoryEntry& record, EntryStatus status) {
        describe(reader, old.codePage, record, status, ignoreCase, checked, old.keyed, entry);
        entry.index = index;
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

// An entry of the new archive that does not come from the old one, or that replaces one: a Put
// operation, or a file that an Update found.
struct NewFile {
    std::string stored;  // as the archive stores it
    std::string local;   // as matched and printed
    std::uint64_t size = 0;
    const EditOperation* operation = nullptr;  // null: an Update's file, read from `path`
    std::size_t position = 0;                  // the operation's place in the list (a Put's, an Update's)
    std::string path;
    // A reader's data that goes into more than one entry (old entries of one name, all replaced):
    // read once, before the archive is written, and held, since a reader gives its data only once.
    bool held = false;
    HeldData::Place place;
};

constexpr std::size_t kNoFile = std::numeric_limits<std::size_t>::max();
constexpr std::size_t kNever = std::numeric_limits<std::size_t>::max();

// What an operation of a name does, at its place in the list.
struct NamedStep {
    std::size_t position;  // the operation's place in the list
    std::size_t file;      // the file it puts; kNoFile: it removes the name
};

// Everything about one name that operations concern: their steps in order and, from the first pass,
// what became of the old entries of that name.
struct NameSteps {
    std::vector<NamedStep> steps;
    bool hasOld = false;
    // The latest step at which an old entry of the name was removed; kNever while one stays.
    std::size_t lastRemoval = 0;
    bool anyStays = false;
};

// A NAME-pattern removal, at its place.
struct PatternStep {
    std::size_t position;
    NameSelection selection;
    std::vector<std::string> names;
};

// The operations, worked into what each pass asks of them: for an old entry, whether it stays and
// where its data comes from; which files are new.
class EditRules {
public:
    EditRules(const EditInput& input, bool ignoreCase)
        : input_(input), ignoreCase_(ignoreCase), exclusion_(input.settings->exclusions, ignoreCase) {}

    std::vector<NewFile>& files() { return files_; }
    bool hasPatterns() const { return !patterns_.empty(); }
    bool hasNames() const { return !names_.empty(); }
    bool hasRemovals() const { return removals_ > 0; }
    const NameExclusion& exclusion() const { return exclusion_; }
    std::vector<PatternStep>& patterns() { return patterns_; }

    // The operations in order; `fileOf` gives each Put's file and each Update's first, which
    // gatherNewFiles put in files() in the order of the operations.
    void build(const std::vector<std::size_t>& fileOf) {
        removeUsed_.assign(input_.operations.size(), false);
        for (std::size_t position = 0; position < input_.operations.size(); ++position) {
            const EditOperation& operation = input_.operations[position];
            switch (operation.kind) {
                case EditOperation::Kind::Put:
                    named(entryPathKey(operation.local, ignoreCase_)).steps.push_back({position, fileOf[position]});
                    break;
                case EditOperation::Kind::Update: {
                    std::size_t end = files_.size();
                    for (std::size_t later = position + 1; later < fileOf.size(); ++later) {
                        if (fileOf[later] != kNoFile) {
                            end = fileOf[later];
                            break;
                        }
                    }
                    for (std::size_t f = fileOf[position]; f < end; ++f) {
                        named(entryPathKey(files_[f].local, ignoreCase_)).steps.push_back({position, f});
                    }
                    break;
                }
                case EditOperation::Kind::Remove:
                    named(entryPathKey(operation.local, ignoreCase_)).steps.push_back({position, kNoFile});
                    ++removals_;
                    break;
                case EditOperation::Kind::RemoveMatching: {
                    PatternStep step{position, NameSelection(ignoreCase_), operation.operands};
                    for (const std::string& name : operation.operands) step.selection.add(name);
                    patterns_.push_back(std::move(step));
                    ++removals_;
                    break;
                }
                case EditOperation::Kind::RemoveAt:
                    places_.emplace(operation.index, position);  // the first removal of a place counts
                    ++removals_;
                    break;
            }
        }
    }

    // What becomes of an old entry: whether it stays, and the file that replaces its data
    // (kNoFile: its own). With `first`, the removals it meets are noted (used, and per name).
    bool fate(const OldEntry& entry, std::uint32_t index, std::size_t& file, bool first) {
        file = kNoFile;
        NameSteps* named = nullptr;
        if (entry.problem != OldProblem::NameTooLong && !names_.empty()) {
            auto found = names_.find(entry.key);
            // Unchecked (the passes after the first), the key took the name for safe: few entries
            // have a name that operations concern, and only those need the checks, to be matched by
            // their very bytes when extraction would not take them, as the first pass matched them.
            if (!entry.checked && found != names_.end() && entry.key != entry.local && !safeName(entry)) {
                found = names_.find(entry.local);
            }
            if (found != names_.end()) named = &found->second;
        }
        steps_.clear();
        if (named != nullptr) {
            for (const NamedStep& step : named->steps) steps_.push_back(step);
        }
        if (!places_.empty()) {
            const auto place = places_.find(index);
            if (place != places_.end()) {
                steps_.push_back({place->second, kNoFile});
                std::stable_sort(steps_.begin(), steps_.end(),
                                 [](const NamedStep& a, const NamedStep& b) { return a.position < b.position; });
            }
        }
        // The steps in order, the NAME patterns among them: a pattern is asked about the entry only
        // while it still stands, so that a NAME counts only the entries it removes.
        const bool patterned =
            entry.problem != OldProblem::NameTooLong && !patterns_.empty() && !exclusion_.excludes(entry.local);
        std::size_t nextPattern = 0;
        std::size_t removedAt = kNever;
        const auto patternRemoves = [&](std::size_t before) {
            if (!patterned) return false;
            for (; nextPattern < patterns_.size() && patterns_[nextPattern].position < before; ++nextPattern) {
                if (patterns_[nextPattern].selection.selects(entry.local.c_str())) {
                    removedAt = patterns_[nextPattern].position;
                    return true;
                }
            }
            return false;
        };
        bool stays = true;
        for (const NamedStep& step : steps_) {
            if (patternRemoves(step.position)) {
                stays = false;
                break;
            }
            if (step.file != kNoFile) {
                file = step.file;
            } else {
                stays = false;
                removedAt = step.position;
                break;
            }
        }
        if (stays && patternRemoves(kNever)) stays = false;
        if (!stays) {
            file = kNoFile;
            if (first) removeUsed_[removedAt] = true;
        }
        if (first && named != nullptr) {
            named->hasOld = true;
            if (stays) {
                named->anyStays = true;
            } else {
                named->lastRemoval = std::max(named->lastRemoval, removedAt);
            }
        }
        return stays;
    }

    // After the first pass: the files that are new entries (those put when no old entry of their
    // name stood, and not removed after), in byte order of their stored names.
    std::vector<std::size_t> newFiles() {
        std::vector<std::size_t> added;
        for (auto& item : names_) {
            NameSteps& named = item.second;
            std::size_t pending = kNoFile;
            std::size_t next = 0;  // the next pattern removal to meet
            const auto patternsUpTo = [&](std::size_t position) {
                for (; next < patterns_.size() && patterns_[next].position < position; ++next) {
                    if (pending == kNoFile) continue;
                    const std::string& local = files_[pending].local;
                    if (!exclusion_.excludes(local) && patterns_[next].selection.selects(local.c_str())) {
                        pending = kNoFile;
                    }
                }
            };
            for (const NamedStep& step : named.steps) {
                patternsUpTo(step.position);
                const bool oldStands = named.hasOld && (named.anyStays || named.lastRemoval > step.position);
                if (step.file != kNoFile) {
                    if (!oldStands) pending = step.file;
                } else if (pending != kNoFile) {
                    pending = kNoFile;
                    removeUsed_[step.position] = true;
                }
            }
            patternsUpTo(kNever);
            if (pending != kNoFile) added.push_back(pending);
        }
        std::sort(added.begin(), added.end(),
                  [this](std::size_t a, std::size_t b) { return files_[a].stored < files_[b].stored; });
        return added;
    }

    // Whether the removal of a name or place at `position` removed anything.
    bool removed(std::size_t position) const { return removeUsed_[position]; }

private:
    NameSteps& named(const std::string& key) { return names_[key]; }

    const EditInput& input_;
    bool ignoreCase_;
    NameExclusion exclusion_;
    std::vector<NewFile> files_;
    std::unordered_map<std::string, NameSteps> names_;
    std::unordered_map<std::uint32_t, std::size_t> places_;
    std::vector<PatternStep> patterns_;
    std::vector<bool> removeUsed_;
    std::vector<NamedStep> steps_;  // one entry's, reused
    std::size_t removals_ = 0;
};

// The edit as each pass sees it: what becomes of the old entries, and the new files that follow.
struct EditPlanPass {
    EditRules* rules = nullptr;
    std::vector<std::size_t> added;  // into rules->files(), in the order they are added
    bool inverted = false;           // for added files
};

PlannedEntry keptEntry(const OldEntry& entry) {
    PlannedEntry planned;
    planned.name = entry.name;
    planned.size = entry.record.size;
    planned.inverted = entry.record.inverted;
    planned.reserved = entry.record.reserved;
    return planned;
}

// One pass over the entries of the new archive, in order: `visit(planned, file, old, added)` for
// each (`file` the new file that gives its data, or kNoFile for old data; `old` the old entry, or an
// empty one for an added file) until it returns false. Returns whether every entry was visited and
// the old directory was walked as the first pass found it.
template <typename Visit>
bool forEachPlanned(PackReport& report, OldArchive& old, const char* archivePath, const EditPlanPass& plan,
                    Visit visit) {
    bool going = true;
    std::vector<NewFile>& files = plan.rules->files();
    const bool walked = walkOld(report, old, archivePath, [&](std::uint32_t index, const OldEntry& entry) {
        std::size_t file = kNoFile;
        if (!going || !plan.rules->fate(entry, index, file, false)) return;
        PlannedEntry planned = keptEntry(entry);
        if (file != kNoFile) planned.size = files[file].size;
        going = visit(static_cast<const PlannedEntry&>(planned), file, entry, false);
    }, false);
    if (!walked) return false;
    const OldEntry none;
    for (const std::size_t i : plan.added) {
        if (!going) break;
        PlannedEntry planned;
        planned.name = files[i].stored;
        planned.size = files[i].size;
        planned.inverted = plan.inverted ? 1 : 0;
        going = visit(static_cast<const PlannedEntry&>(planned), i, none, true);
    }
    return going;
}

void startLayout(const OldArchive& old, StreamedLayout& layout) {
    if (!old.present) return;  // a new archive: the writer's own preamble and header
    layout.setPreamble(old.preamble);
    layout.setHeaderTemplate(old.header);
}

// Places the new archive's data; reports what the format cannot hold, naming the entry concerned,
// which one more pass finds. Returns whether the layout is sound.
bool placeLayout(PackReport& report, OldArchive& old, const char* archivePath, const EditPlanPass& plan,
                 StreamedLayout& layout) {
    const LayoutCheck check = layout.place();
    if (check.problem == LayoutProblem::None) return true;
    if (check.problem == LayoutProblem::TooManyEntries) {
        report.tooManyFiles(layout.entryCount());
        return false;
    }
    std::size_t index = 0;
    forEachPlanned(report, old, archivePath, plan, [&](const PlannedEntry& planned, std::size_t, const OldEntry&, bool) {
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

// Copies a new file's data into the archive: from the file at its path, or from what the plan holds
// or the caller's reader gives.
bool copyNewFile(const EditInput& input, ArchiveOutput& output, const PlannedEntry& planned, const NewFile& file) {
    const auto copyHeld = [&](const HeldData::Place& place, std::uint64_t size) {
        std::uint64_t from = 0;
        return output.copyFrom(planned, [&](void* buffer, std::size_t wanted, std::size_t& got) {
            const Status status = input.held->read(
                place, from, buffer, static_cast<std::size_t>(std::min<std::uint64_t>(wanted, size - from)), got);
            from += got;
            return status;
        });
    };
    if (file.held) return copyHeld(file.place, file.size);
    if (file.operation == nullptr) return output.copyFile(planned, file.path);
    const EditOperation& operation = *file.operation;
    switch (operation.from) {
        case EditOperation::From::Path: return output.copyFile(planned, operation.path);
        case EditOperation::From::Reader: return output.copyFrom(planned, operation.reader);
        case EditOperation::From::Held: return copyHeld(operation.place, operation.size);
    }
    return false;
}

// Reads and holds the data of each reader that goes into more than one entry (`uses` counts the
// entries each file fills; readers come only from a plan, which gives `input.held`). Reports a reader that fails or does not give its size; returns whether
// all could be held.
bool holdSharedReaders(PackReport& report, const EditInput& input, std::vector<NewFile>& files,
                       const std::vector<std::uint32_t>& uses) {
    for (std::size_t i = 0; i < files.size(); ++i) {
        NewFile& file = files[i];
        if (uses[i] < 2 || file.operation == nullptr || file.operation->from != EditOperation::From::Reader) continue;
        std::uint64_t got = 0;
        if (Status held = input.held->appendReader(file.operation->reader, file.size, file.place, got); !held) {
            report.fileFailed(PackReason::CopyFailed, file.local, held);
            return false;
        }
        if (got != file.size) {
            report.fileFailed(PackReason::FileChanged, file.local);
            return false;
        }
        file.held = true;
    }
    return true;
}

// Writes the edited archive: the head, one pass for the records, one for the data (taken from where
// the plan says), the padding.
bool writeEdited(PackReport& report, const EditInput& input, const char* archivePath, OldArchive& old,
                 StreamedLayout& layout, const EditPlanPass& plan, ArchiveOutput& output) {
    if (!output.create()) return report.notWritten(archivePath);
    OutputSink sink(output.file());
    if (!layout.writeHead(sink)) {
        output.writeFailed();
        return report.notWritten(archivePath);
    }
    bool refused = false;
    const bool recorded =
        forEachPlanned(report, old, archivePath, plan, [&](const PlannedEntry& planned, std::size_t, const OldEntry&, bool) {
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
    const std::vector<NewFile>& files = plan.rules->files();
    const bool copied = forEachPlanned(
        report, old, archivePath, plan, [&](const PlannedEntry& planned, std::size_t file, const OldEntry& entry, bool added) {
            if (file == kNoFile) {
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
            report.changed(added ? PackEventKind::Added : PackEventKind::Replaced, planned.name);
            return copyNewFile(input, output, planned, files[file]);
        });
    if (!copied || !copyRun()) return report.notWritten(archivePath);
    if (!layout.writePadding(sink)) {
        output.writeFailed();
        return report.notWritten(archivePath);
    }
    // Closed first: some systems do not let a file that is open be replaced.
    if (old.present) old.reader->close();
    if (!output.commit()) return report.notWritten(archivePath);
    if (old.present && old.identity.links > 1) report.otherNames(archivePath, old.identity.links);
    report.written(archivePath, layout.archiveSize());
    return true;
}

// The files of the operations: each Put's, measured now where it is read while committing, and
// those that each Update finds. Reports what cannot be taken; returns whether all could.
bool gatherNewFiles(PackReport& report, const EditInput& input, const OldArchive& old, EditRules& rules,
                    std::vector<std::size_t>& fileOf) {
    std::vector<NewFile>& files = rules.files();
    fileOf.assign(input.operations.size(), kNoFile);
    bool sound = true;
    for (std::size_t position = 0; position < input.operations.size(); ++position) {
        const EditOperation& operation = input.operations[position];
        if (operation.kind == EditOperation::Kind::Put) {
            NewFile file;
            file.stored = operation.stored;
            file.local = operation.local;
            file.size = operation.size;
            file.operation = &operation;
            file.position = position;
            if (operation.from == EditOperation::From::Path) {
                // Measured before anything is written: its record holds this size.
                platform::FileIdentity identity;
                platform::NativeHandle handle;
                Status status = platform::identityOfPath(operation.path.c_str(), identity);
                if (status && old.present && platform::sameFile(identity, old.identity)) {
                    report.refused(PackReason::NamedArchive, operation.local);
                    sound = false;
                    continue;
                }
                if (status) status = platform::openForRead(operation.path.c_str(), handle);
                if (status) {
                    status = platform::fileLength(handle, file.size);
                    platform::closeHandle(handle);
                }
                if (!status) {
                    report.fileFailed(PackReason::FileUnreadable, operation.local, status);
                    sound = false;
                    continue;
                }
            }
            fileOf[position] = files.size();
            files.push_back(std::move(file));
        } else if (operation.kind == EditOperation::Kind::Update) {
            FileList list(report, old.present ? &old.identity : nullptr, nullptr);
            std::vector<const char*> paths;
            paths.reserve(operation.operands.size());
            for (const std::string& path : operation.operands) paths.push_back(path.c_str());
            PackSettings settings = *input.settings;
            if (!operation.directory.empty()) settings.directory = operation.directory;
            if (!gatherFiles(list, paths, settings)) {
                sound = false;
                continue;
            }
            fileOf[position] = files.size();
            for (PackFile& found : list.takeFiles()) {
                NewFile file;
                file.stored = std::move(found.name);
                file.local = std::move(found.local);
                file.size = found.size;
                file.path = std::move(found.path);
                file.position = position;
                files.push_back(std::move(file));
            }
        }
    }
    return sound;
}

}  // namespace

namespace {

// What a commit and a preview both begin with: the old archive's head read, the operations' files
// found and measured, the rules built from them. Reports what stops the edit; returns whether it can go on.
bool startEdit(PackReport& report, const char* archivePath, const EditInput& input, OldArchive& old,
               EditRules& rules) {
    old.codePage = input.settings->codePage;
    old.present = !input.create;
    if (old.present && !openArchiveHead(report, archivePath, *old.reader, old)) return false;
    std::vector<std::size_t> fileOf;
    if (!gatherNewFiles(report, input, old, rules, fileOf)) return report.notWritten(archivePath);
    rules.build(fileOf);
    old.keyed = rules.hasNames();
    return true;
}

}  // namespace

bool previewEdit(PackReport& report, const char* archivePath, const EditInput& input,
                 const std::function<bool(const EditPreviewEntry&)>& visit) {
    OldArchive old;
    EditRules rules(input, namesFoldCase(NameRules::Host));
    if (!startEdit(report, archivePath, input, old, rules)) return false;
    // The first pass of a commit, whose notes (which old entries of a name stay, and when the
    // others went) tell which files are new entries.
    const bool walked = walkOld(report, old, archivePath, [&](std::uint32_t index, const OldEntry& entry) {
        std::size_t file = kNoFile;
        rules.fate(entry, index, file, true);
    });
    if (!walked) return false;
    EditPlanPass plan;
    plan.rules = &rules;
    plan.inverted = input.settings->inverted;
    plan.added = rules.newFiles();
    const std::vector<NewFile>& files = rules.files();
    bool stopped = false;
    const bool told = forEachPlanned(
        report, old, archivePath, plan, [&](const PlannedEntry& planned, std::size_t file, const OldEntry& entry, bool added) {
            EditPreviewEntry shown;
            shown.from = added ? EditPreviewEntry::From::Added
                               : file == kNoFile ? EditPreviewEntry::From::Kept : EditPreviewEntry::From::Replaced;
            shown.name = planned.name;
            shown.local = added ? files[file].local : entry.local;
            shown.size = planned.size;
            shown.inverted = planned.inverted != 0;
            shown.index = added ? 0 : entry.index;
            shown.operation = file == kNoFile ? 0 : files[file].position;
            stopped = !visit(shown);
            return !stopped;
        });
    if (stopped) {
        report.fileFailed(PackReason::Cancelled, std::string_view(), Status::error(Status::Code::Cancelled, "stopped"));
        return false;
    }
    return told;
}

bool runEdit(PackReport& report, const char* archivePath, const EditInput& input, ArchiveOutput& output) {
    OldArchive old;
    const bool ignoreCase = namesFoldCase(NameRules::Host);
    EditRules rules(input, ignoreCase);
    if (!startEdit(report, archivePath, input, old, rules)) return false;
    std::vector<NewFile>& files = rules.files();

    // The files by their names in one case, to find an old entry that only case tells apart from a
    // new one (where case counts: elsewhere the file replaces that entry).
    std::unordered_multimap<std::string, std::size_t> byFolded;
    if (!ignoreCase) {
        for (std::size_t i = 0; i < files.size(); ++i) byFolded.emplace(entryPathKey(files[i].local, true), i);
    }

    // The first pass: what becomes of each old entry, the new directory's size, and what is wrong
    // with an entry that stays as it is. Where NAME patterns remove entries, a NAME that selects
    // nothing is told first, and the entries after it.
    EditPlanPass plan;
    plan.rules = &rules;
    plan.inverted = input.settings->inverted;
    StreamedLayout layout;
    startLayout(old, layout);
    std::vector<std::uint32_t> uses(files.size(), 0);
    std::vector<std::pair<std::string, std::size_t>> twins;  // an old name and a file only case tells apart
    // For each NAME, the first entry it selects that the exclusions leave out: a NAME that selects only
    // such entries is told so, rather than that it selects nothing.
    std::unordered_map<std::string, std::string> excludedMatch;
    const bool deferChecks = rules.hasPatterns();
    bool sound = true;
    std::uint64_t changed = 0;
    const std::uint32_t count = old.present ? old.reader->entryCount() : 0;
    const bool walked = walkOld(report, old, archivePath, [&](std::uint32_t index, const OldEntry& entry) {
        std::size_t file = kNoFile;
        if (!rules.fate(entry, index, file, true)) {
            ++changed;
            return;
        }
        if (file != kNoFile) {
            ++uses[file];
            ++changed;
            layout.count(entry.name.size(), files[file].size);
            return;
        }
        if (deferChecks) {
            if (entry.problem != OldProblem::None) sound = false;  // reported below, after the NAMEs
        } else if (!checkKept(report, old.codePage, entry, index, count)) {
            sound = false;
        }
        layout.count(entry.name.size(), entry.record.size);
        if (!byFolded.empty() && entry.problem == OldProblem::None) {
            const auto range = byFolded.equal_range(entryPathKey(entry.local, true));
            for (auto it = range.first; it != range.second; ++it) twins.emplace_back(entry.local, it->second);
        }
        if (entry.problem == OldProblem::NameTooLong || !rules.hasPatterns() ||
            input.settings->exclusions.empty() || !rules.exclusion().excludes(entry.local)) {
            return;
        }
        for (const PatternStep& pattern : rules.patterns()) {
            for (const std::string& name : pattern.names) {
                if (patternSelects(name.c_str(), entry.local.c_str(), ignoreCase)) excludedMatch.emplace(name, entry.local);
            }
        }
    });
    if (!walked) return false;
    plan.added = rules.newFiles();
    for (const std::size_t i : plan.added) {
        layout.count(files[i].stored.size(), files[i].size);
        ++changed;
    }

    // Removals that found nothing to remove, in the order they were asked for.
    bool unused = false;
    std::size_t pattern = 0;
    for (std::size_t position = 0; position < input.operations.size(); ++position) {
        const EditOperation& operation = input.operations[position];
        switch (operation.kind) {
            case EditOperation::Kind::Remove:
                if (rules.removed(position)) break;
                report.deleteNameRefused(PackReason::NoMatch, archivePath, operation.local);
                unused = true;
                break;
            case EditOperation::Kind::RemoveAt:
                if (operation.index < count) break;
                report.entryRefused(PackReason::NoEntryAt, archivePath, operation.index, count);
                unused = true;
                break;
            case EditOperation::Kind::RemoveMatching:
                for (const std::string& name : rules.patterns()[pattern].selection.unused()) {
                    const auto excluded = excludedMatch.find(name);
                    if (excluded != excludedMatch.end()) {
                        report.deleteNameRefused(PackReason::OnlyExcluded, archivePath, name, excluded->second);
                    } else {
                        report.deleteNameRefused(PackReason::NoMatch, archivePath, name);
                    }
                    unused = true;
                }
                ++pattern;
                break;
            default: break;
        }
    }
    if (unused) return report.notWritten(archivePath);
    if (!sound) {
        if (deferChecks) {
            walkOld(report, old, archivePath, [&](std::uint32_t index, const OldEntry& entry) {
                std::size_t file = kNoFile;
                if (rules.fate(entry, index, file, false) && file == kNoFile) {
                    checkKept(report, old.codePage, entry, index, count);
                }
            });
        }
        return report.notWritten(archivePath);
    }
    if (!placeLayout(report, old, archivePath, plan, layout)) return report.notWritten(archivePath);
    if (!holdSharedReaders(report, input, files, uses)) return report.notWritten(archivePath);

    // A file that replaces nothing, beside an entry or another new file that only case tells apart.
    for (const auto& twin : twins) {
        if (uses[twin.second] == 0) report.caseTwins(twin.first, files[twin.second].local);
    }
    std::vector<PackFile> addedFiles(plan.added.size());
    std::vector<const PackFile*> added;
    added.reserve(plan.added.size());
    for (std::size_t k = 0; k < plan.added.size(); ++k) {
        addedFiles[k].name = files[plan.added[k]].stored;
        addedFiles[k].local = files[plan.added[k]].local;
        added.push_back(&addedFiles[k]);
    }
    reportCaseTwins(report, added);

    report.started(input.operation, changed, archivePath);
    if (rules.hasRemovals()) {
        const bool listed = walkOld(report, old, archivePath, [&](std::uint32_t index, const OldEntry& entry) {
            std::size_t file = kNoFile;
            if (!rules.fate(entry, index, file, false)) report.changed(PackEventKind::Deleted, entry.local);
        }, false);
        if (!listed) return report.notWritten(archivePath);
    }
    return writeEdited(report, input, archivePath, old, layout, plan, output);
}

}  // namespace keb
