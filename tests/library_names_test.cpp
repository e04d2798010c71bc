// The library's rules of names (keb/names.h): which names may be created under a directory, under
// POSIX, Windows, the host's and both systems' rules, and how names are shown on a terminal, in a
// tab-separated field and as raw bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keb/names.h"
#include "keb/platform/platform.h"

using keb::NameVerdict;

// On Windows, files are reached through absolute \\?\ paths, which the system takes without
// normalising: the Windows rules must refuse every name whose parts normalising would change, or a
// name could mean something else there than it means to every other program. Only "." parts and
// doubled separators pass, and extraction drops those itself.
TEST(EntryName, RefusesNamesThatLeaveTheWorkingDirectory) {
    struct Case {
        std::string name;
        NameVerdict posix;
        NameVerdict windows;
    };
    const NameVerdict ok = NameVerdict::Safe;
    const std::vector<Case> cases = {
        {"file.txt", ok, ok},
        {"maps\\one.bin", ok, ok},
        {"a/b/c.dat", ok, ok},
        {"..data\\x..y", ok, ok},
        {".\\a", ok, ok},
        {"\xE9t\xE9.txt", ok, ok},  // 8-bit names are ordinary
        {"", NameVerdict::Empty, NameVerdict::Empty},
        {"..", NameVerdict::ParentDirectory, NameVerdict::ParentDirectory},
        {"..\\evil", NameVerdict::ParentDirectory, NameVerdict::ParentDirectory},
        {"a\\..\\..\\evil", NameVerdict::ParentDirectory, NameVerdict::ParentDirectory},
        {"a/../b", NameVerdict::ParentDirectory, NameVerdict::ParentDirectory},
        {"a\\..", NameVerdict::ParentDirectory, NameVerdict::ParentDirectory},
        {"\\evil", NameVerdict::Absolute, NameVerdict::Absolute},
        {"/etc/passwd", NameVerdict::Absolute, NameVerdict::Absolute},
        {"\\\\server\\share\\x", NameVerdict::Absolute, NameVerdict::Absolute},
        {"\\\\?\\C:\\x", NameVerdict::Absolute, NameVerdict::Absolute},
        {"\\\\.\\PhysicalDrive0", NameVerdict::Absolute, NameVerdict::Absolute},
        {"C:\\Windows\\x", NameVerdict::Colon, NameVerdict::Colon},
        {"C:x", NameVerdict::Colon, NameVerdict::Colon},
        {"file.txt:stream", NameVerdict::Colon, NameVerdict::Colon},
        {"a\x1B[2Jb", NameVerdict::ControlCharacter, NameVerdict::ControlCharacter},
        {"tab\there", NameVerdict::ControlCharacter, NameVerdict::ControlCharacter},
        {"del\x7F", NameVerdict::ControlCharacter, NameVerdict::ControlCharacter},
        {"CON", ok, NameVerdict::DeviceName},
        {"nul.txt", ok, NameVerdict::DeviceName},
        {"dir\\Aux.tar.gz", ok, NameVerdict::DeviceName},
        {"com1", ok, NameVerdict::DeviceName},
        {"LPT9.log", ok, NameVerdict::DeviceName},
        {"com1 .log", ok, NameVerdict::DeviceName},
        {"conin$", ok, NameVerdict::DeviceName},
        {"console.txt", ok, ok},
        {"com10", ok, ok},
        // Files of these names can be made on Windows: they are no devices.
        {"com0", ok, ok},
        {"LPT0.txt", ok, ok},
        {"dir\\Com0.log", ok, ok},
        {"nul ", ok, NameVerdict::TrailingDotOrSpace},
        {"...", ok, NameVerdict::TrailingDotOrSpace},
        {"a\\.. \\b", ok, NameVerdict::TrailingDotOrSpace},
        {"dir.\\x", ok, NameVerdict::TrailingDotOrSpace},
        {"a\\b.", ok, NameVerdict::TrailingDotOrSpace},
        {"a\\b \\c", ok, NameVerdict::TrailingDotOrSpace},
        {"a\\CON\\b", ok, NameVerdict::DeviceName},
        {"a\\.\\\\b", ok, ok},
        // The last part must name a file: "." and an empty part name a directory at most.
        {".", NameVerdict::NoFileName, NameVerdict::NoFileName},
        {"e\\.", NameVerdict::NoFileName, NameVerdict::NoFileName},
        {"f\\", NameVerdict::NoFileName, NameVerdict::NoFileName},
        {"g/", NameVerdict::NoFileName, NameVerdict::NoFileName},
        {"h\\.\\", NameVerdict::NoFileName, NameVerdict::NoFileName},
        {".\\.\\i", ok, ok},
        // Where a name has several faults, the one reported: a control byte anywhere, then a
        // leading separator, then a colon anywhere, then the first refused part from the left.
        {"..\\a:b", NameVerdict::Colon, NameVerdict::Colon},
        {"a:\\..\x01", NameVerdict::ControlCharacter, NameVerdict::ControlCharacter},
        {"\\..\\x", NameVerdict::Absolute, NameVerdict::Absolute},
        {"\\a:b", NameVerdict::Absolute, NameVerdict::Absolute},
        {".\\..\\f\\", NameVerdict::ParentDirectory, NameVerdict::ParentDirectory},
        {"CON\\..\\x", NameVerdict::ParentDirectory, NameVerdict::DeviceName},
        {"a.\\..", NameVerdict::ParentDirectory, NameVerdict::TrailingDotOrSpace},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(keb::checkEntryName(c.name.c_str(), false), c.posix);
        EXPECT_EQ(keb::checkEntryName(c.name.c_str(), true), c.windows);
        EXPECT_EQ(keb::checkEntryName(c.name.c_str(), keb::NameRules::Posix), c.posix);
        EXPECT_EQ(keb::checkEntryName(c.name.c_str(), keb::NameRules::Windows), c.windows);
        // Both systems: the refusal POSIX gives first, then Windows'.
        EXPECT_EQ(keb::checkEntryName(c.name.c_str(), keb::NameRules::Both), c.posix != ok ? c.posix : c.windows);
        EXPECT_EQ(keb::checkEntryName(c.name.c_str(), keb::NameRules::Host),
                  keb::platform::hostFileNaming() == keb::platform::FileNaming::Windows ? c.windows : c.posix);
    }
}

TEST(EntryName, EscapesControlBytesOnly) {
    struct Case {
        std::string name;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"maps\\one.bin", "maps\\one.bin"},
        {"a\x1B[31mred", "a\\x1B[31mred"},
        {"\x01\x1F\x7F", "\\x01\\x1F\\x7F"},
        {"\xE9\xFF ok", "\xE9\xFF ok"},
        {"", ""},
        // C1 controls in UTF-8 (U+009B is a terminal's control sequence introducer, as ESC [ is);
        // the lead byte alone, or before another byte, is no control.
        {"a\xC2\x9B" "2Jb", "a\\xC2\\x9B2Jb"},
        {"\xC2\x80\xC2\x9F", "\\xC2\\x80\\xC2\\x9F"},
        {"\xC2\xA0\xC2\xBF\xC2", "\xC2\xA0\xC2\xBF\xC2"},
        // With an escape in the name, its own backslashes are doubled, so that "\\x95" in the
        // name reads differently from the byte 0x95; without one, backslashes stay as they are.
        {"x\x95\\a.txt", "x\x95\\a.txt"},
        {"x\x1B\\a.txt", "x\\x1B\\\\a.txt"},
        {"\\x1B\x1B", "\\\\x1B\\x1B"},
    };
    for (const Case& c : cases) {
        std::string out(keb::escapedSize(c.name.size()), '?');
        const std::size_t size = keb::escapeName(c.name.c_str(), &out[0]);
        EXPECT_EQ(std::string(out.c_str()), c.shown);
        EXPECT_EQ(size, c.shown.size());
    }
}

TEST(EntryName, EscapesForTabSeparatedFields) {
    struct Case {
        std::string name;
        std::string field;
    };
    const std::vector<Case> cases = {
        {"maps\\one.bin", "maps\\\\one.bin"},
        {"tab\there\nline", "tab\\there\\nline"},
        {"say \"hi\"", "say \\x22hi\\x22"},
        {"\x01\x1B\x7F", "\\x01\\x1B\\x7F"},
        {"\xE9t\xE9", "\\xE9t\\xE9"},
        {"\xC2\x9B", "\\xC2\\x9B"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        std::string out(keb::escapedSize(c.name.size()), '?');
        const std::size_t size = keb::escapeForTsv(c.name.c_str(), &out[0]);
        EXPECT_EQ(std::string(out.c_str()), c.field);
        EXPECT_EQ(size, c.field.size());
    }
}

TEST(EntryName, ShowsRawBytesAsEscapes) {
    struct Case {
        std::string bytes;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"plain\\name", "plain\\name"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\x95\\x", "\\x95\\\\x"},  // an escape shown: the name's backslash doubled
        {"\xFF\x7F\x1F", "\\xFF\\x7F\\x1F"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(keb::shownBytes(c.bytes.data(), c.bytes.size()), c.shown);
    }
    EXPECT_EQ(keb::shownName("a\x1B[2J"), "a\\x1B[2J");
}
