// Helpers shared by the tests: temporary working directories, whole-file I/O, and running the tool
// in-process with its output captured.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "keb/platform/disk.h"

namespace keb_test {

namespace fs = std::filesystem;

// A fresh empty directory that becomes the working directory for the object's lifetime, and is
// removed afterwards.
class ScopedWorkDir {
public:
    ScopedWorkDir();
    ~ScopedWorkDir();
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
    fs::path previous_;
};

// A working directory "work" inside a fresh directory that also holds the archive "a.keb" and a
// sentinel file, so that a test can see that nothing outside "work" changed.
class Sandbox {
public:
    explicit Sandbox(const std::string& archive);
    // Puts another archive in place of the one the sandbox was made with.
    void replaceArchive(const std::string& archive) const;
    const fs::path& root() const { return root_.path(); }
    std::map<std::string, std::string> outside() const;
    std::map<std::string, std::string> work() const;
    // Removes everything in "work".
    void emptyWork() const;

private:
    ScopedWorkDir root_;
};

// Makes a symbolic link; false where the system does not let the process make one.
bool makeLink(const fs::path& target, const fs::path& link, bool directory = false);

void writeFile(const fs::path& path, const std::string& bytes);
// Writes a file, making the directories its path holds.
void put(const fs::path& path, const std::string& bytes);
std::string readFile(const fs::path& path);

// The path that kebunpack's file calls reach with `bytes` (a path with '/' separators): on Windows
// the "A" calls read 8-bit names in the ANSI code page, whereas a std::filesystem path made from a
// narrow string would take them as UTF-8. The inverse of the names that snapshotTree gives.
fs::path pathFromNarrow(const std::string& bytes);

// Every regular file below `root`, by its path relative to `root` with '/' separators, with its
// content; directories appear with a trailing '/' and FIFOs with a trailing '|', with no content.
std::map<std::string, std::string> snapshotTree(const fs::path& root);

struct RunResult {
    int status = -1;
    std::string out;  // standard output: text, or the data that p writes
    std::string err;  // standard error
};

// Runs the tool's main flow in this process with argv = {programPath, args...}. The working
// directory is the same afterwards, even when -C changed it for the run.
RunResult runTool(const std::vector<std::string>& args, const std::string& programPath = "kebunpack");
// The same with the archive read, and every file and the data of p written, through `disk`.
RunResult runTool(const std::vector<std::string>& args, keb::platform::Disk& disk);
// kebpack's main flow in this process, its text in `out`, with the new archive written and the
// packed files read through `disk`.
RunResult runPackTool(const std::vector<std::string>& args, keb::platform::Disk& disk);

// A built executable's path, made absolute while the working directory is still the one the tests
// start in: a cross build names executables relative to it (see tests/CMakeLists.txt).
std::string absoluteExecutable(const char* built);

// Runs a built executable as a process with the given (already quoted) arguments; its standard
// output and standard error are captured in temporary files. With `outputRedirection` (such as
// ">> a.keb"), standard output goes there instead and `out` stays empty.
RunResult runExecutable(const std::string& executable, const std::string& args,
                        const std::string& outputRedirection = "");

// Runs a built executable as runExecutable does, and gives in `peakBytes` the most memory the
// process held at once (its peak resident set, in bytes); -1 where the system does not tell
// (Windows, where the run is not made either). The process starts as a copy of this one, so the
// peak is never below the memory this process holds.
RunResult runMeasuringMemory(const std::string& executable, const std::string& args, std::int64_t& peakBytes);

// Whether the system has FIFOs, and making one at `path`.
bool haveFifos();
bool makeFifo(const fs::path& path);

// A reader held open on a FIFO (without blocking), so that a write into it would succeed and show.
// -1 where there are no FIFOs.
int openFifoReader(const fs::path& path);
// Whether anything arrived in the FIFO; closes the reader.
bool fifoReceivedData(int reader);

// Limits the size of any file this process writes (writes beyond fail with "File too large"), or
// lifts the limit again; false where the system has no such limit.
bool limitFileSize(std::uint64_t bytes);
void unlimitFileSize();

// Runs a shell command line; its exit status, or -1.
int runShell(const std::string& command);

// Whether the process may make and remove links, set the setuid bit and the like: a POSIX system.
bool posixFileSystem();

// `size` pseudo-random bytes, the same for the same seed.
std::string randomBytes(std::size_t size, unsigned seed);

// What a program's standard output holds for `text`. On Windows standard output is in text mode, so
// each "\n" arrives as "\r\n".
std::string onStdout(const std::string& text);

// The fixed start of every run's output (kUnpackBanner of expected_texts.h).
std::string banner();

// The signals that end a process and that kebunpack cleans up after (SIGINT, SIGTERM, SIGHUP), by
// name and number; none where there are no such signals to send (Windows).
std::vector<std::pair<std::string, int>> endingSignals();
// Runs `body` in a child process (fork) and gives the signal that ended it, 0 when it ended by
// itself, or -1 where there is no fork. With `ignoreFirst`, `ignored` is ignored in the child from
// the start, as under nohup.
int signalThatEnds(const std::function<void()>& body, int ignored = 0);
// Sends `signal` to this process (not to the calling thread, which may block it); nothing where
// there are no such signals.
void signalThisProcess(int signal);
// Ends this process at once, as SIGKILL does: no handler runs and nothing is cleaned up.
void endAbruptly();
// Whether `signal`, as signalThatEnds gives it, is what endAbruptly ends a process with.
bool endedAbruptly(int signal);
// This process's number, as the temporary names that it makes hold it.
unsigned long thisProcessNumber();

// What a program has set for signals: the handling (handler, flags, mask) of SIGINT, SIGTERM and
// SIGHUP, and the calling thread's signal mask, as a text that is the same before and after a call
// that left them alone; "" where there are no such signals (Windows).
std::string signalSetup();
// Sets a handler of the program's own for SIGINT, SIGTERM and SIGHUP and blocks SIGUSR2 on the
// calling thread, as a C program may do; gives what puts back what was there before. Nothing where
// there are no such signals.
std::function<void()> setProgramSignals();
// How many threads of this process other than the calling one leave a signal unblocked (of those a
// thread can block), with the number of those other threads in `others`; -1 where the system does not
// tell (the masks are read from Linux's /proc).
int otherThreadsTakingSignals(int& others);

// C file descriptors as a caller of the C interface has them (POSIX open and pipe, Windows _open and
// _pipe), binary. -1 when they cannot be made.
int createDescriptor(const std::string& path);
// A pipe: ends[0] to read, ends[1] to write. With `nonBlocking`, its writing end does not block
// (false where the system has no such pipes: Windows).
bool makePipe(int ends[2], bool nonBlocking);
// The number of descriptors this process's table holds now (Linux's FDSize) and how many of them
// are open: 0 and 0 where the system does not show them.
std::size_t descriptorTableSize();
std::size_t openDescriptorCount();
// Reads what `descriptor` gives until its end.
std::string readToEnd(int descriptor);
void closeDescriptor(int descriptor);
// SIGPIPE ignored, as a program that writes to pipes does, until what it gives is called; nothing
// where there is no such signal.
std::function<void()> ignoreBrokenPipes();

// Runs body(0) to body(count - 1) at the same time, each in a child process of its own (fork), and
// gives the exit status of each: what its body returned, or -1 when it did not exit by itself. Empty
// where there is no fork (Windows).
std::vector<int> runInChildProcesses(int count, const std::function<int(int)>& body);

}  // namespace keb_test
