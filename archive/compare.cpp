/*
 * Compares what extraction would produce from archives without writing anything.
 * collectExtractedFiles replays the extraction plan over a reader and keeps, for each path key,
 * the last entry planned for it, in the order its path first appeared. compareArchives collects
 * both archives and reads the two files of each shared key block by block, reporting added,
 * modified and removed files. hashEntries hands a SHA-256 digest of each collected file to a sink,
 * and verifyEntries reads each file beneath a directory and reports how it differs. Every data
 * read goes through FileData, whose constructor calls startEntry, so one reader serves one
 * FileData at a time.
 */
#include "keb/compare.h"

#include <cstring>
#include <memory>

#include "keb/entry_path.h"
#include "keb/extract_plan.h"
#include "keb/platform/platform.h"

namespace keb {
namespace {

// Each stream of data compared or hashed passes through one buffer of this size: large enough that
// the reads cost no more than the bytes, small enough to stay in the processor's caches.
constexpr std::size_t kBlock = 256 * 1024;

// Hears the planned walk: only the end of a directory cut short matters here; entries that
// extraction would refuse are simply no files.
class WalkWatcher : public ExtractReporter {
public:
    void entry(const EntryEvent&) override {}
    // Every other run event is ignored; only a WalkEnded event marks the walk as stopped and keeps
    // its status and the index and count it gave.
    void run(const RunEvent& event) override {
        if (event.kind != RunEventKind::WalkEnded) return;
        ended = true;
        walkStatus = event.walkStatus;
        index = event.index;
        count = event.count;
    }

    bool ended = false;
    EntryStatus walkStatus = EntryStatus::Ok;
    std::uint32_t index = 0;
    std::uint32_t count = 0;
};

// Keeps the last file given at each path, in the place where its path was first given.
class Collector : public PlanSink {
public:
    Collector(ExtractedFiles& files, bool foldCase) : files_(files), foldCase_(foldCase) {}

    // Builds two forms of the planned path: the key, through appendKeyPart with the chosen case
    // folding, which decides which entries are one file, and the path joined with '/', kept for
    // reporting and opening.
    void file(const PlannedFile& planned) override {
        key_.clear();
        path_.clear();
        for (std::size_t i = 0; i < planned.partCount; ++i) {
            appendKeyPart(key_, planned.parts[i], foldCase_);
            if (i > 0) path_ += '/';
            path_.append(planned.parts[i].data(), planned.parts[i].size());
        }
        const auto found = files_.byKey.find(key_);
        ExtractedFile* file;
        if (found == files_.byKey.end()) {
            // The slot index is recorded before emplace_back appends, so it is the index the new
            // file receives.
            files_.byKey.emplace(key_, files_.files.size());
            files_.files.emplace_back();
            file = &files_.files.back();
        } else {
            // A later entry of the same path replaces the earlier one's file, as extraction renames
            // its file over it.
            file = &files_.files[found->second];
        }
        file->index = planned.index;
        // size is the number of bytes planned as present and storedSize the entry's recorded size;
        // FileData counts down the first while the reader is bounded by the second.
        file->size = planned.present;
        file->storedSize = planned.size;
        file->dataPosition = planned.dataPosition;
        file->inverted = planned.inverted;
        file->name = planned.name;
        file->path = path_;
    }

private:
    ExtractedFiles& files_;
    bool foldCase_;
    std::string key_;
    std::string path_;
};

// Reads the data that extraction writes to one file, block by block.
class FileData {
public:
    // A FileData made later on the same reader repositions it, so two cannot be read alternately.
    FileData(ArchiveReader& reader, const ExtractedFile& file) : reader_(reader), left_(file.size) {
        DirectoryEntry entry;
        entry.size = file.storedSize;
        entry.dataPosition = file.dataPosition;
        entry.inverted = file.inverted ? 1u : 0u;
        reader_.startEntry(entry);
    }

    // Fills `buffer` with exactly min(size, bytes left) bytes. Returns false when reading failed
    // (or the file gave fewer bytes than it held when it was walked).
    bool read(unsigned char* buffer, std::size_t size, std::size_t& got) {
        if (size > left_) size = static_cast<std::size_t>(left_);
        got = 0;
        while (got < size) {
            const std::size_t read = reader_.read(buffer + got, size - got);
            // Zero means the reader's entry is exhausted or a read came up short; left_ is not
            // reduced, so left() still shows what was missing.
            if (read == 0) return false;
            got += read;
        }
        left_ -= got;
        return true;
    }

    std::uint64_t left() const { return left_; }
    // Why read() failed: the reader's own words, or the end of a file that has shrunk since.
    Status failure() const {
        const Status& status = reader_.dataStatus();
        // A status that is still fine means the reader stopped only because its entry's bytes ran
        // out before left_ did, so an end of file is reported in its place; otherwise the reader's
        // own failure is passed on.
        return status ? Status::error(Status::Code::EndOfFile, "the file ended early") : status;
    }

private:
    ArchiveReader& reader_;
    std::uint64_t left_;
};

CompareOutcome walkEnded(const WalkWatcher& watcher, int archive) {
    CompareOutcome outcome;
    outcome.stop = CompareStop::WalkEnded;
    outcome.archive = archive;
    outcome.walkStatus = watcher.walkStatus;
    outcome.index = watcher.index;
    outcome.count = watcher.count;
    return outcome;
}

CompareOutcome cannotRead(const ExtractedFile& file, Status status, int archive) {
    CompareOutcome outcome;
    outcome.stop = CompareStop::CannotRead;
    outcome.archive = archive;
    outcome.name = file.name;
    outcome.status = std::move(status);
    return outcome;
}

// The path of `file` as this system's calls take it.
std::string nativePath(const ExtractedFile& file) {
    std::string path = file.path;
    const char separator = platform::nativeSeparator();
    // Where the separator is already '/', the collected path is returned unchanged.
    if (separator != '/') {
        for (char& c : path) {
            if (c == '/') c = separator;
        }
    }
    return path;
}

}  // namespace

const ExtractedFile* ExtractedFiles::find(const std::string& key) const {
    const auto found = byKey.find(key);
    return found == byKey.end() ? nullptr : &files[found->second];
}

CompareOutcome collectExtractedFiles(ArchiveReader& reader, const ExtractOptions& options, ExtractedFiles& files) {
    // Both containers are emptied so that a reused ExtractedFiles holds only this archive's files;
    // rewind makes the walk start from the first record whatever was read before.
    files.files.clear();
    files.byKey.clear();
    WalkWatcher watcher;
    Collector collector(files, namesFoldCase(options.rules));
    reader.rewind();
    planExtraction(reader, options, watcher, collector);
    // The stop is reported as archive 0; compareArchives renumbers it to 1 when it comes from the
    // new archive.
    if (watcher.ended) return walkEnded(watcher, 0);
    return CompareOutcome();
}

CompareOutcome compareArchives(ArchiveReader& oldReader, ArchiveReader& newReader, const ExtractOptions& options,
                               DifferenceSink& sink) {
    ExtractedFiles oldFiles;
    ExtractedFiles newFiles;
    CompareOutcome outcome = collectExtractedFiles(oldReader, options, oldFiles);
    if (outcome.stop != CompareStop::None) return outcome;
    outcome = collectExtractedFiles(newReader, options, newFiles);
    if (outcome.stop != CompareStop::None) {
        outcome.archive = 1;
        return outcome;
    }

    std::unique_ptr<unsigned char[]> oldBlock(new unsigned char[kBlock]);
    std::unique_ptr<unsigned char[]> newBlock(new unsigned char[kBlock]);
    std::vector<bool> matched(oldFiles.files.size(), false);
    std::uint32_t reported = 0;
    for (const ExtractedFile& newFile : newFiles.files) {
        FileDifference difference;
        // Differences point into oldFiles and newFiles, which are local to this call, so a sink
        // must not keep the pointers after difference returns.
        difference.newFile = &newFile;
        const auto found = oldFiles.byKey.find(entryPathKey(newFile.path, namesFoldCase(options.rules)));
        if (found == oldFiles.byKey.end()) {
            difference.change = FileChange::Added;
            sink.difference(difference);
            ++reported;
            continue;
        }
        // Marking the old slot lets the loop below report as Removed only old files that no new
        // file matched.
        matched[found->second] = true;
        const ExtractedFile& oldFile = oldFiles.files[found->second];
        difference.oldFile = &oldFile;
        // Files of different sizes are Modified without reading any data.
        bool same = oldFile.size == newFile.size;
        if (same) {
            FileData oldData(oldReader, oldFile);
            FileData newData(newReader, newFile);
            while (same && newData.left() > 0) {
                std::size_t oldGot = 0;
                std::size_t newGot = 0;
                if (!newData.read(newBlock.get(), kBlock, newGot)) return cannotRead(newFile, newData.failure(), 1);
                // The old side is asked for exactly the bytes the new side gave, so both blocks
                // cover the same range; a 600 KiB pair is compared as 256, 256 and 88 KiB.
                if (!oldData.read(oldBlock.get(), newGot, oldGot)) return cannotRead(oldFile, oldData.failure(), 0);
                same = std::memcmp(oldBlock.get(), newBlock.get(), newGot) == 0;
            }
        }
        // Identical files produce no report.
        if (same) continue;
        difference.change = FileChange::Modified;
        sink.difference(difference);
        ++reported;
    }
    for (std::size_t i = 0; i < oldFiles.files.size(); ++i) {
        if (matched[i]) continue;
        FileDifference difference;
        difference.change = FileChange::Removed;
        difference.oldFile = &oldFiles.files[i];
        sink.difference(difference);
        ++reported;
    }
    outcome.reported = reported;
    return outcome;
}

void hexDigest(const unsigned char* digest, char* hex) {
    static const char kDigits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < platform::Sha256::kDigestSize; ++i) {
        // High nibble first, in lowercase: the byte 0xA7 becomes "a7"; hex needs 2 * kDigestSize +
        // 1 characters for the terminating zero.
        hex[2 * i] = kDigits[digest[i] >> 4];
        hex[2 * i + 1] = kDigits[digest[i] & 0x0F];
    }
    hex[2 * platform::Sha256::kDigestSize] = '\0';
}

CompareOutcome hashEntries(ArchiveReader& reader, const ExtractOptions& options, DigestSink& sink,
                           ExtractedFiles* files) {
    ExtractedFiles collected;
    // A caller that has already collected this reader's files may pass them to skip a second walk;
    // positions and stored sizes are read back through this reader.
    if (files == nullptr) {
        CompareOutcome outcome = collectExtractedFiles(reader, options, collected);
        if (outcome.stop != CompareStop::None) return outcome;
        files = &collected;
    }
    std::unique_ptr<unsigned char[]> block(new unsigned char[kBlock]);
    platform::Sha256 hash;
    unsigned char digest[platform::Sha256::kDigestSize];
    CompareOutcome outcome;
    for (const ExtractedFile& file : files->files) {
        FileData data(reader, file);
        while (data.left() > 0) {
            std::size_t got = 0;
            if (!data.read(block.get(), kBlock, got)) return cannotRead(file, data.failure(), 0);
            hash.add(block.get(), got);
        }
        // A failed finish is reported as this file being unreadable, which stops the run.
        if (!hash.finish(digest)) {
            return cannotRead(file, Status::error(Status::Code::IoError, "the system's SHA-256 failed"), 0);
        }
        sink.digest(file, digest);
        ++outcome.reported;
    }
    return outcome;
}

CompareOutcome verifyEntries(ArchiveReader& reader, const Destination& directory, const ExtractOptions& options,
                             MismatchSink& sink) {
    ExtractedFiles files;
    CompareOutcome outcome = collectExtractedFiles(reader, options, files);
    if (outcome.stop != CompareStop::None) return outcome;
    std::unique_ptr<unsigned char[]> entryBlock(new unsigned char[kBlock]);
    std::unique_ptr<unsigned char[]> diskBlock(new unsigned char[kBlock]);
    const platform::Directory root = directory.directory();
    // Each mismatch is counted in outcome.reported, and a stop after a failed entry read carries
    // that count over.
    const auto tell = [&](const ExtractedFile& file, FileMismatch mismatch, const Status& status) {
        sink.mismatch(file, mismatch, status);
        ++outcome.reported;
    };
    for (const ExtractedFile& file : files.files) {
        platform::NativeHandle handle = platform::kInvalidHandle;
        const platform::ReadBeneathResult opened = platform::openToReadBeneath(root, nativePath(file).c_str(), handle);
        // A missing path, a link or something that is not a regular file is reported and the next
        // file taken; only Failed carries the system's status.
        switch (opened.outcome) {
            case platform::ReadBeneath::Opened: break;
            case platform::ReadBeneath::Missing: tell(file, FileMismatch::Missing, Status()); continue;
            case platform::ReadBeneath::Link: tell(file, FileMismatch::Link, Status()); continue;
            case platform::ReadBeneath::NotFile: tell(file, FileMismatch::NotFile, Status()); continue;
            case platform::ReadBeneath::Failed: tell(file, FileMismatch::Unreadable, opened.status); continue;
        }
        std::uint64_t length = 0;
        Status failure = platform::fileLength(handle, length);
        // A failure to get the length makes the file unreadable; a length different from the
        // entry's size makes it Different without reading.
        bool same = failure && length == file.size;
        if (same) {
            FileData data(reader, file);
            while (same && data.left() > 0) {
                std::size_t got = 0;
                if (!data.read(entryBlock.get(), kBlock, got)) {
                    platform::closeHandle(handle);
                    CompareOutcome stopped = cannotRead(file, data.failure(), 0);
                    stopped.reported = outcome.reported;
                    return stopped;
                }
                // The file's bytes, as many as the entry gave.
                std::size_t have = 0;
                // The disk file is read until it matches the entry block's length; a system
                // failure is kept in failure, and a zero-byte read leaves have short, so the block
                // counts as different.
                while (have < got) {
                    const platform::Transfer transfer = platform::readSome(handle, diskBlock.get() + have, got - have);
                    if (!transfer.status) {
                        failure = transfer.status;
                        break;
                    }
                    if (transfer.bytes == 0) break;  // shorter than it was a moment ago
                    have += transfer.bytes;
                }
                same = failure && have == got && std::memcmp(entryBlock.get(), diskBlock.get(), got) == 0;
            }
        }
        platform::closeHandle(handle);
        // Unreadable takes precedence over Different, so a disk read failing part way through
        // reports the system's status.
        if (!failure) {
            tell(file, FileMismatch::Unreadable, failure);
        } else if (!same) {
            tell(file, FileMismatch::Different, Status());
        }
    }
    return outcome;
}

}  // namespace keb
