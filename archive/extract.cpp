#include "keb/extract.h"
#include "keb/extract_plan.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "keb/entry_path.h"

#include "archive/entry_placement.h"
#include "archive/extract_entry.h"
#include "archive/hash_table.h"
#include "archive/small_files.h"

namespace keb {

// --- The destination ----------------------------------------------------------------------------

Destination::~Destination() { close(); }

Destination::Destination(Destination&& other) noexcept
    : handle_(std::exchange(other.handle_, platform::kInvalidHandle)), path_(std::move(other.path_)) {}

Destination& Destination::operator=(Destination&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, platform::kInvalidHandle);
        path_ = std::move(other.path_);
    }
    return *this;
}

void Destination::close() {
    if (handle_ != platform::kInvalidHandle) platform::closeDirectory(handle_);
    handle_ = platform::kInvalidHandle;
    path_.clear();
}

Status Destination::open(const char* path, Destination& destination, bool create) {
    destination.close();
    if (create && path[0] != '\0') {
        if (Status made = platform::createDirectoryPath(path); !made) return made;
    }
    platform::NativeHandle handle = platform::kInvalidHandle;
    std::string fullPath;
    if (Status opened = platform::openDestinationDirectory(path, handle, fullPath); !opened) return opened;
    destination.handle_ = handle;
    destination.path_ = std::move(fullPath);
    return Status();
}

platform::Directory Destination::directory() const {
    platform::Directory directory;
    directory.handle = handle_;
    directory.path = path_.c_str();
    return directory;
}

namespace {

// Whether a record's status ends the walk over the directory: a directory cut short, or a read
// error. Every other status leaves the walk at the next record.
constexpr bool endsWalk(EntryStatus status) {
    return status == EntryStatus::DirectoryTruncated || status == EntryStatus::ReadFailed;
}

// What the run holds of the volume beyond what it started with (which can fall below nothing as
// replaced files are freed), and the most it has held. Sums saturate instead of wrapping.
struct SpaceBalance {
    std::uint64_t held = 0;
    std::uint64_t freed = 0;  // beyond what is held; one of the two is 0
    std::uint64_t peak = 0;

    static std::uint64_t sum(std::uint64_t a, std::uint64_t b) { return a + b < a ? UINT64_MAX : a + b; }
    // `taken` more is held, and then `released` is freed: a file written beside the one it
    // replaces holds both for a moment.
    void add(std::uint64_t taken, std::uint64_t released) {
        if (freed >= taken) {
            freed -= taken;
        } else {
            held = sum(held, taken - freed);
            freed = 0;
        }
        if (held > peak) peak = held;
        if (held >= released) {
            held -= released;
        } else {
            freed = sum(freed, released - held);
            held = 0;
        }
    }
};

// One walk over the directory for extractEntries or testEntries.
class Run {
public:
    Run(ArchiveReader& reader, const ExtractOptions& options, ExtractReporter& reporter,
        const Destination* destination)
        : reader_(reader), options_(options), reporter_(reporter), destination_(destination),
          windowsRules_(namesFoldCase(options.rules)), placement_(windowsRules_) {
        disk_ = options.disk != nullptr ? options.disk : &platform::systemDisk();
    }

    RunSummary extract() {
        if (options_.checkSpace && !enoughSpace()) {
            summary_.outcome = RunOutcome::NoSpace;
            return summary_;
        }
        platform::FileIdentity archive;
        reader_.identity(archive);
        extractor_ = std::make_unique<EntryExtractor>(destination_->directory(), archive, options_.keepExisting, *disk_);
        batch_ = std::make_unique<SmallFileWriter>(*disk_, destination_->directory(), extractor_->directoryBudget());
        exactNames_ = disk_->namesCompareExactly(destination_->directory());
        walk(true);
        return summary_;
    }

    RunSummary test() {
        walk(false);
        return summary_;
    }

private:
    // Whether the entry at `index` is among those chosen by their place (all when none are given).
    bool chosenByIndex(std::uint32_t index) const {
        const std::vector<bool>* chosen = options_.chosenEntries;
        return chosen == nullptr || (index < chosen->size() && (*chosen)[index]);
    }

    void walk(bool extracting) {
        const std::uint32_t count = reader_.entryCount();
        for (std::uint32_t index = 0; index < count; ++index) {
            // With files waiting in the batch, the question waits for them (see settle).
            asked_ = waiting_.empty();
            if (asked_ && reporter_.cancelled()) {
                summary_.outcome = RunOutcome::Cancelled;
                return;
            }
            DirectoryEntry entry;
            const EntryStatus status = reader_.readEntry(entry);
            event_ = EntryEvent();
            event_.index = index;
            event_.count = count;
            if (endsWalk(status)) {
                if (!settle()) return;
                RunEvent ended;
                ended.kind = RunEventKind::WalkEnded;
                ended.walkStatus = status;
                ended.index = index;
                ended.count = count;
                reporter_.run(ended);
                summary_.outcome = RunOutcome::WalkEnded;
                return;
            }
            event_.size = entry.size;
            if (!chosenByIndex(index)) continue;
            event_.dataPosition = entry.dataPosition;
            event_.inverted = entry.inverted != 0;
            if (status == EntryStatus::NameTooLong) {
                if (!settle()) return;
                // Its name is unknown, so no NAME can be said to leave it out: it is always reported.
                event_.nameFieldSize = entry.nameLength;
                refuse(EntryProblem::NameFieldTooLong);
                continue;
            }
            event_.storedName = reader_.name();
            event_.storedNameSize = reader_.nameSize();
            if (!nameInCodePage(true)) {
                if (!settle()) return;
                // Like a name too long to read, a name that cannot be read is always reported.
                refuse(EntryProblem::NotInCodePage);
                continue;
            }
            if (options_.selection != nullptr && !options_.selection->selectsAll() && !options_.selection->selects(name_)) {
                continue;
            }
            event_.name = name_;
            shownNameSize_ = escapeName(name_, shownName_);
            event_.shownName = shownName_;
            event_.shownNameSize = shownNameSize_;
            const NameVerdict verdict = checkEntryName(name_, options_.rules);
            if (extracting && verdict == NameVerdict::Safe) {
                const Queued queued = queue(entry);
                if (queued == Queued::RunEnded) return;
                if (queued == Queued::Yes) continue;
            }
            if (!settle()) return;
            if (verdict != NameVerdict::Safe) {
                event_.verdict = verdict;
                refuse(verdict == NameVerdict::Empty ? EntryProblem::EmptyName : EntryProblem::UnsafeName);
                continue;
            }
            if (extracting) {
                if (!extractOne(entry)) return;
            } else {
                testOne(entry);
            }
        }
        flush();
    }

    // Counts the event's entry as chosen and reports it as refused or failed.
    void refuse(EntryProblem problem, EntryEventKind kind = EntryEventKind::Refused) {
        ++summary_.chosen;
        ++summary_.problems;
        event_.kind = kind;
        event_.problem = problem;
        reporter_.entry(event_);
    }

    void done(EntryEventKind kind = EntryEventKind::Done) {
        ++summary_.chosen;
        event_.kind = kind;
        event_.problem = EntryProblem::None;
        reporter_.entry(event_);
    }

    // The entry's name as the rest of the walk takes it: the stored bytes, or with a code page
    // chosen, the name in UTF-8. With `record`, a name that does not convert is noted in the event.
    bool nameInCodePage(bool record) {
        name_ = reader_.name();
        if (options_.codePage == nullptr) return true;
        local_.clear();
        const NameConversion conversion = options_.codePage->storedToUtf8(reader_.name(), reader_.nameSize(), local_);
        if (conversion == NameConversion::Done) {
            name_ = local_.c_str();
            return true;
        }
        if (record) event_.conversion = conversion;
        return false;
    }

    // What extraction would find, judged from the directory and the file's length alone: no data is
    // read, so testing costs about what listing does.
    void testOne(const DirectoryEntry& entry) {
        const PlacementResult result = placement_.judgeAndPlace(name_);
        switch (result.placement) {
            case Placement::Free: break;
            case Placement::PartTooLong: refuse(EntryProblem::PartTooLong); return;
            case Placement::IsDirectory: refuse(EntryProblem::IsDirectory); return;
            case Placement::UnderFile:
                part_.assign(name_, result.partEnd);
                event_.part = part_.c_str();
                refuse(EntryProblem::UnderFile);
                return;
        }
        const std::uint64_t length = reader_.fileLength();
        if (entry.dataPosition + entry.size <= length) {
            done();
            return;
        }
        event_.bytes = entry.dataPosition >= length ? 0 : length - entry.dataPosition;
        refuse(EntryProblem::DataTruncated, EntryEventKind::Failed);
    }

    // Returns false when the run stops.
    bool extractOne(const DirectoryEntry& entry) {
        event_.kind = EntryEventKind::Starting;
        reporter_.entry(event_);
        return report(extractor_->extractEntry(entry, name_, reader_));
    }

    // Reports what extracting the event's entry came to. Returns false when the run stops.
    bool report(const ExtractResult& result) {
        event_.bytes = result.bytesWritten;
        switch (result.status) {
            case ExtractStatus::Extracted: done(); return true;
            case ExtractStatus::Kept: done(EntryEventKind::Kept); return true;
            case ExtractStatus::SameAsArchive: refuse(EntryProblem::SameAsArchive); return true;
            case ExtractStatus::LinkInPath:
                event_.part = result.link;
                refuse(EntryProblem::LinkInPath);
                return true;
            case ExtractStatus::CannotMakeDirectory:
                event_.part = result.link;
                event_.status = Status::error(Status::Code::IoError, result.reason);
                refuse(EntryProblem::CannotMakeDirectory, EntryEventKind::Failed);
                return true;
            case ExtractStatus::CannotCreate:
                event_.status = Status::error(Status::Code::IoError, result.reason);
                refuse(EntryProblem::CannotCreate, EntryEventKind::Failed);
                return true;
            case ExtractStatus::WriteFailed:
                event_.status = Status::error(Status::Code::IoError, result.reason);
                refuse(EntryProblem::CannotWrite, EntryEventKind::Failed);
                return true;
            case ExtractStatus::DataTruncated: refuse(EntryProblem::DataTruncated, EntryEventKind::Failed); return true;
            case ExtractStatus::ReadFailed:
                // The archive can no longer be trusted to give the bytes it holds: the run stops.
                event_.status = Status::error(Status::Code::IoError, result.reason);
                refuse(EntryProblem::CannotRead, EntryEventKind::Failed);
                summary_.outcome = RunOutcome::Stopped;
                return false;
        }
        return true;
    }

    // --- Small files in batches ---------------------------------------------------------------
    //
    // A small entry is not written at once: its directory is made or found, its data read into a
    // batch, and the batch's files are created and written on two threads where the processor has
    // them, a helper's and this one (SmallFileWriter). What the reporter hears stays exactly what it hears
    // without the batch, in the same order: each waiting entry's events are told once the batch is
    // written, and before anything else is told, asked or done for a later entry (settle). No two
    // entries of one name (in any case) wait at once, and an entry whose name is taken already is
    // written as any other (from the bytes read already), in its turn, after the batch: so the files end up exactly as they would
    // entry by entry. A run that stops or is cancelled at a waiting entry removes the new files of
    // the entries after it, which it would not have written.

    enum class Queued { Yes, No, RunEnded };
    // What waitingNames_ holds for a key.
    static constexpr std::uint64_t kWaitingFile = 1;
    static constexpr std::uint64_t kWaitingDirectory = 2;

    // Entries larger than this are written at once: their bytes cost more than their creation.
    static constexpr std::uint32_t kBatchedMost = 64 * 1024;

    struct Waiting {
        DirectoryEntry entry;
        EntryEvent event;  // its names are in waitingText_
        bool asked = false;  // whether the reporter was asked cancelled() before it
        std::size_t firstMade = 0;  // see EntryExtractor::openDirectory
        std::size_t storedName = 0;
        std::size_t name = 0;
        std::size_t shownName = 0;
    };

    // Puts the entry (its name checked) into the batch, or says why not: No (write it at once, after
    // the batch), or RunEnded (writing the full batch ended the run).
    Queued queue(const DirectoryEntry& entry) {
        if (entry.size > kBatchedMost) return Queued::No;
        if (unbatched_ > 0) {
            --unbatched_;
            return Queued::No;
        }
        if (!batch_->fits(entry.size) && !flush()) return Queued::RunEnded;
        // The name as a key, and each of its leading parts: two spellings that may name one file or
        // directory (a case apart; on Windows also a short name, or dots and spaces at the end) give
        // one key, or are left out (the loose path hash of keb/entry_path.h). A waiting file never
        // stands where another entry's directory goes, and the reverse: so no entry's outcome depends
        // on the order in which the batch is written.
        const std::string_view name(name_);
        if (!looseHashable(name)) return Queued::No;
        // Where the file system may fold names beyond ASCII (case in other scripts, or Unicode
        // normalisation, as Windows and case-folding directories do), two spellings of different
        // lengths may name one file, which no key of bytes tells: such a name is not batched, and
        // is written in its turn, alone.
        if (!exactNames_) {
            for (const char c : name) {
                if (static_cast<unsigned char>(c) >= 0x80) return Queued::No;
            }
        }
        std::uint64_t key = kPathHashStart;
        std::size_t parts = 0;
        std::uint64_t directories[kMaxLocalName / 2 + 1];
        for (EntryPathParts walk(name); walk.next();) {
            if (parts > 0) {
                const std::uint64_t* standing = waitingNames_.find(key);
                if (standing != nullptr && *standing == kWaitingFile) return Queued::No;
                directories[parts - 1] = key;
            }
            key = addLoosePathPart(key, name_ + walk.start(), walk.end() - walk.start());
            ++parts;
        }
        if (waitingNames_.find(key) != nullptr) return Queued::No;

        platform::Directory directory;
        const char* leaf = nullptr;
        std::size_t firstMade = 0;
        if (!extractor_->heldDirectory(name_, directory, leaf) &&
            !extractor_->openDirectory(name_, directory, leaf, firstMade)) {
            return Queued::No;
        }

        unsigned char* data = batch_->add(directory, extractor_->directoryBelowRoot(), leaf, entry.size);
        reader_.startEntry(entry);
        std::size_t got = 0;
        while (got < entry.size) {
            const std::size_t read = reader_.read(data + got, entry.size - got);
            if (read == 0) break;
            got += read;
        }
        if (got < entry.size) {
            // Cut short or failed: written at once, where the reason is found and told.
            batch_->dropLast();
            if (firstMade != 0) extractor_->removeDirectoriesMadeFor(name_, firstMade);
            return Queued::No;
        }
        for (std::size_t k = 0; k + 1 < parts; ++k) waitingNames_.set(directories[k], kWaitingDirectory);
        waitingNames_.set(key, kWaitingFile);
        batch_->commit();
        Waiting waiting;
        waiting.firstMade = firstMade;
        waiting.entry = entry;
        waiting.event = event_;
        waiting.asked = asked_;
        waiting.storedName = keepText(event_.storedName, event_.storedNameSize);
        waiting.name = keepText(name_, std::strlen(name_));
        waiting.shownName = keepText(shownName_, shownNameSize_);
        waiting_.push_back(std::move(waiting));
        return Queued::Yes;
    }

    std::size_t keepText(const char* text, std::size_t size) {
        const std::size_t at = waitingText_.size();
        waitingText_.append(text, size);
        waitingText_.push_back('\0');
        return at;
    }

    // Before anything is told or done for an entry that is not batched: writes the batch, tells its
    // entries' events, and asks whether the run is cancelled, as it would have been asked before
    // this entry. Returns false when the run ends.
    bool settle() {
        if (!flush()) return false;
        if (!asked_) {
            asked_ = true;
            if (reporter_.cancelled()) {
                summary_.outcome = RunOutcome::Cancelled;
                return false;
            }
        }
        return true;
    }

    // Writes the batch and tells each entry's events in turn. Returns false when the run ends.
    bool flush() {
        if (waiting_.empty()) return true;
        const EntryEvent current = event_;
        const char* const currentName = name_;
        batch_->write();
        // An entry written in its turn below (its name was taken) lets go of no held directory:
        // the files after it are still in theirs, should they have to be removed.
        extractor_->keepHeld(true);
        std::size_t removeFrom = waiting_.size();
        for (std::size_t k = 0; k < waiting_.size(); ++k) {
            if (!waiting_[k].asked && reporter_.cancelled()) {
                summary_.outcome = RunOutcome::Cancelled;
                removeFrom = k;
                break;
            }
            const Waiting& waiting = waiting_[k];
            event_ = waiting.event;
            event_.storedName = waitingText_.c_str() + waiting.storedName;
            event_.name = waitingText_.c_str() + waiting.name;
            event_.shownName = waitingText_.c_str() + waiting.shownName;
            name_ = event_.name;
            event_.kind = EntryEventKind::Starting;
            reporter_.entry(event_);
            bool goOn = true;
            switch (batch_->outcome(k)) {
                case SmallFileWriter::Outcome::Written:
                    event_.bytes = waiting.entry.size;
                    done();
                    break;
                case SmallFileWriter::Outcome::CannotCreate:
                    // Out of descriptors while both threads wrote: written alone, in its turn, with
                    // what the batch held let go of.
                    if (platform::saysTooManyOpenFiles(batch_->status(k).message())) {
                        goOn = report(extractor_->extractEntry(waiting.entry, name_, reader_, batch_->data(k)));
                        break;
                    }
                    event_.status = Status::error(Status::Code::IoError, batch_->status(k).message());
                    refuse(EntryProblem::CannotCreate, EntryEventKind::Failed);
                    break;
                case SmallFileWriter::Outcome::CannotWrite:
                    event_.status = Status::error(Status::Code::IoError, batch_->status(k).message());
                    refuse(EntryProblem::CannotWrite, EntryEventKind::Failed);
                    break;
                case SmallFileWriter::Outcome::Taken:
                    goOn = report(extractor_->extractEntry(waiting.entry, name_, reader_, batch_->data(k)));
                    break;
            }
            if (!goOn) {
                removeFrom = k + 1;
                break;
            }
        }
        const bool goOnAll = removeFrom == waiting_.size();
        for (std::size_t k = removeFrom; k < waiting_.size(); ++k) batch_->remove(k);
        // The directories made for an entry that wrote nothing go again, once nothing else in the
        // batch can still be in them (those that hold something stay).
        std::size_t taken = 0;
        for (std::size_t k = waiting_.size(); k-- > 0;) {
            const SmallFileWriter::Outcome outcome = batch_->outcome(k);
            if (outcome == SmallFileWriter::Outcome::Taken) ++taken;
            if (waiting_[k].firstMade != 0 && (k >= removeFrom || outcome == SmallFileWriter::Outcome::CannotCreate ||
                                               outcome == SmallFileWriter::Outcome::CannotWrite)) {
                extractor_->removeDirectoriesMadeFor(waitingText_.c_str() + waiting_[k].name, waiting_[k].firstMade);
            }
        }
        extractor_->keepHeld(false);
        if (taken * 2 > waiting_.size()) {
            unbatched_ = nextUnbatched_;
            nextUnbatched_ = std::min(nextUnbatched_ * 2, kMostUnbatched);
        } else {
            nextUnbatched_ = kFewestUnbatched;
        }
        batch_->clear();
        waiting_.clear();
        waitingText_.clear();
        waitingNames_.clear();
        event_ = current;
        name_ = currentName;
        return goOnAll;
    }

    // Before anything is written: what the chosen entries would take of the volume, against what it
    // has left. A pass over the directory of its own, streamed like the walk itself (a copy of the
    // NAMEs does the choosing, so that the walk still finds out which of them chose nothing).
    //
    // Only what would be written counts: entries that the name check refuses, that another entry
    // stands in the way of, or (with keepExisting) whose name is taken are left out. A file takes
    // whole blocks of the volume, each entry's data capped at the bytes the archive holds from its
    // data position on. A file that replaces another is written beside it first, and the old one's
    // blocks are free again once it is replaced: what is needed is the most the run holds at any one
    // time, in the order of the entries. Each new file and directory takes one of the volume's files,
    // where it counts them. This pass keeps one hash per path (EntryPlacement): its memory grows with
    // the entries, some 16 to 32 bytes each, which is what telling them apart takes.
    bool enoughSpace() {
        platform::VolumeSpace space;
        // Where the free space cannot be found out, the walk goes on and reports what fails: then
        // the pass is not worth making.
        if (!disk_->volumeSpace(destination_->path()[0] != '\0' ? destination_->path() : ".", space)) return true;
        // Most runs have room to spare: when even every chosen entry written whole, each in a
        // directory of its own, fits, the careful pass below (which looks at what stands at every
        // name, a system call per entry) is not needed.
        if (fitsAtMost(space)) return true;
        EntryPlacement placed(windowsRules_);
        SpaceBalance bytes;
        SpaceBalance files;
        forEachWritten(true, [&](std::uint64_t size) { countEntry(placed, space.blockSize, size, bytes, files); });
        RunEvent refused;
        if (bytes.peak > space.freeBytes) {
            refused.kind = RunEventKind::NoSpace;
            refused.needed = bytes.peak;
            refused.available = space.freeBytes;
            reporter_.run(refused);
            return false;
        }
        if (space.filesCounted && files.peak > space.freeFiles) {
            refused.kind = RunEventKind::NoRoomForFiles;
            refused.needed = files.peak;
            refused.available = space.freeFiles;
            reporter_.run(refused);
            return false;
        }
        return true;
    }

    // Calls `each` with the bytes to be written for every entry that extraction would write (chosen,
    // its name read and passing the check), each capped at what the archive holds from its data
    // position on, with name_ set to its name. The walk starts again from the first entry afterwards.
    // Without `checkNames`, entries whose names the check would refuse are counted too: enough for
    // a count at the most, and it spares every name a second check.
    template <class Each>
    void forEachWritten(bool checkNames, Each each) {
        NameSelection selection(false);
        if (options_.selection != nullptr) selection = *options_.selection;
        const std::uint32_t count = reader_.entryCount();
        for (std::uint32_t index = 0; index < count; ++index) {
            DirectoryEntry entry;
            const EntryStatus status = reader_.readEntry(entry);
            if (status == EntryStatus::NameTooLong) continue;
            if (status != EntryStatus::Ok) break;  // the walk reports it where it stops
            if (!chosenByIndex(index)) continue;
            if (!nameInCodePage(false)) continue;
            if (!selection.selectsAll() && !selection.selects(name_)) continue;
            if (checkNames && checkEntryName(name_, options_.rules) != NameVerdict::Safe) continue;
            std::uint64_t size = 0;
            if (entry.dataPosition < reader_.fileLength()) {
                const std::uint64_t present = reader_.fileLength() - entry.dataPosition;
                size = entry.size < present ? entry.size : present;
            }
            each(size);
        }
        reader_.rewind();
    }

    // Whether the chosen entries fit even counted at their most: every one written whole (even one
    // whose name the check would refuse), nothing freed by a file it replaces, and one new directory
    // for every directory part of its name. Reads the directory once, and nothing on the volume.
    bool fitsAtMost(const platform::VolumeSpace& space) {
        std::uint64_t bytes = 0;
        std::uint64_t files = 0;
        const std::uint64_t blockSize = space.blockSize;
        forEachWritten(false, [&](std::uint64_t size) {
            const std::uint64_t blocks = size / blockSize + (size % blockSize != 0 ? 1 : 0);
            bytes = SpaceBalance::sum(bytes, blocks * blockSize);  // entries may share data: saturated
            files += 1;
            for (const char* p = name_; *p != '\0'; ++p) files += isSeparator(*p) ? 1 : 0;
        });
        return bytes <= space.freeBytes && (!space.filesCounted || files <= space.freeFiles);
    }

    // Counts one entry that passed the name check (see enoughSpace) into `bytes` and `files`.
    void countEntry(EntryPlacement& placed, std::uint64_t blockSize, std::uint64_t size, SpaceBalance& bytes,
                    SpaceBalance& files) {
        if (placed.judge(name_).placement != Placement::Free) return;  // it fails, writing nothing
        const auto wholeBlocks = [blockSize](std::uint64_t length) {
            const std::uint64_t blocks = length / blockSize + (length % blockSize != 0 ? 1 : 0);
            return blocks > UINT64_MAX / blockSize ? UINT64_MAX : blocks * blockSize;
        };
        const platform::Directory root = destination_->directory();
        // The directories along the name: those neither placed by an entry before nor on the volume
        // are made; something else at a directory's name makes the entry fail.
        char path[kMaxLocalName + 1];
        std::size_t length = std::strlen(name_);
        std::memcpy(path, name_, length + 1);
        platform::toNativePath(path);
        bool below = false;  // a directory along the name is new, and so is all below it
        std::uint64_t newDirectories = 0;
        for (EntryPathParts walk(std::string_view(name_, length)); walk.next();) {
            const std::size_t k = walk.end();
            if (k == length) break;  // the last part: the file
            if (placed.isDirectory(name_, k)) continue;
            std::uint64_t ignored = 0;
            const char saved = path[k];
            path[k] = '\0';
            const platform::Standing standing =
                below ? platform::Standing::Nothing : disk_->standingIn(root, path, ignored);
            path[k] = saved;
            if (standing == platform::Standing::Nothing) {
                below = true;
                ++newDirectories;
            } else if (standing != platform::Standing::Directory) {
                return;
            }
            placed.addDirectory(name_, k);
        }
        files.add(newDirectories, 0);
        const std::uint64_t cost = wholeBlocks(size);
        // What stands at the name: a file an entry before wrote, or what was on the volume.
        std::uint64_t oldSize = 0;
        platform::Standing standing = platform::Standing::Nothing;
        if (const std::uint64_t* written = placed.file(name_)) {
            standing = platform::Standing::File;
            oldSize = *written;
        } else if (!below) {
            standing = disk_->standingIn(root, path, oldSize);
            oldSize = wholeBlocks(oldSize);
        }
        if (standing == platform::Standing::Directory) return;  // nothing replaces a directory
        if (standing != platform::Standing::Nothing && options_.keepExisting) return;  // kept as it is
        if (standing == platform::Standing::Nothing) {
            bytes.add(cost, 0);
            files.add(1, 0);
        } else {
            // Written beside what it replaces, which is freed (a link or the like frees nothing).
            bytes.add(cost, standing == platform::Standing::File ? oldSize : 0);
            files.add(1, 1);
        }
        placed.place(name_, cost);
    }

    ArchiveReader& reader_;
    const ExtractOptions& options_;
    ExtractReporter& reporter_;
    const Destination* destination_;
    platform::Disk* disk_ = nullptr;
    const bool windowsRules_;
    EntryPlacement placement_;  // testEntries: the entries judged sound so far
    std::unique_ptr<EntryExtractor> extractor_;
    std::unique_ptr<SmallFileWriter> batch_;
    std::vector<Waiting> waiting_;  // the batch's entries, in their order
    std::string waitingText_;
    HashTable64 waitingNames_;
    bool exactNames_ = false;  // the destination's file system compares names byte for byte
    bool asked_ = false;  // whether cancelled() was asked before the entry being walked
    // Extracting again over the files of an earlier run, nearly every name is taken: a batch then
    // only adds a create that fails before each file is replaced in its turn. After a batch whose
    // names were mostly taken, that many entries and more (doubling up to kMostUnbatched) are
    // written at once before the next batch is tried.
    static constexpr std::uint32_t kFewestUnbatched = 256;
    static constexpr std::uint32_t kMostUnbatched = 8192;
    std::uint32_t unbatched_ = 0;  // entries still to be written at once
    std::uint32_t nextUnbatched_ = kFewestUnbatched;
    RunSummary summary_;
    EntryEvent event_;
    const char* name_ = "";  // see nameInCodePage
    std::string local_;
    std::string part_;
    char shownName_[escapedSize(kMaxLocalName)];
    std::size_t shownNameSize_ = 0;
};

}  // namespace

RunSummary extractEntries(ArchiveReader& reader, const Destination& destination, const ExtractOptions& options,
                          ExtractReporter& reporter) {
    if (!destination.isOpen()) {
        RunSummary nothing;
        nothing.outcome = RunOutcome::Stopped;
        return nothing;
    }
    return Run(reader, options, reporter, &destination).extract();
}

RunSummary testEntries(ArchiveReader& reader, const ExtractOptions& options, ExtractReporter& reporter) {
    return Run(reader, options, reporter, nullptr).test();
}

}  // namespace keb
