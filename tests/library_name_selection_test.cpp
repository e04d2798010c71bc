// The library's choosing of entries by name (keb/name_selection.h): exact names, wildcards,
// directories, both separators, case, and the patterns that leave names out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keb/name_selection.h"

TEST(NamePattern, SelectsByNameWildcardAndDirectory) {
    struct Case {
        std::string pattern;
        std::string name;
        bool selected;        // with case as typed
        bool selectedNoCase;  // ASCII case ignored
    };
    const std::vector<Case> cases = {
        {"a.txt", "a.txt", true, true},
        {"a.txt", "b.txt", false, false},
        {"a.txt", "a.txt2", false, false},
        {"a.tx", "a.txt", false, false},
        {"maps", "maps\\one.bin", true, true},        // everything below a directory
        {"maps", "maps\\deep\\two.bin", true, true},
        {"maps", "mapsx\\one.bin", false, false},     // a whole part, not a prefix
        {"maps\\", "maps\\one.bin", true, true},      // a trailing separator changes nothing
        {"maps/one.bin", "maps\\one.bin", true, true},  // either separator, in the pattern...
        {"maps\\one.bin", "maps/one.bin", true, true},  // ...or in the name
        {"maps\\one.bin", "maps", false, false},      // the pattern goes deeper than the name
        {"maps\\*", "maps", false, false},
        {"*.bin", "one.bin", true, true},
        {"*.bin", "maps\\one.bin", false, false},     // a star stays within one part
        {"*", "maps\\one.bin", true, true},           // a star selects a whole top-level part
        {"maps\\*.bin", "maps\\one.bin", true, true},
        {"maps\\*.bin", "maps\\sub\\one.bin", false, false},
        {"*\\one.bin", "maps\\one.bin", true, true},
        {"m*s\\o*", "maps\\one.bin", true, true},
        {"?.txt", "a.txt", true, true},
        {"?.txt", "ab.txt", false, false},
        {"a?b", "a\\b", false, false},                // '?' is never a separator
        {"*a*a*a*b", "aaaaaaaaab", true, true},
        {"*a*a*a*b", "aaaaaaaaaa", false, false},
        {"**", "x", true, true},
        {"*", "", true, true},                        // an empty name is one empty part
        {"", "a", false, false},                      // an empty NAME selects nothing
        {"\\", "a", false, false},
        {"MAPS\\One.BIN", "maps\\one.bin", false, true},
        {"\xC9T\xC9", "\xE9t\xE9", false, false},     // only ASCII letters fold
        {"*.TXT", "read.me.txt", false, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(keb::patternSelects(c.pattern.c_str(), c.name.c_str(), false), c.selected)
            << "'" << c.pattern << "' on '" << c.name << "'";
        EXPECT_EQ(keb::patternSelects(c.pattern.c_str(), c.name.c_str(), true), c.selectedNoCase)
            << "'" << c.pattern << "' on '" << c.name << "', case ignored";
    }
}

TEST(NamePattern, ManyStarsAgainstALongNameStayLinear) {
    const std::string stars(500, '*');
    const std::string miss = stars + "b";
    const std::string name(511, 'a');
    EXPECT_TRUE(keb::patternSelects(stars.c_str(), name.c_str(), false));
    EXPECT_FALSE(keb::patternSelects(miss.c_str(), name.c_str(), false));
    std::string alternating;
    for (int i = 0; i < 250; ++i) alternating += "*a";
    alternating += "*b";
    EXPECT_FALSE(keb::patternSelects(alternating.c_str(), name.c_str(), true));
}

TEST(NamePattern, SelectionRemembersNamesThatSelectedNothing) {
    keb::NameSelection all(false);
    EXPECT_TRUE(all.selectsAll());

    keb::NameSelection selection(false);
    selection.add("maps");
    selection.add("*.txt");
    selection.add("missing");
    selection.add("maps\\one.bin");
    EXPECT_FALSE(selection.selectsAll());
    EXPECT_TRUE(selection.selects("maps\\one.bin"));  // marks both NAMEs that select it
    EXPECT_FALSE(selection.selects("other.bin"));
    EXPECT_TRUE(selection.selects("read.txt"));
    EXPECT_EQ(selection.unused(), (std::vector<std::string>{"missing"}));
}

TEST(NamePattern, ExclusionsLeaveOutANameOrAnyOfItsParts) {
    struct Case {
        std::string pattern;
        std::string name;
        bool excluded;       // the whole name asked about
        bool childExcluded;  // asked by a walk that has found its directory not excluded
    };
    const std::vector<Case> cases = {
        {"*.tmp", "a.tmp", true, true},
        {"*.tmp", "logs\\a.tmp", true, true},
        {"logs", "logs\\a.txt", true, true},  // the pattern selects what lies below `logs`
        {"logs", "old\\logs", true, true},
        {"logs", "old\\logs\\a.txt", true, false},  // a part between: the walk left out `old\logs`
        {"*.tmp", "a.tmp.txt", false, false},
        {"a?c", "x\\abc\\y", true, false},
        {"LOGS", "logs", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern + " " + c.name);
        const keb::NameExclusion exclusion({c.pattern}, false);
        EXPECT_EQ(exclusion.excludes(c.name), c.excluded);
        const std::string last = c.name.substr(c.name.find_last_of('\\') + 1);
        EXPECT_EQ(exclusion.excludesChild(c.name, last), c.childExcluded);
    }
    EXPECT_TRUE(keb::NameExclusion({"LOGS"}, true).excludes("old\\logs"));
    EXPECT_TRUE(keb::NameExclusion().empty());
    EXPECT_FALSE(keb::NameExclusion().excludes("a"));
}
