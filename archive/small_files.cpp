#include "archive/small_files.h"

#include <system_error>

namespace keb {

SmallFileWriter::SmallFileWriter(platform::Disk& disk)
    : disk_(disk), files_(kMostFiles), data_(kMostBytes), twoThreads_(disk.smallFileWriters() > 1) {}

SmallFileWriter::~SmallFileWriter() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

unsigned char* SmallFileWriter::add(const platform::Directory& directory, const char* leaf, std::size_t bytes) {
    File& file = files_[count_++];
    file.directory = directory;
    file.leaf = names_.size();
    names_.append(leaf);
    names_.push_back('\0');
    file.data = used_;
    file.bytes = bytes;
    file.outcome = Outcome::Written;
    file.status = Status();
    used_ += bytes;
    return data_.data() + file.data;
}

void SmallFileWriter::dropLast() {
    File& file = files_[--count_];
    names_.resize(file.leaf);
    used_ = file.data;
}

void SmallFileWriter::clear() {
    count_ = 0;
    used_ = 0;
    names_.clear();
}

void SmallFileWriter::remove(std::size_t index) {
    File& file = files_[index];
    if (file.outcome == Outcome::Written) disk_.removeIn(file.directory, names_.data() + file.leaf);
}

void SmallFileWriter::writeOne(File& file) {
    const char* leaf = names_.data() + file.leaf;
    platform::NativeHandle handle = platform::kInvalidHandle;
    platform::CreateResult created = disk_.createIn(file.directory, leaf, handle);
    if (created.outcome == platform::CreateOutcome::Taken) {
        file.outcome = Outcome::Taken;
        return;
    }
    if (created.outcome == platform::CreateOutcome::Failed) {
        file.outcome = Outcome::CannotCreate;
        file.status = std::move(created.status);
        return;
    }
    Status written;
    if (file.bytes > 0) written = disk_.writeAll(handle, data_.data() + file.data, file.bytes);
    Status closed = disk_.closeFile(handle);
    if (written && closed) return;
    file.outcome = Outcome::CannotWrite;
    file.status = !written ? std::move(written) : std::move(closed);
    disk_.removeIn(file.directory, leaf);
}

void SmallFileWriter::take(bool fromTheBack) {
    // The calling thread takes the files from the first on, the helper from the last one back: in a
    // batch stored directory by directory the two then work in different directories, each of which
    // lets one thread at a time add a name, until they meet.
    std::size_t taken = 0;
    while (claimed_.fetch_add(1, std::memory_order_relaxed) < count_) {
        writeOne(files_[fromTheBack ? count_ - 1 - taken : taken]);
        ++taken;
    }
}

void SmallFileWriter::helper() {
    platform::keepEndingSignalsAway();
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || helperRound_ < round_; });
        if (stopping_) return;
        helperRound_ = round_;
        helperBusy_ = true;
        lock.unlock();
        take(true);
        lock.lock();
        helperBusy_ = false;
        finished_.notify_one();
    }
}

void SmallFileWriter::write() {
    claimed_.store(0, std::memory_order_relaxed);
    if (!twoThreads_ || count_ < 2) {
        take(false);
        return;
    }
    if (!thread_.joinable()) {
        try {
            thread_ = std::thread(&SmallFileWriter::helper, this);
        } catch (const std::system_error&) {
            // No thread to be had: this one writes every batch alone.
            twoThreads_ = false;
            take(false);
            return;
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++round_;
    }
    wake_.notify_one();
    take(false);
    // A helper that has not come to this batch yet finds nothing left: it is told to let it be
    // rather than waited for.
    std::unique_lock<std::mutex> lock(mutex_);
    if (helperRound_ < round_) {
        helperRound_ = round_;
        return;
    }
    finished_.wait(lock, [this] { return !helperBusy_; });
}

}  // namespace keb
