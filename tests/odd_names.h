// One list of odd entry names, in the order of one archive, with where extraction writes each under
// Posix rules and under Windows rules: the table that extraction (library_entry_path_test.cpp: the
// files it leaves in a scratch directory, and its plan), kebview's tree (viewer_model_test.cpp) and
// kebmount's tree (mount/mount_tree_test.cpp) are each held to, so that all three resolve names
// alike. Header-only, on the standard library and the archive builder.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "testing/archive_builder.h"

namespace keb_test {

// Where an entry lands: a path with '/' between parts, as extraction names what it makes (a directory
// made by an earlier entry keeps that entry's spelling); or one of these.
constexpr const char kRefusedName[] = "";      // the name check refuses it: nothing is made for it
constexpr const char kConflict[] = "!";        // a file stands where it needs a directory, or the reverse

struct OddName {
    const char* name;
    const char* data;
    const char* posix;    // where it lands under Posix rules
    const char* windows;  // under Windows rules, where ASCII case is folded
};

inline const std::vector<OddName>& oddNames() {
    static const std::vector<OddName> names = {
        {"a\\.\\b.txt", "1", "a/b.txt", "a/b.txt"},
        {"c\\\\d.txt", "2", "c/d.txt", "c/d.txt"},
        {".\\e.txt", "3", "e.txt", "e.txt"},
        {"k//l/./m.txt", "4", "k/l/m.txt", "k/l/m.txt"},
        {"./././y.txt", "5", "y.txt", "y.txt"},
        {"f.\\g.txt", "6", "f./g.txt", kRefusedName},
        {"h \\i.txt", "7", "h /i.txt", kRefusedName},
        {"j.txt ", "8", "j.txt ", kRefusedName},
        {"Case\\one.txt", "9", "Case/one.txt", "Case/one.txt"},
        {"case\\two.txt", "10", "case/two.txt", "Case/two.txt"},
        {"Twin.txt", "11", "Twin.txt", "Twin.txt"},
        {"twin.txt", "12", "twin.txt", "Twin.txt"},
        {"x\\", "13", kRefusedName, kRefusedName},
        {"both", "14", "both", "both"},
        {"both\\inner.txt", "15", kConflict, kConflict},
        {"BOTH\\x.txt", "16", "BOTH/x.txt", kConflict},
        {"dir2\\inner.txt", "17", "dir2/inner.txt", "dir2/inner.txt"},
        {"dir2", "18", kConflict, kConflict},
        {"DIR2", "19", "DIR2", kConflict},
        {"..\\up.txt", "20", kRefusedName, kRefusedName},
        {"n\\..\\o.txt", "21", kRefusedName, kRefusedName},
        {"same.txt", "22", "same.txt", "same.txt"},
        {"same.txt", "23", "same.txt", "same.txt"},
        {"a/B.txt", "24", "a/B.txt", "a/b.txt"},
        {"A\\b.TXT", "25", "A/b.TXT", "a/b.txt"},
        {"E.TXT", "26", "E.TXT", "e.txt"},
    };
    return names;
}

inline std::string oddNamesArchive() {
    keb::ArchiveBuilder builder;
    for (const OddName& odd : oddNames()) builder.add(odd.name, odd.data);
    return builder.build();
}

// Where the entry lands under the rules.
inline const char* landing(const OddName& odd, bool windows) { return windows ? odd.windows : odd.posix; }

// A tree as treeBelow (scratch_tree.h) gives it, its names in lower case where case is folded:
// trees made under Windows rules are compared so, as the system takes either spelling for the other.
// Two names of one tree that fold to one fail the test.
inline std::map<std::string, std::string> foldedTree(const std::map<std::string, std::string>& tree, bool windows) {
    if (!windows) return tree;
    std::map<std::string, std::string> folded;
    for (const auto& [name, bytes] : tree) {
        std::string key = name;
        for (char& c : key) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (!folded.emplace(key, bytes).second) ADD_FAILURE() << "'" << name << "' twice, ASCII case aside";
    }
    return folded;
}

// The tree that extracting the list into an empty directory leaves, as treeBelow gives it (folded
// under Windows rules): a later file at a path replaces the earlier one.
inline std::map<std::string, std::string> oddNamesTree(bool windows) {
    std::map<std::string, std::string> tree;
    for (const OddName& odd : oddNames()) {
        const std::string path = landing(odd, windows);
        if (path.empty() || path == kConflict) continue;
        for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
            tree[path.substr(0, slash) + "/"] = "";
        }
        tree[path] = odd.data;
    }
    return foldedTree(tree, windows);
}

}  // namespace keb_test
