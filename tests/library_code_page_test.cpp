// The library's code pages (keb/code_page.h): opened by name, refused when unknown or unable to
// hold names, converting one name's characters both ways, and each object on its own.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "keb/code_page.h"

using keb::CodePage;
using keb::CodePageChoice;
using keb::NameConversion;

namespace {

CodePage opened(const char* name) {
    CodePage codePage;
    EXPECT_EQ(CodePage::open(name, codePage), CodePageChoice::Chosen) << name;
    return codePage;
}

// The stored bytes in UTF-8, or the outcome's number when the conversion fails.
std::string toUtf8(const CodePage& codePage, const std::string& stored) {
    std::string out;
    const NameConversion conversion = codePage.storedToUtf8(stored.data(), stored.size(), out);
    return conversion == NameConversion::Done ? out : "failed " + std::to_string(static_cast<int>(conversion));
}

}  // namespace

// The old process-wide choice could hold one code page at a time; two objects convert side by
// side, each as it would alone, however their calls interleave.
TEST(CodePage, TwoCodePagesConvertTheSameBytesEachItsOwnWayAtOnce) {
    const std::string stored = "\x82\xA0.txt";
    CodePage japanese = opened("CP932");
    const CodePage western = opened("CP1252");
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(toUtf8(japanese, stored), "あ.txt");
        EXPECT_EQ(toUtf8(western, stored), "‚\xC2\xA0.txt");  // U+201A and a no-break space
    }
    std::string inJapanese;
    std::string inWestern;
    EXPECT_EQ(japanese.utf8ToStored("é", inJapanese), NameConversion::Unheld);
    EXPECT_EQ(western.utf8ToStored("é", inWestern), NameConversion::Done);
    EXPECT_EQ(inWestern, "\xE9");
    EXPECT_EQ(std::string(japanese.name()), "CP932");
    EXPECT_EQ(std::string(western.name()), "CP1252");

    // Moved, a code page goes on converting; the object it left is no longer open.
    CodePage moved = std::move(japanese);
    EXPECT_EQ(toUtf8(moved, stored), "あ.txt");
    EXPECT_EQ(toUtf8(western, stored), "‚\xC2\xA0.txt");
}

TEST(CodePage, OpensOnlyCodePagesThatCanHoldNames) {
    struct Case {
        const char* name;
        CodePageChoice choice;
    };
    const std::vector<Case> cases = {
        {"CP1252", CodePageChoice::Chosen},
        {"UTF-8", CodePageChoice::Chosen},
        {"no-such-code-page", CodePageChoice::Unknown},
        {"", CodePageChoice::Unknown},
        {"UTF-16LE", CodePageChoice::Unsuited},  // zero bytes in every ASCII character
        {"UTF-7", CodePageChoice::Unsuited},     // letters as other bytes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CodePage codePage = opened("CP1251");
        EXPECT_EQ(CodePage::open(c.name, codePage), c.choice);
        // Only a choice replaces what the object held: a refusal leaves CP1251 as it was.
        EXPECT_EQ(std::string(codePage.name()), c.choice == CodePageChoice::Chosen ? c.name : "CP1251");
        EXPECT_TRUE(codePage.isOpen());
    }
    CodePage none;
    EXPECT_FALSE(none.isOpen());
    EXPECT_EQ(toUtf8(none, "a"), "failed " + std::to_string(static_cast<int>(NameConversion::Invalid)));
}

TEST(CodePage, ConversionsRefuseWhatWouldChangeTheName) {
    const CodePage japanese = opened("CP932");
    struct StoredCase {
        std::string stored;
        NameConversion outcome;
        std::string utf8;
    };
    const std::vector<StoredCase> stored = {
        {"\x95\x5C\\a.txt", NameConversion::Done, "表\\a.txt"},  // 0x5C after a lead byte is no separator
        {"dir/x\\y", NameConversion::Done, "dir/x\\y"},
        {"\x82", NameConversion::Invalid, ""},        // a lead byte with nothing after it
        {"\x82\x20", NameConversion::Invalid, ""},
    };
    for (const StoredCase& c : stored) {
        SCOPED_TRACE(c.utf8);
        std::string out;
        EXPECT_EQ(japanese.storedToUtf8(c.stored.data(), c.stored.size(), out), c.outcome);
        if (c.outcome == NameConversion::Done) {
            EXPECT_EQ(out, c.utf8);
        }
    }
    struct Utf8Case {
        std::string utf8;
        NameConversion outcome;
        std::string stored;
    };
    const std::vector<Utf8Case> names = {
        {"表\\a.txt", NameConversion::Done, "\x95\x5C\\a.txt"},
        {"\xC3", NameConversion::Invalid, ""},    // cut short
        {"\x80x", NameConversion::Invalid, ""},   // no lead byte
        {"é.txt", NameConversion::Unheld, ""},
    };
    for (const Utf8Case& c : names) {
        SCOPED_TRACE(c.utf8);
        std::string out;
        EXPECT_EQ(japanese.utf8ToStored(c.utf8, out), c.outcome);
        if (c.outcome == NameConversion::Done) {
            EXPECT_EQ(out, c.stored);
        }
    }

    // With no code page, a stored name is its bytes; a shown one is escaped either way.
    std::string local = "kept ";
    EXPECT_EQ(keb::localName(nullptr, "\x95\x5C", 2, local), NameConversion::Done);
    EXPECT_EQ(local, "kept \x95\x5C");
    EXPECT_EQ(keb::shownStoredName(&japanese, "\x95\x5C\x1B"), "表\\x1B");
    EXPECT_EQ(keb::shownStoredName(nullptr, "a\x1B\\b"), "a\\x1B\\\\b");
}
