#include "archive/small_files.h"

#include <cstring>
#include <system_error>

#include "platform/temporary_files.h"

namespace keb {

SmallFileWriter::SmallFileWriter(platform::Disk& disk)
    : disk_(disk), files_(kMostFiles), data_(new unsigned char[kMostBytes]),
      names_(new char[kMostFiles * (kMaxLocalName + 1)]), twoThreads_(disk.smallFileWriters() > 1) {
    platform::newFilePermissions(newFileMode_);
}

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
    file.leaf = namesUsed_;
    const std::size_t size = std::strlen(leaf) + 1;
    std::memcpy(names_.get() + namesUsed_, leaf, size);
    namesUsed_ += size;
    file.data = used_;
    file.bytes = bytes;
    file.outcome = Outcome::Written;
    file.status = Status();
    used_ += bytes;
    return data_.get() + file.data;
}

void SmallFileWriter::dropLast() {
    const File& file = files_[--count_];
    namesUsed_ = file.leaf;
    used_ = file.data;
}

void SmallFileWriter::commit() {
    if (twoThreads_ && !thread_.joinable()) {
        try {
            thread_ = std::thread(&SmallFileWriter::helper, this);
        } catch (const std::system_error&) {
            twoThreads_ = false;  // no thread to be had: write() does every file
        }
    }
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        back_ = count_;
        wake = helperIdle_ && back_ - front_ >= kWakeAfter;
    }
    if (wake) wake_.notify_one();
}

void SmallFileWriter::clear() {
    count_ = 0;
    used_ = 0;
    namesUsed_ = 0;
    std::lock_guard<std::mutex> lock(mutex_);
    front_ = 0;
    back_ = 0;
}

void SmallFileWriter::remove(std::size_t index) {
    File& file = files_[index];
    if (file.outcome == Outcome::Written) disk_.removeIn(file.directory, names_.get() + file.leaf);
}

void SmallFileWriter::writeOne(File& file) {
    const char* leaf = names_.get() + file.leaf;
    platform::NativeHandle handle = platform::kInvalidHandle;
    // In a slot that a program's guard reads (platform/temporary_files.h) until the file is whole.
    platform::TemporaryInFlight inFlight;
    inFlight.creating();
    platform::CreateResult created = disk_.createUnfinishedIn(file.directory, leaf, handle);
    inFlight.named(file.directory, created.outcome == platform::CreateOutcome::Created ? leaf : nullptr);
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
    if (file.bytes > 0) written = disk_.writeAll(handle, data_.get() + file.data, file.bytes);
    if (written) written = disk_.finishFile(handle, newFileMode_);
    if (written) inFlight.clear();
    Status closed = disk_.closeFile(handle);
    if (written && closed) return;
    file.outcome = Outcome::CannotWrite;
    file.status = !written ? std::move(written) : std::move(closed);
    disk_.removeIn(file.directory, leaf);
}

void SmallFileWriter::helper() {
    // The caller's handlers run on the caller's threads alone, as they would without the library.
    platform::blockAllSignals();
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (stopping_) return;
        if (front_ < back_) {
            const std::size_t index = front_++;
            helperBusy_ = true;
            lock.unlock();
            writeOne(files_[index]);
            lock.lock();
            helperBusy_ = false;
            if (writing_) finished_.notify_one();
            continue;
        }
        helperIdle_ = true;
        wake_.wait(lock);
        helperIdle_ = false;
    }
}

void SmallFileWriter::write() {
    if (!twoThreads_) {
        // Alone, in the entries' order.
        for (std::size_t index = 0; index < count_; ++index) writeOne(files_[index]);
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    back_ = count_;
    writing_ = true;
    // A helper asleep with files left wakes to share them.
    if (helperIdle_ && front_ < back_) wake_.notify_one();
    while (front_ < back_) {
        const std::size_t index = --back_;
        lock.unlock();
        writeOne(files_[index]);
        lock.lock();
    }
    finished_.wait(lock, [this] { return !helperBusy_; });
    writing_ = false;
}

}  // namespace keb
