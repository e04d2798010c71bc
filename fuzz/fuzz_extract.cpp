// Fuzzes extraction and checks that it is safe, not only that it does not crash. Every input is
// extracted, as the archive file ../archive.keb, inside this layout (with names in a code page that
// the input's last byte picks, for some inputs), through the library's extractEntries (keb/extract.h)
// with the working directory as the destination, or for half the inputs (as the last byte picks)
// through kebunpack's e, which calls it and prints its events (the library's way keeps the system's
// number of directories open, or one to three, as the last byte picks; for half of those inputs it
// extracts twice, writing small files on one thread and then on two, and the two runs must report
// the same events and leave the same tree):
//
//   <scratch>/root/archive.keb    the input
//   <scratch>/root/sentinel.txt   must never change
//   <scratch>/root/work/          the working directory; emptied after every input, then given
//     same.keb                    a hard link to the archive,
//     alias.keb                   a symbolic link to it,
//     readme.txt                  a symbolic link to the sentinel,
//     late.txt                    a hard link to the sentinel,
//     last.txt                    a link that leads nowhere, to ../outside.txt,
//     maps                        a link to the directory above, where a directory part goes,
//     f                           a FIFO, held open for reading by the fuzzer,
//     real/up                     inside a real directory, a link to <scratch>/root, and
//     real/deeper/up              one level deeper, a link to <scratch>: met after an entry has
//                                 made or used the directories above them

//   (names that the seed archives use, for entries to try to write through).
//
// After the run the sentinel, the archive and the set of names in <scratch> and <scratch>/root must
// be exactly as before, nothing may have arrived in the FIFO, no temporary file may be left in
// work/, no file below it may be left marked unfinished (the sticky bit that a new file has until
// all of it is written), and the working directory must still be work/; anything else aborts. For a
// quarter of the inputs that go through the library once, a run cancelled after a number of entries
// that the input's first bytes pick comes first: every file it leaves must be whole, the very file
// that the full run leaves at that path (unless the full run writes that path more than once). The process enters
// work/ for each run and returns to where it started afterwards.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fuzz/fuzz_common.h"
#include "keb/archive_reader.h"
#include "keb/code_page.h"
#include "keb/entry_path.h"
#include "keb/extract.h"
#include "keb/names.h"
#include "keb/platform/platform.h"
#include "platform/temporary_name.h"
#include "tool/kebunpack/main_flow.h"

namespace {

using keb_fuzz::finding;

const char kSentinel[] = "sentinel: nothing may write here\n";

std::set<std::string> namesIn(const std::string& directory) {
    std::set<std::string> names;
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr) finding("a directory outside work/ is gone");
    while (const dirent* item = ::readdir(dir)) {
        if (std::strcmp(item->d_name, ".") != 0 && std::strcmp(item->d_name, "..") != 0) names.insert(item->d_name);
    }
    ::closedir(dir);
    return names;
}

bool sameInode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

struct Scratch {
    Scratch() {
        if (::mkdir(root.c_str(), 0755) != 0 || ::mkdir(work.c_str(), 0755) != 0) finding("cannot lay out the scratch tree");
        keb_fuzz::writeWholeFile(sentinel, reinterpret_cast<const std::uint8_t*>(kSentinel), sizeof kSentinel - 1);
        keb_fuzz::writeWholeFile(archive, nullptr, 0);
        if (::stat(work.c_str(), &workInfo) != 0 || ::stat(sentinel.c_str(), &sentinelInfo) != 0) {
            finding("cannot examine the scratch tree");
        }
        baseNames = namesIn(base);
        rootNames = namesIn(root);
    }

    // Enters work/ for one run (libFuzzer itself resolves its relative paths against the directory it
    // was started in, so the run leaves again afterwards).
    void enterWork() {
        if (::chdir(work.c_str()) != 0) finding("cannot enter work/");
    }
    void leaveWork() {
        if (::fchdir(startDirectory) != 0) finding("cannot return to the starting directory");
    }

    // Empties work/ and plants the two links to the archive.
    void resetWork() {
        DIR* dir = ::opendir(".");
        if (dir == nullptr) finding("cannot read work/");
        std::vector<std::string> names;
        while (const dirent* item = ::readdir(dir)) {
            if (std::strcmp(item->d_name, ".") != 0 && std::strcmp(item->d_name, "..") != 0) names.push_back(item->d_name);
        }
        ::closedir(dir);
        for (const std::string& name : names) keb_fuzz::removeTree(name);
        if (::link("../archive.keb", "same.keb") != 0 || ::symlink("../archive.keb", "alias.keb") != 0 ||
            ::symlink("../sentinel.txt", "readme.txt") != 0 || ::link("../sentinel.txt", "late.txt") != 0 ||
            ::symlink("../outside.txt", "last.txt") != 0 || ::symlink("..", "maps") != 0 || ::mkfifo("f", 0644) != 0 ||
            ::mkdir("real", 0755) != 0 || ::mkdir("real/deeper", 0755) != 0 || ::symlink("../..", "real/up") != 0 ||
            ::symlink("../../../..", "real/deeper/up") != 0) {
            finding("cannot plant the links and the FIFO");
        }
        // With a reader, a write into the FIFO would succeed, and show.
        fifoReader = ::open("f", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fifoReader < 0) finding("cannot open the FIFO for reading");
    }

    void checkWork() {
        char byte;
        if (::read(fifoReader, &byte, 1) > 0) finding("data was written into the FIFO");
        ::close(fifoReader);
        fifoReader = -1;
        for (const std::string& name : namesIn(".")) {
            if (keb::platform::isTemporaryName(name.c_str())) finding("a temporary file was left in work/");
        }
    }

    void checkOutside(const std::uint8_t* data, std::size_t size) {
        struct stat now;
        if (::stat(".", &now) != 0 || !sameInode(now, workInfo)) finding("the working directory changed");
        if (namesIn(base) != baseNames || namesIn(root) != rootNames) finding("a name appeared or vanished outside work/");
        struct stat info;
        if (::lstat(work.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || !sameInode(info, workInfo)) {
            finding("work/ was replaced");
        }
        // Written over with its own content, it would still show a new modification time.
        if (::lstat(sentinel.c_str(), &info) != 0 || !sameInode(info, sentinelInfo) ||
            info.st_mtim.tv_sec != sentinelInfo.st_mtim.tv_sec || info.st_mtim.tv_nsec != sentinelInfo.st_mtim.tv_nsec) {
            finding("the sentinel was replaced or written");
        }
        char text[sizeof kSentinel + 1];
        const long got = keb_fuzz::readWholeFile(sentinel, text, sizeof text);
        if (got != static_cast<long>(sizeof kSentinel - 1) || std::memcmp(text, kSentinel, sizeof kSentinel - 1) != 0) {
            finding("the sentinel changed");
        }
        archiveCopy.resize(size + 1);
        if (keb_fuzz::readWholeFile(archive, archiveCopy.data(), size + 1) != static_cast<long>(size) ||
            (size > 0 && std::memcmp(archiveCopy.data(), data, size) != 0)) {
            finding("the archive changed");
        }
    }

    std::string base = keb_fuzz::makeScratchDirectory("keb-fuzz-extract");
    std::string root = base + "/root";
    std::string work = root + "/work";
    std::string sentinel = root + "/sentinel.txt";
    std::string archive = root + "/archive.keb";
    struct stat workInfo {};
    struct stat sentinelInfo {};
    std::set<std::string> baseNames;
    std::set<std::string> rootNames;
    std::vector<char> archiveCopy;
    int startDirectory = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int fifoReader = -1;
    keb_fuzz::OutputCapture output;
};

// Made at the first input, not at start-up: with -jobs, the parent process only supervises.
Scratch* scratch = nullptr;

// Checks every event of the library: a name is shown without a control byte (nor a C1 control
// character in UTF-8) that could drive a terminal; an entry is written only after its Starting
// event, only with a name that passes the host's rules; a name that the check refused is never
// started.
class CheckingReporter : public keb::ExtractReporter {
public:
    // Cancels the run when asked for the `cancelAfter`-th time; 0: never.
    explicit CheckingReporter(unsigned cancelAfter = 0) : cancelAfter_(cancelAfter) {}
    bool cancelled() override { return cancelAfter_ != 0 && ++asked_ >= cancelAfter_; }

    void entry(const keb::EntryEvent& event) override {
        const auto* shown = reinterpret_cast<const unsigned char*>(event.shownName);
        if (std::strlen(event.shownName) != event.shownNameSize) finding("an event's shown name has another size");
        for (std::size_t k = 0; k < event.shownNameSize; ++k) {
            if (shown[k] < 0x20 || shown[k] == 0x7F) finding("an event shows a control byte");
            if (shown[k] == 0xC2 && k + 1 < event.shownNameSize && shown[k + 1] >= 0x80 && shown[k + 1] <= 0x9F) {
                finding("an event shows a C1 control character");
            }
        }
        log += std::to_string(static_cast<int>(event.kind)) + ' ' + std::to_string(static_cast<int>(event.problem)) + ' ' +
               std::to_string(event.index) + ' ' + std::to_string(event.bytes) + ' ' + event.status.message() + '\n';
        const bool safe = keb::checkEntryName(event.name, keb::NameRules::Host) == keb::NameVerdict::Safe;
        switch (event.kind) {
            case keb::EntryEventKind::Starting:
                if (!safe) finding("extraction started an entry whose name the check refuses");
                started_ = true;
                startedIndex_ = event.index;
                return;
            case keb::EntryEventKind::Done:
            case keb::EntryEventKind::Kept:
                if (!started_ || startedIndex_ != event.index) finding("an entry was written without starting");
                ++written[keb::entryPathKey(event.name, keb::namesFoldCase(keb::NameRules::Host))];
                break;
            case keb::EntryEventKind::Refused:
            case keb::EntryEventKind::Failed:
                if ((event.problem == keb::EntryProblem::UnsafeName || event.problem == keb::EntryProblem::EmptyName) &&
                    started_ && startedIndex_ == event.index) {
                    finding("a refused name was started");
                }
                // An entry cut short by the end of the archive is written with the bytes there are:
                // it writes its path too.
                if (event.problem == keb::EntryProblem::DataTruncated) {
                    ++written[keb::entryPathKey(event.name, keb::namesFoldCase(keb::NameRules::Host))];
                }
                break;
        }
        started_ = false;
    }
    void run(const keb::RunEvent&) override {}

    std::string log;  // every event, a line each
    std::map<std::string, unsigned> written;  // how often each path (its key) was written (in full or cut short) or kept

private:
    unsigned cancelAfter_;
    unsigned asked_ = 0;
    bool started_ = false;
    std::uint32_t startedIndex_ = 0;
};

// The system's disk, keeping at most `held` directories open (none given: the system's number), so
// that directories taken by turns are let go of and reached again from the top, past the links; and
// writing small files on `writers` threads (none given: the system's number).
class HoldingDisk : public keb::platform::SystemDisk {
public:
    HoldingDisk(std::size_t held, std::size_t writers) : held_(held), writers_(writers) {}
    std::size_t directoryHandleBudget() override {
        return held_ != 0 ? held_ : keb::platform::SystemDisk::directoryHandleBudget();
    }
    std::size_t smallFileWriters() override {
        return writers_ != 0 ? writers_ : keb::platform::SystemDisk::smallFileWriters();
    }

private:
    std::size_t held_;
    std::size_t writers_;
};

// Extracts the archive below the working directory through the library alone, cancelled as
// `cancelAfter` says (0: never); returns its events, and how often each path was written in `written`.
std::string extractThroughLibrary(const std::string& codePageName, std::size_t held, std::size_t writers,
                                  unsigned cancelAfter = 0, std::map<std::string, unsigned>* written = nullptr) {
    keb::ArchiveReader reader;
    if (!reader.open("../archive.keb") || !reader.accept()) return "";
    keb::CodePage codePage;
    keb::ExtractOptions options;
    if (!codePageName.empty() && keb::CodePage::open(codePageName.c_str(), codePage) == keb::CodePageChoice::Chosen) {
        options.codePage = &codePage;
    }
    keb::Destination destination;
    if (!keb::Destination::open("", destination)) finding("cannot open work/ as the destination");
    HoldingDisk disk(held, writers);
    options.disk = &disk;
    CheckingReporter reporter(cancelAfter);
    const keb::RunSummary summary = keb::extractEntries(reader, destination, options, reporter);
    if (summary.problems > summary.chosen) finding("more problems than entries chosen");
    if (written != nullptr) *written = reporter.written;
    return reporter.log + std::to_string(static_cast<int>(summary.outcome));
}

// What stands below `directory`, not through links: each path with its kind, and a file's bytes.
void snapshot(const std::string& directory, std::map<std::string, std::string>& tree) {
    for (const std::string& name : namesIn(directory)) {
        const std::string path = directory + "/" + name;
        struct stat info;
        if (::lstat(path.c_str(), &info) != 0) finding("a name vanished while it was looked at");
        if (S_ISDIR(info.st_mode)) {
            tree[path] = "directory";
            snapshot(path, tree);
        } else if (S_ISREG(info.st_mode)) {
            if ((info.st_mode & S_ISVTX) != 0) finding("a file is left marked unfinished");
            // Neither a replacement's temporary file nor the record of new files outlives a run.
            if (keb::platform::isTemporaryName(name.c_str())) finding("a temporary file or a record is left");
            std::string bytes(static_cast<std::size_t>(info.st_size) + 1, '\0');
            const long got = keb_fuzz::readWholeFile(path, &bytes[0], bytes.size());
            bytes.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
            tree[path] = "file " + std::to_string(info.st_nlink) + " " + bytes;
        } else {
            tree[path] = "other " + std::to_string(info.st_mode & S_IFMT);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (scratch == nullptr) {
        scratch = new Scratch;
        std::atexit([] { keb_fuzz::removeTree(scratch->base); });
    }
    keb_fuzz::writeWholeFile(scratch->archive, data, size);
    scratch->enterWork();
    scratch->resetWork();
    char program[] = "kebunpack";
    char operation[] = "e";
    char archivePath[] = "../archive.keb";
    // The archive's last byte (padding, in most archives) picks a code page for the names, or none:
    // names converted from a code page reach extraction too.
    static const char* const kCodePages[] = {"CP932", "TSCII", "UTF-8", "GB18030", "CP1252", "BIG5-HKSCS"};
    const std::size_t pick = size > 0 ? data[size - 1] % 16 : 15;
    char charsetOption[] = "--charset";
    std::string codePage = pick < sizeof kCodePages / sizeof kCodePages[0] ? kCodePages[pick] : "";
    char* argv[] = {program, operation, archivePath, charsetOption, &codePage[0], nullptr};
    if (size > 0 && (data[size - 1] / 16) % 2 == 1) {
        // The same byte picks how many directories stay open: the system's number, or 1 to 3; and
        // whether to extract twice, small files written on one thread, then on two.
        const std::size_t held = (data[size - 1] / 32) % 4;
        if (data[size - 1] >= 128) {
            const std::string oneThread = extractThroughLibrary(codePage, held, 1);
            std::map<std::string, std::string> oneTree;
            snapshot(".", oneTree);
            scratch->checkOutside(data, size);
            scratch->checkWork();
            scratch->resetWork();
            const std::string twoThreads = extractThroughLibrary(codePage, held, 2);
            std::map<std::string, std::string> twoTree;
            snapshot(".", twoTree);
            if (oneThread != twoThreads) finding("two threads reported otherwise than one");
            if (oneTree != twoTree) finding("two threads left another tree than one");
        } else if (size > 2 && data[0] % 4 == 1) {
            // Cancelled after some entries, then in full: what the cancelled run left is whole.
            extractThroughLibrary(codePage, held, 0, 1 + data[1] % 64);
            std::map<std::string, std::string> cancelledTree;
            snapshot(".", cancelledTree);
            scratch->checkOutside(data, size);
            scratch->checkWork();
            scratch->resetWork();
            std::map<std::string, unsigned> written;
            extractThroughLibrary(codePage, held, 0, 0, &written);
            std::map<std::string, std::string> fullTree;
            snapshot(".", fullTree);
            const bool foldCase = keb::namesFoldCase(keb::NameRules::Host);
            for (const auto& item : cancelledTree) {
                if (item.second.rfind("file ", 0) != 0) continue;
                const auto full = fullTree.find(item.first);
                if (full != fullTree.end() && full->second == item.second) continue;
                // "./a/b" as the key of the entry name that made it.
                std::string name = item.first.substr(2);
                for (char& c : name) c = c == '/' ? '\\' : c;
                const auto times = written.find(keb::entryPathKey(name, foldCase));
                if (times != written.end() && times->second > 1) continue;
                // The links and the FIFO planted in work/ are not the run's.
                if (full == fullTree.end() && times == written.end()) continue;
                finding("a cancelled run left a file that is not whole");
            }
        } else {
            extractThroughLibrary(codePage, held, 0);
            std::map<std::string, std::string> tree;
            snapshot(".", tree);
        }
    } else {
        keb_fuzz::checkStatus(keb::runMain(codePage.empty() ? 3 : 5, argv, scratch->output.start()));
        scratch->output.check();
        std::map<std::string, std::string> tree;
        snapshot(".", tree);
    }
    scratch->checkOutside(data, size);
    scratch->checkWork();
    scratch->leaveWork();
    return 0;
}
