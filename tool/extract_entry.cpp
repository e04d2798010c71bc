#include "tool/extract_entry.h"

#include <cstring>

namespace keb {
namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

void EntryExtractor::createDirectories() {
    // Request every leading part that ends at a separator, shortest first: for a\b\c.dat, a and then
    // a\b. The outcome is not looked at: an existing directory is fine, and any other refusal shows
    // when the file itself cannot be created.
    std::size_t directorySize = 0;
    for (std::size_t k = 0; path_[k] != '\0'; ++k) {
        if (!isSeparator(path_[k])) continue;
        directorySize = k;
        const bool requestedAlready = k <= lastDirectorySize_ && std::memcmp(path_, lastDirectory_, k) == 0 &&
                                      (k == lastDirectorySize_ || isSeparator(lastDirectory_[k]));
        if (requestedAlready || k == 0) continue;
        const char separator = path_[k];
        path_[k] = '\0';
        platform::createDirectory(path_);
        path_[k] = separator;
    }
    std::memcpy(lastDirectory_, path_, directorySize);
    lastDirectory_[directorySize] = '\0';
    lastDirectorySize_ = directorySize;
}

const char* EntryExtractor::keepReason() {
    std::strncpy(reason_, platform::lastErrorText(), sizeof reason_ - 1);
    reason_[sizeof reason_ - 1] = '\0';
    return reason_;
}

ExtractResult EntryExtractor::extractEntry(const DirectoryEntry& entry, const char* name,
                                           platform::InputFile& archive) {
    ExtractResult result;
    std::strncpy(path_, name, kMaxNameField);
    path_[kMaxNameField] = '\0';
    platform::toNativePath(path_);

    createDirectories();
    archive.seek(entry.dataPosition);
    // A file that this call creates cannot be the archive, which exists already; so only when the
    // name is taken (or the file cannot be made at all) is the output checked against the archive,
    // before it is emptied. (If it is the archive, its directories exist, and requesting them above
    // changed nothing.)
    if (!output_.createNew(path_)) {
        // Compared by identity, not by spelling: a link or another spelling of the archive's path
        // is refused as well.
        platform::FileIdentity existing;
        if (platform::identityOfPath(path_, existing) && platform::sameFile(existing, archive_)) {
            result.status = ExtractStatus::SameAsArchive;
            return result;
        }
        if (keepExisting_ && platform::nonDirectoryAt(path_)) {
            result.status = ExtractStatus::Kept;
            return result;
        }
        if (!output_.create(path_)) {
            result.status = ExtractStatus::CannotCreate;
            result.reason = keepReason();
            return result;
        }
    }

    // Each 1024-byte block is read (and inverted on the way, when the entry is stored so) straight
    // into the output's buffer.
    const platform::CopyOutcome outcome =
        platform::copyData(archive, output_, entry.size, kBlockSize,
                           entry.inverted != 0 ? copyInverted : platform::InputFile::copyBytes, result.bytesWritten);
    if (!output_.close() || outcome == platform::CopyOutcome::WriteFailed) {
        result.status = ExtractStatus::WriteFailed;
        result.reason = keepReason();
        platform::removeFile(path_);
        return result;
    }
    if (outcome == platform::CopyOutcome::ShortRead) result.status = ExtractStatus::DataTruncated;
    return result;
}

}  // namespace keb
