#include "archive/extract_entry.h"

#include <cstring>

#include "keb/entry_path.h"
#include "keb/names.h"
#include "platform/unfinished_record.h"

namespace keb {

EntryExtractor::EntryExtractor(const platform::Directory& root, const platform::FileIdentity& archive,
                               bool keepExisting, platform::Disk& disk)
    : root_(root), archive_(archive), keepExisting_(keepExisting), disk_(disk), output_(disk),
      budget_(disk.directoryHandleBudget()) {
    platform::newFilePermissions(newFileMode_);
    const std::size_t size = std::strlen(root.path);
    rootPrefix_ = root.path;
    if (size > 0 && !isSeparator(root.path[size - 1]) && root.path[size - 1] != ':') {
        rootPrefix_ += platform::nativeSeparator();
    }
}

EntryExtractor::~EntryExtractor() {
    inFlight_.clear();
    for (std::uint32_t index = newest_; index != kNone; index = pool_[index].older) {
        platform::closeDirectory(pool_[index].handle);
    }
}

void EntryExtractor::sweepStaleTemporaries(const platform::Directory& directory) {
    // The root has no parts to hash; any constant serves, a hash that meets it only skips a look.
    const std::uint64_t key = nextDepth_ == 0 ? 1 : nextHashes_[nextDepth_ - 1];
    if (swept_.find(key) != nullptr) return;
    if (swept_.size() >= kKnownLimit) swept_.clear();
    swept_.set(key, 1);
    platform::removeStaleTemporariesIn(directory, nullptr);
}

const char* EntryExtractor::keepReason(const Status& status) {
    std::strncpy(reason_, status.message(), sizeof reason_ - 1);
    reason_[sizeof reason_ - 1] = '\0';
    return reason_;
}

std::size_t EntryExtractor::splitName(std::size_t leafStart) {
    // The directory parts that extraction keeps (keb/entry_path.h: a\\b and a\.\b are a\b), joined
    // by the native separator. Each leading run of parts is hashed on the way, as its bytes are:
    // directories made are remembered by their exact names, whatever the system's rules of case.
    static const char separator = platform::nativeSeparator();
    nextDepth_ = 0;
    std::size_t size = 0;
    std::uint64_t hash = kPathHashStart;
    for (EntryPathParts parts(std::string_view(path_, leafStart)); parts.next();) {
        const std::size_t partSize = parts.end() - parts.start();
        if (nextDepth_ > 0) next_[size++] = separator;
        std::memcpy(next_ + size, path_ + parts.start(), partSize);
        hash = addPathPart(hash, path_ + parts.start(), partSize, false);
        size += partSize;
        nextHashes_[nextDepth_] = finishPathHash(hash);
        nextEnds_[nextDepth_] = size;
        nameEnds_[nextDepth_] = parts.end();
        ++nextDepth_;
    }
    next_[size] = '\0';
    return size;
}

EntryExtractor::Held* EntryExtractor::findHeld(std::size_t parts) {
    const std::uint64_t* value = directories_.find(nextHashes_[parts - 1]);
    if (value == nullptr || *value < kHeldBase) return nullptr;
    const std::uint32_t index = static_cast<std::uint32_t>(*value - kHeldBase);
    Held& held = pool_[index];
    // Two keys of one hash: the other one is not held.
    const std::size_t size = nextEnds_[parts - 1];
    if (held.key.size() != size || std::memcmp(held.key.data(), next_, size) != 0) return nullptr;
    if (newest_ != index) {
        unlink(index);
        held.newer = kNone;
        held.older = newest_;
        pool_[newest_].newer = index;
        newest_ = index;
        if (oldest_ == kNone) oldest_ = index;
    }
    return &held;
}

bool EntryExtractor::isKnown(std::size_t parts) const {
    const std::uint64_t* value = directories_.find(nextHashes_[parts - 1]);
    return value != nullptr && *value != kUnknown;
}

EntryExtractor::Held& EntryExtractor::hold(std::size_t parts, std::string path, platform::NativeHandle handle) {
    // Past the limit the run forgets what it knows, all but the directories it holds.
    if (directories_.size() >= kKnownLimit) {
        directories_.clear();
        for (std::uint32_t index = newest_; index != kNone; index = pool_[index].older) {
            directories_.set(pool_[index].hash, kHeldBase + index);
        }
    }
    std::uint32_t index;
    if (!freeSlots_.empty()) {
        index = freeSlots_.back();
        freeSlots_.pop_back();
    } else {
        index = static_cast<std::uint32_t>(pool_.size());
        pool_.emplace_back();
    }
    Held& held = pool_[index];
    held.key.assign(next_, nextEnds_[parts - 1]);
    held.path = std::move(path);
    held.handle = handle;
    held.hash = nextHashes_[parts - 1];
    held.newer = kNone;
    held.older = newest_;
    if (newest_ != kNone) pool_[newest_].newer = index;
    newest_ = index;
    if (oldest_ == kNone) oldest_ = index;
    ++heldCount_;
    directories_.set(held.hash, kHeldBase + index);
    return held;
}

void EntryExtractor::unlink(std::uint32_t index) {
    Held& held = pool_[index];
    if (held.newer != kNone) pool_[held.newer].older = held.older; else newest_ = held.older;
    if (held.older != kNone) pool_[held.older].newer = held.newer; else oldest_ = held.newer;
    held.newer = held.older = kNone;
}

void EntryExtractor::release(std::uint32_t index) {
    Held& held = pool_[index];
    platform::closeDirectory(held.handle);
    unlink(index);
    held.handle = platform::kInvalidHandle;
    --heldCount_;
    freeSlots_.push_back(index);
}

void EntryExtractor::forget(std::size_t parts) {
    // Found, it is the most recent.
    if (findHeld(parts) != nullptr) release(newest_);
    directories_.set(nextHashes_[parts - 1], kUnknown);
}

void EntryExtractor::trimHeld() {
    while (heldCount_ > budget_ && !keepHeld_) {
        const std::uint32_t index = oldest_;
        // Still known to the run; the table points at it only if no other key of its hash took
        // the slot since.
        const std::uint64_t* value = directories_.find(pool_[index].hash);
        if (value != nullptr && *value == kHeldBase + index) directories_.set(pool_[index].hash, kKnown);
        release(index);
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
        const bool known = isKnown(part + 1);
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
        parent = &hold(part + 1, std::move(path), handle);
        // With no directory to keep (a low limit of open files), the way down takes one descriptor
        // at a time: a part that was there already is let go of once the next is open. Those made
        // here stay, with the one above the first of them, to be removed again if the entry fails.
        if (budget_ == 0 && part > 0 && !opened.created && findHeld(part) != nullptr) {
            const std::uint32_t above = newest_;
            const std::uint64_t* value = directories_.find(pool_[above].hash);
            if (value != nullptr && *value == kHeldBase + above) directories_.set(pool_[above].hash, kKnown);
            release(above);
            parent = findHeld(part + 1);
        }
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

std::size_t EntryExtractor::takeName(const char* name, std::size_t& directorySize) {
    // The name as a native path, copied up to its end only, and where its last part begins.
    std::size_t size = 0;
    std::size_t leafStart = 0;
    for (; size < kMaxLocalName && name[size] != '\0'; ++size) {
        path_[size] = name[size];
        if (isSeparator(name[size])) leafStart = size + 1;
    }
    path_[size] = '\0';
    platform::toNativePath(path_);
    directorySize = splitName(leafStart);
    return leafStart;
}

bool EntryExtractor::heldDirectory(const char* name, platform::Directory& directory, const char*& leaf) {
    if (heldCount_ > budget_) return false;
    std::size_t directorySize = 0;
    leaf = path_ + takeName(name, directorySize);
    directory = root_;
    if (nextDepth_ == 0) return true;
    const Held* held = findHeld(nextDepth_);
    if (held == nullptr) return false;
    directory.handle = held->handle;
    directory.path = held->pathName();
    return true;
}

bool EntryExtractor::openDirectory(const char* name, platform::Directory& directory, const char*& leaf,
                                   std::size_t& firstMade) {
    std::size_t directorySize = 0;
    leaf = path_ + takeName(name, directorySize);
    if (nextDepth_ == 0 || heldCount_ + nextDepth_ > budget_) return false;
    madeCount_ = 0;
    ExtractResult ignored;
    directory = root_;
    if (!enterDirectory(name, ignored, directory)) {
        removeMadeDirectories();
        return false;
    }
    firstMade = madeCount_ > 0 ? made_[0] : 0;
    madeCount_ = 0;
    return true;
}

void EntryExtractor::removeDirectoriesMadeFor(const char* name, std::size_t firstMade) {
    std::size_t directorySize = 0;
    takeName(name, directorySize);
    madeCount_ = 0;
    for (std::size_t parts = firstMade; parts > 0 && parts <= nextDepth_; ++parts) made_[madeCount_++] = parts;
    removeMadeDirectories();
}

ExtractResult EntryExtractor::extractEntry(const DirectoryEntry& entry, const char* name, ArchiveReader& archive,
                                           const unsigned char* data) {
    ExtractResult result = extractOnce(entry, name, archive, data);
    // Only a directory or a file that could not be opened or made, before any data was read.
    const bool outOfHandles = (result.status == ExtractStatus::CannotCreate ||
                               result.status == ExtractStatus::CannotMakeDirectory) &&
                              result.reason != nullptr && platform::saysTooManyOpenFiles(result.reason);
    if (!outOfHandles || keepHeld_ || heldCount_ == 0) return result;
    budget_ = 0;
    trimHeld();
    return extractOnce(entry, name, archive, data);
}

ExtractResult EntryExtractor::extractOnce(const DirectoryEntry& entry, const char* name, ArchiveReader& archive,
                                          const unsigned char* data) {
    ExtractResult result;
    std::size_t directorySize = 0;
    const char* leaf = path_ + takeName(name, directorySize);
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
        if (isKnown(nextDepth_)) {
            std::memcpy(whole_, next_, directorySize);
            whole_[directorySize] = platform::nativeSeparator();
            std::strcpy(whole_ + directorySize + 1, leaf);
            // Each new file in the slot that a program's guard reads (platform/temporary_files.h)
            // from its creation until it is whole.
            inFlight_.creating();
            created = disk_.createBeneath(directory, whole_, file);
            inFlight_.named(directory, created.outcome == platform::CreateOutcome::Created ? whole_ : nullptr);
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
        inFlight_.creating();
        created = disk_.createUnfinishedIn(directory, leaf, file);
        inFlight_.named(directory, created.outcome == platform::CreateOutcome::Created ? leaf : nullptr);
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
            // A file that a killed run made may be here: one it had not finished is marked so now, if
            // that run listed it rather than marked it (platform/unfinished_record.h).
            if (!recovered_) {
                recovered_ = true;
                platform::recoverUnfinishedIn(root_);
            }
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
            // A file that a run ended before it finished left (killed mid-write) is no file of the
            // user's to keep: it is replaced as if the name were free.
            if (keepExisting_ && occupant != platform::Occupant::Unfinished) {
                result.status = ExtractStatus::Kept;
                return result;
            }
            sweepStaleTemporaries(directory);
            // In the slot that a program's guard reads from its creation on (platform/temporary_files.h).
            inFlight_.creating();
            const Status temporary = disk_.createTemporaryIn(directory, leaf, temporary_, file);
            inFlight_.named(directory, temporary ? temporary_ : nullptr);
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
    platform::CopyOutcome outcome = platform::CopyOutcome::Done;
    if (data == nullptr) {
        outcome = archive.copyEntry(entry, output_, kBlockSize, result.bytesWritten);
    } else if (output_.write(data, entry.size)) {
        result.bytesWritten = entry.size;
    } else {
        outcome = platform::CopyOutcome::WriteFailed;
    }
    // A new file is marked whole once all of it that the run gives is written (a file that the
    // archive cuts short included: it is reported so, and left so).
    const bool finished = replacing || outcome == platform::CopyOutcome::ReadFailed ||
                          outcome == platform::CopyOutcome::WriteFailed || output_.finish(newFileMode_);
    if (!output_.close() || !finished || outcome == platform::CopyOutcome::WriteFailed) {
        result.status = ExtractStatus::WriteFailed;
        result.reason = keepReason(output_.status());
        undo(written);
        inFlight_.clear();
        return result;
    }
    if (outcome == platform::CopyOutcome::ReadFailed) {
        result.status = ExtractStatus::ReadFailed;
        result.reason = keepReason(archive.dataStatus());
        undo(written);
        inFlight_.clear();
        return result;
    }
    if (replacing) {
        const Status replaced = disk_.replaceIn(directory, temporary_, leaf);
        if (!replaced) {
            result.status = ExtractStatus::WriteFailed;
            result.reason = keepReason(replaced);
            disk_.removeIn(directory, temporary_);
        }
        inFlight_.clear();
        if (!replaced) return result;
    }
    inFlight_.clear();
    if (outcome == platform::CopyOutcome::ShortRead) result.status = ExtractStatus::DataTruncated;
    return result;
}

}  // namespace keb
