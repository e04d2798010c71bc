#include "archive/small_files.h"

#include <cstring>
#include <system_error>


namespace keb {

namespace {

// A file's path below the root: its directory's, a separator and its leaf.
constexpr std::size_t kMostPath = kMaxLocalName + 2;

}  // namespace

SmallFileWriter::SmallFileWriter(platform::Disk& disk, const platform::Directory& root, std::size_t heldDirectories)
    : disk_(disk), root_(root), heldDirectories_(heldDirectories), files_(kMostFiles), data_(new unsigned char[kMostBytes]),
      names_(new char[kMostFiles * kMostPath]), useRecord_(platform::unfinishedFilesNeedARecord()),
      twoThreads_(disk.smallFileWriters() > 1) {
    platform::newFilePermissions(newFileMode_);
}

SmallFileWriter::~SmallFileWriter() {
    if (thread_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    // The record is the run's own, not an entry's file: it goes straight to the system.
    if (recordFile_ != platform::kInvalidHandle) {
        platform::closeHandle(recordFile_);
        platform::removeIn(root_, recordName_);
    }
    recordInFlight_.clear();
}

unsigned char* SmallFileWriter::add(const platform::Directory& directory, const char* below, const char* leaf,
                                    std::size_t bytes) {
    File& file = files_[count_++];
    file.directory = directory;
    file.path = namesUsed_;
    char* names = names_.get();
    const std::size_t belowSize = std::strlen(below);
    if (belowSize > 0) {
        std::memcpy(names + namesUsed_, below, belowSize);
        namesUsed_ += belowSize;
        names[namesUsed_++] = platform::nativeSeparator();
    }
    file.leaf = namesUsed_;
    const std::size_t size = std::strlen(leaf) + 1;
    std::memcpy(names + namesUsed_, leaf, size);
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
    namesUsed_ = file.path;
    used_ = file.data;
}

void SmallFileWriter::commit() {
    if (twoThreads_ && !thread_.joinable()) {
        // The directories the run keeps open, the files in flight on both threads and a few more:
        // the table of descriptors holds them all before it is shared.
        platform::growDescriptorTable(root_.handle, heldDirectories_ + 16);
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
    recorded_ = 0;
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

void SmallFileWriter::record(std::size_t end) {
    if (!useRecord_ || end <= recorded_) return;
    if (recordFile_ == platform::kInvalidHandle) {
        recordInFlight_.creating();
        const Status made = platform::createUnfinishedRecordIn(root_, recordName_, recordFile_, recordMade_);
        recordInFlight_.named(root_, made ? recordName_ : nullptr);
        if (!made) {
            recordFile_ = platform::kInvalidHandle;
            useRecord_ = false;
            return;
        }
    }
    if (recordBytes_ == 0) {
        platform::startRecord(recordText_, recordMade_);
    } else {
        recordText_.clear();
    }
    for (std::size_t index = recorded_; index < end; ++index) {
        const File& file = files_[index];
        platform::addToRecord(recordText_, names_.get() + file.path, file.bytes);
    }
    // Neither a failed write nor a full disk may let a file go unmarked: the files from here on are
    // marked one by one instead (those listed before stay covered).
    if (!platform::writeAll(recordFile_, recordText_.data(), recordText_.size())) {
        useRecord_ = false;
        return;
    }
    recordBytes_ += recordText_.size();
    recordWritten_ = true;
    recorded_ = end;
}

void SmallFileWriter::writeOne(File& file, bool listed) {
    // Listed, but perhaps made within the tick of the record's time: marked as well, until a file
    // stamped later shows that the clock has moved on.
    const bool recorded = listed && clockPassed_.load(std::memory_order_acquire);
    const char* leaf = names_.get() + file.leaf;
    platform::NativeHandle handle = platform::kInvalidHandle;
    // In a slot that a program's guard reads (platform/temporary_files.h) until the file is whole.
    platform::TemporaryInFlight inFlight;
    inFlight.creating();
    platform::CreateResult created = recorded ? disk_.createIn(file.directory, leaf, handle)
                                              : disk_.createUnfinishedIn(file.directory, leaf, handle);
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
    if (written && !recorded) {
        written = disk_.finishFile(handle, newFileMode_);
        if (written && listed && platform::changedAfter(handle, recordMade_)) {
            clockPassed_.store(true, std::memory_order_release);
        }
    }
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
            if (index >= recorded_) record(back_);
            const bool recorded = index < recorded_;
            helperBusy_ = true;
            lock.unlock();
            writeOne(files_[index], recorded);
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
        record(count_);
        for (std::size_t index = 0; index < count_; ++index) writeOne(files_[index], index < recorded_);
    } else {
        std::unique_lock<std::mutex> lock(mutex_);
        back_ = count_;
        writing_ = true;
        // Every file listed before the helper or this thread comes to it.
        record(count_);
        // A helper asleep with files left wakes to share them.
        if (helperIdle_ && front_ < back_) wake_.notify_one();
        while (front_ < back_) {
            const std::size_t index = --back_;
            const bool recorded = index < recorded_;
            lock.unlock();
            writeOne(files_[index], recorded);
            lock.lock();
        }
        finished_.wait(lock, [this] { return !helperBusy_; });
        writing_ = false;
    }
    // Every file of the batch is whole now, or gone again: the record says so, or is emptied once it
    // has grown large.
    if (recordWritten_) {
        recordWritten_ = false;
        if (recordBytes_ >= platform::kRecordRewindAt) {
            recordBytes_ = 0;
            if (!platform::emptyRecord(recordFile_)) useRecord_ = false;
        } else {
            recordText_.clear();
            platform::addBatchEndToRecord(recordText_);
            if (platform::writeAll(recordFile_, recordText_.data(), recordText_.size())) {
                recordBytes_ += recordText_.size();
            } else {
                useRecord_ = false;
            }
        }
    }
}

}  // namespace keb
