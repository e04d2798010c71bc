// The mounted tree of an archive, read once when it is mounted: the files that extraction would write
// into an empty directory (keb/extract_plan.h), in compact tables that every request of the mount
// is answered from without a further look at the archive's directory.
//
// A node is a file or a directory; its inode number is its index + 1, so the root (node 0) is inode
// 1, as FUSE wants. Each node takes 24 bytes, its name one copy of its bytes in one arena, and the
// index from (directory, name) to node 4 bytes per slot in a table at most half full: some 32 to 40
// bytes a node plus its name. The tables grow with the entries; that is what answering any lookup
// at once takes, and the archive's data is never held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "keb/extract_plan.h"

namespace kebmount {

class MountTree : public keb::PlanSink {
public:
    static constexpr std::uint32_t kRoot = 0;
    static constexpr std::uint32_t kNone = UINT32_MAX;

    // With `foldCase` (namesFoldCase of the plan's rules), names that differ only in the case of
    // ASCII letters are one node, named as first given, as extraction makes them; a lookup finds it
    // in any case.
    explicit MountTree(bool foldCase = false);

    // Room for `files` files (and a tenth as many directories) made at once, instead of as they come:
    // growing by doubling copies and clears the tables again and again. The caller caps `files` by
    // what the archive can hold (a record takes at least 21 bytes), not by a count it claims.
    void reserve(std::uint64_t files);

    // One file of the plan, in the directory's order: its directories are made as needed, and a file
    // at a path given before takes that node's place (its inode stays).
    void file(const keb::PlannedFile& file) override;
    // After the last file: the directories' children in the order they were first given.
    void finish();

    std::uint32_t nodeCount() const { return static_cast<std::uint32_t>(nodes_.size()); }
    bool isDirectory(std::uint32_t node) const { return nodes_[node].kind == kDirectory; }
    bool isInverted(std::uint32_t node) const { return nodes_[node].kind == kInvertedFile; }
    // Whether the archive held fewer bytes of the file than its size when it was mounted.
    bool isCutShort(std::uint32_t node) const { return nodes_[node].cutShort != 0; }
    std::uint32_t parent(std::uint32_t node) const { return nodes_[node].parent; }
    std::string_view name(std::uint32_t node) const {
        return std::string_view(names_.data() + nodes_[node].nameOffset, nodes_[node].nameSize);
    }
    // A file's size and where its data lies in the archive.
    std::uint32_t size(std::uint32_t node) const { return isDirectory(node) ? 0 : nodes_[node].a; }
    std::uint32_t dataPosition(std::uint32_t node) const { return nodes_[node].b; }
    // A directory's first child and a node's next sibling, or kNone.
    std::uint32_t firstChild(std::uint32_t directory) const { return nodes_[directory].a; }
    std::uint32_t nextSibling(std::uint32_t node) const { return nodes_[node].next; }
    // How many of a directory's children are directories.
    std::uint32_t subdirectories(std::uint32_t directory) const { return nodes_[directory].b; }
    // The child of `directory` named `name` (ASCII case aside where the tree folds it), or kNone.
    std::uint32_t lookup(std::uint32_t directory, std::string_view name) const;
    // Bytes in every name, and the files shown.
    std::size_t nameBytes() const { return names_.size(); }
    std::uint32_t fileCount() const { return files_; }
    // What the tables take, in bytes.
    std::size_t memoryUsed() const;

    // Where a read of `size` bytes at `offset` of a file lies in the archive: at `position`, `count`
    // bytes (fewer than asked at the end of the file, none past it).
    struct Span {
        std::uint64_t position = 0;
        std::uint32_t count = 0;
    };
    Span span(std::uint32_t node, std::uint64_t offset, std::size_t size) const;

private:
    enum Kind : std::uint8_t { kDirectory, kFile, kInvertedFile };
    struct Node {
        std::uint32_t parent;
        std::uint32_t nameOffset;
        std::uint32_t a;     // file: size; directory: first child
        std::uint32_t b;     // file: data position; directory: subdirectories
        std::uint32_t next;  // next sibling
        std::uint16_t nameSize;
        Kind kind;
        std::uint8_t cutShort;
    };
    static_assert(sizeof(Node) == 24, "a node stays small");

    std::uint32_t add(std::uint32_t directory, std::string_view name, Kind kind);
    void rehash(std::size_t slots);  // a power of two

    bool foldCase_;
    std::vector<Node> nodes_;
    std::vector<char> names_;
    std::vector<std::uint32_t> slots_;  // node + 1; 0: empty
    std::uint32_t files_ = 0;
    // The leading parts of the last file given (each ended by a zero byte) and the directory they
    // lead to: most files lie in the directory of the one before, which then needs no lookups.
    std::string lastDirectoryKey_;
    std::string key_;
    std::uint32_t lastDirectory_ = kRoot;
};

}  // namespace kebmount
