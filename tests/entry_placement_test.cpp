/*
 * Checks that EntryPlacement's judgeAndPlace gives the same results as calling judge and then,
 * only for a Free name, place. Two instances with the same case-folding setting take each case's
 * names in order and are compared at each step on placement and partEnd. Afterwards they are
 * compared on what file() returns for every name and on isDirectory at every separator.
 */
#include "archive/entry_placement.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// judgeAndPlace takes a shortcut for a name in the directory of the last name it placed; whatever
// the order of the names, it must judge each as judge does and leave the same names placed.
TEST(EntryPlacement, JudgeAndPlaceJudgesAsJudgeThenPlace) {
    // foldCase goes to both constructors, so the two instances always fold case alike.
    struct Case {
        const char* what;
        bool foldCase;
        std::vector<std::string> names;
    };
    const std::vector<Case> cases = {
        {"directory by directory", false, {"d\\a", "d\\b", "e\\a", "e\\b", "d\\c"}},
        {"interleaved", false, {"d\\s1\\a", "e\\s2\\b", "d\\s1\\c", "e\\s2\\d", "d\\s3\\e"}},
        {"a file, then a name under it", false, {"d\\a", "d\\b", "d\\a\\x", "d\\c"}},
        {"a file named as a directory made before", false, {"d\\e\\x", "d\\f", "d\\e", "d\\g"}},
        {"the same name twice", false, {"d\\a", "d\\a", "d\\b"}},
        {"names without a directory", false, {"a", "b", "a\\x", "c", "d\\e", "f"}},
        {"dot and empty parts", false, {"d\\.\\a", "d\\b", "d\\\\c", "d/.\\d", "d\\a\\x", "d"}},
        {"both separators", false, {"d/a", "d\\b", "d/a/x", "d\\b\\y"}},
        {"case folded", true, {"D\\a", "d\\B", "d\\A\\x", "d", "e\\F", "E\\f\\g"}},
        {"case kept", false, {"D\\a", "d\\A\\x", "d", "D"}},
        {"a part too long", false, {"d\\a", "d\\" + std::string(300, 'x'), "d\\b", std::string(300, 'y') + "\\c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        keb::EntryPlacement twoCalls(c.foldCase);
        keb::EntryPlacement oneCall(c.foldCase);
        for (const std::string& name : c.names) {
            SCOPED_TRACE(name);
            const keb::PlacementResult expected = twoCalls.judge(name.c_str());
            // place runs only for Free names, so that twoCalls is left as judgeAndPlace should
            // leave oneCall.
            if (expected.placement == keb::Placement::Free) twoCalls.place(name.c_str(), name.size());
            const keb::PlacementResult got = oneCall.judgeAndPlace(name.c_str(), name.size());
            EXPECT_EQ(got.placement, expected.placement);
            EXPECT_EQ(got.partEnd, expected.partEnd);
        }
        for (const std::string& name : c.names) {
            SCOPED_TRACE(name);
            const std::uint64_t* expected = twoCalls.file(name.c_str());
            const std::uint64_t* got = oneCall.file(name.c_str());
            // Both must agree that a name has a file before the values are compared, so neither
            // null pointer is dereferenced.
            ASSERT_EQ(got == nullptr, expected == nullptr);
            if (got != nullptr) {
                EXPECT_EQ(*got, *expected);
            }
            // end stops at each '\\' or '/', so each leading prefix is asked about; for "d\\a\\x"
            // that is at 1 and 3.
            for (std::size_t end = 0; end < name.size(); ++end) {
                if (name[end] != '\\' && name[end] != '/') continue;
                EXPECT_EQ(oneCall.isDirectory(name.c_str(), end), twoCalls.isDirectory(name.c_str(), end)) << end;
            }
        }
    }
}

}  // namespace
