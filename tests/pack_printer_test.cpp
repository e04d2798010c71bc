// kebpack's printer: each event of the library's packing and editing (keb/pack.h) is told as one
// line in kebpack's words. The lines are written out here by hand, so that a reason that maps to
// the wrong text fails here even where no run of the program meets it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "keb/pack.h"
#include "tool/kebpack/pack_reporter.h"

using keb::PackEvent;
using keb::PackEventKind;
using keb::PackReason;

namespace {

// Feeds the events, in order, to one PackPrinter that writes to an anonymous temporary file, then
// reads that file back from its start, so the result is exactly the text the printer produced. The
// second constructor argument is passed through as `cancelled`. If no temporary file can be made,
// the placeholder text is returned and fails any comparison.
std::string printed(const std::vector<PackEvent>& events, bool cancelled = false) {
    std::FILE* out = std::tmpfile();
    if (out == nullptr) return "(no temporary file)";
    keb::PackPrinter printer(out, cancelled);
    for (const PackEvent& event : events) printer.event(event);
    // Flushing first puts every line the printer buffered into the file before it is read back
    // from the beginning.
    std::fflush(out);
    std::string text;
    std::rewind(out);
    // Reading into an int tells EOF apart from a 0xFF byte, and the char cast keeps each byte as
    // written, so the escapes and non-ASCII bytes in the expected lines are compared unchanged.
    for (int c; (c = std::fgetc(out)) != EOF;) text += static_cast<char>(c);
    std::fclose(out);
    return text;
}

// The name defaults to empty and the archive to null, so an event about a file leaves its archive
// unset unless the caller passes one.
PackEvent make(PackEventKind kind, PackReason reason, const char* name = "", const char* archive = nullptr) {
    PackEvent event(kind, reason);
    event.name = name;
    event.archive = archive;
    return event;
}

}  // namespace

// Each case goes to a fresh printer on its own, so its expected string is that event's whole
// output, trailing newline included.
TEST(PackPrinter, EachReasonIsToldInKebpacksWords) {
    struct Case {
        PackEvent event;
        std::string line;
    };
    const auto refused = [](PackReason reason, const char* name) { return make(PackEventKind::Refused, reason, name); };
    const auto failed = [](PackReason reason, const char* name, const char* archive = nullptr) {
        return make(PackEventKind::Failed, reason, name, archive);
    };
    // The expected text for a NameVerdict comes from keb::refusalReason rather than being written
    // out, so this case checks that the printer uses the verdict, not how the verdict is worded.
    PackEvent unsafe = refused(PackReason::UnsafeName, "a\\..\\b");
    unsafe.verdict = keb::NameVerdict::ParentDirectory;
    // The name's non-ASCII bytes appear unchanged in the expected line, whereas the 0x1B bytes
    // below appear as the four characters \x1B.
    PackEvent unheld = refused(PackReason::NotInCodePage, "d\\\xE2\x82\xAC");
    unheld.detail = "CP437";
    PackEvent disguised = refused(PackReason::DisguisedInCodePage, "x");
    disguised.detail = "CP932";
    PackEvent back = refused(PackReason::NotRoundTrip, "y");
    back.detail = "CP932";
    back.other = "z";
    PackEvent many = refused(PackReason::TooManyFiles, "");
    // One more than the largest 32-bit count, so the line shows a count the format cannot hold
    // next to the limit 4294967295.
    many.count = 4294967296u;
    PackEvent field = refused(PackReason::KeptNameFieldTooLong, "");
    // Indices are zero-based and printed one-based: index 2 of count 9 becomes "entry 3 of 9", and
    // index 0 below becomes "entry 1 of 1".
    field.index = 2;
    field.count = 9;
    field.size = 600;
    PackEvent empty = refused(PackReason::KeptNameEmpty, "");
    empty.index = 0;
    empty.count = 1;
    PackEvent keptUnsafe = refused(PackReason::KeptUnsafeName, "..\\x");
    keptUnsafe.verdict = keb::NameVerdict::ParentDirectory;
    // Unlike a name being packed, a kept entry's name byte 0x81 is printed escaped as \x81.
    PackEvent keptBytes = refused(PackReason::KeptNotInCodePage, "\x81");
    keptBytes.detail = "CP932";
    PackEvent noMatch = make(PackEventKind::Refused, PackReason::NoMatch, "q*", "a.keb");
    PackEvent onlyExcluded = make(PackEventKind::Refused, PackReason::OnlyExcluded, "q*", "a.keb");
    onlyExcluded.other = "q.tmp";
    PackEvent unreadable = failed(PackReason::FileUnreadable, "d\\f");
    // The printer adds the status message after a colon. Together with `typed`, this shows that an
    // I/O error and a NotFound code give the same "Can't pack" form.
    unreadable.status = keb::Status::ioError("Permission denied");
    PackEvent typed = failed(PackReason::PathUnreadable, "no\x1B");
    typed.status = keb::Status::error(keb::Status::Code::NotFound, "No such file or directory");
    PackEvent copy = failed(PackReason::CopyFailed, "f");
    copy.status = keb::Status::ioError("Input/output error");
    PackEvent cut = failed(PackReason::DirectoryTruncated, "", "a.keb");
    // Printed as "truncated at entry 5 of 7", again one-based.
    cut.index = 4;
    cut.count = 7;
    PackEvent read = failed(PackReason::ReadFailed, "", "a.keb");
    read.status = keb::Status::ioError("Input/output error");
    PackEvent write = failed(PackReason::CantWrite, "", "a.keb");
    write.status = keb::Status::error(keb::Status::Code::NoSpace, "No space left on device");

    // Only the cancelled failure blames standard output, and the NotWritten line begins with a
    // blank line to set it off from the lines before it.
    const std::vector<Case> cases = {
        {make(PackEventKind::Skipped, PackReason::IsArchive, "d\\a.keb"), "Skipping 'd\\a.keb': it is the KEB file being written.\n"},
        {make(PackEventKind::Skipped, PackReason::IsTemplate, "t.keb"), "Skipping 't.keb': it is the template KEB file.\n"},
        {make(PackEventKind::Skipped, PackReason::IsTemporary, "x.tmp"),
         "Skipping 'x.tmp': it is a temporary file left by an interrupted run.\n"},
        {make(PackEventKind::Skipped, PackReason::EmptyDirectory, ""),
         "Skipping empty directory '.': KEB files hold no directories.\n"},
        {refused(PackReason::NameTooLong, "n"), "Refusing to pack 'n': the name is longer than 511 bytes.\n"},
        {refused(PackReason::NamesTooLong, "d"), "Refusing to pack 'd': the names in it would be longer than 511 bytes.\n"},
        {refused(PackReason::Backslash, "d\\a\\b"),
         "Refusing to pack 'd\\a\\b': a file or directory name in it holds a backslash.\n"},
        {unsafe, "Refusing to pack 'a\\..\\b': " + std::string(keb::refusalReason(keb::NameVerdict::ParentDirectory)) + ".\n"},
        {refused(PackReason::NamedArchive, "a.keb"), "Refusing to pack 'a.keb': it is the KEB file being written.\n"},
        {refused(PackReason::Loop, "d\\up"), "Refusing to pack 'd\\up': it is a link back into a directory being packed.\n"},
        {refused(PackReason::SameName, "s"), "Refusing to pack 's': another file is packed under the same name.\n"},
        {unheld, "Refusing to pack 'd\\\xE2\x82\xAC': code page 'CP437' cannot hold its name.\n"},
        {disguised,
         "Refusing to pack 'x': in code page 'CP932' its name would hold a separator, dot or control character.\n"},
        {back, "Refusing to pack 'y': in code page 'CP932' its name would read back as 'z'.\n"},
        {refused(PackReason::EntryNameTooLong, "e"), "Refusing to pack 'e': the name is longer than 511 bytes.\n"},
        {refused(PackReason::BeyondOffsets, "big"),
         "Refusing to pack 'big': its data would lie beyond the first 4 GiB of the KEB file.\n"},
        {many, "Refusing to pack 4294967296 files: a KEB file holds at most 4294967295.\n"},
        {field, "Refusing to keep entry 3 of 9: its name field of 600 bytes is longer than 512.\n"},
        {empty, "Refusing to keep entry 1 of 1: its name is empty.\n"},
        {keptUnsafe, "Refusing to keep '..\\x': " + std::string(keb::refusalReason(keb::NameVerdict::ParentDirectory)) + ".\n"},
        {keptBytes, "Refusing to keep '\\x81': its name is not valid in code page 'CP932'.\n"},
        {refused(PackReason::KeptDataPastEnd, "p"), "Refusing to keep 'p': its data runs past the end of the KEB file.\n"},
        {noMatch, "No entry in KEB file 'a.keb' matches 'q*'.\n"},
        {onlyExcluded, "Entry 'q.tmp' in KEB file 'a.keb' matches 'q*' but is excluded.\n"},
        {typed, "Can't pack 'no\\x1B': No such file or directory.\n"},
        {unreadable, "Can't pack 'd\\f': Permission denied.\n"},
        {failed(PackReason::NotFileOrDirectory, "fifo"), "Can't pack 'fifo': it is neither a file nor a directory.\n"},
        {copy, "Can't pack 'f': Input/output error.\n"},
        {failed(PackReason::FileChanged, "f"), "Can't pack 'f': it changed while being packed.\n"},
        {failed(PackReason::CantOpen, "", "t.keb"), "Can't open KEB file 't.keb'...\n"},
        {failed(PackReason::NotKeb, "", "t.keb"), "File 't.keb' is not correct KEB file...\n"},
        {read, "Can't read KEB file 'a.keb': Input/output error.\n"},
        {cut, "Directory of KEB file 'a.keb' is truncated at entry 5 of 7.\n"},
        {failed(PackReason::ArchiveChanged, "", "a.keb"), "Can't read KEB file 'a.keb': it changed while being edited.\n"},
        {failed(PackReason::TargetIsDirectory, "", "a.keb"), "Can't write KEB file 'a.keb': it is a directory.\n"},
        {failed(PackReason::TargetNotRegular, "", "a.keb"), "Can't write KEB file 'a.keb': it is not a regular file.\n"},
        {write, "Can't write KEB file 'a.keb': No space left on device.\n"},
        {failed(PackReason::Cancelled, "", "a\x1B.keb"),
         "Can't write KEB file 'a\\x1B.keb': standard output could not be written.\n"},
        {make(PackEventKind::Waiting, PackReason::None, "", "a.keb"),
         "Waiting for KEB file 'a.keb': another run is editing it.\n"},
        {make(PackEventKind::NotWritten, PackReason::None, "", "a.keb"), "\nKEB file 'a.keb' is not written.\n"},
    };
    // Tracing by the expected line names the failing case, since the events themselves carry no
    // description.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(printed({c.event}), c.line);
    }
}

// The lines of a run: the count line names the operation, and each file's line follows it.
TEST(PackPrinter, TheLinesOfARunFollowItsOperation) {
    // The operation chosen here picks the count line's verb and preposition: Pack gives "into",
    // Update "in", and Delete "from".
    const auto started = [](keb::PackOperation operation, std::uint64_t count) {
        PackEvent event(PackEventKind::Started);
        event.operation = operation;
        event.count = count;
        event.archive = "a.keb";
        return event;
    };
    // A Written event's size is printed as a byte count after a blank line, and its archive name
    // is needed for that line.
    PackEvent written(PackEventKind::Written);
    written.archive = "a.keb";
    written.size = 5120;
    struct Case {
        std::vector<PackEvent> events;
        std::string text;
    };
    // An Added event prints "Packing file" after a Pack start but "Adding file" after an Update
    // start, so the printer has to keep the operation from Started. The update case has no Written
    // event, so its text ends after the file lines.
    const std::vector<Case> cases = {
        {{started(keb::PackOperation::Pack, 1), make(PackEventKind::Added, PackReason::None, "d\\x"), written},
         "\nPacking 1 files into 'a.keb' file.\nPacking file: d\\x\n\nKEB file 'a.keb' is written: 5120 bytes.\n"},
        {{started(keb::PackOperation::Update, 2), make(PackEventKind::Replaced, PackReason::None, "r"),
          make(PackEventKind::Added, PackReason::None, "n")},
         "\nUpdating 2 files in 'a.keb' file.\nReplacing file: r\nAdding file: n\n"},
        {{started(keb::PackOperation::Delete, 1), make(PackEventKind::Deleted, PackReason::None, "o\x1B")},
         "\nDeleting 1 files from 'a.keb' file.\nDeleting file: o\\x1B\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(printed(c.events), c.text);
    }
}

// Standard output closed when the program started: the printer cancels the run once the archive is
// complete, and never before.
TEST(PackPrinter, CancelsOnlyOnceTheArchiveIsCompleteAndOutputWasLost) {
    // ASSERT_NE ends the test if no temporary file can be made, because both printers below need a
    // stream. Nothing they write is read back.
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    // Made with true, as when output was lost, the printer does not cancel before a Replacing
    // event and does cancel after one.
    keb::PackPrinter lost(out, true);
    EXPECT_FALSE(lost.cancelled());
    lost.event(make(PackEventKind::Replacing, PackReason::None, "", "a.keb"));
    EXPECT_TRUE(lost.cancelled());
    // The same Replacing event does not cancel a printer made with false, so cancelling needs both
    // the lost output and a complete archive.
    keb::PackPrinter held(out, false);
    held.event(make(PackEventKind::Replacing, PackReason::None, "", "a.keb"));
    EXPECT_FALSE(held.cancelled());
    std::fclose(out);
}
