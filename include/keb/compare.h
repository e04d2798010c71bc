// What an archive extracts to, compared: with another archive (compareArchives), hashed
// (hashEntries), and against the files in a directory (verifyEntries). Each works on the files that
// extraction into an empty directory would leave (planExtraction of keb/extract_plan.h): an entry
// that extraction refuses is no file; two names that extraction takes for one path (a\b and a/./b;
// ASCII case apart where names fold case, see namesFoldCase) are one file; and of the entries that
// share a path, the one extraction writes last is the file. Where the data lies in the archive,
// whether it is stored inverted and the order of the records make no difference.
//
//   struct Printer : keb::DifferenceSink {
//       void difference(const keb::FileDifference& d) override { print(d.change, d.newFile, d.oldFile); }
//   } printer;
//   keb::ExtractOptions options;                      // host name rules, every entry
//   keb::CompareOutcome outcome = keb::compareArchives(oldReader, newReader, options, printer);
//   if (outcome.stop != keb::CompareStop::None) ...   // which archive, and why
//
// Memory: a record per file (its name, path and place in the archive) for each archive walked, as
// the path of every entry must be known before any is told; the data passes through fixed buffers
// of 256 KiB each, so memory never grows with the size of an entry or of the archive's data. Each
// entry's data is read once, and only where it has to be: two files of different sizes differ
// without a byte read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "keb/archive_reader.h"
#include "keb/extract.h"
#include "keb/platform/sha256.h"
#include "keb/status.h"

namespace keb {

// One file that extraction leaves, and the entry whose data it holds.
struct ExtractedFile {
    std::uint32_t index = 0;         // the entry's place in the directory, from 0
    std::uint64_t size = 0;          // the bytes extraction writes: the entry's size, or fewer where
                                     // the archive ends inside its data
    std::uint32_t storedSize = 0;    // the entry's size, as stored
    std::uint64_t dataPosition = 0;  // where its data lies in the archive
    bool inverted = false;           // whether that data is stored byte-inverted
    std::string name;                // the entry's name as extraction takes it (UTF-8 with a code page)
    std::string path;                // the path extraction writes, relative: its parts joined by '/'
};

// The files that extraction of one archive leaves, in the order in which extraction first writes
// each path.
struct ExtractedFiles {
    std::vector<ExtractedFile> files;
    std::unordered_map<std::string, std::size_t> byKey;  // entryPathKey of the path -> place in files

    // The file at the path that `key` (entryPathKey) names, or null.
    const ExtractedFile* find(const std::string& key) const;
};

enum class CompareStop {
    None,       // the run went through
    WalkEnded,  // an archive's directory ended early (walkStatus, at entry index of count)
    CannotRead, // reading an archive's data failed (name, status)
};

struct CompareOutcome {
    CompareStop stop = CompareStop::None;
    int archive = 0;  // which archive stopped the run: 0 the first (or only) one, 1 the second
    EntryStatus walkStatus = EntryStatus::Ok;  // WalkEnded: DirectoryTruncated or ReadFailed
    std::uint32_t index = 0;                   // WalkEnded
    std::uint32_t count = 0;                   // WalkEnded
    std::string name;                          // CannotRead: the entry's name
    Status status;                             // CannotRead: the system's words
    std::uint32_t reported = 0;                // differences, digests or mismatches told to the sink
};

// Walks `reader` (open and accepted) as extraction with `options` would (its name rules, code page
// and NAME selection) and collects the files it would leave into `files`. A directory that ends
// early stops it (WalkEnded).
CompareOutcome collectExtractedFiles(ArchiveReader& reader, const ExtractOptions& options, ExtractedFiles& files);

// --- Two archives ----------------------------------------------------------------------------

enum class FileChange {
    Added,    // only the new archive has a file at the path
    Removed,  // only the old one has
    Modified, // both have, with different data
};

struct FileDifference {
    FileChange change = FileChange::Modified;
    const ExtractedFile* oldFile = nullptr;  // null for Added
    const ExtractedFile* newFile = nullptr;  // null for Removed
};

class DifferenceSink {
public:
    virtual ~DifferenceSink() = default;
    virtual void difference(const FileDifference& difference) = 0;
};

// Tells `sink` how what `newReader` extracts to differs from what `oldReader` does (both open and
// accepted): first the files of the new archive that are Added or Modified, in its order, then
// those of the old one that are Removed, in its order. Sizes are compared first; data only where
// they are equal, read from both archives side by side and stopped at the first byte that differs.
// `reported` counts the differences.
CompareOutcome compareArchives(ArchiveReader& oldReader, ArchiveReader& newReader, const ExtractOptions& options,
                               DifferenceSink& sink);

// --- Digests ---------------------------------------------------------------------------------

class DigestSink {
public:
    virtual ~DigestSink() = default;
    // The SHA-256 of the data that extraction writes to `file` (platform::Sha256::kDigestSize bytes).
    virtual void digest(const ExtractedFile& file, const unsigned char* digest) = 0;
};

// Hashes every file that extraction with `options` leaves, in the order of ExtractedFiles, and tells
// `sink` each digest. With `files`, the files are those collected there (from this reader, with these
// options), and the walk is not made again. A failure of the system's hashing stops the run as
// CannotRead, with its words.
CompareOutcome hashEntries(ArchiveReader& reader, const ExtractOptions& options, DigestSink& sink,
                           ExtractedFiles* files = nullptr);

// Writes the 64 lower-case hexadecimal digits of `digest` and a terminating zero into `hex` (65 bytes).
void hexDigest(const unsigned char* digest, char* hex);

// --- Files on disk ---------------------------------------------------------------------------

enum class FileMismatch {
    Missing,     // nothing at the path
    Different,   // a regular file whose size or data differs
    Link,        // a link stands at the path, or on the way to it: not followed, not read
    NotFile,     // something else stands there: a directory, a device, or a file on the way
    Unreadable,  // it could not be opened or read (status): the comparison could not be made
};

class MismatchSink {
public:
    virtual ~MismatchSink() = default;
    virtual void mismatch(const ExtractedFile& file, FileMismatch mismatch, const Status& status) = 0;
};

// Compares every file that extraction with `options` would leave with the file at its path below
// `directory`, which is only read: links are never followed (platform::openToReadBeneath), and
// nothing is made or changed. Tells `sink` each file that is not there as the archive has it;
// `reported` counts them. Files in the directory that the archive does not have are not looked at.
CompareOutcome verifyEntries(ArchiveReader& reader, const Destination& directory, const ExtractOptions& options,
                             MismatchSink& sink);

}  // namespace keb
