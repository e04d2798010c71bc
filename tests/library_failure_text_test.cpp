// The library's words for every reason (keb/failure_text.h): each problem of an extraction and each
// reason of a pack or an edit has words, shaped to end a sentence, and kebunpack's lines are built
// around them. The tools' suites hold the lines they print to these words byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "keb/failure_text.h"

namespace {

// Words that end a sentence after "...: ": not empty, no period or line feed of their own.
void expectSentenceEnd(const std::string& words) {
    ASSERT_FALSE(words.empty());
    EXPECT_NE(words.back(), '.') << words;
    EXPECT_EQ(words.find('\n'), std::string::npos) << words;
}

}  // namespace

TEST(LibraryFailureText, EveryProblemAndReasonHasWords) {
    for (int n = 1; n <= static_cast<int>(keb::EntryProblem::CannotRead); ++n) {
        keb::EntryEvent event;
        event.problem = static_cast<keb::EntryProblem>(n);
        event.shownName = "a\\b";
        event.part = "a";
        event.verdict = keb::NameVerdict::ParentDirectory;
        event.status = keb::Status::ioError("Permission denied");
        SCOPED_TRACE(n);
        expectSentenceEnd(keb::problemText(event, "CP1252"));
        const std::string line = keb::problemLine(event, "x.keb", "CP1252");
        ASSERT_FALSE(line.empty());
        EXPECT_TRUE(line.front() >= 'A' && line.front() <= 'Z') << line;
        EXPECT_EQ(line.back(), '.') << line;
    }
    for (int n = 1; n <= static_cast<int>(keb::PackReason::FileAndFolder); ++n) {
        keb::PackEvent event(keb::PackEventKind::Refused, static_cast<keb::PackReason>(n));
        event.detail = "CP932";
        event.other = "b";
        SCOPED_TRACE(n);
        expectSentenceEnd(keb::packReasonText(event));
    }
    keb::EntryEvent none;
    EXPECT_EQ(keb::problemText(none, ""), "");
    EXPECT_EQ(keb::problemLine(none, "x.keb", ""), "");
    EXPECT_EQ(keb::packReasonText(keb::PackEvent(keb::PackEventKind::Added)), "");
}

// Words shared by reasons of different front ends are one text, and the particulars come in.
TEST(LibraryFailureText, ReasonsSayTheirParticulars) {
    keb::EntryEvent field;
    field.problem = keb::EntryProblem::NameFieldTooLong;
    field.nameFieldSize = 600;
    field.index = 2;
    field.count = 9;
    keb::PackEvent kept(keb::PackEventKind::Refused, keb::PackReason::KeptNameFieldTooLong);
    kept.size = 600;
    EXPECT_EQ(keb::problemText(field, ""), "its name field of 600 bytes is longer than 512");
    EXPECT_EQ(keb::packReasonText(kept), keb::problemText(field, ""));
    EXPECT_EQ(keb::problemLine(field, "x.keb", ""), "Skipping entry 3 of 9: its name field of 600 bytes is longer than 512.");

    keb::EntryEvent under;
    under.problem = keb::EntryProblem::UnderFile;
    under.shownName = "a\\b";
    under.part = "a\x1b";
    EXPECT_EQ(keb::problemLine(under, "x.keb", ""), "Can't extract 'a\\b': an earlier entry makes 'a\\x1B' a file.");

    keb::EntryEvent cut;
    cut.problem = keb::EntryProblem::CannotRead;
    cut.shownName = "f";
    cut.status = keb::Status::ioError("Input/output error");
    EXPECT_EQ(keb::problemText(cut, ""), "can't read it from the KEB file");
    EXPECT_EQ(keb::problemLine(cut, "x.keb", ""), "Can't read file 'f' from KEB file 'x.keb': Input/output error.");

    keb::RunEvent run;
    run.kind = keb::RunEventKind::WalkEnded;
    run.walkStatus = keb::EntryStatus::ReadFailed;
    EXPECT_EQ(keb::runProblemLine(run, "x.keb", "Input/output error"), "Can't read KEB file 'x.keb': Input/output error.");
    run.walkStatus = keb::EntryStatus::DirectoryTruncated;
    run.index = 4;
    run.count = 9;
    EXPECT_EQ(keb::runProblemText(run), "its directory is truncated at entry 5 of 9");
    EXPECT_EQ(keb::runProblemLine(run, "x.keb", ""), "Directory of KEB file 'x.keb' is truncated at entry 5 of 9.");

    keb::PackEvent roundTrip(keb::PackEventKind::Refused, keb::PackReason::NotRoundTrip);
    roundTrip.detail = "CP932";
    roundTrip.other = "b\x07";
    EXPECT_EQ(keb::packReasonText(roundTrip), "in code page 'CP932' its name would read back as 'b\\x07'");
}
