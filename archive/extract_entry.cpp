#include "archive/extract_entry.h"

#include <cstring>

#include "keb/names.h"

namespace keb {

EntryExtractor::EntryExtractor(const platform::Directory& root, const platform::FileIdentity& archive,
                               bool keepExisting, platform::Disk& disk)
    : root_(root), archive_(archive), keepExisting_(keepExisting), disk_(disk), output_(disk),
      budget_(platform::directoryHandleBudget()) {
    const std::size_t size = std::strlen(root.path);
    rootPrefix_ = root.path;
    if (size > 0 && !isSeparator(root.path[size - 1]) && root.path[size - 1] != ':') {
        rootPrefix_ += platform::nativeSeparator();
    }
}

EntryExtractor::~EntryExtractor() {
    platform::removeOnEndingSignal(root_, nullptr);
    for (const Held& held : held_) platform::closeDirectory(held.handle);
}

const char* EntryExtractor::keepReason(const Status& status) {
    std::strncpy(reason_, status.message(), sizeof reason_ - 1);
    reason_[sizeof reason_ - 1] = '\0';
    return reason_;
}

std::size_t EntryExtractor::splitName(std::size_t leafStart) {
    // The directory parts, empty and "." parts left out (a\\b and a\.\b are a\b), joined by the
    // native separator.
    static const char separator = platform::nativeSeparator();
    nextDepth_ = 0;
    std::size_t size = 0;
    std::size_t k = 0;
    while (k < leafStart) {
        std::size_t end = k;
        while (end < leafStart && !isSeparator(path_[end])) ++end;
        const std::size_t partSize = end - k;
        if (partSize > 0 && !(partSize == 1 && path_[k] == '.')) {
            if (nextDepth_ > 0) next_[size++] = separator;
            std::memcpy(next_ + size, path_ + k, partSize);
            size += partSize;
            nextEnds_[nextDepth_] = size;
            nameEnds_[nextDepth_] = end;
            ++nextDepth_;
        }
        k = end + 1;
    }
    next_[size] = '\0';
    return size;
}

EntryExtractor::Held* EntryExtractor::findHeld(std::size_t parts) {
    key_.assign(next_, nextEnds_[parts - 1]);
    const auto found = heldIndex_.find(key_);
    if (found == heldIndex_.end()) return nullptr;
    held_.splice(held_.begin(), held_, found->second);
    return &*found->second;
}

void EntryExtractor::forget(std::size_t parts) {
    key_.assign(next_, nextEnds_[parts - 1]);
    known_.erase(key_);
    const auto found = heldIndex_.find(key_);
    if (found == heldIndex_.end()) return;
    platform::closeDirectory(found->second->handle);
    held_.erase(found->second);
    heldIndex_.erase(found);
}

void EntryExtractor::trimHeld() {
    while (held_.size() > budget_) {
        platform::closeDirectory(held_.back().handle);
        heldIndex_.erase(held_.back().key);
        held_.pop_back();
    }
}

bool EntryExtractor::enterDirectory(const char* name, ExtractResult& result, platform::Directory& directory) {
    // The deepest part of the way that is held open already; the walk goes on from there. Nothing
    // is closed before the entry is done, so every part met on the way stays held until then.
    std::size_t part = nextDepth_;
    Held* parent = nullptr;
    for (; part > 0; --part) {
        parent = findHeld(part);
        if (parent != nullptr) break;
    }
    for (; part < nextDepth_; ++part) {
        platform::Directory above = root_;
        if (parent != nullptr) {
            above.handle = parent->handle;
            above.path = parent->pathName();
        }
        const std::size_t start = part == 0 ? 0 : nextEnds_[part - 1] + 1;
        key_.assign(next_, nextEnds_[part]);
        const bool known = known_.count(key_) != 0;
        std::string partName(next_ + start, nextEnds_[part] - start);
        // Below a root spelt "" (the working directory's descriptor) the key is the path itself:
        // no second string.
        std::string path;
        if (!rootPrefix_.empty()) path = rootPrefix_ + key_;
        platform::NativeHandle handle = platform::kInvalidHandle;
        const platform::PartResult opened = disk_.openSubdirectory(
            above, partName.c_str(), rootPrefix_.empty() ? key_.c_str() : path.c_str(), handle, known);
        if (opened.outcome != platform::PartOutcome::Opened) {
            std::memcpy(link_, name, nameEnds_[part]);
            link_[nameEnds_[part]] = '\0';
            result.link = link_;
            if (opened.outcome == platform::PartOutcome::Link) {
                result.status = ExtractStatus::LinkInPath;
            } else {
                result.status = opened.outcome == platform::PartOutcome::CannotMake ? ExtractStatus::CannotMakeDirectory
                                                                                    : ExtractStatus::CannotCreate;
                result.reason = keepReason(opened.status);
            }
            return false;
        }
        if (opened.created) made_[madeCount_++] = part + 1;
        if (known_.size() >= kKnownLimit) known_.clear();
        known_.insert(key_);
        held_.push_front({key_, std::move(path), handle});
        heldIndex_.emplace(key_, held_.begin());
        parent = &held_.front();
    }
    directory.handle = parent->handle;
    directory.path = parent->pathName();
    return true;
}

void EntryExtractor::removeMadeDirectories() {
    while (madeCount_ > 0) {
        const std::size_t parts = made_[--madeCount_];
        forget(parts);
        platform::Directory above = root_;
        const Held* parent = parts > 1 ? findHeld(parts - 1) : nullptr;
        if (parts > 1 && parent == nullptr) break;  // not reached: every part met stays held
        if (parent != nullptr) {
            above.handle = parent->handle;
            above.path = parent->pathName();
        }
        const std::size_t start = parts == 1 ? 0 : nextEnds_[parts - 2] + 1;
        const std::string partName(next_ + start, nextEnds_[parts - 1] - start);
        // Anything that another program put there meanwhile keeps it.
        platform::removeDirectoryIn(above, partName.c_str());
    }
}

ExtractResult EntryExtractor::extractEntry(const DirectoryEntry& entry, const char* name,
                                           ArchiveReader& archive) {
    ExtractResult result;
    // The name as a native path, copied up to its end only, and where its last part begins.
    std::size_t size = 0;
    std::size_t leafStart = 0;
    for (; size < kMaxLocalName && name[size] != '\0'; ++size) {
        path_[size] = name[size];
        if (isSeparator(name[size])) leafStart = size + 1;
    }
    path_[size] = '\0';
    platform::toNativePath(path_);
    const std::size_t directorySize = splitName(leafStart);
    const char* leaf = path_ + leafStart;
    madeCount_ = 0;
    trimHeld();

    // The common case, a name not yet taken, is one exclusive create. A file that this call creates
    // cannot be the archive, which exists already; only a taken name is looked at.
    platform::Directory directory = root_;
    platform::NativeHandle file = platform::kInvalidHandle;
    platform::CreateResult created{platform::CreateOutcome::Failed, Status()};
    bool entered = nextDepth_ == 0;
    // A directory held open already takes the file with one call that looks up one name; one that
    // was made or opened before but is no longer held, with one call from the destination
    // that looks up every part again.
    if (!entered) {
        if (const Held* held = findHeld(nextDepth_)) {
            directory.handle = held->handle;
            directory.path = held->pathName();
            entered = true;
        }
    }
    if (!entered && beneath_) {
        key_.assign(next_, directorySize);
        if (known_.count(key_) != 0) {
            std::memcpy(whole_, next_, directorySize);
            whole_[directorySize] = platform::nativeSeparator();
            std::strcpy(whole_ + directorySize + 1, leaf);
            created = disk_.createBeneath(directory, whole_, file);
            if (created.outcome == platform::CreateOutcome::Failed &&
                created.status.code() == Status::Code::Unsupported) {
                beneath_ = false;
            }
        }
    }
    if (created.outcome != platform::CreateOutcome::Created) {
        if (!entered && !enterDirectory(name, result, directory)) {
            removeMadeDirectories();
            return result;
        }
        entered = true;
        created = disk_.createIn(directory, leaf, file);
    }
    // Removes what this entry wrote, and the directories it made; the one call above did not say
    // which directory the file is in, so after it the walk finds that out first.
    const auto undo = [&](const char* written) {
        if (!entered) {
            ExtractResult walked;
            if (!enterDirectory(name, walked, directory)) return;
            entered = true;
        }
        if (written != nullptr) disk_.removeIn(directory, written);
        removeMadeDirectories();
    };
    bool replacing = false;
    switch (created.outcome) {
        case platform::CreateOutcome::Created: break;
        case platform::CreateOutcome::Failed:
            result.status = ExtractStatus::CannotCreate;
            result.reason = keepReason(created.status);
            undo(nullptr);
            return result;
        case platform::CreateOutcome::Taken: {
            // Compared by identity, not by spelling: a link or another spelling of the archive's path
            // is refused as well.
            platform::Occupant occupant;
            const Status examined = disk_.examineIn(directory, leaf, archive_, occupant);
            if (!examined) {
                // Also a directory at the name, which nothing replaces.
                result.status = ExtractStatus::CannotCreate;
                result.reason = keepReason(examined);
                removeMadeDirectories();
                return result;
            }
            if (occupant == platform::Occupant::TheFile) {
                result.status = ExtractStatus::SameAsArchive;
                return result;
            }
            if (keepExisting_) {
                result.status = ExtractStatus::Kept;
                return result;
            }
            // Named where an ending signal finds it, with no moment between in which a signal would
            // leave it behind.
            platform::holdEndingSignals();
            const Status temporary = disk_.createTemporaryIn(directory, temporary_, file);
            if (temporary) platform::removeOnEndingSignal(directory, temporary_);
            platform::releaseEndingSignals();
            if (!temporary) {
                result.status = ExtractStatus::CannotCreate;
                result.reason = keepReason(temporary);
                removeMadeDirectories();
                return result;
            }
            replacing = true;
            break;
        }
    }
    output_.adopt(file);
    const char* written = replacing ? temporary_ : leaf;

    // Each block is read (and inverted on the way, when the entry is stored so) straight into the
    // output's buffer, or plain data is copied inside the system where it can be (see copyData).
    const platform::CopyOutcome outcome = archive.copyEntry(entry, output_, kBlockSize, result.bytesWritten);
    if (!output_.close() || outcome == platform::CopyOutcome::WriteFailed) {
        result.status = ExtractStatus::WriteFailed;
        result.reason = keepReason(output_.status());
        undo(written);
        platform::removeOnEndingSignal(directory, nullptr);
        return result;
    }
    if (outcome == platform::CopyOutcome::ReadFailed) {
        result.status = ExtractStatus::ReadFailed;
        result.reason = keepReason(archive.dataStatus());
        undo(written);
        platform::removeOnEndingSignal(directory, nullptr);
        return result;
    }
    if (replacing) {
        const Status replaced = disk_.replaceIn(directory, temporary_, leaf);
        if (!replaced) {
            result.status = ExtractStatus::WriteFailed;
            result.reason = keepReason(replaced);
            disk_.removeIn(directory, temporary_);
        }
        platform::removeOnEndingSignal(directory, nullptr);
        if (!replaced) return result;
    }
    if (outcome == platform::CopyOutcome::ShortRead) result.status = ExtractStatus::DataTruncated;
    return result;
}

}  // namespace keb
