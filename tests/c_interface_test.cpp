// The C interface (keb/keb.h): statuses and the last error, the walk over damaged directories, reads
// at offsets, batches, cancelling from the callback. Fixtures are built with ArchiveBuilder in a
// scratch working directory. (The Python package's tests exercise the same calls through the shared
// library, and scripts/check_library.sh the installed library from C.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keb/keb.h"
#include "test_support.h"
#include "testing/archive_builder.h"

namespace {

using keb_test::ScopedWorkDir;

std::string lastName() {
    const char* name = nullptr;
    std::size_t size = 0;
    keb_last_error(nullptr, &name, &size);
    return std::string(name, size);
}

std::string lastMessage() {
    const char* message = nullptr;
    keb_last_error(&message, nullptr, nullptr);
    return message;
}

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
        const std::string path = std::string(c.label) + ".keb";
        if (c.content != nullptr) keb_test::writeFile(path, std::string(c.content, c.size));
        else if (c.size > 0) keb_test::writeFile(path, std::string(c.size, 'x'));
        keb_archive* archive = reinterpret_cast<keb_archive*>(1);
        EXPECT_EQ(keb_open(path.c_str(), &archive), c.expected);
        EXPECT_EQ(archive, nullptr);
        EXPECT_EQ(lastName(), path);
        EXPECT_NE(lastMessage(), "");
        const char* text = nullptr;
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
    for (std::size_t k = 0; k < sizeof statuses / sizeof statuses[0]; ++k)
        EXPECT_EQ(statuses[k], KEB_INVALID_ARGUMENT) << "call " << k;
    EXPECT_EQ(keb_close(archive), KEB_OK);
    EXPECT_EQ(keb_close(nullptr), KEB_OK);
}

TEST(CInterface, TheWalkStepsOverALongNameFieldAndStopsAtACutDirectory) {
    ScopedWorkDir dir;
    keb::ArchiveBuilder builder;
    builder.add("first.txt", "1");
    keb::RawRecord tooLong;
    tooLong.nameLength = 600;
    tooLong.nameField = keb::encodeName(std::string(599, 'n'));
    builder.addRaw(tooLong);
    builder.add("third.txt", "333");
    builder.setEntryCount(4);  // one record more than there is: the directory runs into the data
    builder.setMinimumSize(0);
    keb_archive* archive = openBuilt(builder);
    std::uint32_t count = 0;
    ASSERT_EQ(keb_entry_count(archive, &count), KEB_OK);
    EXPECT_EQ(count, 4u);
    keb_entry entry{};
    EXPECT_EQ(keb_next_entry(archive, &entry), KEB_OK);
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
    EXPECT_EQ(keb_rewind(archive), KEB_OK);
    EXPECT_EQ(keb_next_entry(archive, &entry), KEB_OK);
    keb_close(archive);
}

TEST(CInterface, BatchesGiveTheWalkAndStopWhereTheNamesBufferIsFull) {
    ScopedWorkDir dir;
    keb::ArchiveBuilder builder;
    for (int k = 0; k < 5; ++k) builder.add("entry" + std::to_string(k) + ".txt", std::string(k, 'x'), k % 2);
    keb_archive* archive = openBuilt(builder);
    keb_entry entries[8];
    std::vector<char> names(520);
    std::uint32_t count = 0;
    EXPECT_EQ(keb_next_entries(archive, entries, 8, names.data(), 100, &count), KEB_INVALID_ARGUMENT);
    // Room for one name of the longest kind: each batch stops after one entry, and goes on after.
    std::vector<std::string> seen;
    keb_status status = KEB_OK;
    int calls = 0;
    while (status == KEB_OK) {
        status = keb_next_entries(archive, entries, 8, names.data(), names.size(), &count);
        ++calls;
        for (std::uint32_t k = 0; k < count; ++k) {
            seen.emplace_back(names.data() + entries[k].name_offset, entries[k].name_size);
            EXPECT_EQ(entries[k].inverted, static_cast<std::uint32_t>(entries[k].index % 2));
        }
    }
    EXPECT_EQ(status, KEB_END);
    EXPECT_GE(calls, 5);
    EXPECT_EQ(seen, (std::vector<std::string>{"entry0.txt", "entry1.txt", "entry2.txt", "entry3.txt", "entry4.txt"}));
    keb_close(archive);
}

TEST(CInterface, ReadsAtOffsetsDecodeAndStopAtTheEntrysEnd) {
    ScopedWorkDir dir;
    keb::ArchiveBuilder builder;
    std::string data;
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
    bytes.resize(bytes.size() - 500);
    keb_test::writeFile("a.keb", bytes);
    keb_archive* archive = nullptr;
    ASSERT_EQ(keb_open("a.keb", &archive), KEB_OK);
    keb_entry entry{};
    ASSERT_EQ(keb_next_entry(archive, &entry), KEB_OK);
    std::vector<char> buffer(2000);
    std::size_t got = 0;
    EXPECT_EQ(keb_read_at(archive, &entry, 0, buffer.data(), buffer.size(), &got), KEB_END_OF_FILE);
    EXPECT_EQ(got, 1500u);
    keb_entry_start(archive, &entry);
    std::size_t total = 0;
    keb_status status = KEB_OK;
    while ((status = keb_entry_read(archive, buffer.data(), 300, &got)) == KEB_OK && got > 0) total += got;
    EXPECT_EQ(status, KEB_END_OF_FILE);
    EXPECT_EQ(total, 1500u);
    keb_close(archive);
}

struct Recorded {
    std::vector<std::string> lines;
    int cancelAfterDone = -1;
};

std::int32_t record(const keb_event* event, void* user) {
    Recorded& recorded = *static_cast<Recorded*>(user);
    const std::string name(event->stored_name, event->stored_name_size);
    recorded.lines.push_back(std::to_string(event->kind) + " " + name + (event->reason[0] != '\0' ? ": " : "") +
                             event->reason);
    if (event->kind == KEB_EVENT_DONE && recorded.cancelAfterDone >= 0 && recorded.cancelAfterDone-- == 0) return 1;
    return 0;
}

TEST(CInterface, ExtractionTellsEachEntryAndTheCallbackCanCancel) {
    ScopedWorkDir dir;
    keb::ArchiveBuilder builder;
    builder.add("one.txt", "1");
    builder.add("..\\up.txt", "outside");
    builder.add("two.txt", "2");
    keb_archive* archive = openBuilt(builder);

    Recorded all;
    EXPECT_EQ(keb_extract(archive, "all", nullptr, record, &all), KEB_PROBLEMS);
    EXPECT_EQ(lastName(), "..\\up.txt");
    ASSERT_EQ(all.lines.size(), 5u);
    EXPECT_EQ(all.lines[0], "0 one.txt");
    EXPECT_EQ(all.lines[1], "1 one.txt");
    EXPECT_EQ(all.lines[2].rfind("3 ..\\up.txt: ", 0), 0u) << all.lines[2];
    EXPECT_EQ(keb_test::readFile("all/two.txt"), "2");

    Recorded cancelled;
    cancelled.cancelAfterDone = 0;
    EXPECT_EQ(keb_extract(archive, "cancelled", nullptr, record, &cancelled), KEB_CANCELLED);
    EXPECT_EQ(keb_test::readFile("cancelled/one.txt"), "1");
    EXPECT_FALSE(keb_test::fs::exists("cancelled/two.txt"));

    // NAMEs: what they choose; one that chooses nothing is said after the rest is done.
    const char* names[] = {"two.txt", "absent.txt"};
    keb_extract_options options{};
    options.names = names;
    options.name_count = 2;
    Recorded chosen;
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
    EXPECT_EQ(keb_extract(archive, "past", &byPlace, record, &none), KEB_INVALID_ARGUMENT);
    EXPECT_TRUE(none.lines.empty());
    EXPECT_FALSE(keb_test::fs::exists("past"));

    Recorded tested;
    EXPECT_EQ(keb_test_entries(archive, nullptr, record, &tested), KEB_PROBLEMS);
    EXPECT_EQ(tested.lines.size(), 3u);
    EXPECT_FALSE(keb_test::fs::exists("up.txt"));
    keb_close(archive);
}

TEST(CInterface, CodePagesConvertNamesOrSayWhyNot) {
    ScopedWorkDir dir;
    keb::ArchiveBuilder builder;
    builder.add("\x82\xA0.txt", "a");
    keb_archive* archive = openBuilt(builder);
    keb_entry entry{};
    ASSERT_EQ(keb_next_entry(archive, &entry), KEB_OK);
    const char* name = nullptr;
    std::size_t size = 0;
    EXPECT_EQ(keb_set_code_page(archive, "NO-SUCH-PAGE"), KEB_UNKNOWN_CODE_PAGE);
    EXPECT_EQ(keb_entry_name_utf8(archive, &name, &size), KEB_OK);  // still the bytes
    EXPECT_EQ(std::string(name, size), "\x82\xA0.txt");
    ASSERT_EQ(keb_set_code_page(archive, "CP932"), KEB_OK);
    EXPECT_EQ(keb_entry_name_utf8(archive, &name, &size), KEB_OK);
    EXPECT_EQ(std::string(name, size), "\xE3\x81\x82.txt");
    ASSERT_EQ(keb_set_code_page(archive, "UTF-8"), KEB_OK);
    EXPECT_EQ(keb_entry_name_utf8(archive, &name, &size), KEB_NOT_IN_CODE_PAGE);
    EXPECT_EQ(lastName(), "\x82\xA0.txt");
    keb_close(archive);
}

TEST(CInterface, PackingAndEditingAreAllOrNothing) {
    ScopedWorkDir dir;
    keb_test::put("in/a.txt", "a");
    keb_test::put("in/sub/b.txt", "bb");
    const char* paths[] = {"."};
    keb_pack_options options{};
    options.directory = "in";
    ASSERT_EQ(keb_pack("new.keb", paths, 1, &options, nullptr, nullptr), KEB_OK);
    const std::string packed = keb_test::readFile("new.keb");

    const char* absent[] = {"absent.txt"};
    EXPECT_EQ(keb_delete("new.keb", absent, 1, nullptr, nullptr, nullptr), KEB_INVALID_ARGUMENT);
    EXPECT_EQ(lastName(), "absent.txt");
    EXPECT_EQ(keb_test::readFile("new.keb"), packed);

    const char* missing[] = {"missing.txt"};
    EXPECT_NE(keb_update("new.keb", missing, 1, &options, nullptr, nullptr), KEB_OK);
    EXPECT_EQ(lastName(), "missing.txt");
    EXPECT_EQ(keb_test::readFile("new.keb"), packed);

    const char* gone[] = {"sub\\b.txt"};
    EXPECT_EQ(keb_delete("new.keb", gone, 1, nullptr, nullptr, nullptr), KEB_OK);
    keb_archive* archive = nullptr;
    ASSERT_EQ(keb_open("new.keb", &archive), KEB_OK);
    std::uint32_t count = 0;
    keb_entry_count(archive, &count);
    EXPECT_EQ(count, 1u);
    keb_close(archive);

    options.code_page = "NO-SUCH-PAGE";
    EXPECT_EQ(keb_pack("third.keb", paths, 1, &options, nullptr, nullptr), KEB_UNKNOWN_CODE_PAGE);
    EXPECT_FALSE(keb_test::fs::exists("third.keb"));
}

TEST(CInterface, VersionIsTheProjects) {
    std::uint32_t major = 0, minor = 0;
    const char* text = nullptr;
    EXPECT_EQ(keb_version(&major, &minor, &text), KEB_OK);
    EXPECT_EQ(std::to_string(major) + "." + std::to_string(minor), text);
    EXPECT_EQ(keb_version(nullptr, nullptr, nullptr), KEB_OK);
}

}  // namespace
