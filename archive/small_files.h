// Creates and writes a batch of small new files on up to two threads. Making many small files costs
// the system far more than their bytes do (a create, a write and a close each, in the file system's
// own structures), and that work scales with the processor's cores: the calling thread and one
// helper take the batch's files, one from the front and the other from the back, and the call
// returns once every file is done.
//
// Each file is created exclusively in a directory that the caller holds open for as long as the
// batch lasts; a name already taken is left alone (the caller handles it as it handles any taken
// name). A file that cannot be written or closed in full is removed again: it was new, so nothing is
// lost. Everything else (which entries go into a batch, the order in which their outcomes are told)
// is the caller's: it puts no two files of one name into one batch, so the order in which the
// threads come to them changes nothing on the disk.
//
// Internal to the library (not installed).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "keb/platform/disk.h"
#include "keb/platform/platform.h"
#include "keb/status.h"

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

    // Files go through `disk`, on disk.smallFileWriters() threads.
    explicit SmallFileWriter(platform::Disk& disk);
    ~SmallFileWriter();
    SmallFileWriter(const SmallFileWriter&) = delete;
    SmallFileWriter& operator=(const SmallFileWriter&) = delete;

    bool empty() const { return count_ == 0; }
    std::size_t size() const { return count_; }
    // Whether a file of `bytes` more fits into the batch.
    bool fits(std::size_t bytes) const { return count_ < kMostFiles && bytes <= kMostBytes - used_; }
    // Adds a file `leaf` of `bytes` in `directory` (whose handle and path stay valid until the batch
    // is written or cleared) and returns where its data goes, to be filled before write().
    unsigned char* add(const platform::Directory& directory, const char* leaf, std::size_t bytes);
    // Takes back the file added last, before it is written.
    void dropLast();

    // Creates and writes every file of the batch.
    void write();
    Outcome outcome(std::size_t index) const { return files_[index].outcome; }
    const Status& status(std::size_t index) const { return files_[index].status; }
    const unsigned char* data(std::size_t index) const { return data_.data() + files_[index].data; }
    // Removes a file that write() made (after a run stops short of it: the entries after the stop
    // stay unwritten, as they would have been without the batch).
    void remove(std::size_t index);
    void clear();

private:
    struct File {
        platform::Directory directory;
        std::size_t leaf = 0;  // in names_
        std::size_t data = 0;  // in data_
        std::size_t bytes = 0;
        Outcome outcome = Outcome::Written;
        Status status;
    };

    void writeOne(File& file);
    // Takes the batch's files, one at a time, until the two threads have taken them all.
    void take(bool fromTheBack);
    void helper();

    platform::Disk& disk_;
    std::vector<File> files_;
    std::size_t count_ = 0;
    std::vector<unsigned char> data_;
    std::size_t used_ = 0;
    std::string names_;

    // The helper thread, started with the first batch of more than one file.
    bool twoThreads_ = false;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable finished_;
    std::uint64_t round_ = 0;        // the batch being written, counted from 1
    std::uint64_t helperRound_ = 0;  // the last batch the helper came to
    bool helperBusy_ = false;        // the helper is taking files of round_
    bool stopping_ = false;
    std::atomic<std::size_t> claimed_{0};  // files taken by either thread in this batch
};

}  // namespace keb
