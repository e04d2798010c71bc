// The record of new files in flight: what replaces a mark on each file where a mark costs a call.
// Private to the library (included as "platform/..."), never installed.
//
// A new file that extraction creates must never pass for whole when the run is killed while writing
// it. createUnfinishedIn marks each file so until it is whole; on POSIX that mark is the sticky bit,
// taken off by an fchmod once the file is written: one more call per file, a large share of what a
// small file costs. The batches of small files (archive/small_files.h) keep instead one record per
// run in the destination: the paths below it and the sizes of the files a batch is about to create,
// appended before they are created, the record emptied once they are all whole, and removed at the
// end of the run (or by a program's guard on Ctrl+C, as any file in flight). A run that is killed
// leaves its record; the next run that meets a taken name in that destination reads the records of
// processes that have ended (recoverUnfinishedIn) and marks as unfinished each file listed there
// that is still that run's (a regular file of this user's with one name, changed since the record
// began) and shorter than its size: the files that were not whole. Each file is written from its
// start in one stream, so a file of its full size is a whole one. Then the record goes.
//
// "Changed since the record began" is told by the file system's own clock, the same for the record
// and the files: a file's change time later than the record's (a file of the user's that was there
// before the run is no later). Files made within the clock's first tick after the record may have
// its very time, so until the run sees a file of its own stamped later, its files are marked one by
// one as well (changedAfter): a few at most on a clock of fine ticks, all of them on a file system
// that keeps whole seconds.
//
// Where the system removes an unfinished file with its process (Windows), no record is kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "keb/platform/platform.h"

namespace keb::platform {

// Whether new files in flight need a record: false where an unfinished file goes with its process.
bool unfinishedFilesNeedARecord();

// A time of the file system's clock: a file's last change (of its data or its attributes).
struct ChangeTime {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
};
// Creates a record in `root` (exclusively, under a temporary name of this process tagged as a
// record, which the sweep of stale temporary files leaves to recoverUnfinishedIn), and gives the time
// the file system gave it.
Status createUnfinishedRecordIn(const Directory& root, char* name, NativeHandle& file, ChangeTime& made);
// Whether an open file's change time is later than `time`; false when it cannot be told.
bool changedAfter(NativeHandle file, const ChangeTime& time);
// The target of a record's temporary name, and its tag (platform/temporary_name.h).
const char* recordTarget();
std::uint32_t recordTag();
// Empties a record and writes from its start again.
Status emptyRecord(NativeHandle file);

// The record's text: a header with the record's own change time when it was made, then a size and a
// path per file, each ended by a NUL (no name holds one), and after the files of a batch once they
// are all whole, a mark that they are ("-"). Appending the mark costs far less than emptying the
// file (a truncation is a transaction of the file system's journal); the record is emptied only when
// it has grown large (kRecordRewindAt).
void startRecord(std::string& text, const ChangeTime& made);
void addToRecord(std::string& text, const char* path, std::uint64_t size);
void addBatchEndToRecord(std::string& text);
constexpr std::size_t kRecordRewindAt = 1024 * 1024;
// The most a record may hold: one it has grown to, and a batch beyond it.
constexpr std::size_t kMostRecord = 4 * kRecordRewindAt;
// Reads a record's text: false when it is not one (then nothing is called). `file` is called for
// each path (NUL-terminated in `text`) and size listed after the last batch's end.
template <typename Visit>
bool readRecord(const char* text, std::size_t size, ChangeTime& made, Visit file);

// Marks the files that the records in `root` of ended processes list as unfinished, as above, and
// removes those records. What cannot be read or marked is left as it is; nothing is reported.
void recoverUnfinishedIn(const Directory& root);

// --- The reader, shared by the platforms -----------------------------------------------------------

namespace record {
constexpr char kMagic[] = "KEB new files 1";
bool readNumber(const char*& p, const char* end, std::uint64_t& value);
}  // namespace record

template <typename Visit>
bool readRecord(const char* text, std::size_t size, ChangeTime& made, Visit file) {
    const char* p = text;
    const char* end = text + size;
    if (size < sizeof record::kMagic || std::memcmp(p, record::kMagic, sizeof record::kMagic) != 0) return false;
    p += sizeof record::kMagic;
    std::uint64_t seconds = 0;
    std::uint64_t nanoseconds = 0;
    if (!record::readNumber(p, end, seconds) || !record::readNumber(p, end, nanoseconds)) return false;
    if (seconds > static_cast<std::uint64_t>(INT64_MAX) || nanoseconds >= 1000000000u) return false;
    made.seconds = static_cast<std::int64_t>(seconds);
    made.nanoseconds = static_cast<std::uint32_t>(nanoseconds);
    // Where the files after the last batch's end begin.
    const char* pending = p;
    const auto visit = [&](const char* last) {
        for (const char* q = pending; q < last;) {
            std::uint64_t bytes = 0;
            record::readNumber(q, last, bytes);
            const char* path = q;
            while (*q != '\0') ++q;
            ++q;
            file(path, bytes);
        }
    };
    while (p < end) {
        if (end - p >= 2 && p[0] == '-' && p[1] == '\0') {
            p += 2;
            pending = p;
            continue;
        }
        const char* entry = p;
        std::uint64_t bytes = 0;
        bool whole = record::readNumber(p, end, bytes);
        while (whole && p < end && *p != '\0') ++p;
        if (!whole || p == end) {  // cut short by the kill: what came before holds
            visit(entry);
            return true;
        }
        ++p;
    }
    visit(end);
    return true;
}

}  // namespace keb::platform
