// The C interface (keb/keb.h): statuses and the last error, the walk over damaged directories, reads
// at offsets, batches, cancelling from the callback. Fixtures are built with ArchiveBuilder in a
// scratch working directory. (The Python package's tests exercise the same calls through the shared
// library, and scripts/check_library.sh the installed library from C.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "keb/keb.h"
#include "keb/names.h"
#include "keb/platform/platform.h"
#include "test_support.h"
#include "testing/archive_builder.h"

namespace {

using keb_test::ScopedWorkDir;

// Asks keb_last_error only for the name and builds a string of exactly the returned size, so the
// bytes are compared as counted.
std::string lastName() {
    const char* name = nullptr;
    std::size_t size = 0;
    keb_last_error(nullptr, &name, &size);
    return std::string(name, size);
}

// Asks keb_last_error only for the words. This relies on the message never being null: the tests
// expect an empty string after a success.
std::string lastMessage() {
    const char* message = nullptr;
    keb_last_error(&message, nullptr, nullptr);
    return message;
}

// Writes the builder's bytes to path in the scratch directory and opens it. If the open fails, the
// expectation records it and the null handle is returned.
keb_archive* openBuilt(const keb::ArchiveBuilder& builder, const char* path = "a.keb") {
    keb_test::writeFile(path, builder.build());
    keb_archive* archive = nullptr;
    EXPECT_EQ(keb_open(path, &archive), KEB_OK);
    return archive;
}

TEST(CInterface, OpenSaysWhyAFileIsNoArchive) {
    ScopedWorkDir dir;
    // A header that starts so late that the file ends inside it.
    keb::ArchiveBuilder late;
    // A header of 44 bytes starting after this 480-byte preamble would end at byte 524, so cutting
    // the file at 512 leaves the header 12 bytes short.
    late.setPreamble(std::string(480, 'p'));
    const std::string lateBytes = late.build().substr(0, 512);
    struct Case {
        const char* label;
        const char* content;  // null: no file
        std::size_t size;
        keb_status expected;
    } cases[] = {
        {"missing", nullptr, 0, KEB_NOT_FOUND},
        {"empty", "", 0, KEB_NOT_ARCHIVE},
        {"no marker in 512 bytes", nullptr, 600, KEB_NOT_ARCHIVE},
        {"header cut short", lateBytes.data(), lateBytes.size(), KEB_END_OF_FILE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case gets its own file, named after its label, so lastName can be checked against
        // the exact path that was opened.
        const std::string path = std::string(c.label) + ".keb";
        if (c.content != nullptr) keb_test::writeFile(path, std::string(c.content, c.size));
        else if (c.size > 0) keb_test::writeFile(path, std::string(c.size, 'x'));
        // The handle starts out non-null so that the test can see keb_open clear it on failure.
        keb_archive* archive = reinterpret_cast<keb_archive*>(1);
        EXPECT_EQ(keb_open(path.c_str(), &archive), c.expected);
        EXPECT_EQ(archive, nullptr);
        EXPECT_EQ(lastName(), path);
        EXPECT_NE(lastMessage(), "");
        const char* text = nullptr;
        // Every status these cases expect must have real words, not the text given for an unknown
        // status.
        EXPECT_EQ(keb_status_text(c.expected, &text), KEB_OK);
        EXPECT_STRNE(text, "unknown status");
    }
}

TEST(CInterface, NullArgumentsAreRefusedNotFollowed) {
    ScopedWorkDir dir;
    keb::ArchiveBuilder builder;
    builder.add("a.txt", "a");
    keb_archive* archive = openBuilt(builder);
    keb_entry entry{};
    std::size_t got = 0;
    std::uint32_t count = 0;
    const char* name = nullptr;
    // Each call is missing one required pointer: a handle, an out-pointer, an entry, a list of
    // paths, or a buffer where a nonzero size is asked for. The calls run once each, in order,
    // while the array is initialised.
    const keb_status statuses[] = {
        keb_open(nullptr, &archive),
        keb_open("a.keb", nullptr),
        keb_entry_count(nullptr, &count),
        keb_entry_count(archive, nullptr),
        keb_next_entry(archive, nullptr),
        keb_next_entries(archive, nullptr, 4, nullptr, 0, &count),
        keb_entry_name(nullptr, &name, nullptr),
        keb_read_at(archive, nullptr, 0, nullptr, 0, &got),
        keb_read_at(archive, &entry, 0, nullptr, 10, &got),
        keb_entry_read(archive, nullptr, 10, &got),
        keb_extract(archive, nullptr, nullptr, nullptr, nullptr),
        keb_test_entries(nullptr, nullptr, nullptr, nullptr),
        keb_pack(nullptr, nullptr, 0, nullptr, nullptr, nullptr),
        keb_delete("a.keb", nullptr, 1, nullptr, nullptr, nullptr),
        keb_status_text(KEB_OK, nullptr),
    };
    // The index in the message identifies which call of the array went wrong.
    for (std::size_t k = 0; k < sizeof statuses / sizeof statuses[0]; ++k)
        EXPECT_EQ(statuses[k], KEB_INVALID_ARGUMENT) << "call " << k;
    EXPECT_EQ(keb_close(archive), KEB_OK);
    // Closing a null handle is accepted, just as the fixtures' reopen relies on.
    EXPECT_EQ(keb_close(nullptr), KEB_OK);
}

TEST(CInterface, TheWalkStepsOverALongNameFieldAndStopsAtACutDirectory) {
    ScopedWorkDir dir;
    keb::ArchiveBuilder builder;
    builder.add("first.txt", "1");
    keb::RawRecord tooLong;
    // A record whose name field is 600 bytes long, more than the reader's name buffer can take.
    // The walk reports it but can still step over it to the record that follows.
    tooLong.nameLength = 600;
    tooLong.nameField = keb::encodeName(std::string(599, 'n'));
    builder.addRaw(tooLong);
    builder.add("third.txt", "333");
    // The directory claims four records but holds three, so a fourth record would be read from the
    // bytes that follow the directory.
    builder.setEntryCount(4);  // one record more than there is: the directory runs into the data
    // No padding: the data bytes of '1' and '333' are all that follow the directory.
    builder.setMinimumSize(0);
    keb_archive* archive = openBuilt(builder);
    std::uint32_t count = 0;
    ASSERT_EQ(keb_entry_count(archive, &count), KEB_OK);
    EXPECT_EQ(count, 4u);
    keb_entry entry{};
    EXPECT_EQ(keb_next_entry(archive, &entry), KEB_OK);
    // Even the failing step fills in the entry's index and the size of its name field, so a caller
    // can tell which record it skipped.
    EXPECT_EQ(keb_next_entry(archive, &entry), KEB_NAME_TOO_LONG);
    EXPECT_EQ(entry.index, 1u);
    EXPECT_EQ(entry.name_field_size, 600u);
    EXPECT_EQ(keb_next_entry(archive, &entry), KEB_OK);
    const char* name = nullptr;
    std::size_t size = 0;
    keb_entry_name(archive, &name, &size);
    EXPECT_EQ(std::string(name, size), "third.txt");
    // The fourth record would start in the four bytes of data: the directory is cut short.
    EXPECT_EQ(keb_next_entry(archive, &entry), KEB_DIRECTORY_TRUNCATED);
    EXPECT_NE(lastMessage(), "");
    EXPECT_EQ(keb_next_entry(archive, &entry), KEB_END);  // nothing after a cut directory
    // Rewinding clears the stopped state left by the cut directory, and the walk starts again from
    // the first record.
    EXPECT_EQ(keb_rewind(archive), KEB_OK);
    EXPECT_EQ(keb_next_entry(archive, &entry), KEB_OK);
    keb_close(archive);
}

TEST(CInterface, BatchesGiveTheWalkAndStopWhereTheNamesBufferIsFull) {
    ScopedWorkDir dir;
    keb::ArchiveBuilder builder;
    // Five entries, entry0.txt to entry4.txt, with k bytes of data each; every odd entry is
    // inverted, which the loop below checks against each entry's index.
    for (int k = 0; k < 5; ++k) builder.add("entry" + std::to_string(k) + ".txt", std::string(k, 'x'), k % 2);
    keb_archive* archive = openBuilt(builder);
    keb_entry entries[8];
    std::vector<char> names(520);
    std::uint32_t count = 0;
    // A names buffer of 100 bytes is refused outright, before any entry is taken. The 520-byte
    // buffer below is accepted.
    EXPECT_EQ(keb_next_entries(archive, entries, 8, names.data(), 100, &count), KEB_INVALID_ARGUMENT);
    // Room for one name of the longest kind: each batch stops after one entry, and goes on after.
    std::vector<std::string> seen;
    keb_status status = KEB_OK;
    int calls = 0;
    while (status == KEB_OK) {
        // count is read after each call, including the one that returns KEB_END, so entries given
        // together with the end of the walk are still collected.
        status = keb_next_entries(archive, entries, 8, names.data(), names.size(), &count);
        ++calls;
        for (std::uint32_t k = 0; k < count; ++k) {
            // Each entry's name sits in the names buffer at name_offset and is name_size bytes
            // long; it is not zero-terminated there.
            seen.emplace_back(names.data() + entries[k].name_offset, entries[k].name_size);
            EXPECT_EQ(entries[k].inverted, static_cast<std::uint32_t>(entries[k].index % 2));
        }
    }
    EXPECT_EQ(status, KEB_END);
    // At least five calls, because each batch stops after one entry and one more call is needed to
    // reach KEB_END.
    EXPECT_GE(calls, 5);
    EXPECT_EQ(seen, (std::vector<std::string>{"entry0.txt", "entry1.txt", "entry2.txt", "entry3.txt", "entry4.txt"}));
    keb_close(archive);
}

TEST(CInterface, ReadsAtOffsetsDecodeAndStopAtTheEntrysEnd) {
    ScopedWorkDir dir;
    keb::ArchiveBuilder builder;
    std::string data;
    // 300000 bytes of a repeating pattern, stored once plain and once inverted. Reads of both
    // entries must give back the same decoded bytes.
    for (int k = 0; k < 300000; ++k) data.push_back(static_cast<char>(k * 7));
    builder.add("plain.bin", data, 0);
    builder.add("inverted.bin", data, 1);
    keb_archive* archive = openBuilt(builder);
    for (int k = 0; k < 2; ++k) {
        keb_entry entry{};
        ASSERT_EQ(keb_next_entry(archive, &entry), KEB_OK);
        struct Case {
            std::uint64_t offset;
            std::size_t size;
            keb_status expected;
            std::size_t got;
        } cases[] = {
            {0, 10, KEB_OK, 10},
            {1000, 200000, KEB_OK, 200000},         // more than one piece of decoding
            {299990, 100, KEB_OK, 10},              // the rest only
            {300000, 10, KEB_OK, 0},                // at the end: nothing
            {300001, 10, KEB_INVALID_ARGUMENT, 0},  // past it
        };
        for (const Case& c : cases) {
            SCOPED_TRACE("entry " + std::to_string(k) + " offset " + std::to_string(c.offset));
            std::vector<char> buffer(c.size);
            // got starts at 99, so the refused case shows that got is set to 0 rather than left
            // alone.
            std::size_t got = 99;
            EXPECT_EQ(keb_read_at(archive, &entry, c.offset, buffer.data(), c.size, &got), c.expected);
            ASSERT_EQ(got, c.got);
            if (got > 0) {
                EXPECT_EQ(std::string(buffer.data(), got), data.substr(static_cast<std::size_t>(c.offset), got));
            }
        }
    }
    keb_close(archive);
}

TEST(CInterface, DataCutShortSaysEndOfFileAfterTheBytesPresent) {
    ScopedWorkDir dir;
    keb::ArchiveBuilder builder;
    builder.add("a.bin", std::string(2000, 'a'));
    builder.setMinimumSize(0);
    std::string bytes = builder.build();
    // With no padding, the 2000 data bytes are the last in the file, so cutting 500 leaves 1500 of
    // them.
    bytes.resize(bytes.size() - 500);
    keb_test::writeFile("a.keb", bytes);
    keb_archive* archive = nullptr;
    ASSERT_EQ(keb_open("a.keb", &archive), KEB_OK);
    keb_entry entry{};
    ASSERT_EQ(keb_next_entry(archive, &entry), KEB_OK);
    std::vector<char> buffer(2000);
    std::size_t got = 0;
    // The read gives every byte that is present, 1500 of them, and still reports KEB_END_OF_FILE
    // for the rest.
    EXPECT_EQ(keb_read_at(archive, &entry, 0, buffer.data(), buffer.size(), &got), KEB_END_OF_FILE);
    EXPECT_EQ(got, 1500u);
    // The block-by-block read agrees: five blocks of 300 bytes make 1500, then the sixth call
    // fails with KEB_END_OF_FILE. The loop stops on any status other than KEB_OK, or on a read of
    // zero bytes.
    keb_entry_start(archive, &entry);
    std::size_t total = 0;
    keb_status status = KEB_OK;
    while ((status = keb_entry_read(archive, buffer.data(), 300, &got)) == KEB_OK && got > 0) total += got;
    EXPECT_EQ(status, KEB_END_OF_FILE);
    EXPECT_EQ(total, 1500u);
    keb_close(archive);
}

// Collects each event as "kind name" with ": reason" appended when there is a reason.
// cancelAfterDone is the number of KEB_EVENT_DONE events to let through before cancelling; -1
// never cancels.
struct Recorded {
    std::vector<std::string> lines;
    int cancelAfterDone = -1;
};

std::int32_t record(const keb_event* event, void* user) {
    Recorded& recorded = *static_cast<Recorded*>(user);
    const std::string name(event->stored_name, event->stored_name_size);
    recorded.lines.push_back(std::to_string(event->kind) + " " + name + (event->reason[0] != '\0' ? ": " : "") +
                             event->reason);
    // The post-decrement means a value of 0 cancels at the first DONE event and then becomes -1,
    // so it cancels only once. A value of 2 would cancel at the third DONE event.
    if (event->kind == KEB_EVENT_DONE && recorded.cancelAfterDone >= 0 && recorded.cancelAfterDone-- == 0) return 1;
    return 0;
}

TEST(CInterface, ExtractionTellsEachEntryAndTheCallbackCanCancel) {
    ScopedWorkDir dir;
    keb::ArchiveBuilder builder;
    builder.add("one.txt", "1");
    // This name climbs out of the destination, so extraction refuses it, carries on with the rest,
    // and returns KEB_PROBLEMS.
    builder.add("..\\up.txt", "outside");
    builder.add("two.txt", "2");
    keb_archive* archive = openBuilt(builder);

    Recorded all;
    EXPECT_EQ(keb_extract(archive, "all", nullptr, record, &all), KEB_PROBLEMS);
    EXPECT_EQ(lastName(), "..\\up.txt");
    // Five lines in all: kinds 0 and 1 for each of the two entries written, and one line of kind 3
    // for the refused entry.
    ASSERT_EQ(all.lines.size(), 5u);
    EXPECT_EQ(all.lines[0], "0 one.txt");
    EXPECT_EQ(all.lines[1], "1 one.txt");
    // The reason in kebunpack's words (keb/failure_text.h).
    EXPECT_EQ(all.lines[2], "3 ..\\up.txt: the name climbs out of the current directory");
    EXPECT_EQ(keb_test::readFile("all/two.txt"), "2");

    Recorded cancelled;
    cancelled.cancelAfterDone = 0;
    // Cancelling at the first DONE event stops the extraction after one.txt. The file already
    // written stays, and two.txt is never written.
    EXPECT_EQ(keb_extract(archive, "cancelled", nullptr, record, &cancelled), KEB_CANCELLED);
    EXPECT_EQ(keb_test::readFile("cancelled/one.txt"), "1");
    EXPECT_FALSE(keb_test::fs::exists("cancelled/two.txt"));

    // NAMEs: what they choose; one that chooses nothing is said after the rest is done.
    const char* names[] = {"two.txt", "absent.txt"};
    keb_extract_options options{};
    options.names = names;
    options.name_count = 2;
    Recorded chosen;
    // The name that matches is extracted first, and only afterwards does the call fail with
    // KEB_INVALID_ARGUMENT, naming the name that chose nothing.
    EXPECT_EQ(keb_extract(archive, "chosen", &options, record, &chosen), KEB_INVALID_ARGUMENT);
    EXPECT_EQ(lastName(), "absent.txt");
    EXPECT_EQ(chosen.lines, (std::vector<std::string>{"0 two.txt", "1 two.txt"}));

    // Places: exactly the entries at them; one past the last entry does nothing.
    const std::uint32_t places[] = {2};
    keb_extract_options byPlace{};
    byPlace.entries = places;
    byPlace.entry_count = 1;
    Recorded placed;
    EXPECT_EQ(keb_extract(archive, "placed", &byPlace, record, &placed), KEB_OK);
    EXPECT_EQ(placed.lines, (std::vector<std::string>{"0 two.txt", "1 two.txt"}));
    const std::uint32_t past[] = {0, 3};
    byPlace.entries = past;
    byPlace.entry_count = 2;
    Recorded none;
    // Place 3 is past the three entries, so the whole call is refused before anything happens. No
    // event is told, not even for place 0, and the directory is never created.
    EXPECT_EQ(keb_extract(archive, "past", &byPlace, record, &none), KEB_INVALID_ARGUMENT);
    EXPECT_TRUE(none.lines.empty());
    EXPECT_FALSE(keb_test::fs::exists("past"));

    Recorded tested;
    // Testing tells one event per entry here, three lines for three entries, and writes nothing;
    // the climbing name leaves no file in the working directory either.
    EXPECT_EQ(keb_test_entries(archive, nullptr, record, &tested), KEB_PROBLEMS);
    EXPECT_EQ(tested.lines.size(), 3u);
    EXPECT_FALSE(keb_test::fs::exists("up.txt"));
    keb_close(archive);
}

// A name's key as extraction resolves it, in either case; the room for it, and the pointers.
TEST(CInterface, NameKeysAreThePathsExtractionWrites) {
    struct Case {
        std::string name;
        std::uint32_t flags;
        std::string key;
    };
    // As these cases show, both separators become a backslash, "." parts and repeated or trailing
    // separators are dropped, ".." is kept, and a zero byte is kept as a byte. Folding changes
    // only the ASCII letters: the two-byte sequence in the last case stays as it is.
    const std::vector<Case> cases = {
        {"maps/./One.bin", 0, "maps\\One.bin"},
        {"maps/./One.bin", KEB_NAME_FOLD_CASE, "maps\\one.bin"},
        {"a\\\\b\\", 0, "a\\b"},
        {".\\x", 0, "x"},
        {"..\\Up", KEB_NAME_FOLD_CASE, "..\\up"},
        {"", 0, ""},
        {std::string("a\0B/c", 5), KEB_NAME_FOLD_CASE, std::string("a\0b\\c", 5)},
        {"\xC3\x89/E", KEB_NAME_FOLD_CASE, "\xC3\x89\\e"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char key[64];
        // length starts at 99, so the test can see that the call sets it.
        std::size_t length = 99;
        ASSERT_EQ(keb_name_key(c.name.data(), c.name.size(), c.flags, key, sizeof key, &length), KEB_OK);
        EXPECT_EQ(std::string(key, length), c.key);
        // The key is followed by a zero byte that length does not count.
        EXPECT_EQ(key[length], '\0');
        // The room for the key and its zero, and not a byte less.
        EXPECT_EQ(keb_name_key(c.name.data(), c.name.size(), c.flags, key, c.key.size() + 1, nullptr), KEB_OK);
        length = 99;
        // One byte less is refused, yet length still reports the size the key needs, not counting
        // the zero.
        EXPECT_EQ(keb_name_key(c.name.data(), c.name.size(), c.flags, key, c.key.size(), &length), KEB_INVALID_ARGUMENT);
        EXPECT_EQ(length, c.key.size());
    }
    // Host rules fold case where the system does.
    char key[8];
    std::size_t length = 0;
    ASSERT_EQ(keb_name_key("A/B", 3, KEB_NAME_HOST_CASE, key, sizeof key, &length), KEB_OK);
    EXPECT_EQ(std::string(key, length), keb::platform::hostFileNaming() == keb::platform::FileNaming::Windows ? "a\\b" : "A\\B");
    // A null name is refused when its size is nonzero, and a null key buffer is refused. A null
    // name of size 0 gives an empty key with KEB_OK.
    EXPECT_EQ(keb_name_key(nullptr, 1, 0, key, sizeof key, &length), KEB_INVALID_ARGUMENT);
    EXPECT_EQ(keb_name_key("a", 1, 0, nullptr, 2, &length), KEB_INVALID_ARGUMENT);
    EXPECT_EQ(keb_name_key(nullptr, 0, 0, key, 1, &length), KEB_OK);
    EXPECT_EQ(length, 0u);
}

TEST(CInterface, CodePagesConvertNamesOrSayWhyNot) {
    ScopedWorkDir dir;
    keb::ArchiveBuilder builder;
    // A name whose first two bytes are not ASCII. It is read as raw bytes until a code page is
    // chosen.
    builder.add("\x82\xA0.txt", "a");
    keb_archive* archive = openBuilt(builder);
    keb_entry entry{};
    ASSERT_EQ(keb_next_entry(archive, &entry), KEB_OK);
    const char* name = nullptr;
    std::size_t size = 0;
    // An unknown code page is refused and changes nothing, so the name still comes back as its own
    // bytes.
    EXPECT_EQ(keb_set_code_page(archive, "NO-SUCH-PAGE"), KEB_UNKNOWN_CODE_PAGE);
    EXPECT_EQ(keb_entry_name_utf8(archive, &name, &size), KEB_OK);  // still the bytes
    EXPECT_EQ(std::string(name, size), "\x82\xA0.txt");
    ASSERT_EQ(keb_set_code_page(archive, "CP932"), KEB_OK);
    EXPECT_EQ(keb_entry_name_utf8(archive, &name, &size), KEB_OK);
    EXPECT_EQ(std::string(name, size), "\xE3\x81\x82.txt");
    ASSERT_EQ(keb_set_code_page(archive, "UTF-8"), KEB_OK);
    // Under UTF-8 these two bytes cannot be converted, so the call refuses them and names the raw
    // bytes in the last error.
    EXPECT_EQ(keb_entry_name_utf8(archive, &name, &size), KEB_NOT_IN_CODE_PAGE);
    EXPECT_EQ(lastName(), "\x82\xA0.txt");
    keb_close(archive);
}

TEST(CInterface, PackingAndEditingAreAllOrNothing) {
    ScopedWorkDir dir;
    keb_test::put("in/a.txt", "a");
    keb_test::put("in/sub/b.txt", "bb");
    // "." is packed from options.directory, giving two entries: a.txt and sub\b.txt.
    const char* paths[] = {"."};
    keb_pack_options options{};
    options.directory = "in";
    ASSERT_EQ(keb_pack("new.keb", paths, 1, &options, nullptr, nullptr), KEB_OK);
    const std::string packed = keb_test::readFile("new.keb");

    const char* absent[] = {"absent.txt"};
    // Deleting a name that is not there is refused, and the archive stays byte for byte as it was
    // packed.
    EXPECT_EQ(keb_delete("new.keb", absent, 1, nullptr, nullptr, nullptr), KEB_INVALID_ARGUMENT);
    EXPECT_EQ(lastName(), "absent.txt");
    EXPECT_EQ(keb_test::readFile("new.keb"), packed);

    const char* missing[] = {"missing.txt"};
    // Updating from a file that does not exist fails, with some status other than KEB_OK, and
    // leaves the archive unchanged.
    EXPECT_NE(keb_update("new.keb", missing, 1, &options, nullptr, nullptr), KEB_OK);
    EXPECT_EQ(lastName(), "missing.txt");
    EXPECT_EQ(keb_test::readFile("new.keb"), packed);

    const char* gone[] = {"sub\\b.txt"};
    // The name is given with a backslash, the form the entry was stored under. Afterwards one
    // entry is left.
    EXPECT_EQ(keb_delete("new.keb", gone, 1, nullptr, nullptr, nullptr), KEB_OK);
    keb_archive* archive = nullptr;
    ASSERT_EQ(keb_open("new.keb", &archive), KEB_OK);
    std::uint32_t count = 0;
    keb_entry_count(archive, &count);
    EXPECT_EQ(count, 1u);
    keb_close(archive);

    options.code_page = "NO-SUCH-PAGE";
    // An unknown code page is refused before the output file is created.
    EXPECT_EQ(keb_pack("third.keb", paths, 1, &options, nullptr, nullptr), KEB_UNKNOWN_CODE_PAGE);
    EXPECT_FALSE(keb_test::fs::exists("third.keb"));
}

// ---- The edit handle ------------------------------------------------------------------------------

// An archive's entries through the C interface: "name=data" each, in the directory's order; or the
// failure of opening it.
std::vector<std::string> entriesOf(const char* path) {
    // A failed open comes back as a single line holding the status number. Otherwise each entry's
    // data is read whole with keb_read_at and kept up to the bytes actually read.
    keb_archive* archive = nullptr;
    const keb_status opened = keb_open(path, &archive);
    if (opened != KEB_OK) return {"(open: " + std::to_string(opened) + ")"};
    std::vector<std::string> found;
    keb_entry entry{};
    while (keb_next_entry(archive, &entry) == KEB_OK) {
        const char* name = nullptr;
        std::size_t size = 0;
        keb_entry_name(archive, &name, &size);
        std::string data(entry.size, '\0');
        std::size_t got = 0;
        keb_read_at(archive, &entry, 0, &data[0], data.size(), &got);
        found.push_back(std::string(name, size) + "=" + data.substr(0, got));
    }
    keb_close(archive);
    return found;
}

// The names in the working directory (the archive, and whatever an edit would leave beside it).
std::vector<std::string> besideTheArchive() {
    std::vector<std::string> names;
    // Lists the working directory sorted, so that a temporary file left beside the archive by an
    // edit would show up in the comparison.
    for (const auto& item : keb_test::fs::directory_iterator(".")) names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// What an edit tells its callback: "kind name", and a cancel after the event of a kind.
struct EditEvents {
    std::vector<std::string> lines;
    std::int32_t cancelAt = -1;
};

// Returns 1, which cancels, when the event's kind equals cancelAt. With cancelAt at -1 no kind
// matches, so it never cancels.
std::int32_t recordEdit(const keb_pack_event* event, void* user) {
    EditEvents& events = *static_cast<EditEvents*>(user);
    events.lines.push_back(std::to_string(event->kind) + " " + std::string(event->name, event->name_size));
    return event->kind == events.cancelAt ? 1 : 0;
}

// rfind with position 0 is a starts-with test; each matching line is returned without its "kind "
// prefix.
std::vector<std::string> withKind(const EditEvents& events, std::int32_t kind) {
    std::vector<std::string> found;
    const std::string prefix = std::to_string(kind) + " ";
    for (const std::string& line : events.lines)
        if (line.rfind(prefix, 0) == 0) found.push_back(line.substr(prefix.size()));
    return found;
}

// The sizes are passed explicitly, so names and data are taken as counted bytes.
keb_status addText(keb_edit* edit, const std::string& name, const std::string& data) {
    return keb_edit_add_bytes(edit, name.data(), name.size(), data.data(), data.size());
}

keb_status removeName(keb_edit* edit, const std::string& name) {
    return keb_edit_remove(edit, name.data(), name.size());
}

// Gives `data` in pieces of up to `piece` bytes; with `failAfter`, fails once that many were given.
struct PieceReader {
    std::string data;
    std::size_t piece = 3;
    // Once `at` reaches failAfter, every further call fails. npos means the reader never fails.
    std::size_t failAfter = std::string::npos;
    std::size_t at = 0;
};

// Each call gives the smallest of the room asked for, the piece size and what is left, and gives 0
// bytes with KEB_OK at the end. For example, "from a reader" (13 bytes) in pieces of 4 comes out
// as 4, 4, 4, 1, then 0.
std::int32_t readPieces(void* user, void* buffer, std::size_t size, std::size_t* got) {
    PieceReader& reader = *static_cast<PieceReader*>(user);
    if (reader.at >= reader.failAfter) return KEB_IO_ERROR;
    *got = std::min({size, reader.piece, reader.data.size() - reader.at});
    std::memcpy(buffer, reader.data.data() + reader.at, *got);
    reader.at += *got;
    return KEB_OK;
}

// Each entry that keb_edit_preview tells: "name=size", with what it is after a space: "kept 3" (its
// place), "replaced 3 by 1" (its place, the operation), "added by 1" (the operation).
std::vector<std::string> previewOf(keb_edit* edit, bool detailed, keb_status* status = nullptr) {
    std::vector<std::string> told;
    // The lambda captures nothing, so it converts to the C callback pointer, and the pair of the
    // list and the detail flag travels through the context pointer.
    std::pair<std::vector<std::string>*, bool> user{&told, detailed};
    const keb_status previewed = keb_edit_preview(edit, [](void* context, const keb_edit_entry* entry) -> std::int32_t {
        auto& [lines, details] = *static_cast<std::pair<std::vector<std::string>*, bool>*>(context);
        std::string line = std::string(entry->name, entry->name_size) + "=" + std::to_string(entry->size);
        if (details) {
            const std::string index = std::to_string(entry->index);
            const std::string operation = std::to_string(entry->operation);
            if (entry->from == KEB_EDIT_KEPT) line += " kept " + index;
            if (entry->from == KEB_EDIT_REPLACED) line += " replaced " + index + " by " + operation;
            if (entry->from == KEB_EDIT_ADDED) line += " added by " + operation;
        }
        lines->push_back(line);
        return 0;
    }, &user);
    // The status is optional; callers that need to know whether the preview failed pass a place
    // for it.
    if (status != nullptr) *status = previewed;
    return told;
}

// The archive's entries as "name=size", as previewOf tells them without details.
std::vector<std::string> sizesOf(const char* path) {
    // Turns entriesOf's "name=data" lines into "name=size", measuring the data as everything after
    // the first '='.
    std::vector<std::string> found;
    for (const std::string& entry : entriesOf(path)) {
        const std::size_t equals = entry.find('=');
        found.push_back(entry.substr(0, equals) + "=" + std::to_string(entry.size() - equals - 1));
    }
    return found;
}

TEST(CInterfaceEdit, OperationsApplyInTheOrderCalledAndTheCommitIsAllOrNothing) {
    keb::ArchiveBuilder builder;
    builder.add("first.txt", "1");
    builder.add("maps\\one.bin", "one");
    builder.add("maps\\two.bin", "two");
    builder.add("last.txt", "L");
    const std::string original = builder.build();
    const std::vector<std::string> unchanged = {"first.txt=1", "maps\\one.bin=one", "maps\\two.bin=two", "last.txt=L"};
    struct Case {
        const char* label;
        std::function<void(keb_edit*)> operations;
        keb_status committed;
        std::vector<std::string> entries;  // after the commit; refused: the archive as it was
        const char* failedName;            // keb_last_error's name after a refused commit
    } cases[] = {
        {"added then removed: gone",
         [](keb_edit* edit) { addText(edit, "new.txt", "n"); removeName(edit, "new.txt"); }, KEB_OK, unchanged, ""},
        {"removed then added: there again, as a new entry after the old ones",
         [](keb_edit* edit) { removeName(edit, "first.txt"); addText(edit, "first.txt", "again"); }, KEB_OK,
         {"maps\\one.bin=one", "maps\\two.bin=two", "last.txt=L", "first.txt=again"}, ""},
        {"added twice: the last wins",
         [](keb_edit* edit) { addText(edit, "b.txt", "x"); addText(edit, "b.txt", "y"); addText(edit, "a.txt", "a"); },
         KEB_OK, {"first.txt=1", "maps\\one.bin=one", "maps\\two.bin=two", "last.txt=L", "a.txt=a", "b.txt=y"}, ""},
        {"replaced through the other separator: in its place",
         [](keb_edit* edit) { addText(edit, "maps/two.bin", "2"); }, KEB_OK,
         {"first.txt=1", "maps\\one.bin=one", "maps\\two.bin=2", "last.txt=L"}, ""},
        {"removed through the other separator",
         [](keb_edit* edit) { removeName(edit, "maps/one.bin"); }, KEB_OK,
         {"first.txt=1", "maps\\two.bin=two", "last.txt=L"}, ""},
        {"a missing name refuses the commit",
         [](keb_edit* edit) { addText(edit, "new.txt", "n"); removeName(edit, "absent.txt"); }, KEB_INVALID_ARGUMENT,
         unchanged, "absent.txt"},
        {"a name removed twice is missing the second time",
         [](keb_edit* edit) { removeName(edit, "last.txt"); removeName(edit, "last.txt"); }, KEB_INVALID_ARGUMENT,
         unchanged, "last.txt"},
        {"by place, as the commit finds the archive",
         [](keb_edit* edit) { keb_edit_remove_at(edit, 1); keb_edit_remove_at(edit, 3); }, KEB_OK,
         {"first.txt=1", "maps\\two.bin=two"}, ""},
        {"a place past the last entry refuses the commit",
         [](keb_edit* edit) { removeName(edit, "first.txt"); keb_edit_remove_at(edit, 4); }, KEB_INVALID_ARGUMENT,
         unchanged, nullptr},
        {"NAME patterns: a folder selects all below it",
         [](keb_edit* edit) {
             // A folder name selects every entry below it, here maps\one.bin and maps\two.bin.
             const char* names[] = {"maps"};
             keb_edit_remove_matching(edit, names, 1);
         },
         KEB_OK, {"first.txt=1", "last.txt=L"}, ""},
        {"a NAME that selects nothing refuses the commit",
         [](keb_edit* edit) {
             // The pattern matches none of the four entries, so the commit is refused and names
             // the pattern.
             const char* names[] = {"*.png"};
             keb_edit_remove_matching(edit, names, 1);
         },
         KEB_INVALID_ARGUMENT, unchanged, "*.png"},
        {"a NAME whose entries an earlier removal took selects nothing",
         [](keb_edit* edit) {
             // The removal by name has already taken last.txt, so the pattern that follows finds
             // nothing standing and the commit is refused.
             removeName(edit, "last.txt");
             const char* names[] = {"last.txt"};
             keb_edit_remove_matching(edit, names, 1);
         },
         KEB_INVALID_ARGUMENT, unchanged, "last.txt"},
        {"a NAME after a replacement removes the entry replaced",
         [](keb_edit* edit) {
             // The add replaces last.txt, and the pattern then removes the replaced entry, so the
             // name is gone altogether.
             addText(edit, "last.txt", "new");
             const char* names[] = {"last.txt"};
             keb_edit_remove_matching(edit, names, 1);
         },
         KEB_OK, {"first.txt=1", "maps\\one.bin=one", "maps\\two.bin=two"}, ""},
        {"a reader gives the data in pieces",
         [](keb_edit* edit) {
             // The reader must outlive this lambda, because the commit reads from it only later.
             // Making it static gives it that lifetime, and it is assigned afresh each time the
             // case runs.
             static PieceReader reader;
             reader = PieceReader{"from a reader", 4};
             // 5 is the length of "r.txt". The declared size is the 13 bytes the reader will give.
             keb_edit_add_reader(edit, "r.txt", 5, reader.data.size(), readPieces, &reader);
         },
         KEB_OK, {"first.txt=1", "maps\\one.bin=one", "maps\\two.bin=two", "last.txt=L", "r.txt=from a reader"}, ""},
        {"a reader that fails halfway",
         [](keb_edit* edit) {
             static PieceReader reader;
             // 100000 bytes in pieces of 4096, failing once 50000 have been given. If the full
             // 4096 is asked for each time, 12 pieces make 49152, the 13th reaches 53248, and the
             // 14th call fails partway through the data.
             reader = PieceReader{std::string(100000, 'r'), 4096, 50000};
             // The plain add goes with the failed reader, and nothing of either is written.
             addText(edit, "a.txt", "a");
             keb_edit_add_reader(edit, "r.txt", 5, reader.data.size(), readPieces, &reader);
         },
         KEB_IO_ERROR, unchanged, nullptr},
        {"a reader that gives fewer bytes than it declared",
         [](keb_edit* edit) {
             static PieceReader reader;
             reader = PieceReader{"short", 2};
             // The reader declares 6 bytes but gives only the 5 bytes of "short", so the commit is
             // refused.
             keb_edit_add_reader(edit, "r.txt", 5, 6, readPieces, &reader);
         },
         KEB_INVALID_ARGUMENT, unchanged, nullptr},
        {"a reader that cancels",
         [](keb_edit* edit) {
             static PieceReader reader;
             // Pieces of 2 bytes, failing after 2 bytes: the first call gives "ab" and the second
             // fails, which the wrapper below reports as KEB_CANCELLED.
             reader = PieceReader{"abc", 2, 2};
             keb_edit_add_reader(edit, "r.txt", 5, 3, [](void* user, void* buffer, std::size_t size, std::size_t* got) {
                 const std::int32_t status = readPieces(user, buffer, size, got);
                 return status == KEB_OK ? KEB_OK : static_cast<std::int32_t>(KEB_CANCELLED);
             }, &reader);
         },
         KEB_CANCELLED, unchanged, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case starts in a new scratch directory holding a fresh copy of the original
        // archive.
        ScopedWorkDir dir;
        keb_test::writeFile("a.keb", original);
        keb_edit* edit = nullptr;
        ASSERT_EQ(keb_edit_begin("a.keb", nullptr, 0, nullptr, nullptr, &edit), KEB_OK);
        c.operations(edit);
        // previewed starts as a failure, so a preview that never set it would not pass as KEB_OK.
        keb_status previewed = KEB_IO_ERROR;
        const std::vector<std::string> preview = previewOf(edit, false, &previewed);
        EXPECT_EQ(previewed, KEB_OK);
        EXPECT_EQ(keb_edit_commit(edit), c.committed);
        if (c.committed == KEB_OK) {
            // The preview is taken before the commit, and must equal what the commit actually
            // wrote.
            EXPECT_EQ(preview, sizesOf("a.keb")) << "the preview tells what the commit writes";
        }
        // The commit's failure, before any other call tells of its own.
        if (c.committed != KEB_OK) {
            EXPECT_NE(lastMessage(), "");
            if (c.failedName != nullptr) {
                EXPECT_EQ(lastName(), c.failedName);
            }
        }
        EXPECT_EQ(entriesOf("a.keb"), c.entries);
        if (c.committed != KEB_OK) {
            // A refused commit leaves the archive byte for byte as it was.
            EXPECT_EQ(keb_test::readFile("a.keb"), original);
        }
        // Whatever the commit's outcome, nothing is left beside the archive.
        EXPECT_EQ(besideTheArchive(), std::vector<std::string>{"a.keb"});
    }
}

TEST(CInterfaceEdit, PreviewTellsWhatTheCommitThenWrites) {
    keb::ArchiveBuilder builder;
    builder.add("a.txt", "1");
    builder.add("maps\\one.bin", "one");
    builder.add("maps\\two.png", "two2");
    builder.add("keep\\x.bin", "xx");
    const std::string original = builder.build();
    // Passes the list of NAME patterns to the edit as one removal operation.
    const auto patterns = [](keb_edit* edit, std::vector<const char*> names) {
        keb_edit_remove_matching(edit, names.data(), static_cast<std::uint32_t>(names.size()));
    };
    struct Case {
        const char* label;
        std::vector<const char*> exclusions;
        std::function<void(keb_edit*)> operations;
        std::vector<std::string> preview;  // also what the commit writes, when `written`
        bool written;                      // false: the commit refuses
    } cases[] = {
        {"nothing: the archive as it is", {}, [](keb_edit*) {},
         {"a.txt=1 kept 0", "maps\\one.bin=3 kept 1", "maps\\two.png=4 kept 2", "keep\\x.bin=2 kept 3"}, true},
        {"a folder's pattern, then an add below it: only the add stays", {},
         [&](keb_edit* edit) { patterns(edit, {"maps"}); addText(edit, "maps/new.bin", "n"); },
         {"a.txt=1 kept 0", "keep\\x.bin=2 kept 3", "maps\\new.bin=1 added by 1"}, true},
        {"an add, then the pattern: the add is gone too", {},
         [&](keb_edit* edit) { addText(edit, "maps/new.bin", "n"); patterns(edit, {"maps"}); },
         {"a.txt=1 kept 0", "keep\\x.bin=2 kept 3"}, true},
        {"a replacement keeps its place", {},
         [&](keb_edit* edit) { addText(edit, "maps/one.bin", "ONE!"); patterns(edit, {"maps/*.png"}); },
         {"a.txt=1 kept 0", "maps\\one.bin=4 replaced 1 by 0", "keep\\x.bin=2 kept 3"}, true},
        {"a pattern, then a removed name added again: a new entry after the old ones", {},
         [&](keb_edit* edit) { patterns(edit, {"*.txt"}); addText(edit, "a.txt", "again"); },
         {"maps\\one.bin=3 kept 1", "maps\\two.png=4 kept 2", "keep\\x.bin=2 kept 3", "a.txt=5 added by 1"}, true},
        {"exclusions keep what they select", {"keep"},
         [&](keb_edit* edit) { patterns(edit, {"*/*.bin"}); },
         {"a.txt=1 kept 0", "maps\\two.png=4 kept 2", "keep\\x.bin=2 kept 3"}, true},
        {"a pattern sees only what still stands: by place, by name, then the pattern", {},
         [&](keb_edit* edit) {
             // Removing place 0 takes a.txt, and the name removal takes maps\one.bin. The pattern
             // "maps" then selects only maps\two.png, which leaves "*.txt" with nothing to select.
             keb_edit_remove_at(edit, 0);
             removeName(edit, "maps/one.bin");
             patterns(edit, {"maps", "*.txt"});  // *.txt selects nothing left: the commit refuses
         },
         {"keep\\x.bin=2 kept 3"}, false},
        {"a pattern that selects nothing removes nothing here; the commit refuses it", {},
         [&](keb_edit* edit) { patterns(edit, {"*.gif"}); addText(edit, "b.txt", "bb"); },
         {"a.txt=1 kept 0", "maps\\one.bin=3 kept 1", "maps\\two.png=4 kept 2", "keep\\x.bin=2 kept 3",
          "b.txt=2 added by 1"},
         false},
        {"new entries in byte order of their names; the last put of a name counts", {},
         [&](keb_edit* edit) {
             // Operations are numbered from 0 in the order they are called: z.txt is 0, b.txt is
             // 1, z.txt again is 2, and the pattern is 3. So b.txt shows "added by 1", and z.txt
             // shows the later operation 2 with its 3 bytes.
             addText(edit, "z.txt", "z");
             addText(edit, "b.txt", "b");
             addText(edit, "z.txt", "zzz");
             patterns(edit, {"a.txt"});
         },
         {"maps\\one.bin=3 kept 1", "maps\\two.png=4 kept 2", "keep\\x.bin=2 kept 3", "b.txt=1 added by 1",
          "z.txt=3 added by 2"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedWorkDir dir;
        keb_test::writeFile("a.keb", original);
        keb_pack_options options{};
        // Exclusions come from the pack options given when the edit begins, and keep the entries
        // they select from being removed.
        options.exclusion_count = static_cast<std::uint32_t>(c.exclusions.size());
        options.exclusions = c.exclusions.data();
        keb_edit* edit = nullptr;
        ASSERT_EQ(keb_edit_begin("a.keb", &options, 0, nullptr, nullptr, &edit), KEB_OK);
        c.operations(edit);
        keb_status previewed = KEB_IO_ERROR;
        EXPECT_EQ(previewOf(edit, true, &previewed), c.preview);
        EXPECT_EQ(previewed, KEB_OK);
        // A second preview without details gives "name=size" lines that can be compared with
        // sizesOf after the commit.
        const std::vector<std::string> preview = previewOf(edit, false);
        EXPECT_EQ(keb_test::readFile("a.keb"), original) << "a preview writes nothing";
        EXPECT_EQ(keb_edit_commit(edit) == KEB_OK, c.written);
        if (c.written) {
            EXPECT_EQ(sizesOf("a.keb"), preview);
        }
    }
}

TEST(CInterfaceEdit, PreviewFailuresAndStops) {
    ScopedWorkDir dir;
    keb::ArchiveBuilder builder;
    builder.add("a.txt", "1");
    builder.add("b.txt", "2");
    keb_test::writeFile("a.keb", builder.build());
    keb_edit* edit = nullptr;
    ASSERT_EQ(keb_edit_begin("a.keb", nullptr, 0, nullptr, nullptr, &edit), KEB_OK);
    int calls = 0;
    // A callback that returns nonzero stops the preview after the first entry, and the preview
    // returns KEB_CANCELLED.
    EXPECT_EQ(keb_edit_preview(edit, [](void* user, const keb_edit_entry*) -> std::int32_t {
        ++*static_cast<int*>(user);
        return 1;
    }, &calls), KEB_CANCELLED);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(keb_edit_preview(edit, nullptr, nullptr), KEB_INVALID_ARGUMENT);
    // A file read at the commit is measured by the preview: one that is not there stops it.
    EXPECT_EQ(keb_edit_add_file(edit, "c.txt", 5, "absent.txt", 0), KEB_OK);
    keb_status previewed = KEB_OK;
    EXPECT_TRUE(previewOf(edit, false, &previewed).empty());
    EXPECT_EQ(previewed, KEB_NOT_FOUND);
    EXPECT_EQ(lastName(), "c.txt");
    keb_edit_discard(edit);
    // An archive that is not there (and not made anew) cannot be previewed; one made anew can.
    ASSERT_EQ(keb_edit_begin("none.keb", nullptr, 0, nullptr, nullptr, &edit), KEB_OK);
    EXPECT_EQ(previewOf(edit, false, &previewed), std::vector<std::string>{});
    EXPECT_EQ(previewed, KEB_NOT_FOUND);
    keb_edit_discard(edit);
    // With KEB_EDIT_CREATE there are no old entries, so the one add is entry 0 of the preview and
    // operation 0.
    ASSERT_EQ(keb_edit_begin("none.keb", nullptr, KEB_EDIT_CREATE, nullptr, nullptr, &edit), KEB_OK);
    addText(edit, "n.txt", "new");
    EXPECT_EQ(previewOf(edit, true, &previewed), std::vector<std::string>{"n.txt=3 added by 0"});
    EXPECT_EQ(previewed, KEB_OK);
    keb_edit_discard(edit);
}

TEST(CInterfaceEdit, OneCommitIsOneRewriteRenamedOverTheArchive) {
    ScopedWorkDir dir;
    keb::ArchiveBuilder builder;
    builder.add("gone.txt", "g");
    builder.add("kept.txt", "k");
    const std::string original = builder.build();
    keb_test::writeFile("a.keb", original);
    // A second name of the old file: an archive rewritten in place would change it too.
    std::error_code linked;
    // If the hard link cannot be made, linked holds the error and only the single-file check at
    // the end applies.
    keb_test::fs::create_hard_link("a.keb", "old.keb", linked);
    EditEvents events;
    keb_edit* edit = nullptr;
    ASSERT_EQ(keb_edit_begin("a.keb", nullptr, 0, recordEdit, &events, &edit), KEB_OK);
    EXPECT_EQ(removeName(edit, "gone.txt"), KEB_OK);
    EXPECT_EQ(addText(edit, "new.txt", "n"), KEB_OK);
    EXPECT_EQ(addText(edit, "kept.txt", "K"), KEB_OK);
    // The operations themselves tell the callback nothing; every event comes from the commit.
    EXPECT_TRUE(events.lines.empty()) << "nothing is done before the commit";
    ASSERT_EQ(keb_edit_commit(edit), KEB_OK);
    EXPECT_EQ(entriesOf("a.keb"), (std::vector<std::string>{"kept.txt=K", "new.txt=n"}));
    EXPECT_EQ(withKind(events, KEB_PACK_STARTED).size(), 1u);
    EXPECT_EQ(withKind(events, KEB_PACK_REPLACING).size(), 1u);
    EXPECT_EQ(withKind(events, KEB_PACK_WRITTEN).size(), 1u);
    EXPECT_EQ(withKind(events, KEB_PACK_DELETED), std::vector<std::string>{"gone.txt"});
    EXPECT_EQ(withKind(events, KEB_PACK_ADDED), std::vector<std::string>{"new.txt"});
    EXPECT_EQ(withKind(events, KEB_PACK_REPLACED), std::vector<std::string>{"kept.txt"});
    // The second name still holds the original bytes and is no longer the same file as a.keb,
    // which shows the commit wrote a new file and renamed it over the archive.
    if (!linked) {
        EXPECT_EQ(keb_test::readFile("old.keb"), original);
        EXPECT_FALSE(keb_test::fs::equivalent("a.keb", "old.keb"));
        EXPECT_EQ(besideTheArchive(), (std::vector<std::string>{"a.keb", "old.keb"}));
    } else {
        EXPECT_EQ(besideTheArchive(), std::vector<std::string>{"a.keb"});
    }
}

TEST(CInterfaceEdit, RefusalsAtTheCallLeaveTheEditUsable) {
    ScopedWorkDir dir;
    keb::ArchiveBuilder builder;
    builder.add("a.txt", "a");
    keb_test::writeFile("a.keb", builder.build());
    keb_test::put("in/file.txt", "read at the call");
    keb_test::put("in/later.txt", "read at the commit");
    EditEvents events;
    keb_edit* edit = nullptr;
    ASSERT_EQ(keb_edit_begin("a.keb", nullptr, 0, recordEdit, &events, &edit), KEB_OK);
    struct Case {
        const char* label;
        std::function<keb_status()> call;
        keb_status expected;
        std::int32_t told;  // the kind of the event told, or -1
        const char* name;   // keb_last_error's name
    } cases[] = {
        {"an unsafe name", [&] { return addText(edit, "..\\up.txt", "u"); }, KEB_INVALID_ARGUMENT, KEB_PACK_REFUSED,
         "..\\up.txt"},
        {"a file not there now", [&] { return keb_edit_add_file(edit, "x.txt", 5, "in/absent.txt", KEB_EDIT_READ_NOW); },
         KEB_NOT_FOUND, KEB_PACK_FAILED, nullptr},
        {"a file taken now", [&] { return keb_edit_add_file(edit, "now.txt", 7, "in/file.txt", KEB_EDIT_READ_NOW); },
         KEB_OK, -1, nullptr},
        {"a file taken at the commit", [&] { return keb_edit_add_file(edit, "later.txt", 9, "in/later.txt", 0); },
         KEB_OK, -1, nullptr},
        {"a folder where a file was added", [&] { return addText(edit, "now.txt\\below.txt", "b"); },
         KEB_INVALID_ARGUMENT, KEB_PACK_REFUSED, "now.txt\\below.txt"},
        {"an unknown flag", [&] { return keb_edit_add_file(edit, "y.txt", 5, "in/file.txt", 2); },
         KEB_INVALID_ARGUMENT, -1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Events are cleared before each call, so only the events of that one call are counted.
        events.lines.clear();
        EXPECT_EQ(c.call(), c.expected);
        if (c.expected != KEB_OK) {
            // After a refusal, keb_last_error returns the same status the call returned.
            EXPECT_EQ(keb_last_error(nullptr, nullptr, nullptr), c.expected);
        }
        if (c.name != nullptr) {
            EXPECT_EQ(lastName(), c.name);
        }
        if (c.told >= 0) {
            ASSERT_EQ(events.lines.size(), 1u);
            // Exactly one event, and its line must begin with the expected kind.
            EXPECT_EQ(events.lines[0].rfind(std::to_string(c.told) + " ", 0), 0u) << events.lines[0];
        } else {
            EXPECT_TRUE(events.lines.empty());
        }
    }
    // What was taken at the call is what the entry holds, whatever the file is by the commit.
    keb_test::writeFile("in/file.txt", "changed after the call");
    keb_test::writeFile("in/later.txt", "changed before the commit");
    ASSERT_EQ(keb_edit_commit(edit), KEB_OK);
    EXPECT_EQ(entriesOf("a.keb"),
              (std::vector<std::string>{"a.txt=a", "later.txt=changed before the commit", "now.txt=read at the call"}));
}

TEST(CInterfaceEdit, CreateDiscardAndNullArguments) {
    ScopedWorkDir dir;
    keb::ArchiveBuilder builder;
    builder.add("a.txt", "a");
    const std::string original = builder.build();
    keb_test::writeFile("a.keb", original);
    keb_test::writeFile("junk.keb", "not an archive at all");
    struct Case {
        const char* label;
        const char* path;
        std::uint32_t flags;
        bool add;
        bool commit;  // else discard
        keb_status expected;
        std::vector<std::string> entries;
    } cases[] = {
        {"created over an archive", "a.keb", KEB_EDIT_CREATE, true, true, KEB_OK, {"new.txt=n"}},
        {"created over what is no archive", "junk.keb", KEB_EDIT_CREATE, true, true, KEB_OK, {"new.txt=n"}},
        {"created where nothing was", "absent.keb", KEB_EDIT_CREATE, true, true, KEB_OK, {"new.txt=n"}},
        {"created with no operations: no entries", "absent.keb", KEB_EDIT_CREATE, false, true, KEB_OK, {}},
        {"an edit of nothing", "absent.keb", 0, true, true, KEB_NOT_FOUND, {"(open: 2)"}},
        {"an edit of what is no archive", "junk.keb", 0, true, true, KEB_INVALID_ARGUMENT, {"(open: 3)"}},
        {"no operations write nothing", "a.keb", 0, false, true, KEB_OK, {"a.txt=a"}},
        {"discarded", "a.keb", 0, true, false, KEB_OK, {"a.txt=a"}},
        {"discarded, created", "a.keb", KEB_EDIT_CREATE, true, false, KEB_OK, {"a.txt=a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Every case starts from the same three files, whatever the previous case committed.
        keb_test::writeFile("a.keb", original);
        keb_test::writeFile("junk.keb", "not an archive at all");
        keb_test::fs::remove("absent.keb");
        // The content before the edit, or empty if the file is missing, is kept to check that a
        // refused or discarded edit leaves the path untouched.
        const std::string before = keb_test::fs::exists(c.path) ? keb_test::readFile(c.path) : "";
        keb_edit* edit = nullptr;
        ASSERT_EQ(keb_edit_begin(c.path, nullptr, c.flags, nullptr, nullptr, &edit), KEB_OK);
        if (c.add) {
            EXPECT_EQ(addText(edit, "new.txt", "n"), KEB_OK);
        }
        EXPECT_EQ(c.commit ? keb_edit_commit(edit) : keb_edit_discard(edit), c.expected);
        EXPECT_EQ(entriesOf(c.path), c.entries);
        if (c.expected != KEB_OK || !c.commit) {
            EXPECT_EQ(keb_test::fs::exists(c.path) ? keb_test::readFile(c.path) : "", before);
        }
        // Only a successful commit that creates absent.keb adds a file to the directory.
        const bool made = std::string(c.path) == "absent.keb" && c.commit && c.expected == KEB_OK;
        const std::vector<std::string> beside =
            made ? std::vector<std::string>{"a.keb", "absent.keb", "junk.keb"} : std::vector<std::string>{"a.keb", "junk.keb"};
        EXPECT_EQ(besideTheArchive(), beside);
    }

    keb_edit* edit = reinterpret_cast<keb_edit*>(1);
    // Flags the call does not know are refused, and the out-handle is set to null rather than left
    // as it was.
    EXPECT_EQ(keb_edit_begin("a.keb", nullptr, 4, nullptr, nullptr, &edit), KEB_INVALID_ARGUMENT);
    EXPECT_EQ(edit, nullptr);
    keb_pack_options unknown{};
    unknown.code_page = "NO-SUCH-PAGE";
    EXPECT_EQ(keb_edit_begin("a.keb", &unknown, 0, nullptr, nullptr, &edit), KEB_UNKNOWN_CODE_PAGE);
    EXPECT_EQ(edit, nullptr);
    // A valid edit is kept open so that each of the calls below lacks exactly one argument.
    ASSERT_EQ(keb_edit_begin("a.keb", nullptr, 0, nullptr, nullptr, &edit), KEB_OK);
    // A list whose only name is null.
    const char* none[] = {nullptr};
    std::size_t unused = 0;
    keb_edit* other = nullptr;
    const keb_status statuses[] = {
        keb_edit_begin(nullptr, nullptr, 0, nullptr, nullptr, &other),
        keb_edit_begin("a.keb", nullptr, 0, nullptr, nullptr, nullptr),
        keb_edit_add_bytes(nullptr, "a", 1, "a", 1),
        keb_edit_add_bytes(edit, nullptr, 0, "a", 1),
        keb_edit_add_bytes(edit, "a", 1, nullptr, 1),
        keb_edit_add_file(edit, "a", 1, nullptr, 0),
        keb_edit_add_reader(edit, "a", 1, 1, nullptr, &unused),
        keb_edit_update(edit, nullptr, 1),
        keb_edit_update(edit, none, 1),
        keb_edit_remove(edit, nullptr, 0),
        keb_edit_remove_matching(edit, none, 1),
        keb_edit_remove_at(nullptr, 0),
        keb_edit_commit(nullptr),
    };
    for (std::size_t k = 0; k < sizeof statuses / sizeof statuses[0]; ++k)
        EXPECT_EQ(statuses[k], KEB_INVALID_ARGUMENT) << "call " << k;
    EXPECT_NE(edit, nullptr);
    // None of the refused calls added an operation, so this commit writes nothing and the archive
    // keeps its original bytes.
    EXPECT_EQ(keb_edit_commit(edit), KEB_OK);  // nothing was taken: nothing is written
    EXPECT_EQ(keb_test::readFile("a.keb"), original);
    EXPECT_EQ(keb_edit_discard(nullptr), KEB_OK);
}

TEST(CInterfaceEdit, ACallbackThatCancelsLeavesTheArchiveAsItWas) {
    keb::ArchiveBuilder builder;
    builder.add("a.txt", "a");
    const std::string original = builder.build();
    // Both a removal and an add are queued, so the commit tells an event of each of these kinds,
    // and cancelling at any one of them must leave the archive as it was.
    for (const std::int32_t kind : {KEB_PACK_STARTED, KEB_PACK_ADDED, KEB_PACK_DELETED, KEB_PACK_REPLACING}) {
        SCOPED_TRACE(kind);
        ScopedWorkDir dir;
        keb_test::writeFile("a.keb", original);
        EditEvents events;
        events.cancelAt = kind;
        keb_edit* edit = nullptr;
        ASSERT_EQ(keb_edit_begin("a.keb", nullptr, 0, recordEdit, &events, &edit), KEB_OK);
        removeName(edit, "a.txt");
        addText(edit, "b.txt", std::string(300000, 'b'));
        EXPECT_EQ(keb_edit_commit(edit), KEB_CANCELLED);
        EXPECT_EQ(keb_test::readFile("a.keb"), original);
        EXPECT_EQ(besideTheArchive(), std::vector<std::string>{"a.keb"});
        // A cancelled commit never reaches the point where the archive is written.
        EXPECT_TRUE(withKind(events, KEB_PACK_WRITTEN).empty());
    }
}

// Two old entries of one name, both replaced from one reader: a reader gives its data once, and the
// plan holds it for the second entry.
TEST(CInterfaceEdit, OneReaderReplacesTwoEntriesOfOneName) {
    keb::ArchiveBuilder builder;
    builder.add("twice.txt", "1");
    builder.add("twice.txt", "2");
    const std::string original = builder.build();
    struct Case {
        const char* what;
        PieceReader reader;
        std::uint64_t size;
        std::int32_t status;
    };
    // With pieces of 2, "gives less" gives 2 bytes of the 3 declared and "gives more" gives 5.
    // "fails" gives "ne" and then fails, because `at` (2) has passed failAfter (1).
    const Case cases[] = {
        {"gives its size", PieceReader{"new", 2}, 3, KEB_OK},
        {"gives less", PieceReader{"ne", 2}, 3, KEB_PROBLEMS},
        {"gives more", PieceReader{"newer", 2}, 3, KEB_PROBLEMS},
        {"fails", PieceReader{"new", 2, 1}, 3, KEB_PROBLEMS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedWorkDir dir;
        keb_test::writeFile("a.keb", original);
        // A copy for each case, so every reader starts at offset 0.
        PieceReader reader = c.reader;
        keb_edit* edit = nullptr;
        ASSERT_EQ(keb_edit_begin("a.keb", nullptr, 0, nullptr, nullptr, &edit), KEB_OK);
        // 9 is the length of "twice.txt".
        ASSERT_EQ(keb_edit_add_reader(edit, "twice.txt", 9, c.size, readPieces, &reader), KEB_OK);
        const std::int32_t status = keb_edit_commit(edit);
        if (c.status == KEB_OK) {
            EXPECT_EQ(status, KEB_OK);
            EXPECT_EQ(entriesOf("a.keb"), (std::vector<std::string>{"twice.txt=new", "twice.txt=new"}));
        } else {
            // Only a refusal of some kind is required here, together with the unchanged archive.
            EXPECT_NE(status, KEB_OK);
            EXPECT_EQ(keb_test::readFile("a.keb"), original);
        }
        EXPECT_EQ(besideTheArchive(), std::vector<std::string>{"a.keb"});
    }
}

// Two processes (or, without fork, two threads) edit one archive at once, each round removing the
// entry it added last and adding two: the archive's lock keeps every commit whole, so that nothing
// either added is lost.
TEST(CInterfaceEdit, TwoEditorsAtOnceLoseNothing) {
    ScopedWorkDir dir;
    keb::ArchiveBuilder builder;
    builder.add("start.txt", "s");
    keb_test::writeFile("a.keb", builder.build());
    constexpr int kRounds = 25;
    // Returns 0 when every round commits, 1 when an edit cannot begin, and 2 when a commit fails,
    // after printing the failure.
    const auto editor = [](int who) -> int {
        const std::string me = "p" + std::to_string(who);
        for (int round = 0; round < kRounds; ++round) {
            keb_edit* edit = nullptr;
            if (keb_edit_begin("a.keb", nullptr, 0, nullptr, nullptr, &edit) != KEB_OK) return 1;
            // Each round removes the entry this editor added last round, so removals of its own
            // entries must see every earlier commit, including those the other editor made in
            // between.
            if (round > 0) removeName(edit, me + "-last-" + std::to_string(round - 1));
            addText(edit, me + "-last-" + std::to_string(round), "l");
            addText(edit, me + "-kept-" + std::to_string(round), std::to_string(round));
            if (keb_edit_commit(edit) != KEB_OK) {
                std::printf("%s, round %d: %s\n", me.c_str(), round, lastMessage().c_str());
                return 2;
            }
        }
        return 0;
    };
    // An empty result means child processes could not be used, and the same editors then run as
    // two threads.
    std::vector<int> statuses = keb_test::runInChildProcesses(2, editor);
    if (statuses.empty()) {
        std::vector<int> results(2, -1);
        std::thread first([&] { results[0] = editor(0); });
        std::thread second([&] { results[1] = editor(1); });
        first.join();
        second.join();
        statuses = results;
    }
    EXPECT_EQ(statuses, (std::vector<int>{0, 0}));
    // 1 + 2 × (25 kept entries + 1 last entry) = 53 entries expected.
    std::vector<std::string> expected = {"start.txt=s"};
    for (int who = 0; who < 2; ++who) {
        const std::string me = "p" + std::to_string(who);
        for (int round = 0; round < kRounds; ++round)
            expected.push_back(me + "-kept-" + std::to_string(round) + "=" + std::to_string(round));
        expected.push_back(me + "-last-" + std::to_string(kRounds - 1) + "=l");
    }
    std::vector<std::string> found = entriesOf("a.keb");
    // Both lists are sorted because the order in which the two editors' commits land varies from
    // run to run.
    std::sort(found.begin(), found.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
    EXPECT_EQ(besideTheArchive(), std::vector<std::string>{"a.keb"});
}

// The threads of this process that take a signal of the program's, seen from extraction's callback.
struct ThreadsSeen {
    int events = 0;
    int mostOthers = 0;  // the most threads seen beside the caller's
    int taking = 0;      // the most of them that left a signal unblocked
};

std::int32_t watchThreads(const keb_event*, void* user) {
    ThreadsSeen& seen = *static_cast<ThreadsSeen*>(user);
    // Every 16th event: the masks are read from files.
    if (seen.events++ % 16 != 0) return 0;
    int others = 0;
    // The helper returns how many other threads leave a program signal unblocked, and reports
    // through others how many other threads it saw.
    seen.taking = std::max(seen.taking, keb_test::otherThreadsTakingSignals(others));
    seen.mostOthers = std::max(seen.mostOthers, others);
    return 0;
}

// The library is a guest in its caller's process: after each call that writes files (a pack, an
// update and a delete, each of which writes a temporary file and renames it over the archive; an
// extraction, one that replaces the files it wrote, and one of many small files, which are written on
// a second thread where the processor runs two), a C program's handlers of SIGINT, SIGTERM and SIGHUP
// and its signal mask are as it set them; and the thread that extraction starts takes none of the
// program's signals.
TEST(CInterface, TheCallersSignalsStayAsItSetThem) {
    // Installs the test program's signal handlers and mask, returning the function that restores
    // the previous ones. before is the setup every step must leave unchanged.
    const std::function<void()> restore = keb_test::setProgramSignals();
    const std::string before = keb_test::signalSetup();
    ScopedWorkDir dir;
    keb_test::put("in/a.txt", "a");
    keb_test::put("in/b.txt", "b");
    keb::ArchiveBuilder many;
    // 3000 entries spread over the folders many\0 to many\6.
    for (int i = 0; i < 3000; ++i) many.add("many\\" + std::to_string(i % 7) + "\\f" + std::to_string(i), "small");
    keb_test::writeFile("many.keb", many.build());
    const char* packed[] = {"."};
    const char* updated[] = {"a.txt"};
    const char* deleted[] = {"b.txt"};
    keb_pack_options options{};
    options.directory = "in";
    ThreadsSeen seen;
    // Opens, extracts with the thread watcher as the callback, and closes. A failed open returns
    // its own status.
    const auto extract = [&](const char* archivePath, const char* directory) -> keb_status {
        keb_archive* archive = nullptr;
        if (const keb_status opened = keb_open(archivePath, &archive); opened != KEB_OK) return opened;
        const keb_status status = keb_extract(archive, directory, nullptr, watchThreads, &seen);
        keb_close(archive);
        return status;
    };
    struct Step {
        const char* what;
        std::function<keb_status()> run;
    };
    // The order matters: the pack stores a.txt and b.txt, the update rewrites a.txt, and the
    // delete removes b.txt, so the extractions find only a.txt.
    const std::vector<Step> steps = {
        {"keb_pack", [&] { return keb_pack("a.keb", packed, 1, &options, nullptr, nullptr); }},
        {"keb_update", [&] { return keb_update("a.keb", updated, 1, &options, nullptr, nullptr); }},
        {"keb_delete", [&] { return keb_delete("a.keb", deleted, 1, nullptr, nullptr, nullptr); }},
        {"keb_extract", [&] { return extract("a.keb", "out"); }},
        {"keb_extract over the files it wrote", [&] { return extract("a.keb", "out"); }},
        {"keb_extract of many small files", [&] { return extract("many.keb", "many"); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(step.run(), KEB_OK) << lastMessage();
        EXPECT_EQ(keb_test::signalSetup(), before);
    }
    // The program's signals are restored before the remaining checks, whose failures gtest reports
    // either way.
    restore();
    EXPECT_EQ(keb_test::snapshotTree("out"), (std::map<std::string, std::string>{{"a.txt", "a"}}));
    // Extracting into "many" writes a folder named many inside it: 3000 files, the 7 numbered
    // folders and that one folder, 3008 items in all.
    EXPECT_EQ(keb_test::snapshotTree("many").size(), 3000u + 7u + 1u);
    // Where the system tells the threads' masks (Linux), and there was a second thread to see.
    EXPECT_LE(seen.taking, 0);
    if (seen.mostOthers == 0) std::cout << "no second thread seen: one core, or no masks to read\n";
}

// ---- Each call on its own ----------------------------------------------------------------------

// What a call left behind: the status it returned, and keb_last_error's status, words and name.
struct Outcome {
    keb_status returned = KEB_OK;
    keb_status last = KEB_OK;
    std::string message;
    std::string name;
    // Two outcomes are equal only when the returned status and all three parts of the last error
    // agree.
    bool operator==(const Outcome& other) const {
        return returned == other.returned && last == other.last && message == other.message && name == other.name;
    }
};

// Lets gtest print an Outcome when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
    return out << "returned " << outcome.returned << ", last error " << outcome.last << " '" << outcome.message
               << "' name '" << outcome.name << "'";
}

// An archive open on one handle with the entries of its walk kept, as a caller keeps them: one whose
// data lies past the end of the file, and a copy of it that points where no file can be read.
struct OwnCallFixture {
    keb_archive* archive = nullptr;
    keb_entry alpha{};  // "a.txt", read in full
    keb_entry past{};   // "b.txt", its data past the end of the file
    keb_entry far{};    // "b.txt" as a caller might damage it: a place no seek reaches
    int made = 0;       // directories and files made so far, each of a new name

    // Appends a counter that never repeats, for example "all0" and then "none1", so that no call
    // extracts into a directory an earlier call wrote.
    std::string fresh(const std::string& stem) { return stem + std::to_string(made++); }

    // The archive opened anew, its names read in UTF-8 (every name of it converts).
    void reopen() {
        // Closing the previous handle first, even a null one, which keb_close accepts.
        keb_close(archive);
        archive = nullptr;
        ASSERT_EQ(keb_open("a.keb", &archive), KEB_OK);
        ASSERT_EQ(keb_set_code_page(archive, "UTF-8"), KEB_OK);
    }
};

// Each call starts clean: whatever failed before it, on the thread or on the handle (a read that met
// the end of the file or failed, a walk that stopped at a long name, a refused edit, an extraction
// with problems), it returns what it returns alone, and keb_last_error then tells of that call only:
// its own failure and entry, or KEB_OK with no words after a success. Every call of the table is
// run after every other, on the same handle and thread, against what it gives on a handle just
// opened.
TEST(CInterface, EachCallStartsCleanWhateverFailedBefore) {
    ScopedWorkDir dir;
    keb::ArchiveBuilder builder;
    builder.add("a.txt", "alpha");
    // A record of "b.txt" whose 100 bytes are said to lie at offset 1000000, far past the end of
    // this small file.
    keb::RawRecord past;
    past.nameField = keb::encodeName("b.txt");
    past.nameLength = static_cast<std::uint32_t>(past.nameField.size());
    past.size = 100;
    past.offset = 1000000;
    builder.addRaw(past);
    // A 600-byte name field, as in the walk test above: the third step of the walk reports it.
    keb::RawRecord tooLong;
    tooLong.nameLength = 600;
    tooLong.nameField = keb::encodeName(std::string(599, 'n'));
    builder.addRaw(tooLong);
    builder.add("c.txt", "gamma");
    keb_test::writeFile("a.keb", builder.build());
    keb::ArchiveBuilder sound;
    sound.add("a.txt", "a");
    keb_test::writeFile("e.keb", sound.build());
    // A file of 600 'x' bytes, with no marker anywhere, to be refused as no archive.
    keb_test::writeFile("no.keb", std::string(600, 'x'));

    OwnCallFixture f;
    f.reopen();
    keb_entry skipped{};
    ASSERT_EQ(keb_next_entry(f.archive, &f.alpha), KEB_OK);
    ASSERT_EQ(keb_next_entry(f.archive, &f.past), KEB_OK);
    // The walk stops at the long name field, so f.past is the last entry kept.
    ASSERT_EQ(keb_next_entry(f.archive, &skipped), KEB_NAME_TOO_LONG);
    f.far = f.past;
    // 2^63 + 5 is a position that no seek can reach.
    f.far.position = (std::uint64_t{1} << 63) + 5;

    const auto readAt = [](OwnCallFixture& x, const keb_entry& entry, std::uint64_t offset) {
        char buffer[128];
        std::size_t got = 0;
        return keb_read_at(x.archive, &entry, offset, buffer, sizeof buffer, &got);
    };
    const auto readOnce = [](OwnCallFixture& x) {
        char buffer[128];
        std::size_t got = 0;
        return keb_entry_read(x.archive, buffer, sizeof buffer, &got);
    };
    // Rewinds and steps `records` times, returning the status of the last step. Three steps reach
    // the long name field, four reach c.txt, and five reach the end.
    const auto walkTo = [](OwnCallFixture& x, int records) {
        keb_rewind(x.archive);
        keb_entry entry{};
        keb_status status = KEB_OK;
        for (int k = 0; k < records; ++k) status = keb_next_entry(x.archive, &entry);
        return status;
    };
    const auto extract = [](OwnCallFixture& x, const std::string& directory, const keb_extract_options* options) {
        return keb_extract(x.archive, directory.c_str(), options, nullptr, nullptr);
    };
    // Begins an edit and runs the body only if the begin succeeded; otherwise the begin's own
    // status is returned.
    const auto edit = [](const char* path, std::uint32_t flags, const std::function<keb_status(keb_edit*)>& body) {
        keb_edit* handle = nullptr;
        const keb_status begun = keb_edit_begin(path, nullptr, flags, nullptr, nullptr, &handle);
        return begun == KEB_OK ? body(handle) : begun;
    };
    const char* absentName[] = {"absent.txt"};
    // Places 0 and 3, a.txt and c.txt, the two records whose data can be read in full.
    const std::uint32_t goodPlaces[] = {0, 3};

    struct Call {
        const char* label;
        std::function<keb_status(OwnCallFixture&)> run;  // the last call it makes is the one judged
        keb_status expected;
        const char* message;  // keb_last_error's words after a failure; null: the system's, not ""
        std::string name;     // keb_last_error's name after a failure
    };
    // A destination below a file: a path that does not exist to Windows, a wrong one elsewhere.
    const keb_status belowAFile =
        keb::platform::hostFileNaming() == keb::platform::FileNaming::Windows ? KEB_NOT_FOUND : KEB_IO_ERROR;
    const std::vector<Call> calls = {
        // Opening, on the thread alone.
        {"open a missing file", [](OwnCallFixture&) { keb_archive* a = nullptr; return keb_open("missing.keb", &a); },
         KEB_NOT_FOUND, nullptr, "missing.keb"},
        {"open a file that is no archive", [](OwnCallFixture&) { keb_archive* a = nullptr; return keb_open("no.keb", &a); },
         KEB_NOT_ARCHIVE, "No marker in the first 512 bytes", "no.keb"},
        {"open the archive",
         [](OwnCallFixture&) {
             // Opens and closes a handle of its own, leaving the fixture's handle untouched.
             keb_archive* a = nullptr;
             const keb_status status = keb_open("a.keb", &a);
             keb_close(a);
             return status;
         },
         KEB_OK, "", ""},
        {"a null argument", [](OwnCallFixture& x) { return keb_entry_count(x.archive, nullptr); }, KEB_INVALID_ARGUMENT,
         "A required argument is null", ""},
        {"count the entries", [](OwnCallFixture& x) { std::uint32_t n = 0; return keb_entry_count(x.archive, &n); },
         KEB_OK, "", ""},
        {"choose an unknown code page", [](OwnCallFixture& x) { return keb_set_code_page(x.archive, "NO-SUCH-PAGE"); },
         KEB_UNKNOWN_CODE_PAGE, "No such code page for names", "NO-SUCH-PAGE"},
        {"choose the code page", [](OwnCallFixture& x) { return keb_set_code_page(x.archive, "UTF-8"); }, KEB_OK, "", ""},
        // The walk.
        {"rewind", [](OwnCallFixture& x) { return keb_rewind(x.archive); }, KEB_OK, "", ""},
        {"walk to the long name field", [&](OwnCallFixture& x) { return walkTo(x, 3); }, KEB_NAME_TOO_LONG,
         "The name field is too long to read", ""},
        {"walk to the last record", [&](OwnCallFixture& x) { return walkTo(x, 4); }, KEB_OK, "", ""},
        {"walk past the last record", [&](OwnCallFixture& x) { return walkTo(x, 5); }, KEB_END, "", ""},
        {"a batch with too little room for names",
         [](OwnCallFixture& x) {
             // 100 bytes of room for names is refused before any entry is taken.
             keb_entry entries[4];
             char names[100];
             std::uint32_t count = 0;
             return keb_next_entries(x.archive, entries, 4, names, sizeof names, &count);
         },
         KEB_INVALID_ARGUMENT, "The names buffer is too small", ""},
        {"the whole walk in one batch",
         [](OwnCallFixture& x) {
             // Eight slots for four records, so the whole walk, including the long name field,
             // fits in one call, which ends with KEB_END.
             keb_rewind(x.archive);
             keb_entry entries[8];
             std::vector<char> names(4096);
             std::uint32_t count = 0;
             return keb_next_entries(x.archive, entries, 8, names.data(), names.size(), &count);
         },
         KEB_END, "", ""},
        {"the name of the record read",
         [](OwnCallFixture& x) {
             const char* name = nullptr;
             return keb_entry_name(x.archive, &name, nullptr);
         },
         KEB_OK, "", ""},
        {"the first name in UTF-8",
         [&](OwnCallFixture& x) {
             walkTo(x, 1);
             const char* name = nullptr;
             return keb_entry_name_utf8(x.archive, &name, nullptr);
         },
         KEB_OK, "", ""},
        {"a name not in the code page",
         [](OwnCallFixture& x) {
             const char* name = nullptr;
             // This single byte cannot be converted under the UTF-8 page that reopen sets.
             return keb_name_to_utf8(x.archive, "\xFF", 1, &name, nullptr);
         },
         KEB_NOT_IN_CODE_PAGE, "The name is not in the code page", "\xFF"},
        {"a name's key without room",
         [](OwnCallFixture&) {
             char key[2];
             // The key of "a/b" is "a\b", which needs 3 bytes plus a zero; 2 bytes of room are
             // refused.
             return keb_name_key("a/b", 3, 0, key, sizeof key, nullptr);
         },
         KEB_INVALID_ARGUMENT, "The key does not fit in the room given", ""},
        {"a name's key",
         [](OwnCallFixture&) {
             char key[8];
             return keb_name_key("a/b", 3, 0, key, sizeof key, nullptr);
         },
         KEB_OK, "", ""},
        // Reading data.
        {"read an entry whose data lies past the end",
         [&](OwnCallFixture& x) {
             // Reading from past's data meets the end of the file before any of its 100 bytes.
             keb_entry_start(x.archive, &x.past);
             return readOnce(x);
         },
         KEB_END_OF_FILE, "The file ends inside the entry's data", ""},
        {"read an entry in blocks",
         [&](OwnCallFixture& x) {
             // Starting a new entry replaces whatever entry was started before.
             keb_entry_start(x.archive, &x.alpha);
             return readOnce(x);
         },
         KEB_OK, "", ""},
        {"read with no entry started", [&](OwnCallFixture& x) { return readOnce(x); }, KEB_OK, "", ""},
        {"read at an offset past the end of the file", [&](OwnCallFixture& x) { return readAt(x, x.past, 0); },
         KEB_END_OF_FILE, "The file ends inside the entry's data", ""},
        {"read at an offset past the entry", [&](OwnCallFixture& x) { return readAt(x, x.alpha, 6); },
         KEB_INVALID_ARGUMENT, "The offset lies past the end of the entry", ""},
        {"read where no seek reaches", [&](OwnCallFixture& x) { return readAt(x, x.far, 0); }, KEB_INVALID_ARGUMENT,
         nullptr, ""},
        {"read at an offset", [&](OwnCallFixture& x) { return readAt(x, x.alpha, 1); }, KEB_OK, "", ""},
        // Extracting and testing.
        {"extract with problems", [&](OwnCallFixture& x) { return extract(x, x.fresh("all"), nullptr); }, KEB_PROBLEMS,
         nullptr, "b.txt"},
        {"extract a NAME that chooses nothing",
         [&](OwnCallFixture& x) {
             // A single place, 0, is given alongside the NAME, so the only thing to fail is the
             // name that matches nothing.
             keb_extract_options options{};
             options.names = absentName;
             options.name_count = 1;
             options.entries = goodPlaces;  // so that the record of no name is not chosen
             options.entry_count = 1;
             return extract(x, x.fresh("none"), &options);
         },
         KEB_INVALID_ARGUMENT, "No entry matches the name", "absent.txt"},
        {"extract into a file", [&](OwnCallFixture& x) { return extract(x, "e.keb/out", nullptr); }, belowAFile,
         nullptr, "e.keb/out"},
        {"extract the sound entries",
         [&](OwnCallFixture& x) {
             // Only the two readable entries are chosen, so the extraction succeeds.
             keb_extract_options options{};
             options.entries = goodPlaces;
             options.entry_count = 2;
             return extract(x, x.fresh("sound"), &options);
         },
         KEB_OK, "", ""},
        {"test with problems", [](OwnCallFixture& x) { return keb_test_entries(x.archive, nullptr, nullptr, nullptr); },
         KEB_PROBLEMS, nullptr, "b.txt"},
        // Editing, on the thread alone.
        {"delete a name not there",
         [&](OwnCallFixture&) { return keb_delete("e.keb", absentName, 1, nullptr, nullptr, nullptr); },
         KEB_INVALID_ARGUMENT, nullptr, "absent.txt"},
        {"begin an edit with unknown flags",
         [&](OwnCallFixture&) { return edit("e.keb", 8, [](keb_edit*) { return KEB_OK; }); }, KEB_INVALID_ARGUMENT,
         "Unknown flags for an edit", ""},
        {"add a name refused",
         [&](OwnCallFixture&) {
             // The add's refusal is what is judged. The edit is then discarded so that no handle
             // outlives the lambda.
             return edit("e.keb", 0, [](keb_edit* e) {
                 const keb_status status = addText(e, "..\\up.txt", "u");
                 keb_edit_discard(e);
                 return status;
             });
         },
         KEB_INVALID_ARGUMENT, nullptr, "..\\up.txt"},
        {"commit a removal of a name not there",
         [&](OwnCallFixture&) {
             return edit("e.keb", 0, [](keb_edit* e) {
                 removeName(e, "absent.txt");
                 return keb_edit_commit(e);
             });
         },
         KEB_INVALID_ARGUMENT, nullptr, "absent.txt"},
        {"commit an edit",
         [&](OwnCallFixture& x) {
             // A new name on every run, so the create never meets a file an earlier call made.
             const std::string path = x.fresh("made") + ".keb";
             return edit(path.c_str(), KEB_EDIT_CREATE, [](keb_edit* e) {
                 addText(e, "x.txt", "x");
                 return keb_edit_commit(e);
             });
         },
         KEB_OK, "", ""},
    };

    // What each call gives on a handle just opened, as the table says.
    std::vector<Outcome> alone;
    // First, each call alone on a freshly opened handle, checked against the table.
    for (const Call& call : calls) {
        SCOPED_TRACE(call.label);
        f.reopen();
        Outcome own;
        own.returned = call.run(f);
        const char* message = nullptr;
        const char* name = nullptr;
        std::size_t nameSize = 0;
        own.last = keb_last_error(&message, &name, &nameSize);
        own.message = message;
        own.name.assign(name, nameSize);
        EXPECT_EQ(own.returned, call.expected);
        // KEB_END only ends the walk and is no failure, so after it the last error must read
        // KEB_OK.
        const bool failed = call.expected != KEB_OK && call.expected != KEB_END;
        EXPECT_EQ(own.last, failed ? call.expected : KEB_OK);
        if (call.message != nullptr) {
            EXPECT_EQ(own.message, call.message);
        } else {
            EXPECT_NE(own.message, "");
        }
        EXPECT_EQ(own.name, call.name);
        alone.push_back(own);
    }
    // Then every call is run after every other call: N × N runs, each on a freshly reopened
    // handle. What the second call gives must be exactly what it gave alone.
    for (const Call& before : calls) {
        for (std::size_t k = 0; k < calls.size(); ++k) {
            SCOPED_TRACE(std::string(before.label) + ", then " + calls[k].label);
            f.reopen();
            // The earlier call must give its own expected status, or the pair would test nothing.
            ASSERT_EQ(before.run(f), before.expected);
            Outcome after;
            after.returned = calls[k].run(f);
            const char* message = nullptr;
            const char* name = nullptr;
            std::size_t nameSize = 0;
            after.last = keb_last_error(&message, &name, &nameSize);
            after.message = message;
            after.name.assign(name, nameSize);
            EXPECT_EQ(after, alone[k]);
        }
    }
    keb_close(f.archive);
}

TEST(CInterface, VersionIsTheProjects) {
    std::uint32_t major = 0, minor = 0;
    const char* text = nullptr;
    EXPECT_EQ(keb_version(&major, &minor, &text), KEB_OK);
    // The text form of the version must be exactly "major.minor".
    EXPECT_EQ(std::to_string(major) + "." + std::to_string(minor), text);
    // All three out-pointers are optional.
    EXPECT_EQ(keb_version(nullptr, nullptr, nullptr), KEB_OK);
}

}  // namespace

// ---- Archives that are no file: memory, a caller's reader ---------------------------------------

namespace {

// The caller's reader of keb_open_reader over bytes it holds. `mode` changes what it does from the
// next call on: give what is asked (at most `most` bytes a call, 0 for no limit), fail, or claim
// more bytes than asked for.
struct BytesReader {
    enum Mode { Give, Fail, Overclaim };
    const std::string* bytes = nullptr;
    std::size_t most = 0;
    Mode mode = Give;
    int calls = 0;
};

// Counts every call and sets got to 0 first. Fail returns KEB_IO_ERROR, and Overclaim reports one
// byte more than was asked for without writing anything. Otherwise it gives the smallest of the
// room asked for, the bytes left and `most`. For example, from 600 bytes with most 7, a request
// for 64 bytes at offset 595 gives 5.
std::int32_t readBytesAt(void* user, std::uint64_t offset, void* buffer, std::size_t size, std::size_t* got) {
    BytesReader& reader = *static_cast<BytesReader*>(user);
    ++reader.calls;
    *got = 0;
    if (reader.mode == BytesReader::Fail) return KEB_IO_ERROR;
    if (reader.mode == BytesReader::Overclaim) {
        *got = size + 1;
        return KEB_OK;
    }
    // An offset at or past the end gives 0 bytes with KEB_OK.
    if (offset >= reader.bytes->size()) return KEB_OK;
    std::size_t take = std::min<std::size_t>(size, reader.bytes->size() - static_cast<std::size_t>(offset));
    if (reader.most > 0) take = std::min(take, reader.most);
    std::memcpy(buffer, reader.bytes->data() + offset, take);
    *got = take;
    return KEB_OK;
}

// Keeps "kind shown_name reason" for each event, using the escaped name that events show.
std::int32_t keepShownNames(const keb_event* event, void* user) {
    static_cast<std::vector<std::string>*>(user)->push_back(std::to_string(event->kind) + " " + event->shown_name +
                                                            " " + event->reason);
    return 0;
}

// Everything a caller can learn of an archive through one handle, as text: how the open ended, each
// record of the walk with its name and its data read at once and in blocks, and a test of every
// entry. Two ways of opening one archive must give the same text. Names of last errors are left out
// (a path's open names the path; memory has none).
std::string transcript(keb_status opened, keb_archive* archive) {
    // Open failures show only the status and the words, because a path's last error names the path
    // while memory has no name.
    std::string out = "open " + std::to_string(opened) + " " + lastMessage() + "\n";
    if (opened != KEB_OK) return out;
    std::uint32_t count = 0;
    keb_entry_count(archive, &count);
    out += "count " + std::to_string(count) + "\n";
    for (;;) {
        keb_entry entry{};
        const keb_status status = keb_next_entry(archive, &entry);
        out += "entry " + std::to_string(status) + " " + lastMessage();
        // A record with a long name field is still shown, since the walk can go on past it. Any
        // other status ends the listing.
        if (status != KEB_OK && status != KEB_NAME_TOO_LONG) break;
        const char* name = nullptr;
        std::size_t size = 0;
        keb_entry_name(archive, &name, &size);
        out += " " + std::to_string(entry.index) + " " + std::to_string(entry.size) + " " +
               std::to_string(entry.inverted) + " " + std::to_string(entry.position) + " '" + std::string(name, size) +
               "'\n";
        // The whole entry read at once, shortened to the bytes actually read when the data is cut
        // short.
        std::string whole(entry.size, '\0');
        std::size_t got = 0;
        const keb_status read = keb_read_at(archive, &entry, 0, &whole[0], whole.size(), &got);
        whole.resize(got);
        out += "  read_at " + std::to_string(read) + " " + lastMessage() + " " + std::to_string(got) + "\n";
        std::string blocks;
        keb_entry_start(archive, &entry);
        char block[7001];
        keb_status step = KEB_OK;
        while ((step = keb_entry_read(archive, block, sizeof block, &got)) == KEB_OK && got > 0) blocks.append(block, got);
        // Prints 1 when the block-by-block read gave the same bytes as the single read, and 0 when
        // it did not.
        out += "  blocks " + std::to_string(step) + " " + std::to_string(blocks == whole) + "\n";
        out += "  data " + whole + "\n";
    }
    out += "\n";
    std::vector<std::string> events;
    out += "test " + std::to_string(keb_test_entries(archive, nullptr, keepShownNames, &events)) + "\n";
    for (const std::string& line : events) out += line + "\n";
    return out;
}

// Writes the bytes to a file and describes what that file reads as. The result is the reference
// that memory and readers must match.
std::string transcriptOfPath(const std::string& bytes, const std::string& path) {
    keb_test::writeFile(path, bytes);
    keb_archive* archive = nullptr;
    const keb_status opened = keb_open(path.c_str(), &archive);
    std::string text = transcript(opened, archive);
    keb_close(archive);
    return text;
}

}  // namespace

// An archive in memory, or read by the caller's callback (whole reads, or reads cut short), reads
// exactly as the same bytes in a file do: the same statuses and words for what the format refuses
// or finds cut short, the same records, names and data (plain, inverted, more than the reader's
// buffers hold), the same test, and the same files extracted.
TEST(CInterfaceSource, MemoryAndReadersReadAsAFileOfTheSameBytes) {
    ScopedWorkDir dir;
    std::string large;
    for (int k = 0; k < 300000; ++k) large.push_back(static_cast<char>(k * 13 + k / 7));
    keb::ArchiveBuilder mixed;
    mixed.add("readme.txt", "hello");
    mixed.add("maps\\plain.bin", large, 0);
    mixed.add("maps\\inverted.bin", large, 1);
    // A name holding a control byte, which events show escaped.
    mixed.add("bell\a.txt", "ding");
    mixed.add("empty.txt", "");
    keb::ArchiveBuilder preamble;
    preamble.setPreamble(std::string(300, 'p'));
    preamble.add("a.txt", "after a preamble", 1);
    keb::ArchiveBuilder longName;
    longName.add("first.txt", "1");
    keb::RawRecord tooLong;
    tooLong.nameLength = 600;
    tooLong.nameField = keb::encodeName(std::string(599, 'n'));
    longName.addRaw(tooLong);
    longName.add("third.txt", "333");
    longName.setEntryCount(4);  // one record more than there is: the directory runs into the data
    longName.setMinimumSize(0);
    keb::ArchiveBuilder cut;
    cut.add("a.bin", std::string(2000, 'a'));
    cut.setMinimumSize(0);
    std::string cutBytes = cut.build();
    cutBytes.resize(cutBytes.size() - 500);
    keb::ArchiveBuilder late;
    late.setPreamble(std::string(480, 'p'));
    struct Case {
        const char* label;
        std::string bytes;
    } cases[] = {
        {"entries plain, inverted, large and named oddly", mixed.build()},
        {"a preamble", preamble.build()},
        {"a long name field and a cut directory", longName.build()},
        {"data cut short", cutBytes},
        {"header cut short", late.build().substr(0, 512)},
        {"no marker", std::string(600, 'x')},
        {"short", "KEB\x1a"},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The transcript from a real file is the reference, and it cannot be empty because it
        // always has at least the open line.
        const std::string expected = transcriptOfPath(c.bytes, "a.keb");
        ASSERT_NE(expected, "");
        std::map<std::string, std::string> extracted;
        {
            keb_archive* archive = nullptr;
            // The extraction from the file, as a snapshot, is the reference for every other way of
            // opening the same bytes.
            if (keb_open("a.keb", &archive) == KEB_OK) {
                keb_extract(archive, "from-path", nullptr, nullptr, nullptr);
                extracted = keb_test::snapshotTree("from-path");
                keb_close(archive);
            }
        }
        // One run from memory and four through the reader, with no limit or at most 1, 7 or 4096
        // bytes per call.
        for (std::size_t most : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
            for (int way = 0; way < 2; ++way) {
                if (way == 0 && most > 0) continue;  // memory is read whole
                SCOPED_TRACE(way == 0 ? std::string("memory") : "reader of at most " + std::to_string(most));
                BytesReader reader;
                reader.bytes = &c.bytes;
                reader.most = most;
                keb_archive* archive = nullptr;
                const keb_status opened =
                    way == 0 ? keb_open_memory(c.bytes.data(), c.bytes.size(), &archive)
                             : keb_open_reader(c.bytes.size(), readBytesAt, &reader, &archive);
                EXPECT_EQ(transcript(opened, archive), expected);
                if (opened == KEB_OK) {
                    const std::string out = "from-source-" + std::to_string(way) + "-" + std::to_string(most);
                    keb_extract(archive, out.c_str(), nullptr, nullptr, nullptr);
                    EXPECT_EQ(keb_test::snapshotTree(out), extracted);
                }
                keb_close(archive);
            }
        }
    }
}

// Memory cut anywhere reads as a file cut at the same place: accepted or not for the same reason,
// records and data cut short alike.
TEST(CInterfaceSource, MemoryCutShortReadsAsAFileCutShort) {
    ScopedWorkDir dir;
    keb::ArchiveBuilder builder;
    builder.add("one.txt", "first entry");
    builder.add("dir\\two.bin", std::string(3000, 'b'), 1);
    builder.add("three.txt", "last");
    builder.setMinimumSize(0);
    const std::string whole = builder.build();
    // Cut points every 37 bytes up to 700, then every 211 bytes: 0, 37, …, 703, then 914, and so
    // on up to the whole file.
    for (std::size_t size = 0; size <= whole.size(); size += size < 700 ? 37 : 211) {
        SCOPED_TRACE("cut at " + std::to_string(size));
        // Bytes of their own, so that a read past `size` would be seen by the sanitizers.
        const std::unique_ptr<char[]> bytes(new char[size > 0 ? size : 1]);
        std::memcpy(bytes.get(), whole.data(), size);
        // The file cut at the same place gives the expected transcript.
        const std::string expected = transcriptOfPath(whole.substr(0, size), "cut.keb");
        keb_archive* archive = nullptr;
        const keb_status opened = keb_open_memory(bytes.get(), size, &archive);
        EXPECT_EQ(transcript(opened, archive), expected);
        keb_close(archive);
    }
}

// A reader that fails, or claims more bytes than it was asked for, fails the call that read through
// it with KEB_IO_ERROR and words that say so; the handle stays usable, and once the reader gives
// bytes again the next call reads them.
TEST(CInterfaceSource, AReaderThatFailsFailsTheCallThatRead) {
    ScopedWorkDir dir;
    keb::ArchiveBuilder builder;
    builder.add("a.txt", "alpha");
    // Far enough from the directory that the reader's buffers do not hold it after the walk.
    builder.add("b.bin", std::string(400000, 'b'), 1);
    builder.add("c.txt", "gamma");
    const std::string bytes = builder.build();
    enum Stage { AtOpen, AtWalk, AtData };
    struct Case {
        const char* label;
        Stage stage;
        BytesReader::Mode mode;
        const char* message;
    } cases[] = {
        {"fails at the open", AtOpen, BytesReader::Fail, "The reader of the archive failed: input/output error"},
        {"claims too much at the open", AtOpen, BytesReader::Overclaim,
         "The reader of the archive gave more bytes than asked for"},
        {"fails in the walk", AtWalk, BytesReader::Fail, "The reader of the archive failed: input/output error"},
        {"fails in the data", AtData, BytesReader::Fail, "The reader of the archive failed: input/output error"},
        {"claims too much in the data", AtData, BytesReader::Overclaim,
         "The reader of the archive gave more bytes than asked for"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        BytesReader reader;
        reader.bytes = &bytes;
        // At most 64 bytes per read, so the reader is asked again for the walk and again for the
        // data.
        reader.most = 64;
        keb_archive* archive = nullptr;
        // For the AtOpen stage the failure starts with the open itself; for the other stages it
        // starts after a successful open.
        if (c.stage == AtOpen) reader.mode = c.mode;
        const keb_status opened = keb_open_reader(bytes.size(), readBytesAt, &reader, &archive);
        if (c.stage == AtOpen) {
            EXPECT_EQ(opened, KEB_IO_ERROR);
            EXPECT_EQ(lastMessage(), c.message);
            EXPECT_EQ(archive, nullptr);
            continue;
        }
        ASSERT_EQ(opened, KEB_OK);
        keb_entry entry{};
        if (c.stage == AtWalk) {
            // Reads of at most 64 bytes: the open leaves at most the header's bytes in the reader's
            // buffers, and the walk has to ask again.
            reader.mode = c.mode;
            keb_status status = KEB_OK;
            while ((status = keb_next_entry(archive, &entry)) == KEB_OK) {
            }
            EXPECT_EQ(status, KEB_IO_ERROR);
            EXPECT_EQ(lastMessage(), c.message);
            // With the reader giving bytes again, the same handle rewinds and walks.
            reader.mode = BytesReader::Give;
            EXPECT_EQ(keb_rewind(archive), KEB_OK);
            EXPECT_EQ(keb_next_entry(archive, &entry), KEB_OK);
        } else {
            // Two steps reach b.bin, whose data lies far beyond the directory.
            ASSERT_EQ(keb_next_entry(archive, &entry), KEB_OK);
            ASSERT_EQ(keb_next_entry(archive, &entry), KEB_OK);
            reader.mode = c.mode;
            std::string data(entry.size, '\0');
            std::size_t got = 0;
            EXPECT_EQ(keb_read_at(archive, &entry, 0, &data[0], data.size(), &got), KEB_IO_ERROR);
            EXPECT_EQ(lastMessage(), c.message);
            const int fd = keb_test::createDescriptor("failed.out");
            // Writing to a descriptor reads through the same reader, so it fails in the same way.
            EXPECT_EQ(keb_write_to_fd(archive, &entry, fd, nullptr), KEB_IO_ERROR);
            keb_test::closeDescriptor(fd);
            reader.mode = BytesReader::Give;
            EXPECT_EQ(keb_read_at(archive, &entry, 0, &data[0], data.size(), &got), KEB_OK);
            EXPECT_EQ(data, std::string(400000, 'b'));
            // The successful read leaves no words in the last error, whatever failed before it.
            EXPECT_EQ(lastMessage(), "");
        }
        keb_close(archive);
    }
}

TEST(CInterfaceSource, NullArgumentsAreRefused) {
    const char bytes[] = "x";
    keb_archive* archive = reinterpret_cast<keb_archive*>(1);
    BytesReader reader;
    // Each open lacks the bytes, the reader or the out-handle, while the descriptor write lacks
    // the handle and the entry, and the shown-name call lacks a name of size 3.
    const keb_status statuses[] = {
        keb_open_memory(nullptr, 10, &archive),
        keb_open_memory(bytes, 1, nullptr),
        keb_open_reader(10, nullptr, &reader, &archive),
        keb_open_reader(10, readBytesAt, &reader, nullptr),
        keb_write_to_fd(nullptr, nullptr, 1, nullptr),
        keb_shown_name(nullptr, 3, nullptr, 0, nullptr),
    };
    for (std::size_t k = 0; k < sizeof statuses / sizeof statuses[0]; ++k)
        EXPECT_EQ(statuses[k], KEB_INVALID_ARGUMENT) << "call " << k;
    // The failed opens leave the out-handle null.
    EXPECT_EQ(archive, nullptr);
}

// An entry's whole data, decoded, to a descriptor: a file, a pipe that a thread reads (the pipe fills
// many times over: short writes), one that does not block, one that nobody reads any more, one that
// is not open; from an archive in a file or in memory, and one whose data is cut short.
TEST(CInterfaceSource, WriteToFdGivesTheWholeEntryOrSaysWhyNot) {
    ScopedWorkDir dir;
    // Writing to a pipe with no reader raises SIGPIPE on POSIX systems; ignoring it turns that
    // into a failed write. The returned function restores the previous handling.
    const std::function<void()> restore = keb_test::ignoreBrokenPipes();
    std::string large;
    for (int k = 0; k < 700000; ++k) large.push_back(static_cast<char>(k * 31 + k / 5));
    keb::ArchiveBuilder builder;
    builder.add("plain.bin", large, 0);
    builder.add("inverted.bin", large, 1);
    builder.add("small.txt", "small", 1);
    builder.add("empty.txt", "");
    builder.add("cut.bin", std::string(5000, 'c'));
    builder.setMinimumSize(0);
    std::string bytes = builder.build();
    // cut.bin is last and unpadded, so 1000 of its 5000 bytes are lost and 4000 remain.
    bytes.resize(bytes.size() - 1000);  // the last entry loses its last 1000 bytes
    keb_test::writeFile("a.keb", bytes);
    enum Target { File, Pipe, NonBlockingPipe, ClosedPipe, NotOpen };
    struct Case {
        const char* label;
        Target target;
        bool memory;
    } cases[] = {
        {"a file", File, false},          {"a file, from memory", File, true},
        {"a pipe", Pipe, false},          {"a pipe, from memory", Pipe, true},
        {"a pipe that does not block", NonBlockingPipe, false},
        {"a pipe that nobody reads", ClosedPipe, false},
        {"no descriptor", NotOpen, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        keb_archive* archive = nullptr;
        ASSERT_EQ(c.memory ? keb_open_memory(bytes.data(), bytes.size(), &archive) : keb_open("a.keb", &archive), KEB_OK);
        keb_entry entry{};
        while (keb_next_entry(archive, &entry) == KEB_OK) {
            const char* stored = nullptr;
            std::size_t size = 0;
            keb_entry_name(archive, &stored, &size);
            const std::string name(stored, size);
            SCOPED_TRACE(name);
            const bool cutShort = name == "cut.bin";
            const std::string expected = name == "small.txt"  ? "small"
                                         : name == "empty.txt" ? ""
                                         : cutShort            ? std::string(4000, 'c')
                                                               : large;
            // written starts at 99, so a failure that leaves it unchanged would show.
            std::uint64_t written = 99;
            int ends[2] = {-1, -1};
            std::string received;
            std::thread drain;
            keb_status status = KEB_OK;
            switch (c.target) {
                case File: {
                    const int fd = keb_test::createDescriptor("out.bin");
                    ASSERT_GE(fd, 0);
                    status = keb_write_to_fd(archive, &entry, fd, &written);
                    keb_test::closeDescriptor(fd);
                    received = keb_test::readFile("out.bin");
                    break;
                }
                case Pipe:
                case NonBlockingPipe:
                    // The case is skipped where this kind of pipe cannot be made.
                    if (!keb_test::makePipe(ends, c.target == NonBlockingPipe)) GTEST_SKIP() << "no such pipes here";
                    // A thread drains the pipe while the write goes on; without it, the writer
                    // would block once the pipe is full.
                    drain = std::thread([&] { received = keb_test::readToEnd(ends[0]); });
                    status = keb_write_to_fd(archive, &entry, ends[1], &written);
                    // Closing the write end lets the draining thread see the end and return.
                    keb_test::closeDescriptor(ends[1]);
                    drain.join();
                    keb_test::closeDescriptor(ends[0]);
                    break;
                case ClosedPipe:
                    ASSERT_TRUE(keb_test::makePipe(ends, false));
                    keb_test::closeDescriptor(ends[0]);
                    status = keb_write_to_fd(archive, &entry, ends[1], &written);
                    keb_test::closeDescriptor(ends[1]);
                    // An empty entry writes nothing, so even a pipe with no reader succeeds.
                    if (expected.empty()) {
                        EXPECT_EQ(status, KEB_OK);  // nothing to write, nothing refused
                    } else {
                        EXPECT_EQ(status, KEB_IO_ERROR);
                        EXPECT_EQ(lastMessage().rfind("Writing to the descriptor failed: ", 0), 0u) << lastMessage();
                        EXPECT_EQ(written, 0u);
                    }
                    // The checks after the switch apply only to targets that received data.
                    continue;
                case NotOpen:
                    EXPECT_EQ(keb_write_to_fd(archive, &entry, -1, &written), KEB_INVALID_ARGUMENT);
                    EXPECT_NE(lastMessage(), "");
                    EXPECT_EQ(written, 0u);
                    continue;
            }
            // Only the cut entry reports KEB_END_OF_FILE, and even then the 4000 bytes present are
            // written and counted.
            EXPECT_EQ(status, cutShort ? KEB_END_OF_FILE : KEB_OK) << lastMessage();
            EXPECT_EQ(written, expected.size());
            EXPECT_TRUE(received == expected) << received.size() << " bytes of " << expected.size();
        }
        keb_close(archive);
    }
    restore();
}

// A name as a listing shows it: escaped exactly as extraction's events show it, so that no byte of
// it can drive a terminal; a name with nothing to escape as it is.
TEST(CInterfaceSource, ShownNamesAreEscapedAsExtractionShowsThem) {
    struct Case {
        std::string name;
        std::string shown;
    } cases[] = {
        {"maps\\one.bin", "maps\\one.bin"},
        {"bell\a.txt", "bell\\x07.txt"},
        {"dir\\\x1b[2Jclear", "dir\\\\\\x1B[2Jclear"},
        {"tab\there", "tab\\x09here"},
        {"del\x7f", "del\\x7F"},
        {"c1\xc2\x9b", "c1\\xC2\\x9B"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {std::string("stops\0here", 10), "stops"},
        {"", ""},
    };
    ScopedWorkDir dir;
    keb::ArchiveBuilder builder;
    for (const Case& c : cases)
        if (!c.name.empty() && c.name.find('\0') == std::string::npos) builder.add(c.name, "x");
    keb_archive* archive = openBuilt(builder);
    std::vector<std::string> events;
    keb_test_entries(archive, nullptr, keepShownNames, &events);
    keb_close(archive);
    for (const Case& c : cases) {
        // The trace shows the name escaped, so that printing it cannot drive the terminal either.
        SCOPED_TRACE(keb::shownBytes(c.name.data(), c.name.size()));
        char shown[64];
        std::size_t length = 99;
        ASSERT_EQ(keb_shown_name(c.name.data(), c.name.size(), shown, sizeof shown, &length), KEB_OK);
        EXPECT_EQ(std::string(shown, length), c.shown);
        EXPECT_EQ(shown[length], '\0');
        // Too little room: nothing written but the length.
        char small[2] = {'-', '-'};
        // With one byte of room, every nonempty shown name, which needs its length plus a zero, is
        // refused, and nothing is written to the buffer.
        if (length >= 1) {
            EXPECT_EQ(keb_shown_name(c.name.data(), c.name.size(), small, sizeof small - 1, &length),
                      KEB_INVALID_ARGUMENT);
            EXPECT_EQ(length, c.shown.size());
            EXPECT_EQ(small[0], '-');
        }
        // Whatever extraction's events showed of the same name.
        if (!c.name.empty() && c.name.find('\0') == std::string::npos) {
            // The test's events show the escaped name followed by a space after a kind of 1 or 3,
            // the kinds the extraction test above shows for a finished entry and a refused one.
            const bool told = std::any_of(events.begin(), events.end(), [&](const std::string& line) {
                return line.compare(0, 2 + c.shown.size() + 1, "1 " + c.shown + " ") == 0 ||
                       line.compare(0, 2 + c.shown.size() + 1, "3 " + c.shown + " ") == 0;
            });
            EXPECT_TRUE(told);
        }
    }
}
