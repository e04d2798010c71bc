// The C interface of keb/keb.h over the C++ library. Each call catches every exception at its edge
// (an allocation can fail; nothing else here throws) and turns the library's Status values and
// events into the interface's numbers and plain structures, so that no C++ type reaches a caller.
// The last failure is kept per thread, for keb_last_error.
#include "keb/keb.h"

#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "keb/archive_reader.h"
#include "keb/code_page.h"
#include "keb/edit.h"
#include "keb/entry_path.h"
#include "keb/extract.h"
#include "keb/failure_text.h"
#include "keb/name_selection.h"
#include "keb/names.h"
#include "keb/pack.h"
#include "keb/platform/platform.h"
#include "keb/status.h"

#ifndef KEB_C_VERSION_MAJOR
// The guard tests only the major number, so a build that defines KEB_C_VERSION_MAJOR must define
// the minor number and the text as well; with none of them defined, keb_version reports 0, 0 and
// "0.0".
#define KEB_C_VERSION_MAJOR 0
#define KEB_C_VERSION_MINOR 0
#define KEB_C_VERSION_TEXT "0.0"
#endif

// The C numbers are the library's own, cast across: each is pinned here to the value it stands for,
// so that a change on either side fails to compile rather than renumbering what callers rely on.
namespace {
// True when the C constant equals the enumerator's underlying value. Because it is constexpr, each
// static_assert below is decided at compile time: if the C side held 3 and the enumerator 4, the
// build would stop at that line.
template <typename Enum>
constexpr bool sameNumber(int c, Enum library) {
    return c == static_cast<int>(library);
}
}  // namespace
// Event kinds reach callers by a plain static_cast in CallbackReporter::entry, so every kind the
// library can send needs a pair here.
static_assert(sameNumber(KEB_EVENT_STARTING, keb::EntryEventKind::Starting));
static_assert(sameNumber(KEB_EVENT_DONE, keb::EntryEventKind::Done));
static_assert(sameNumber(KEB_EVENT_KEPT, keb::EntryEventKind::Kept));
static_assert(sameNumber(KEB_EVENT_REFUSED, keb::EntryEventKind::Refused));
static_assert(sameNumber(KEB_EVENT_FAILED, keb::EntryEventKind::Failed));
// Entry problems are cast across the same way in CallbackReporter::entry, into keb_event.problem.
static_assert(sameNumber(KEB_PROBLEM_NONE, keb::EntryProblem::None));
static_assert(sameNumber(KEB_PROBLEM_NAME_FIELD_TOO_LONG, keb::EntryProblem::NameFieldTooLong));
static_assert(sameNumber(KEB_PROBLEM_NOT_IN_CODE_PAGE, keb::EntryProblem::NotInCodePage));
static_assert(sameNumber(KEB_PROBLEM_EMPTY_NAME, keb::EntryProblem::EmptyName));
static_assert(sameNumber(KEB_PROBLEM_UNSAFE_NAME, keb::EntryProblem::UnsafeName));
static_assert(sameNumber(KEB_PROBLEM_SAME_AS_ARCHIVE, keb::EntryProblem::SameAsArchive));
static_assert(sameNumber(KEB_PROBLEM_LINK_IN_PATH, keb::EntryProblem::LinkInPath));
static_assert(sameNumber(KEB_PROBLEM_UNDER_FILE, keb::EntryProblem::UnderFile));
static_assert(sameNumber(KEB_PROBLEM_IS_DIRECTORY, keb::EntryProblem::IsDirectory));
static_assert(sameNumber(KEB_PROBLEM_PART_TOO_LONG, keb::EntryProblem::PartTooLong));
static_assert(sameNumber(KEB_PROBLEM_CANNOT_MAKE_DIRECTORY, keb::EntryProblem::CannotMakeDirectory));
static_assert(sameNumber(KEB_PROBLEM_CANNOT_CREATE, keb::EntryProblem::CannotCreate));
static_assert(sameNumber(KEB_PROBLEM_CANNOT_WRITE, keb::EntryProblem::CannotWrite));
static_assert(sameNumber(KEB_PROBLEM_DATA_TRUNCATED, keb::EntryProblem::DataTruncated));
static_assert(sameNumber(KEB_PROBLEM_CANNOT_READ, keb::EntryProblem::CannotRead));
// Pack event kinds reach keb_pack_event.kind by a static_cast in PackCallback::event.
static_assert(sameNumber(KEB_PACK_SKIPPED, keb::PackEventKind::Skipped));
static_assert(sameNumber(KEB_PACK_REFUSED, keb::PackEventKind::Refused));
static_assert(sameNumber(KEB_PACK_FAILED, keb::PackEventKind::Failed));
static_assert(sameNumber(KEB_PACK_CASE_TWINS, keb::PackEventKind::CaseTwins));
static_assert(sameNumber(KEB_PACK_WAITING, keb::PackEventKind::Waiting));
static_assert(sameNumber(KEB_PACK_STARTED, keb::PackEventKind::Started));
static_assert(sameNumber(KEB_PACK_ADDED, keb::PackEventKind::Added));
static_assert(sameNumber(KEB_PACK_REPLACED, keb::PackEventKind::Replaced));
static_assert(sameNumber(KEB_PACK_DELETED, keb::PackEventKind::Deleted));
static_assert(sameNumber(KEB_PACK_REPLACING, keb::PackEventKind::Replacing));
static_assert(sameNumber(KEB_PACK_WRITTEN, keb::PackEventKind::Written));
static_assert(sameNumber(KEB_PACK_NOT_WRITTEN, keb::PackEventKind::NotWritten));
static_assert(sameNumber(KEB_PACK_OTHER_NAMES, keb::PackEventKind::OtherNames));
// Pack reasons reach keb_pack_event.reason by the same cast, so each reason sent to callers is
// pinned here to the number they see.
static_assert(sameNumber(KEB_REASON_NONE, keb::PackReason::None));
static_assert(sameNumber(KEB_REASON_IS_ARCHIVE, keb::PackReason::IsArchive));
static_assert(sameNumber(KEB_REASON_IS_TEMPLATE, keb::PackReason::IsTemplate));
static_assert(sameNumber(KEB_REASON_IS_TEMPORARY, keb::PackReason::IsTemporary));
static_assert(sameNumber(KEB_REASON_EMPTY_DIRECTORY, keb::PackReason::EmptyDirectory));
static_assert(sameNumber(KEB_REASON_NAME_TOO_LONG, keb::PackReason::NameTooLong));
static_assert(sameNumber(KEB_REASON_NAMES_TOO_LONG, keb::PackReason::NamesTooLong));
static_assert(sameNumber(KEB_REASON_BACKSLASH, keb::PackReason::Backslash));
static_assert(sameNumber(KEB_REASON_UNSAFE_NAME, keb::PackReason::UnsafeName));
static_assert(sameNumber(KEB_REASON_NAMED_ARCHIVE, keb::PackReason::NamedArchive));
static_assert(sameNumber(KEB_REASON_LOOP, keb::PackReason::Loop));
static_assert(sameNumber(KEB_REASON_SAME_NAME, keb::PackReason::SameName));
static_assert(sameNumber(KEB_REASON_NOT_IN_CODE_PAGE, keb::PackReason::NotInCodePage));
static_assert(sameNumber(KEB_REASON_DISGUISED_IN_CODE_PAGE, keb::PackReason::DisguisedInCodePage));
static_assert(sameNumber(KEB_REASON_NOT_ROUND_TRIP, keb::PackReason::NotRoundTrip));
static_assert(sameNumber(KEB_REASON_ENTRY_NAME_TOO_LONG, keb::PackReason::EntryNameTooLong));
static_assert(sameNumber(KEB_REASON_BEYOND_OFFSETS, keb::PackReason::BeyondOffsets));
static_assert(sameNumber(KEB_REASON_TOO_MANY_FILES, keb::PackReason::TooManyFiles));
static_assert(sameNumber(KEB_REASON_KEPT_NAME_FIELD_TOO_LONG, keb::PackReason::KeptNameFieldTooLong));
static_assert(sameNumber(KEB_REASON_KEPT_NAME_EMPTY, keb::PackReason::KeptNameEmpty));
static_assert(sameNumber(KEB_REASON_KEPT_UNSAFE_NAME, keb::PackReason::KeptUnsafeName));
static_assert(sameNumber(KEB_REASON_KEPT_NOT_IN_CODE_PAGE, keb::PackReason::KeptNotInCodePage));
static_assert(sameNumber(KEB_REASON_KEPT_DATA_PAST_END, keb::PackReason::KeptDataPastEnd));
static_assert(sameNumber(KEB_REASON_NO_MATCH, keb::PackReason::NoMatch));
static_assert(sameNumber(KEB_REASON_ONLY_EXCLUDED, keb::PackReason::OnlyExcluded));
static_assert(sameNumber(KEB_REASON_PATH_UNREADABLE, keb::PackReason::PathUnreadable));
static_assert(sameNumber(KEB_REASON_FILE_UNREADABLE, keb::PackReason::FileUnreadable));
static_assert(sameNumber(KEB_REASON_NOT_FILE_OR_DIRECTORY, keb::PackReason::NotFileOrDirectory));
static_assert(sameNumber(KEB_REASON_COPY_FAILED, keb::PackReason::CopyFailed));
static_assert(sameNumber(KEB_REASON_FILE_CHANGED, keb::PackReason::FileChanged));
static_assert(sameNumber(KEB_REASON_CANT_OPEN, keb::PackReason::CantOpen));
static_assert(sameNumber(KEB_REASON_NOT_KEB, keb::PackReason::NotKeb));
static_assert(sameNumber(KEB_REASON_READ_FAILED, keb::PackReason::ReadFailed));
static_assert(sameNumber(KEB_REASON_DIRECTORY_TRUNCATED, keb::PackReason::DirectoryTruncated));
static_assert(sameNumber(KEB_REASON_ARCHIVE_CHANGED, keb::PackReason::ArchiveChanged));
static_assert(sameNumber(KEB_REASON_TARGET_IS_DIRECTORY, keb::PackReason::TargetIsDirectory));
static_assert(sameNumber(KEB_REASON_TARGET_NOT_REGULAR, keb::PackReason::TargetNotRegular));
static_assert(sameNumber(KEB_REASON_CANT_WRITE, keb::PackReason::CantWrite));
static_assert(sameNumber(KEB_REASON_CANCELLED, keb::PackReason::Cancelled));
static_assert(sameNumber(KEB_REASON_NO_ENTRY_AT, keb::PackReason::NoEntryAt));
static_assert(sameNumber(KEB_REASON_FILE_AND_FOLDER, keb::PackReason::FileAndFolder));

// The archive of keb_open_reader: the caller's callback as the reader's source. Its failures are
// the reads' failures, with the status it gave in words.
class CallbackSource : public keb::platform::ReadSource {
public:
    // `size` is the archive's whole length as the caller declares it, and the reader sees only
    // that many bytes. `user` goes back to the callback untouched on each read.
    CallbackSource(std::uint64_t size, keb_read_at_callback read, void* user) : size_(size), read_(read), user_(user) {}

    // Clips each request to the declared length before asking the callback; it is defined after
    // keb_open.
    keb::platform::Transfer readAt(std::uint64_t position, void* buffer, std::size_t size) override;
    // The length comes from the declaration alone: the callback is never asked, so this never
    // fails.
    keb::Status length(std::uint64_t& length) override {
        length = size_;
        return keb::Status::ok();
    }

private:
    // The bound that readAt clips every request to.
    std::uint64_t size_;
    keb_read_at_callback read_;
    void* user_;
};

// The handle behind keb_archive*: one reader with its optional source, the code page chosen for
// names, and the cursor of the caller's own walk over the records. keb_open fills `path`, while
// keb_open_memory and keb_open_reader fill `source` instead.
struct keb_archive {
    // The source that the reader reads instead of a file, when it was opened from one; declared
    // before the reader, so that the reader lets go of it first.
    std::unique_ptr<keb::platform::ReadSource> source;
    // Holds the position shared by the record walk and the data reads; runExtraction and
    // keb_rewind rewind it.
    keb::ArchiveReader reader;
    keb::CodePage codePage;
    // `codePage` is used only while this is true. keb_set_code_page with a null or empty name
    // clears this flag and leaves `codePage` itself as it was.
    bool hasCodePage = false;
    // The path as given to keb_open; it is empty for handles opened over memory or over a
    // callback.
    std::string path;
    std::uint32_t next = 0;      // index of the record keb_next_entry reads next
    // Set by nextRecord on a truncated or failed record; cleared by keb_rewind and by each
    // extraction or test run.
    bool walkEnded = false;      // the directory was cut short or failed: no record after it
    // Owned by the handle, so the pointer that keb_name_to_utf8 hands out stays valid until the
    // next conversion on the same handle or until the handle is closed.
    std::string converted;       // the last name converted to UTF-8
};

namespace {

// What keb_last_error reports: the status of the thread's last call, its words, and the name it
// concerns, held as bytes with their size.
struct LastError {
    keb_status status = KEB_OK;
    std::string message;
    std::string name;
};

LastError& lastError() {
    // One per thread, so a call on one thread never replaces the failure another thread is about
    // to read.
    thread_local LastError error;
    return error;
}

// Every call stands on its own: it starts with the thread's last failure cleared, and with nothing
// of an earlier call's failure left in the handle it works on (the reader forgets what failed
// before: a read that failed must not make the next walk or extraction fail, nor give its status
// again). So keb_last_error tells of the thread's last call: KEB_OK with no text after a success,
// and after a failure that call's own cause. The calls that serve to report a failure (keb_last_error,
// keb_status_text, keb_version) and those that end handles leave it as it was.
void startCall(keb_archive* archive = nullptr) {
    LastError& error = lastError();
    error.status = KEB_OK;
    error.message.clear();
    error.name.clear();
    if (archive != nullptr) archive->reader.clearFailure();
}

// Records the failure for keb_last_error and returns its status, so a caller can write `return
// fail(...)`. The name is taken by its size, not up to a zero byte, so a name without a terminator
// is kept whole. With a null name, the size is ignored.
keb_status fail(keb_status status, const char* message = "", const char* name = nullptr, std::size_t nameSize = 0) {
    LastError& error = lastError();
    error.status = status;
    // Copying the texts can throw bad_alloc. In that case the status is kept and the texts are
    // left empty, so reporting a failure never lets an exception out of a C call.
    try {
        error.message = message != nullptr ? message : "";
        error.name.assign(name != nullptr ? name : "", name != nullptr ? nameSize : 0);
    } catch (...) {
        error.message.clear();
        error.name.clear();
    }
    return status;
}

// Maps each Status code to its C number; codeOf further down maps the other way, for statuses that
// come from callers.
keb_status fromCode(keb::Status::Code code) {
    switch (code) {
        case keb::Status::Code::Ok: return KEB_OK;
        case keb::Status::Code::NotFound: return KEB_NOT_FOUND;
        case keb::Status::Code::NotArchive: return KEB_NOT_ARCHIVE;
        case keb::Status::Code::EndOfFile: return KEB_END_OF_FILE;
        case keb::Status::Code::IoError: return KEB_IO_ERROR;
        case keb::Status::Code::NoSpace: return KEB_NO_SPACE;
        case keb::Status::Code::Unsupported: return KEB_UNSUPPORTED;
        case keb::Status::Code::InvalidArgument: return KEB_INVALID_ARGUMENT;
        case keb::Status::Code::Cancelled: return KEB_CANCELLED;
    }
    // A value outside the enumerators listed is reported as an input/output error.
    return KEB_IO_ERROR;
}

// The library's Status in C terms: its code goes through fromCode, and its message becomes the
// failure's words.
keb_status failWith(const keb::Status& status, const char* name = nullptr, std::size_t nameSize = 0) {
    return fail(fromCode(status.code()), status.message(), name, nameSize);
}

// Inverted data is read and decoded this much at a time (see keb_read_at).
constexpr std::size_t kDecodedPiece = 512 * 1024;

// The failure of every call given a null pointer it needs: KEB_INVALID_ARGUMENT, with no name.
keb_status nullArgument() { return fail(KEB_INVALID_ARGUMENT, "A required argument is null"); }

// Paths given to this library are UTF-8 on Windows, whatever the ANSI code page: every name can be
// reached. The choice is this library's own (the DLL holds its own platform layer); elsewhere paths
// are bytes and it changes nothing.
void pathsInUtf8() {
    // A function-local static is initialized once, on the first call through guarded, by a comma
    // expression that switches paths to UTF-8 and yields true; later calls only read it. Calls
    // that never go through guarded, such as keb_entry_count, do not make the choice themselves.
    static const bool chosen = (keb::platform::usePathsInUtf8(true), true);
    (void)chosen;
}

// Runs `body`, turning an exception (only an allocation can throw here) into a status.
template <typename Body>
keb_status guarded(Body body) {
    // pathsInUtf8 runs inside the try as well, so a failure while choosing becomes a status like
    // any other.
    try {
        pathsInUtf8();
        return body();
    } catch (const std::bad_alloc&) {
        // bad_alloc is told apart from every other exception; any other exception becomes
        // KEB_IO_ERROR with generic words.
        return fail(KEB_NO_MEMORY, "Out of memory");
    } catch (...) {
        return fail(KEB_IO_ERROR, "Unexpected failure");
    }
}

// Copies the record's position, size and inversion into the C entry. name_size, name_offset and
// status start as zero and KEB_OK, and nextRecord or keb_next_entries set them where they apply.
void fillEntry(const keb::DirectoryEntry& from, std::uint32_t index, keb_entry& to) {
    to.position = from.dataPosition;
    to.index = index;
    to.size = from.size;
    to.inverted = from.inverted != 0 ? 1 : 0;
    to.name_size = 0;
    to.name_offset = 0;
    to.status = KEB_OK;
    to.name_field_size = from.nameLength;
    to.reserved = 0;
}

// The reader's record of the entry's data, from `offset` on (an entry whose record failed has none).
keb::DirectoryEntry dataOf(const keb_entry& entry, std::uint64_t offset = 0) {
    // An entry whose record failed (status not KEB_OK) counts as empty, so no data is read for it.
    // For an entry of 1000 bytes at position P with offset 100, the record asks for 900 bytes from
    // P + 100. The offset must not exceed the size; keb_read_at checks this first.
    const std::uint64_t size = entry.status == KEB_OK ? entry.size : 0;
    keb::DirectoryEntry record;
    record.size = static_cast<std::uint32_t>(size - offset);
    record.inverted = entry.inverted;
    record.dataPosition = entry.position + offset;
    return record;
}

// Reads the next record into `entry`: KEB_OK, KEB_NAME_TOO_LONG, KEB_END or a failure that ends the walk.
keb_status nextRecord(keb_archive& archive, keb_entry& entry) {
    // Once the walk has ended, every call answers KEB_END until keb_rewind or a run resets the
    // handle, even if records remain by count.
    if (archive.walkEnded || archive.next >= archive.reader.entryCount()) return KEB_END;
    keb::DirectoryEntry record;
    const std::uint32_t index = archive.next;
    // readEntry moves the reader's own position; `next` follows it one record at a time, so the
    // index and the reader agree.
    switch (archive.reader.readEntry(record)) {
        case keb::EntryStatus::Ok:
            ++archive.next;
            fillEntry(record, index, entry);
            entry.name_size = static_cast<std::uint32_t>(archive.reader.nameSize());
            return KEB_OK;
        // A name field too long to read still counts as a record. The walk goes past it, and the
        // entry carries KEB_NAME_TOO_LONG with name_size 0, so callers can go on with the next
        // one.
        case keb::EntryStatus::NameTooLong:
            ++archive.next;
            fillEntry(record, index, entry);
            entry.status = KEB_NAME_TOO_LONG;
            return KEB_NAME_TOO_LONG;
        // Neither failure advances `next`, since the record was not read; walkEnded stops any
        // further reading after it.
        case keb::EntryStatus::DirectoryTruncated:
            archive.walkEnded = true;
            return KEB_DIRECTORY_TRUNCATED;
        case keb::EntryStatus::ReadFailed:
            archive.walkEnded = true;
            return KEB_IO_ERROR;
    }
    return KEB_IO_ERROR;
}

// A truncated directory has fixed words of its own. Any other walk failure carries the reader's
// recorded error, whose code and message fail then takes.
keb_status walkFailure(keb_archive& archive, keb_status status) {
    if (status == KEB_DIRECTORY_TRUNCATED)
        return fail(status, "The directory ends inside a record");
    return failWith(archive.reader.error());
}

// Hands the library's events to the caller's callback as keb_event values, and its answer back as
// the cancel that the library asks for between entries.
class CallbackReporter : public keb::ExtractReporter {
public:
    // `codePage`: the name of the code page the names are read in, or "".
    CallbackReporter(keb_event_callback callback, void* user, const char* codePage)
        : callback_(callback), user_(user), codePage_(codePage) {}

    // Runs for every entry event. It keeps the first refusal or failure, and the entry whose read
    // stopped the run, for finish. Then it forwards the event unless the caller has cancelled.
    void entry(const keb::EntryEvent& event) override {
        const bool problem = event.kind == keb::EntryEventKind::Refused || event.kind == keb::EntryEventKind::Failed;
        // The library's words for the reason (keb/failure_text.h), kept for the call.
        reason_ = problem ? keb::problemText(event, codePage_) : std::string();
        // Only the first problem is kept; later ones reach the callback but not keb_last_error.
        if (problem && !hasProblem_) {
            hasProblem_ = true;
            firstProblem_.assign(event.storedName, event.storedNameSize);
            // The event's own message when it has one, otherwise the library's reason text.
            firstMessage_ = event.status.message()[0] != '\0' ? event.status.message() : reason_;
        }
        if (event.problem == keb::EntryProblem::CannotRead) {
            // The entry whose data could not be read stops the run: the run's failure is its own,
            // whatever was refused before it.
            stopProblem_.assign(event.storedName, event.storedNameSize);
            stopMessage_ = event.status.message()[0] != '\0' ? event.status.message() : reason_;
        }
        // The bookkeeping above runs even after a cancel or with no callback, so finish can name
        // the cause either way.
        if (callback_ == nullptr || cancel_) return;
        // Zero-initialized, so fields with no source here, such as `available`, reach the caller
        // as zero.
        keb_event out{};
        out.kind = static_cast<std::int32_t>(event.kind);
        out.problem = static_cast<std::int32_t>(event.problem);
        out.index = event.index;
        out.count = event.count;
        // These pointers go into the event and into reason_, which the next event replaces, so the
        // callback must copy whatever it keeps.
        out.stored_name = event.storedName;
        out.stored_name_size = event.storedNameSize;
        out.name = event.name;
        out.shown_name = event.shownName;
        out.part = event.part;
        out.reason = reason_.c_str();
        out.message = event.status.message();
        out.size = event.size;
        out.bytes = event.bytes;
        // A nonzero answer sets cancel_, which the library reads through cancelled() between
        // entries; from then on no event reaches the callback.
        if (callback_(&out, user_) != 0) cancel_ = true;
    }

    void run(const keb::RunEvent& event) override {
        // The walk's status is kept for finish, which uses it to tell a read failure from a
        // truncated directory.
        if (event.kind == keb::RunEventKind::WalkEnded) walkStatus_ = event.walkStatus;
        runText_ = keb::runProblemText(event);  // the run's failure in the library's words
        if (callback_ == nullptr || cancel_) return;
        keb_event out{};
        // Only two run kinds are mapped: any kind other than WalkEnded is passed on as
        // KEB_EVENT_NO_SPACE.
        out.kind = event.kind == keb::RunEventKind::WalkEnded ? KEB_EVENT_WALK_ENDED : KEB_EVENT_NO_SPACE;
        out.index = event.index;
        out.count = event.count;
        // Empty strings rather than nulls, so a callback can read every text field of any event.
        out.stored_name = out.name = out.shown_name = out.part = out.message = "";
        out.reason = runText_.c_str();
        out.bytes = event.needed;
        out.available = event.available;
        if (callback_(&out, user_) != 0) cancel_ = true;
    }

    bool cancelled() override { return cancel_; }

    // The run's outcome decides first. Only a finished run then looks at refused or failed
    // entries, and only a run with none of those looks at names that matched nothing. A run that
    // refused two entries and left one name unmatched returns KEB_PROBLEMS with the first refused
    // entry's name.
    keb_status finish(const keb::RunSummary& summary, keb::NameSelection& selection) {
        switch (summary.outcome) {
            case keb::RunOutcome::Finished: break;
            case keb::RunOutcome::NoSpace: return fail(KEB_NO_SPACE, runText_.c_str());
            case keb::RunOutcome::WalkEnded:
                // The walk status kept by run() tells which of the two walk failures ended the
                // run.
                return fail(walkStatus_ == keb::EntryStatus::ReadFailed ? KEB_IO_ERROR : KEB_DIRECTORY_TRUNCATED,
                            runText_.c_str());
            case keb::RunOutcome::Stopped:
                // The run stopped at an entry whose data could not be read, so that entry's name
                // and words are reported, not the first refusal.
                return fail(KEB_IO_ERROR, stopMessage_.c_str(), stopProblem_.data(), stopProblem_.size());
            case keb::RunOutcome::Cancelled: return fail(KEB_CANCELLED, "Cancelled");
        }
        if (summary.problems > 0)
            return fail(KEB_PROBLEMS, firstMessage_.c_str(), firstProblem_.data(), firstProblem_.size());
        // Names given in the options that matched no entry; only the first is named in the
        // failure.
        const std::vector<std::string> unused = selection.unused();
        if (!unused.empty())
            return fail(KEB_INVALID_ARGUMENT, "No entry matches the name", unused.front().data(), unused.front().size());
        return KEB_OK;
    }

private:
    keb_event_callback callback_;
    void* user_;
    const char* codePage_;
    std::string reason_;
    std::string runText_;
    bool cancel_ = false;
    bool hasProblem_ = false;
    std::string firstProblem_;
    std::string firstMessage_;
    std::string stopProblem_;
    std::string stopMessage_;
    keb::EntryStatus walkStatus_ = keb::EntryStatus::Ok;
};

// Shared by keb_extract and keb_test_entries: a null directory runs testEntries and writes
// nothing. It leaves the handle rewound with its walk reset, whatever the caller's walk had
// reached.
keb_status runExtraction(keb_archive* archive, const char* directory, const keb_extract_options* options,
                         keb_event_callback callback, void* user) {
    if (archive == nullptr) return nullArgument();
    const bool ignoreCase = options != nullptr && options->ignore_case != 0;
    // Names match without regard to case when the caller asks for it, or when the host names files
    // the Windows way.
    keb::NameSelection selection(ignoreCase || keb::platform::hostFileNaming() == keb::platform::FileNaming::Windows);
    if (options != nullptr && options->name_count > 0) {
        if (options->names == nullptr) return nullArgument();
        // Each name is checked for null as it is added, so a null anywhere fails the whole call;
        // names added before it go with the local selection.
        for (std::uint32_t k = 0; k < options->name_count; ++k) {
            if (options->names[k] == nullptr) return nullArgument();
            selection.add(options->names[k]);
        }
    }
    keb::ExtractOptions extract;
    std::vector<bool> chosen;
    if (options != nullptr && options->entry_count > 0) {
        if (options->entries == nullptr) return nullArgument();
        // One flag per record, by index; an index given twice just sets its flag again. If the
        // archive has 5 entries, index 5 is refused and index 4 is the last one accepted.
        chosen.assign(archive->reader.entryCount(), false);
        for (std::uint32_t k = 0; k < options->entry_count; ++k) {
            if (options->entries[k] >= chosen.size()) {
                return fail(KEB_INVALID_ARGUMENT, "An entry's place lies past the last entry");
            }
            chosen[options->entries[k]] = true;
        }
        extract.chosenEntries = &chosen;
    }
    const std::uint32_t flags = options != nullptr ? options->flags : 0;
    // KEB_WINDOWS_RULES checks names by both hosts' rules; without it, only this host's rules
    // apply.
    extract.rules = (flags & KEB_WINDOWS_RULES) != 0 ? keb::NameRules::Both : keb::NameRules::Host;
    extract.keepExisting = (flags & KEB_KEEP_EXISTING) != 0;
    // The space check is on unless the caller turns it off with KEB_NO_SPACE_CHECK.
    extract.checkSpace = (flags & KEB_NO_SPACE_CHECK) == 0;
    extract.selection = &selection;
    // Points into the handle, which outlives the run.
    extract.codePage = archive->hasCodePage ? &archive->codePage : nullptr;
    CallbackReporter reporter(callback, user, archive->hasCodePage ? archive->codePage.name() : "");
    // The run walks from the first record, so it starts from a rewound reader and resets the
    // handle's walk. After the run, the caller's next keb_next_entry begins at record 0.
    archive->reader.rewind();
    archive->next = 0;
    archive->walkEnded = false;
    keb::RunSummary summary;
    if (directory == nullptr) {
        summary = keb::testEntries(archive->reader, extract, reporter);
    } else {
        keb::Destination destination;
        // A destination that cannot be opened fails the call before any entry is read, with the
        // directory as the failure's name.
        if (keb::Status opened = keb::Destination::open(directory, destination); !opened)
            return failWith(opened, directory, std::strlen(directory));
        summary = keb::extractEntries(archive->reader, destination, extract, reporter);
    }
    // The walk that the run made leaves the reader past the directory: the next walk starts again.
    archive->reader.rewind();
    return reporter.finish(summary, selection);
}

class PackCallback : public keb::PackListener {
public:
    PackCallback(keb_pack_callback callback, void* user) : callback_(callback), user_(user) {}

    // Keeps the first refusal or failure for finish. Its text is the reason text, followed by ": "
    // and the event's message when it has one. The event is then forwarded unless the caller has
    // cancelled.
    void event(const keb::PackEvent& event) override {
        if ((event.kind == keb::PackEventKind::Refused || event.kind == keb::PackEventKind::Failed) && !hasProblem_) {
            hasProblem_ = true;
            problemName_.assign(event.name.data(), event.name.size());
            const char* words = event.status.message();
            problemText_ = keb::packReasonText(event);
            if (words[0] != '\0') problemText_ += std::string(": ") + words;
        }
        if (callback_ == nullptr || cancel_) return;
        keb_pack_event out{};
        out.kind = static_cast<std::int32_t>(event.kind);
        out.reason = static_cast<std::int32_t>(event.reason);
        // Views with no data become "", so every name pointer handed to the callback can be read.
        out.name = event.name.data() != nullptr ? event.name.data() : "";
        out.name_size = event.name.size();
        out.other = event.other.data() != nullptr ? event.other.data() : "";
        out.other_size = event.other.size();
        // Replaced at the next event, so `text` is valid only during the callback.
        text_ = keb::packReasonText(event);  // the library's words (keb/failure_text.h), kept for the call
        out.text = text_.c_str();
        out.message = event.status.message();
        out.count = event.count;
        out.size = event.size;
        if (callback_(&out, user_) != 0) cancel_ = true;
    }
    bool cancelled() override { return cancel_; }

    // A successful status returns KEB_OK whatever was refused on the way. A failure keeps the
    // status's code but, when a problem was told, takes the words and name of the first one.
    keb_status finish(const keb::Status& status) {
        if (status) return KEB_OK;
        if (hasProblem_)
            return fail(fromCode(status.code()), problemText_.c_str(), problemName_.data(), problemName_.size());
        return failWith(status);
    }

private:
    keb_pack_callback callback_;
    void* user_;
    std::string text_;
    bool cancel_ = false;
    bool hasProblem_ = false;
    std::string problemName_;
    std::string problemText_;
};

// Which library call runPack makes: packFiles for Pack, and editArchive in update or delete mode
// otherwise.
enum class PackKind { Pack, Update, Delete };

// The settings of keb_pack_options (null: the defaults) for packing and editing; the code page named
// is opened into `codePage`, which the settings then point to.
keb_status packSettings(const keb_pack_options* options, keb::PackSettings& settings, keb::CodePage& codePage) {
    // A null options, a null name or an empty name all mean no code page.
    const bool hasCodePage = options != nullptr && options->code_page != nullptr && options->code_page[0] != '\0';
    // `codePage` belongs to the caller, and settings.codePage points to it, so it must live as
    // long as the settings are used. runPack keeps it on its stack for the whole call; keb_edit
    // moves it into the handle and points the settings at that copy.
    if (hasCodePage && keb::CodePage::open(options->code_page, codePage) != keb::CodePageChoice::Chosen)
        return fail(KEB_UNKNOWN_CODE_PAGE, "No such code page for names", options->code_page,
                    std::strlen(options->code_page));
    if (options != nullptr && options->exclusion_count > 0) {
        if (options->exclusions == nullptr) return nullArgument();
        for (std::uint32_t k = 0; k < options->exclusion_count; ++k) {
            if (options->exclusions[k] == nullptr) return nullArgument();
            // Every exclusion is checked for null; a null one fails the call with
            // KEB_INVALID_ARGUMENT.
            settings.exclusions.emplace_back(options->exclusions[k]);
        }
    }
    // A null directory becomes "".
    settings.directory = options != nullptr && options->directory != nullptr ? options->directory : "";
    settings.inverted = options != nullptr && (options->flags & KEB_PACK_INVERTED) != 0;
    settings.codePage = hasCodePage ? &codePage : nullptr;
    return KEB_OK;
}

// Checks every operand for null first, so the library is never handed a null path. It then builds
// the settings and makes the one library call that `kind` names.
keb_status runPack(PackKind kind, const char* archivePath, const char* const* operands, std::uint32_t count,
                   const keb_pack_options* options, keb_pack_callback callback, void* user) {
    if (archivePath == nullptr || (count > 0 && operands == nullptr)) return nullArgument();
    for (std::uint32_t k = 0; k < count; ++k)
        if (operands[k] == nullptr) return nullArgument();
    keb::CodePage codePage;
    keb::PackSettings settings;
    if (const keb_status chosen = packSettings(options, settings, codePage); chosen != KEB_OK) return chosen;
    PackCallback listener(callback, user);
    keb::Status status;
    if (kind == PackKind::Pack) {
        keb::PackRequest request;
        // Only the PackSettings part of the request is assigned here; its other members are set
        // one by one below.
        static_cast<keb::PackSettings&>(request) = std::move(settings);
        request.archivePath = archivePath;
        request.paths.assign(operands, operands + count);
        status = keb::packFiles(request, listener);
    } else {
        keb::EditRequest request;
        static_cast<keb::PackSettings&>(request) = std::move(settings);
        request.mode = kind == PackKind::Update ? keb::EditMode::Update : keb::EditMode::Delete;
        request.archivePath = archivePath;
        request.operands.assign(operands, operands + count);
        status = keb::editArchive(request, listener);
    }
    // The listener's finish turns the library's status, and the first problem it was told of, into
    // the call's result.
    return listener.finish(status);
}

}  // namespace

extern "C" {

// Takes no startCall, so asking for the version leaves the thread's last failure for
// keb_last_error.
keb_status keb_version(uint32_t* major, uint32_t* minor, const char** text) {
    if (major != nullptr) *major = KEB_C_VERSION_MAJOR;
    if (minor != nullptr) *minor = KEB_C_VERSION_MINOR;
    if (text != nullptr) *text = KEB_C_VERSION_TEXT;
    return KEB_OK;
}

// The pointers go into this thread's record and stay valid until the next call on this thread that
// clears or sets it. The name may hold zero bytes, so its length is name_size, not the position of
// a terminator.
keb_status keb_last_error(const char** message, const char** name, size_t* name_size) {
    const LastError& error = lastError();
    if (message != nullptr) *message = error.message.c_str();
    if (name != nullptr) *name = error.name.c_str();
    if (name_size != nullptr) *name_size = error.name.size();
    return error.status;
}

// Any number not listed gets "unknown status", and the call itself still succeeds. Without
// startCall, it leaves the thread's last failure as it was, unless `text` is null.
keb_status keb_status_text(keb_status status, const char** text) {
    if (text == nullptr) return nullArgument();
    switch (status) {
        case KEB_OK: *text = "done"; break;
        case KEB_END: *text = "no more entries"; break;
        case KEB_NOT_FOUND: *text = "no such file"; break;
        case KEB_NOT_ARCHIVE: *text = "not a KEB archive"; break;
        case KEB_END_OF_FILE: *text = "the file ends early"; break;
        case KEB_IO_ERROR: *text = "input/output error"; break;
        case KEB_NO_SPACE: *text = "not enough space"; break;
        case KEB_INVALID_ARGUMENT: *text = "invalid argument"; break;
        case KEB_CANCELLED: *text = "cancelled"; break;
        case KEB_NAME_TOO_LONG: *text = "the name field is too long"; break;
        case KEB_DIRECTORY_TRUNCATED: *text = "the directory is cut short"; break;
        case KEB_UNKNOWN_CODE_PAGE: *text = "unknown code page"; break;
        case KEB_NOT_IN_CODE_PAGE: *text = "the name is not in the code page"; break;
        case KEB_PROBLEMS: *text = "some entries were refused or failed"; break;
        case KEB_NO_MEMORY: *text = "out of memory"; break;
        case KEB_UNSUPPORTED: *text = "not supported here"; break;
        default: *text = "unknown status"; break;
    }
    return KEB_OK;
}

// Opens the file, then accepts it as an archive. If either step fails, the handle is deleted,
// *archive stays null, and the path becomes the failure's name.
keb_status keb_open(const char* path, keb_archive** archive) {
    startCall();
    if (path == nullptr || archive == nullptr) return nullArgument();
    *archive = nullptr;
    // The allocation happens inside guarded, so running out of memory gives KEB_NO_MEMORY.
    return guarded([&]() -> keb_status {
        keb_archive* opened = new keb_archive;
        keb::Status status = opened->reader.open(path);
        if (status) status = opened->reader.accept();
        if (!status) {
            delete opened;
            return failWith(status, path, std::strlen(path));
        }
        opened->path = path;
        *archive = opened;
        return KEB_OK;
    });
}

}  // extern "C"

// Clips the request to the declared end before the callback is asked. With a declared size of
// 1000, a read of 256 bytes at 900 asks the callback for 100; a read at 1000 or beyond returns
// without calling it.
keb::platform::Transfer CallbackSource::readAt(std::uint64_t position, void* buffer, std::size_t size) {
    keb::platform::Transfer result;
    // Never past the declared end: what lies there is not the archive's.
    if (position >= size_) return result;
    if (size > size_ - position) size = static_cast<std::size_t>(size_ - position);
    std::size_t got = 0;
    const keb_status status = read_(user_, position, buffer, size, &got);
    // The callback's status becomes an input/output error whose words come from keb_status_text,
    // so the reader reports it as a failed read.
    if (status != KEB_OK) {
        const char* text = "";
        keb_status_text(status, &text);
        result.status = keb::Status::ioError(std::string("The reader of the archive failed: ") + text);
        return result;
    }
    // A callback that claims more bytes than were asked for counts as a failed read.
    if (got > size) {
        result.status = keb::Status::ioError("The reader of the archive gave more bytes than asked for");
        return result;
    }
    result.bytes = got;
    return result;
}

namespace {

// Opens the handle over `source` (held by the handle from then on) and accepts the archive.
keb_status openSource(std::unique_ptr<keb::platform::ReadSource> source, keb_archive** archive) {
    // The handle stays in a unique_ptr until accept succeeds, so a refusal frees it together with
    // its source; only on success is it handed to the caller.
    auto opened = std::make_unique<keb_archive>();
    opened->source = std::move(source);
    opened->reader.open(*opened->source);
    if (const keb::Status status = opened->reader.accept(); !status) return failWith(status);
    *archive = opened.release();
    return KEB_OK;
}

}  // namespace

extern "C" {

// A null `data` is allowed with size 0, and is given to the source as "" so that it has an
// address.
keb_status keb_open_memory(const void* data, size_t size, keb_archive** archive) {
    startCall();
    // *archive is cleared before any check, so it is null after every failure where the pointer
    // itself was given.
    if (archive != nullptr) *archive = nullptr;
    if (archive == nullptr || (data == nullptr && size > 0)) return nullArgument();
    return guarded([&]() -> keb_status {
        return openSource(std::make_unique<keb::platform::MemorySource>(data != nullptr ? data : "", size), archive);
    });
}

// `size` is the archive's length; the callback is asked only for bytes below it.
keb_status keb_open_reader(uint64_t size, keb_read_at_callback read_at, void* user, keb_archive** archive) {
    startCall();
    if (archive != nullptr) *archive = nullptr;
    if (archive == nullptr || read_at == nullptr) return nullArgument();
    return guarded([&]() -> keb_status {
        return openSource(std::make_unique<CallbackSource>(size, read_at, user), archive);
    });
}

// Takes no startCall and accepts null, as delete does; the thread's last failure stays as it was.
keb_status keb_close(keb_archive* archive) {
    delete archive;
    return KEB_OK;
}

keb_status keb_entry_count(keb_archive* archive, uint32_t* count) {
    startCall(archive);
    if (archive == nullptr || count == nullptr) return nullArgument();
    *count = archive->reader.entryCount();
    return KEB_OK;
}

// The new code page replaces the old one only once it has opened, so an unknown name leaves the
// handle's previous choice in place.
keb_status keb_set_code_page(keb_archive* archive, const char* code_page) {
    startCall(archive);
    if (archive == nullptr) return nullArgument();
    return guarded([&]() -> keb_status {
        if (code_page == nullptr || code_page[0] == '\0') {
            archive->hasCodePage = false;
            return KEB_OK;
        }
        keb::CodePage chosen;
        if (keb::CodePage::open(code_page, chosen) != keb::CodePageChoice::Chosen)
            return fail(KEB_UNKNOWN_CODE_PAGE, "No such code page for names", code_page, std::strlen(code_page));
        archive->codePage = std::move(chosen);
        archive->hasCodePage = true;
        return KEB_OK;
    });
}

// Starts the caller's walk again at record 0 and clears a walk that had ended.
keb_status keb_rewind(keb_archive* archive) {
    startCall(archive);
    if (archive == nullptr) return nullArgument();
    archive->reader.rewind();
    archive->next = 0;
    archive->walkEnded = false;
    return KEB_OK;
}

// Reads one record into *entry. A name field too long to read fails the call, yet the entry is
// filled and the walk can go on with the next call.
keb_status keb_next_entry(keb_archive* archive, keb_entry* entry) {
    startCall(archive);
    if (archive == nullptr || entry == nullptr) return nullArgument();
    const keb_status status = nextRecord(*archive, *entry);
    if (status == KEB_DIRECTORY_TRUNCATED || status == KEB_IO_ERROR) return walkFailure(*archive, status);
    if (status == KEB_NAME_TOO_LONG) return fail(status, "The name field is too long to read");
    return status;
}

// Fills up to `capacity` entries and packs their names back to back in `names`, without
// terminators; each entry's name_offset and name_size locate its bytes. It returns KEB_OK for a
// full batch, or KEB_END when the walk reached the end, with *count entries filled in either case.
keb_status keb_next_entries(keb_archive* archive, keb_entry* entries, uint32_t capacity, char* names, size_t names_size,
                            uint32_t* count) {
    startCall(archive);
    if (archive == nullptr || count == nullptr || (capacity > 0 && (entries == nullptr || names == nullptr)))
        return nullArgument();
    *count = 0;
    std::size_t used = 0;
    while (*count < capacity) {
        // A name never needs more than the longest name field: stop before one might not fit.
        if (names_size - used < keb::kMaxNameField + 1 && *count > 0) return KEB_OK;
        // With no entry yet, the buffer cannot hold even one name of the longest size, so the call
        // fails rather than return an empty batch on every call.
        if (names_size - used < keb::kMaxNameField + 1) return fail(KEB_INVALID_ARGUMENT, "The names buffer is too small");
        keb_entry& entry = entries[*count];
        const keb_status status = nextRecord(*archive, entry);
        // KEB_END may come with entries already filled; *count tells how many.
        if (status == KEB_END) return KEB_END;
        if (status == KEB_DIRECTORY_TRUNCATED || status == KEB_IO_ERROR) return walkFailure(*archive, status);
        // An entry whose name field was too long gets an offset but no bytes, since its name_size
        // is 0.
        entry.name_offset = static_cast<std::uint32_t>(used);
        if (status == KEB_OK) {
            std::memcpy(names + used, archive->reader.name(), entry.name_size);
            used += entry.name_size;
        }
        ++*count;
    }
    // KEB_END when this batch took the last record, so the caller learns of the end without
    // another call.
    return archive->walkEnded || archive->next >= archive->reader.entryCount() ? KEB_END : KEB_OK;
}

// The name the reader holds from the last record it read, as stored; its size comes separately.
keb_status keb_entry_name(keb_archive* archive, const char** name, size_t* size) {
    startCall(archive);
    if (archive == nullptr || name == nullptr) return nullArgument();
    *name = archive->reader.name();
    if (size != nullptr) *size = archive->reader.nameSize();
    return KEB_OK;
}

// Converts with the handle's code page when one is chosen. The result lives in the handle's
// `converted` and is replaced by the next conversion. On failure it is emptied, *name is "", and
// the stored name becomes the failure's name.
keb_status keb_name_to_utf8(keb_archive* archive, const char* stored, size_t stored_size, const char** name,
                            size_t* size) {
    startCall(archive);
    if (archive == nullptr || name == nullptr || (stored == nullptr && stored_size > 0)) return nullArgument();
    return guarded([&]() -> keb_status {
        archive->converted.clear();
        const keb::NameConversion conversion =
            keb::localName(archive->hasCodePage ? &archive->codePage : nullptr, stored, stored_size, archive->converted);
        if (conversion != keb::NameConversion::Done) {
            archive->converted.clear();
            *name = "";
            if (size != nullptr) *size = 0;
            return fail(KEB_NOT_IN_CODE_PAGE, "The name is not in the code page", stored, stored_size);
        }
        *name = archive->converted.c_str();
        if (size != nullptr) *size = archive->converted.size();
        return KEB_OK;
    });
}

// Folds case when asked with KEB_NAME_FOLD_CASE, or with KEB_NAME_HOST_CASE where this host's
// rules fold case. *key_length is set even when the key does not fit, so a caller can size the
// buffer and call again: a key of 10 bytes needs key_size 11, for its zero byte.
keb_status keb_name_key(const char* name, size_t size, uint32_t flags, char* key, size_t key_size,
                        size_t* key_length) {
    startCall();
    if ((name == nullptr && size > 0) || (key == nullptr && key_size > 0)) return nullArgument();
    return guarded([&]() -> keb_status {
        const bool foldCase = (flags & KEB_NAME_FOLD_CASE) != 0 ||
                              ((flags & KEB_NAME_HOST_CASE) != 0 && keb::namesFoldCase(keb::NameRules::Host));
        const std::string made = keb::entryPathKey(std::string_view(name != nullptr ? name : "", size), foldCase);
        if (key_length != nullptr) *key_length = made.size();
        if (key_size <= made.size()) return fail(KEB_INVALID_ARGUMENT, "The key does not fit in the room given");
        std::memcpy(key, made.c_str(), made.size() + 1);
        return KEB_OK;
    });
}

// The current record's name, as keb_entry_name gives it, converted by keb_name_to_utf8.
keb_status keb_entry_name_utf8(keb_archive* archive, const char** name, size_t* size) {
    startCall(archive);
    if (archive == nullptr || name == nullptr) return nullArgument();
    return keb_name_to_utf8(archive, archive->reader.name(), archive->reader.nameSize(), name, size);
}

// Points the reader's data at this entry; keb_entry_read then reads it from its first byte.
keb_status keb_entry_start(keb_archive* archive, const keb_entry* entry) {
    startCall(archive);
    if (archive == nullptr || entry == nullptr) return nullArgument();
    archive->reader.startEntry(dataOf(*entry));
    return KEB_OK;
}

// A read of zero bytes is the end of the entry's data when the data status is good, and a failure
// otherwise.
keb_status keb_entry_read(keb_archive* archive, void* buffer, size_t size, size_t* got) {
    startCall(archive);
    if (archive == nullptr || got == nullptr || (buffer == nullptr && size > 0)) return nullArgument();
    *got = archive->reader.read(buffer, size);
    if (*got == 0 && size > 0 && !archive->reader.dataStatus()) return failWith(archive->reader.dataStatus());
    return KEB_OK;
}

// Reads from `offset` regardless of where earlier reads stopped, because each call starts the
// entry again at that offset. An offset equal to the size is allowed and gives 0 bytes; for an
// entry of 1000 bytes, offset 1001 fails.
keb_status keb_read_at(keb_archive* archive, const keb_entry* entry, uint64_t offset, void* buffer, size_t size,
                       size_t* got) {
    startCall(archive);
    if (archive == nullptr || entry == nullptr || got == nullptr || (buffer == nullptr && size > 0))
        return nullArgument();
    *got = 0;
    const std::uint64_t entrySize = entry->status == KEB_OK ? entry->size : 0;
    if (offset > entrySize) return fail(KEB_INVALID_ARGUMENT, "The offset lies past the end of the entry");
    archive->reader.startEntry(dataOf(*entry, offset));
    unsigned char* out = static_cast<unsigned char*>(buffer);
    // Inverted data is decoded where it was read: in pieces that stay in the processor's cache
    // between the system's copy and the decoding, rather than one pass over a large buffer after
    // another. Each piece is one read of the system, though, and those cost: measured with
    // bench/python_bench.py (reads of 1 MiB, AMD EPYC, 2 MiB of L2 cache), pieces of 64 KiB took 1.7
    // times a plain file's reads, 256 KiB 1.5, 512 KiB and 1 MiB 1.45 (the system's copy alone of the
    // same bytes, in reads of 256 KiB, took 1.4 times its copy in reads of 1 MiB).
    const std::size_t piece = entry->inverted != 0 ? kDecodedPiece : size;
    while (*got < size) {
        const std::size_t want = size - *got < piece ? size - *got : piece;
        const std::size_t step = archive->reader.read(out + *got, want);
        // No more bytes means either the end of the data or a failed read, which dataStatus tells
        // apart below.
        if (step == 0) break;
        *got += step;
    }
    // A failure after some bytes were read still fails the call, with *got telling how many
    // arrived.
    if (!archive->reader.dataStatus()) return failWith(archive->reader.dataStatus());
    return KEB_OK;
}

// Copies the entry's data to the caller's descriptor through the library's output file, which the
// call attaches and detaches but never closes.
keb_status keb_write_to_fd(keb_archive* archive, const keb_entry* entry, int fd, uint64_t* written) {
    startCall(archive);
    if (written != nullptr) *written = 0;
    if (archive == nullptr || entry == nullptr) return nullArgument();
    return guarded([&]() -> keb_status {
        keb::platform::NativeHandle handle = keb::platform::kInvalidHandle;
        // A descriptor that has no handle here fails with KEB_INVALID_ARGUMENT and the platform's
        // words.
        if (const keb::Status status = keb::platform::handleOfDescriptor(fd, handle); !status)
            return fail(KEB_INVALID_ARGUMENT, status.message());
        const keb::DirectoryEntry record = dataOf(*entry);
        // The descriptor's own buffer is this output's; it is written out (never closed) before the
        // call returns, whatever happens.
        keb::platform::OutputFile output;
        output.attach(handle);
        std::uint64_t copied = 0;
        const keb::platform::CopyOutcome outcome =
            archive->reader.copyEntry(record, output, keb::platform::kDataBlockSize, copied);
        // detach writes out what is still buffered; `flushed` is false if that last write failed.
        const bool flushed = output.detach();
        // What reached the descriptor: all that was copied into the buffer, unless its last write failed.
        if (written != nullptr) *written = flushed ? copied : 0;
        // A failure on the writing side is reported before one on the reading side, with the
        // output's status and words.
        if (outcome == keb::platform::CopyOutcome::WriteFailed || !flushed) {
            const keb::Status& status = output.status();
            return fail(fromCode(status.code()), (std::string("Writing to the descriptor failed: ") + status.message()).c_str());
        }
        // Any outcome other than Done or WriteFailed is a read failure, and the reader's data
        // status says why.
        if (outcome != keb::platform::CopyOutcome::Done) return failWith(archive->reader.dataStatus());
        return KEB_OK;
    });
}

// The name is taken by its size and copied whole into a string. `shown_size` must exceed the shown
// name's length to leave room for its zero byte, and *shown_length is set even when it does not
// fit.
keb_status keb_shown_name(const char* name, size_t size, char* shown, size_t shown_size, size_t* shown_length) {
    startCall();
    if ((name == nullptr && size > 0) || (shown == nullptr && shown_size > 0)) return nullArgument();
    return guarded([&]() -> keb_status {
        // keb::escapeName reads a name up to its zero byte, as a stored name ends.
        const std::string whole(name != nullptr ? name : "", size);
        const std::string made = keb::shownName(whole);
        if (shown_length != nullptr) *shown_length = made.size();
        if (shown_size <= made.size()) return fail(KEB_INVALID_ARGUMENT, "The shown name does not fit in the room given");
        std::memcpy(shown, made.c_str(), made.size() + 1);
        return KEB_OK;
    });
}

// A null directory is refused here, since runExtraction takes null to mean a test run; a null
// archive is refused inside runExtraction.
keb_status keb_extract(keb_archive* archive, const char* directory, const keb_extract_options* options,
                       keb_event_callback callback, void* user) {
    startCall(archive);
    if (directory == nullptr) return nullArgument();
    return guarded([&] { return runExtraction(archive, directory, options, callback, user); });
}

// Passes null as the directory, so runExtraction calls testEntries rather than extracting.
keb_status keb_test_entries(keb_archive* archive, const keb_extract_options* options, keb_event_callback callback, void* user) {
    startCall(archive);
    return guarded([&] { return runExtraction(archive, nullptr, options, callback, user); });
}

// keb_pack, keb_update and keb_delete differ only in the PackKind given to runPack, where their
// arguments are checked.
keb_status keb_pack(const char* archive_path, const char* const* paths, uint32_t path_count,
                    const keb_pack_options* options, keb_pack_callback callback, void* user) {
    startCall();
    return guarded([&] { return runPack(PackKind::Pack, archive_path, paths, path_count, options, callback, user); });
}

keb_status keb_update(const char* archive_path, const char* const* paths, uint32_t path_count,
                      const keb_pack_options* options, keb_pack_callback callback, void* user) {
    startCall();
    return guarded([&] { return runPack(PackKind::Update, archive_path, paths, path_count, options, callback, user); });
}

keb_status keb_delete(const char* archive_path, const char* const* names, uint32_t name_count,
                      const keb_pack_options* options, keb_pack_callback callback, void* user) {
    startCall();
    return guarded([&] { return runPack(PackKind::Delete, archive_path, names, name_count, options, callback, user); });
}

}  // extern "C"

// ---- The edit handle: keb_edit over keb::EditPlan ----------------------------------------------

namespace {

// Tells an edit's events to the caller's callback exactly as keb_update does (PackCallback), through
// a new PackCallback for each call of the handle: a refusal told at one operation's call is that
// call's failure alone, and the commit's failure is the first problem told while committing.
class EditListener : public keb::PackListener {
public:
    // A PackCallback is begun at once, so current_ holds one before the plan can send any event.
    EditListener(keb_pack_callback callback, void* user) : callback_(callback), user_(user) { begin(); }

    // Replaces the previous PackCallback, dropping the problem it kept and its cancel, so each
    // call's finish sees only its own events.
    PackCallback& begin() {
        current_.emplace(callback_, user_);
        return *current_;
    }
    void event(const keb::PackEvent& event) override { current_->event(event); }
    bool cancelled() override { return current_->cancelled(); }

private:
    keb_pack_callback callback_;
    void* user_;
    std::optional<PackCallback> current_;
};

// The reverse of fromCode, for a status given by a caller; statuses with no library code, such as
// KEB_NAME_TOO_LONG, become IoError.
keb::Status::Code codeOf(keb_status status) {
    switch (status) {
        case KEB_NOT_FOUND: return keb::Status::Code::NotFound;
        case KEB_NO_SPACE: return keb::Status::Code::NoSpace;
        case KEB_INVALID_ARGUMENT: return keb::Status::Code::InvalidArgument;
        case KEB_CANCELLED: return keb::Status::Code::Cancelled;
        case KEB_UNSUPPORTED: return keb::Status::Code::Unsupported;
        default: return keb::Status::Code::IoError;
    }
}

// An entry's data from the caller's keb_read_callback; its failure is the commit's, with its status.
keb::EntryReader callerReader(keb_read_callback read, void* user) {
    // Captures the callback and its user by value, so the reader stays usable after
    // keb_edit_add_reader returns, for a later commit.
    return [read, user](void* buffer, std::size_t size, std::size_t& got) -> keb::Status {
        got = 0;
        const keb_status status = read(user, buffer, size, &got);
        if (status == KEB_OK) return keb::Status::ok();
        // On failure the count is reset, so bytes the callback claimed are not used.
        got = 0;
        const char* text = "";
        keb_status_text(status, &text);
        return keb::Status::error(codeOf(status), std::string("The reader of the entry's data failed: ") + text);
    };
}

}  // namespace

// The plan, and what it points to: the code page of the settings and the listener.
struct keb_edit {
    // Members are built in declaration order, so codePage and listener exist before the plan that
    // points to them. settings.codePage still points to keb_edit_begin's local, which was moved
    // into codePage, so it is pointed at the handle's copy before the plan takes the settings.
    keb_edit(const char* archivePath, keb::PackSettings settings, keb::CodePage page, bool create,
             keb_pack_callback callback, void* user)
        : codePage(std::move(page)), listener(callback, user) {
        if (settings.codePage != nullptr) settings.codePage = &codePage;
        plan = std::make_unique<keb::EditPlan>(archivePath, std::move(settings), listener, create);
    }

    keb::CodePage codePage;
    EditListener listener;
    // Declared last, so it is destroyed first, before the listener and code page it points to.
    std::unique_ptr<keb::EditPlan> plan;
};

namespace {

// Runs one operation of the plan that may be refused at its call, with the callback of this call.
template <typename Operation>
keb_status editOperation(keb_edit* edit, Operation operation) {
    // Each operation begins a fresh PackCallback, so its result reflects only the events that
    // operation sent.
    return guarded([&]() -> keb_status {
        PackCallback& told = edit->listener.begin();
        return told.finish(operation(*edit->plan));
    });
}

}  // namespace

extern "C" {

// KEB_EDIT_CREATE is the only flag accepted; any other bit fails the call before anything is
// opened.
keb_status keb_edit_begin(const char* archive_path, const keb_pack_options* options, uint32_t flags,
                          keb_pack_callback callback, void* user, keb_edit** edit) {
    startCall();
    if (edit != nullptr) *edit = nullptr;
    if (archive_path == nullptr || edit == nullptr) return nullArgument();
    if ((flags & ~static_cast<std::uint32_t>(KEB_EDIT_CREATE)) != 0)
        return fail(KEB_INVALID_ARGUMENT, "Unknown flags for an edit");
    return guarded([&]() -> keb_status {
        keb::CodePage codePage;
        keb::PackSettings settings;
        if (const keb_status chosen = packSettings(options, settings, codePage); chosen != KEB_OK) return chosen;
        *edit = new keb_edit(archive_path, std::move(settings), std::move(codePage), (flags & KEB_EDIT_CREATE) != 0,
                             callback, user);
        return KEB_OK;
    });
}

// The name is taken by its size. Whether the entry is refused is decided at this call, through a
// fresh PackCallback.
keb_status keb_edit_add_bytes(keb_edit* edit, const char* name, size_t name_size, const void* data, size_t size) {
    startCall();
    if (edit == nullptr || name == nullptr || (data == nullptr && size > 0)) return nullArgument();
    return editOperation(edit, [&](keb::EditPlan& plan) {
        return plan.addBytes(std::string_view(name, name_size), data != nullptr ? data : "", size);
    });
}

keb_status keb_edit_add_file(keb_edit* edit, const char* name, size_t name_size, const char* path, uint32_t flags) {
    startCall();
    if (edit == nullptr || name == nullptr || path == nullptr) return nullArgument();
    if ((flags & ~static_cast<std::uint32_t>(KEB_EDIT_READ_NOW)) != 0)
        return fail(KEB_INVALID_ARGUMENT, "Unknown flags for a file added");
    // KEB_EDIT_READ_NOW takes the file at this call; without it, the file is taken at commit.
    const keb::FileTaken taken = (flags & KEB_EDIT_READ_NOW) != 0 ? keb::FileTaken::AtCall : keb::FileTaken::AtCommit;
    return editOperation(edit, [&](keb::EditPlan& plan) {
        return plan.addFile(std::string_view(name, name_size), path, taken);
    });
}

keb_status keb_edit_add_reader(keb_edit* edit, const char* name, size_t name_size, uint64_t size,
                               keb_read_callback read, void* user) {
    startCall();
    if (edit == nullptr || name == nullptr || read == nullptr) return nullArgument();
    return editOperation(edit, [&](keb::EditPlan& plan) {
        return plan.addReader(std::string_view(name, name_size), size, callerReader(read, user));
    });
}

// Unlike the add calls, this one begins no PackCallback and takes no status from the plan: it
// fails only on a null argument or an exception. The same holds for the removals below.
keb_status keb_edit_update(keb_edit* edit, const char* const* paths, uint32_t path_count) {
    startCall();
    if (edit == nullptr || (path_count > 0 && paths == nullptr)) return nullArgument();
    for (std::uint32_t k = 0; k < path_count; ++k)
        if (paths[k] == nullptr) return nullArgument();
    return guarded([&]() -> keb_status {
        edit->plan->update(std::vector<std::string>(paths, paths + path_count));
        return KEB_OK;
    });
}

keb_status keb_edit_remove(keb_edit* edit, const char* name, size_t name_size) {
    startCall();
    if (edit == nullptr || name == nullptr) return nullArgument();
    return guarded([&]() -> keb_status {
        edit->plan->remove(std::string_view(name, name_size));
        return KEB_OK;
    });
}

keb_status keb_edit_remove_matching(keb_edit* edit, const char* const* names, uint32_t name_count) {
    startCall();
    if (edit == nullptr || (name_count > 0 && names == nullptr)) return nullArgument();
    for (std::uint32_t k = 0; k < name_count; ++k)
        if (names[k] == nullptr) return nullArgument();
    return guarded([&]() -> keb_status {
        edit->plan->removeMatching(std::vector<std::string>(names, names + name_count));
        return KEB_OK;
    });
}

keb_status keb_edit_remove_at(keb_edit* edit, uint32_t index) {
    startCall();
    if (edit == nullptr) return nullArgument();
    return guarded([&]() -> keb_status {
        edit->plan->removeAt(index);
        return KEB_OK;
    });
}

// Tells the callback about each entry the commit would write. The callback's zero becomes true for
// the plan's preview, and any other answer becomes false.
keb_status keb_edit_preview(keb_edit* edit, keb_edit_entry_callback callback, void* user) {
    startCall();
    if (edit == nullptr || callback == nullptr) return nullArgument();
    return editOperation(edit, [&](const keb::EditPlan& plan) {
        return plan.preview([&](const keb::EditPreviewEntry& entry) {
            keb_edit_entry told{};
            told.name = entry.name.data();
            told.name_size = entry.name.size();
            told.shown = entry.local.data();
            told.shown_size = entry.local.size();
            told.size = entry.size;
            // Each of the three origins has its C number; if none applies, `from` keeps the zero
            // from told{}.
            switch (entry.from) {
                case keb::EditPreviewEntry::From::Kept: told.from = KEB_EDIT_KEPT; break;
                case keb::EditPreviewEntry::From::Replaced: told.from = KEB_EDIT_REPLACED; break;
                case keb::EditPreviewEntry::From::Added: told.from = KEB_EDIT_ADDED; break;
            }
            told.index = entry.index;
            // The operation number is passed across as the plan gives it.
            told.operation = static_cast<std::uint32_t>(entry.operation);
            told.inverted = entry.inverted ? 1 : 0;
            return callback(user, &told) == 0;
        });
    });
}

// The handle is freed whatever the outcome. The result is computed before `ended` is destroyed, so
// the listener is still alive while finish reads it.
keb_status keb_edit_commit(keb_edit* edit) {
    startCall();
    if (edit == nullptr) return nullArgument();
    // The handle ends here whatever the outcome, after the failure is taken from its listener.
    const std::unique_ptr<keb_edit> ended(edit);
    return editOperation(edit, [](keb::EditPlan& plan) { return plan.commit(); });
}

// Ends the plan without committing. Null is accepted, as delete accepts it, and the thread's last
// failure is left as it was.
keb_status keb_edit_discard(keb_edit* edit) {
    delete edit;
    return KEB_OK;
}

}  // extern "C"
