// kebmount's tree (mount/mount_tree.h) apart from FUSE: held to the list of odd names that extraction
// and kebview's tree are held to as well (odd_names.h). The tree of an archive's plan, under Posix and
// under Windows rules, holds exactly the files and directories that extraction writes, each file with
// its entry's bytes, and a lookup finds a node by its name as extraction compares names.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "keb/archive_reader.h"
#include "keb/extract_plan.h"
#include "mount/mount_tree.h"
#include "odd_names.h"
#include "scratch_tree.h"

namespace {

class Quiet : public keb::ExtractReporter {
public:
    void entry(const keb::EntryEvent&) override {}
    void run(const keb::RunEvent&) override {}
};

// Every node below `directory`, as treeBelow gives a tree on disk: "name/" for a directory, a file's
// name with its bytes read from the archive.
void walk(const kebmount::MountTree& tree, std::uint32_t directory, const std::string& prefix,
          const std::string& archive, std::map<std::string, std::string>& found) {
    for (std::uint32_t node = tree.firstChild(directory); node != kebmount::MountTree::kNone;
         node = tree.nextSibling(node)) {
        const std::string path = prefix + std::string(tree.name(node));
        if (tree.isDirectory(node)) {
            found[path + "/"] = "";
            walk(tree, node, path + "/", archive, found);
        } else {
            found[path] = archive.substr(tree.dataPosition(node), tree.size(node));
        }
    }
}

}  // namespace

TEST(MountTree, HoldsWhatExtractionWritesOfTheOddNames) {
    keb_test::Scratch scratch;
    const std::string archive = keb_test::oddNamesArchive();
    scratch.write("odd.keb", archive);
    for (const bool windows : {false, true}) {
        SCOPED_TRACE(windows ? "Windows rules" : "Posix rules");
        keb::ArchiveReader reader;
        ASSERT_TRUE(reader.open(scratch.pathText("odd.keb").c_str()));
        ASSERT_TRUE(reader.accept());
        keb::ExtractOptions options;
        options.rules = windows ? keb::NameRules::Windows : keb::NameRules::Posix;
        kebmount::MountTree tree(keb::namesFoldCase(options.rules));
        Quiet quiet;
        keb::planExtraction(reader, options, quiet, tree);
        tree.finish();
        std::map<std::string, std::string> found;
        walk(tree, kebmount::MountTree::kRoot, "", archive, found);
        EXPECT_EQ(keb_test::foldedTree(found, windows), keb_test::oddNamesTree(windows));

        // A name in another case finds the node only where case is folded; a directory keeps the
        // spelling it was first given.
        const std::uint32_t upper = tree.lookup(kebmount::MountTree::kRoot, "CASE");
        const std::uint32_t lower = tree.lookup(kebmount::MountTree::kRoot, "case");
        ASSERT_NE(lower, kebmount::MountTree::kNone);
        if (windows) {
            EXPECT_EQ(upper, lower);
            EXPECT_EQ(tree.name(lower), "Case");
            EXPECT_NE(tree.lookup(lower, "TWO.TXT"), kebmount::MountTree::kNone);
        } else {
            EXPECT_EQ(upper, kebmount::MountTree::kNone);
            EXPECT_EQ(tree.name(lower), "case");
            EXPECT_EQ(tree.lookup(lower, "TWO.TXT"), kebmount::MountTree::kNone);
        }
    }
}
