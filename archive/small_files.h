// Creates and writes a batch of small new files on up to two threads. Making many small files costs
// the system far more than their bytes do (a create, a write and a close each, in the file system's
// own structures), and that work scales with the processor's cores. While the caller fills the batch
// (reading the entries' data, making their directories), a helper thread already writes the files
// added so far, from the first on; once the batch is full, the caller writes it from the last one
// back until the two meet, and waits for the helper's last file.
//
// A killed run must leave no file that passes for whole. Where marking each new file unfinished costs
// a call of its own (POSIX), the files are listed, with their sizes, in one record of the run in the
// destination before they are created, and the record is emptied once they are all whole
// (platform/unfinished_record.h); a record that cannot be kept makes the files marked one by one.
//
// Each file is created exclusively in a directory that the caller holds open for as long as the
// batch lasts; a name already taken is left alone (the caller handles it as it handles any taken
// name). A file that cannot be written or closed in full is removed again: it was new, so nothing is
// lost. Everything else (which entries go into a batch, the order in which their outcomes are told)
// is the caller's: it puts no two files that may meet into one batch, so the order in which the
// threads come to them changes nothing on the disk.
//
// Internal to the library (not installed).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "keb/code_page.h"
#include "keb/platform/disk.h"
#include "keb/platform/platform.h"
#include "keb/status.h"
#include "platform/temporary_files.h"
#include "platform/unfinished_record.h"

namespace keb {

class SmallFileWriter {
public:
    // The most a batch holds: files, and bytes of data in all.
    static constexpr std::size_t kMostFiles = 256;
    static constexpr std::size_t kMostBytes = 1024 * 1024;

    enum class Outcome {
        Written,
        Taken,          // something stands at the name: nothing done
        CannotCreate,   // status says why
        CannotWrite,    // a write or the close failed (status): the file was removed again
    };

    // Files go through `disk`, on disk.smallFileWriters() threads, in directories below `root` (the
    // destination, which stays open while the writer lasts), of which the caller holds up to
    // `heldDirectories` open at once.
    SmallFileWriter(platform::Disk& disk, const platform::Directory& root, std::size_t heldDirectories);
    ~SmallFileWriter();
    SmallFileWriter(const SmallFileWriter&) = delete;
    SmallFileWriter& operator=(const SmallFileWriter&) = delete;

    // Whether a file of `bytes` more fits into the batch.
    bool fits(std::size_t bytes) const { return count_ < kMostFiles && bytes <= kMostBytes - used_; }
    // Adds a file `leaf` of `bytes` in `directory` (whose handle and path stay valid until the batch
    // is written), which is `below` the root (its path from there with native separators, "" for the
    // root itself), and returns where its data goes. Nothing is done with it before commit(), and
    // dropLast() takes it back instead.
    unsigned char* add(const platform::Directory& directory, const char* below, const char* leaf, std::size_t bytes);
    void commit();
    void dropLast();

    // Creates and writes every file of the batch that is not written yet, and returns once all are.
    void write();
    Outcome outcome(std::size_t index) const { return files_[index].outcome; }
    const Status& status(std::size_t index) const { return files_[index].status; }
    const unsigned char* data(std::size_t index) const { return data_.get() + files_[index].data; }
    // Removes a file that write() made (after a run stops short of it: the entries after the stop
    // stay unwritten, as they would have been without the batch).
    void remove(std::size_t index);
    // Empties the batch, once written.
    void clear();

private:
    struct File {
        platform::Directory directory;
        std::size_t path = 0;  // in names_: the file's path below the root
        std::size_t leaf = 0;  // in names_: its last part
        std::size_t data = 0;  // in data_
        std::size_t bytes = 0;
        Outcome outcome = Outcome::Written;
        Status status;
    };
    // The helper is woken once this many files wait for it, so that it wakes once per run of files
    // rather than for each.
    static constexpr std::size_t kWakeAfter = 16;

    // Writes a file, marked unfinished until whole unless the record lists it (`listed`).
    void writeOne(File& file, bool listed);
    void helper();
    // Lists the files [recorded_, end) in the record, made at the first call; with the mutex held
    // where the helper runs. A record that fails is given up for the run.
    void record(std::size_t end);

    platform::Disk& disk_;
    platform::Directory root_;
    std::size_t heldDirectories_;
    unsigned newFileMode_ = 0644;  // what a file gets once whole (platform::finishFile)
    std::vector<File> files_;
    std::size_t count_ = 0;  // files added (the last one perhaps not committed yet)
    std::size_t used_ = 0;
    // Neither is cleared when made, nor moves while the helper reads it: a page of either takes
    // memory only once a batch has used it.
    std::unique_ptr<unsigned char[]> data_;
    std::unique_ptr<char[]> names_;
    std::size_t namesUsed_ = 0;

    // The run's record of the files in flight: kept while useRecord_, made at the first batch.
    bool useRecord_ = false;
    platform::NativeHandle recordFile_ = platform::kInvalidHandle;
    char recordName_[platform::kTemporaryNameSize] = {};
    std::string recordText_;
    std::size_t recorded_ = 0;  // the batch's files listed so far (always before any is written)
    std::size_t recordBytes_ = 0;  // what the record holds
    bool recordWritten_ = false;   // the record holds files of this batch
    platform::ChangeTime recordMade_;  // the record's change time when it was made
    // Whether a file of the run's is stamped later than recordMade_: until then, files listed in the
    // record are marked as well (platform/unfinished_record.h).
    std::atomic<bool> clockPassed_{false};
    platform::TemporaryInFlight recordInFlight_;  // the record, for a program's guard

    // The helper thread, started with the first file committed.
    bool twoThreads_ = false;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;      // the helper waits here for files
    std::condition_variable finished_;  // write() waits here for the helper's last file
    // Guarded by mutex_: the files [front_, back_) are neither written nor being written; the helper
    // takes them from the front, write() from the back. Before write(), back_ is the count committed.
    std::size_t front_ = 0;
    std::size_t back_ = 0;
    bool writing_ = false;     // write() is taking files from the back
    bool helperBusy_ = false;  // the helper is writing a file
    bool helperIdle_ = false;  // the helper waits on wake_
    bool stopping_ = false;
};

}  // namespace keb
