#include "archive/entry_placement.h"

#include <cstring>

#include "keb/entry_path.h"
#include "keb/names.h"
#include "keb/platform/platform.h"

namespace keb {

// The hashes are those of keb/entry_path.h: a running hash carried from part to part, finished for
// each path looked up.
std::uint64_t EntryPlacement::withPart(std::uint64_t hash, const char* name, std::size_t k, std::size_t end) const {
    return addPathPart(hash, name + k, end - k, foldCase_);
}

std::uint64_t EntryPlacement::hashOf(const char* name, std::size_t end) const {
    return entryPathHash(std::string_view(name, end), foldCase_);
}

namespace {

// Where the last part of `name` (`size` bytes) starts: after its last separator.
std::size_t lastPartOf(const char* name, std::size_t size) {
    std::size_t lastPart = size;
    while (lastPart > 0 && !isSeparator(name[lastPart - 1])) --lastPart;
    return lastPart;
}

}  // namespace

PlacementResult EntryPlacement::judgeFrom(const char* name, std::size_t size, std::size_t lastPart, std::size_t k,
                                          std::uint64_t hash, std::vector<std::uint64_t>* directories,
                                          std::uint64_t& directoryHash, std::uint64_t& fileHash) const {
    PlacementResult result;
    // The leading parts: none may be too long, or a file placed before.
    while (k < lastPart) {
        std::size_t end = k;
        while (!isSeparator(name[end])) ++end;
        if (platform::namePartTooLong(name + k, end - k)) {
            result.placement = Placement::PartTooLong;
            result.partEnd = end;
            return result;
        }
        const bool dotOrEmpty = isDroppedPart(name + k, end - k);
        hash = withPart(hash, name, k, end);
        if (!dotOrEmpty) {
            if (files_.find(finishPathHash(hash)) != nullptr) {
                result.placement = Placement::UnderFile;
                result.partEnd = end;
                return result;
            }
            if (directories != nullptr) directories->push_back(finishPathHash(hash));
        }
        k = end + 1;
    }
    // The last part: not too long, and the whole name no directory placed before.
    directoryHash = hash;
    if (platform::namePartTooLong(name + lastPart, size - lastPart)) {
        result.placement = Placement::PartTooLong;
        result.partEnd = size;
        return result;
    }
    fileHash = finishPathHash(withPart(hash, name, lastPart, size));
    if (directories_.find(fileHash) != nullptr) result.placement = Placement::IsDirectory;
    return result;
}

PlacementResult EntryPlacement::judge(const char* name) const {
    const std::size_t size = std::strlen(name);
    std::uint64_t directoryHash = 0;
    std::uint64_t fileHash = 0;
    return judgeFrom(name, size, lastPartOf(name, size), 0, kPathHashStart, nullptr, directoryHash, fileHash);
}

void EntryPlacement::place(const char* name, std::uint64_t value) {
    const std::size_t size = std::strlen(name);
    std::uint64_t hash = kPathHashStart;
    std::size_t k = 0;
    while (k <= size) {
        std::size_t end = k;
        while (end < size && !isSeparator(name[end])) ++end;
        hash = withPart(hash, name, k, end);
        // Every leading part ending at a separator is a directory; the whole name, a file.
        if (end < size) {
            directories_.set(finishPathHash(hash), 0);
        } else {
            files_.set(finishPathHash(hash), value);
        }
        k = end + 1;
    }
}

PlacementResult EntryPlacement::judgeAndPlace(const char* name, std::uint64_t value) {
    const std::size_t size = std::strlen(name);
    const std::size_t lastPart = lastPartOf(name, size);
    std::uint64_t hash = kPathHashStart;
    std::size_t k = 0;
    // (An empty vector's data() may be null, which memcmp may not be given even for no bytes.)
    const bool sameDirectory = haveLastDirectory_ && lastPart == lastDirectory_.size() &&
                               (lastPart == 0 || std::memcmp(name, lastDirectory_.data(), lastPart) == 0);
    if (sameDirectory) {
        hash = lastDirectoryHash_;
        k = lastPart;
    }
    partHashes_.clear();
    std::uint64_t directoryHash = 0;
    std::uint64_t fileHash = 0;
    const PlacementResult result =
        judgeFrom(name, size, lastPart, k, hash, &partHashes_, directoryHash, fileHash);
    if (result.placement != Placement::Free) return result;
    // Free: as place() records it.
    for (const std::uint64_t directory : partHashes_) directories_.set(directory, 0);
    files_.set(fileHash, value);
    if (!sameDirectory) {
        lastDirectory_.assign(name, name + lastPart);
        lastDirectoryHash_ = directoryHash;
        haveLastDirectory_ = true;
    }
    return result;
}

const std::uint64_t* EntryPlacement::file(const char* name) const { return files_.find(hashOf(name, std::strlen(name))); }

bool EntryPlacement::isDirectory(const char* name, std::size_t end) const {
    return directories_.find(hashOf(name, end)) != nullptr;
}

void EntryPlacement::addDirectory(const char* name, std::size_t end) { directories_.set(hashOf(name, end), 0); }

}  // namespace keb
