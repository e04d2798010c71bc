/*
 * Builds an in-memory directory tree from planned archive files, to be served as a read-only
 * folder. Nodes sit in one vector with their names packed into a shared byte buffer, and an
 * open-addressed table of node indices finds a child by its parent and name part, folding case
 * when asked. file() adds each planned file and creates its directories on the way, reusing the
 * last directory when consecutive files share it. finish() must run after the last file to put
 * every child list in the order of adding. span() then maps a read of a file node onto a position
 * and count in the archive.
 */
#include "mount/mount_tree.h"

#include <algorithm>
#include <cstring>

#include "keb/entry_path.h"

namespace kebmount {

// The root takes the first node and is never entered in the slot table; the table's size stays a
// power of two so that masking wraps each probe.
MountTree::MountTree(bool foldCase) : foldCase_(foldCase) {
    Node root{};
    root.parent = kRoot;
    root.a = kNone;
    root.next = kNone;
    root.kind = kDirectory;
    nodes_.push_back(root);
    slots_.assign(1024, 0);
}

// Linear probing starts at the hash of parent and name; a slot holds a node index plus one, so a
// zero slot means empty and ends the search with kNone.
std::uint32_t MountTree::lookup(std::uint32_t directory, std::string_view name) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = keb::childPartHash(directory, name, foldCase_) & mask;; i = (i + 1) & mask) {
        const std::uint32_t slot = slots_[i];
        if (slot == 0) return kNone;
        const std::uint32_t node = slot - 1;
        if (nodes_[node].parent == directory && node != kRoot && keb::samePart(this->name(node), name, foldCase_)) {
            return node;
        }
    }
}

// For 1000 files this plans 1101 nodes, and the table doubles from 1024 to 4096 slots, at least
// twice the nodes; counts too large for 32-bit indices are ignored.
void MountTree::reserve(std::uint64_t files) {
    const std::uint64_t nodes = files + files / 10 + 1;
    if (nodes >= UINT32_MAX / 4) return;
    nodes_.reserve(static_cast<std::size_t>(nodes));
    std::size_t slots = slots_.size();
    while (slots < nodes * 2) slots *= 2;
    if (slots > slots_.size()) rehash(slots);
}

void MountTree::rehash(std::size_t slots) {
    std::vector<std::uint32_t> old(slots, 0);
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    for (const std::uint32_t slot : old) {
        if (slot == 0) continue;
        const std::uint32_t node = slot - 1;
        std::size_t i = keb::childPartHash(nodes_[node].parent, name(node), foldCase_) & mask;
        while (slots_[i] != 0) i = (i + 1) & mask;
        slots_[i] = slot;
    }
}

std::uint32_t MountTree::add(std::uint32_t directory, std::string_view name, Kind kind) {
    // Growing before the insert keeps the table at most half full, so every probe chain meets an
    // empty slot.
    if ((nodes_.size() + 1) * 2 > slots_.size()) rehash(slots_.size() * 2);
    Node node{};
    node.parent = directory;
    node.nameOffset = static_cast<std::uint32_t>(names_.size());
    node.nameSize = static_cast<std::uint16_t>(name.size());
    node.kind = kind;
    // A directory's a is its first child and b counts its subdirectories; for files, file() sets a
    // to the size and b to the data position.
    node.a = kind == kDirectory ? kNone : 0;
    // Children are linked newest first while the tree is built; finish() turns each list round.
    node.next = nodes_[directory].a;
    names_.insert(names_.end(), name.begin(), name.end());
    const std::uint32_t index = static_cast<std::uint32_t>(nodes_.size());
    nodes_.push_back(node);
    nodes_[directory].a = index;
    if (kind == kDirectory) ++nodes_[directory].b;
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = keb::childPartHash(directory, name, foldCase_) & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = index + 1;
    return index;
}

void MountTree::file(const keb::PlannedFile& file) {
    // The plan never gives a file where a directory is, nor below a file, nor an empty part; a name
    // part longer than a node holds or a position beyond 32 bits cannot come from an archive. Each
    // is checked all the same, so that nothing given can break the tree.
    if (file.partCount == 0 || file.dataPosition > UINT32_MAX) return;
    for (std::size_t k = 0; k < file.partCount; ++k) {
        if (file.parts[k].empty() || file.parts[k].size() > UINT16_MAX) return;
    }
    // These bounds keep name offsets and node indices within 32 bits even if every part had the
    // longest allowed length.
    if (names_.size() > UINT32_MAX - 65536u * file.partCount || nodes_.size() + file.partCount >= UINT32_MAX / 2) return;
    key_.clear();
    for (std::size_t k = 0; k + 1 < file.partCount; ++k) {
        key_.append(file.parts[k]);
        key_.push_back('\0');
    }
    std::uint32_t directory = kRoot;
    // key_ joins the directory parts with NUL separators; when it equals the previous file's key,
    // the walk down the tree is skipped.
    if (key_ == lastDirectoryKey_) {
        directory = lastDirectory_;
    } else {
        for (std::size_t k = 0; k + 1 < file.partCount; ++k) {
            std::uint32_t child = lookup(directory, file.parts[k]);
            if (child == kNone) child = add(directory, file.parts[k], kDirectory);
            if (!isDirectory(child)) return;
            directory = child;
        }
        lastDirectoryKey_.swap(key_);
        lastDirectory_ = directory;
    }
    const Kind kind = file.inverted ? kInvertedFile : kFile;
    std::uint32_t node = lookup(directory, file.parts[file.partCount - 1]);
    if (node == kNone) {
        node = add(directory, file.parts[file.partCount - 1], kind);
        ++files_;
    } else if (isDirectory(node)) {
        return;
    }
    nodes_[node].kind = kind;
    nodes_[node].a = file.size;
    nodes_[node].b = static_cast<std::uint32_t>(file.dataPosition);
    // cutShort marks a file whose bytes present fall short of its size.
    nodes_[node].cutShort = file.present < file.size ? 1 : 0;
}

void MountTree::finish() {
    for (Node& directory : nodes_) {
        if (directory.kind != kDirectory) continue;
        std::uint32_t reversed = kNone;
        std::uint32_t child = directory.a;
        while (child != kNone) {
            const std::uint32_t next = nodes_[child].next;
            nodes_[child].next = reversed;
            reversed = child;
            child = next;
        }
        directory.a = reversed;
    }
    nodes_.shrink_to_fit();
    names_.shrink_to_fit();
}

std::size_t MountTree::memoryUsed() const {
    return nodes_.capacity() * sizeof(Node) + names_.capacity() + slots_.capacity() * sizeof(std::uint32_t);
}

MountTree::Span MountTree::span(std::uint32_t node, std::uint64_t offset, std::size_t size) const {
    Span span;
    const std::uint32_t length = this->size(node);
    if (isDirectory(node) || offset >= length) return span;
    span.position = static_cast<std::uint64_t>(dataPosition(node)) + offset;
    // Size 100, offset 90, request 4096 gives count 10; an offset at or past the size returns the
    // empty span above.
    span.count = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, length - offset));
    return span;
}

}  // namespace kebmount
