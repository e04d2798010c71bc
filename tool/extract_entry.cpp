#include "tool/extract_entry.h"

#include <cstring>

#include "tool/entry_name.h"

namespace keb {

void EntryExtractor::closeDirectories(std::size_t depth) {
    while (depth_ > depth) platform::closeDirectory(handles_[--depth_]);
}

const char* EntryExtractor::keepReason(const Status& status) {
    std::strncpy(reason_, status.message(), sizeof reason_ - 1);
    reason_[sizeof reason_ - 1] = '\0';
    return reason_;
}

bool EntryExtractor::enterDirectory(const char* name, std::size_t leafStart, ExtractResult& result) {
    // The directory parts, empty and "." parts left out (a\\b and a\.\b are a\b), joined by the
    // native separator.
    static const char separator = nativeSeparator();
    std::size_t nextDepth = 0;
    std::size_t size = 0;
    std::size_t k = 0;
    while (k < leafStart) {
        std::size_t end = k;
        while (end < leafStart && !isSeparator(path_[end])) ++end;
        const std::size_t partSize = end - k;
        if (partSize > 0 && !(partSize == 1 && path_[k] == '.')) {
            if (nextDepth > 0) next_[size++] = separator;
            std::memcpy(next_ + size, path_ + k, partSize);
            size += partSize;
            nextEnds_[nextDepth] = size;
            nameEnds_[nextDepth] = end;
            ++nextDepth;
        }
        k = end + 1;
    }
    next_[size] = '\0';

    // Handles of the previous entry's directory that lead the same way are kept.
    std::size_t common = 0;
    while (common < depth_ && common < nextDepth && ends_[common] == nextEnds_[common] &&
           std::memcmp(dir_, next_, ends_[common]) == 0) {
        ++common;
    }
    closeDirectories(common);
    if (common == nextDepth) {
        dir_[size] = '\0';
        return true;
    }
    std::memcpy(dir_, next_, size + 1);
    std::memcpy(ends_, nextEnds_, nextDepth * sizeof ends_[0]);
    for (std::size_t part = common; part < nextDepth; ++part) {
        const std::size_t start = part == 0 ? 0 : ends_[part - 1] + 1;
        platform::Directory parent = platform::workingDirectory();
        if (part > 0) parent.handle = handles_[part - 1];
        const char saved = dir_[ends_[part]];
        dir_[ends_[part]] = '\0';
        platform::NativeHandle handle = platform::kInvalidHandle;
        const platform::PartResult opened = platform::openSubdirectory(parent, dir_ + start, dir_, handle);
        dir_[ends_[part]] = saved;
        if (opened.outcome == platform::PartOutcome::Opened) {
            handles_[part] = handle;
            depth_ = part + 1;
            continue;
        }
        if (opened.outcome == platform::PartOutcome::Link) {
            result.status = ExtractStatus::LinkInPath;
            std::memcpy(link_, name, nameEnds_[part]);
            link_[nameEnds_[part]] = '\0';
            result.link = link_;
        } else {
            result.status = ExtractStatus::CannotCreate;
            result.reason = keepReason(opened.status);
        }
        return false;
    }
    return true;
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
    if (!enterDirectory(name, leafStart, result)) return result;
    const char* leaf = path_ + leafStart;
    platform::Directory directory = platform::workingDirectory();
    if (depth_ > 0) directory.handle = handles_[depth_ - 1];
    directory.path = dir_;

    // The common case, a name not yet taken, is one exclusive create. A file that this call creates
    // cannot be the archive, which exists already; only a taken name is looked at.
    platform::NativeHandle file = platform::kInvalidHandle;
    bool replacing = false;
    const platform::CreateResult created = disk_.createIn(directory, leaf, file);
    switch (created.outcome) {
        case platform::CreateOutcome::Created: break;
        case platform::CreateOutcome::Failed:
            result.status = ExtractStatus::CannotCreate;
            result.reason = keepReason(created.status);
            return result;
        case platform::CreateOutcome::Taken: {
            // Compared by identity, not by spelling: a link or another spelling of the archive's path
            // is refused as well.
            platform::Occupant occupant;
            const Status examined = platform::examineIn(directory, leaf, archive_, occupant);
            if (!examined) {
                // Also a directory at the name, which nothing replaces.
                result.status = ExtractStatus::CannotCreate;
                result.reason = keepReason(examined);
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
            const Status temporary = disk_.createTemporaryIn(directory, temporary_, file);
            if (!temporary) {
                result.status = ExtractStatus::CannotCreate;
                result.reason = keepReason(temporary);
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
        disk_.removeIn(directory, written);
        return result;
    }
    if (outcome == platform::CopyOutcome::ReadFailed) {
        result.status = ExtractStatus::ReadFailed;
        result.reason = keepReason(archive.dataStatus());
        disk_.removeIn(directory, written);
        return result;
    }
    if (replacing) {
        const Status replaced = disk_.replaceIn(directory, temporary_, leaf);
        if (!replaced) {
            result.status = ExtractStatus::WriteFailed;
            result.reason = keepReason(replaced);
            disk_.removeIn(directory, temporary_);
            return result;
        }
    }
    if (outcome == platform::CopyOutcome::ShortRead) result.status = ExtractStatus::DataTruncated;
    return result;
}

}  // namespace keb
