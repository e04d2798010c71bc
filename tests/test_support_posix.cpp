// The tests' helpers on POSIX (see test_support_system.h).
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_support_system.h"

namespace keb_test {

// On POSIX a path's generic string already holds the bytes that the file calls take, so no
// conversion is needed.
std::string narrowGenericName(const fs::path& path) { return path.generic_string(); }

// sh takes the line as it is; only Windows' cmd needs an extra pair of quotes.
std::string shellLine(const std::string& command) { return command; }

// Always false here, so runExecutable never starts a program again on POSIX.
bool commandNotStarted(int) { return false; }

// A program that called exit(3) gives 3; one ended by a signal gives -1.
int exitStatusOf(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1; }

fs::path pathFromNarrow(const std::string& bytes) { return fs::path(bytes); }

RunResult runMeasuringMemory(const std::string& executable, const std::string& args, std::int64_t& peakBytes) {
    peakBytes = -1;
    RunResult run;
    const std::string stem = "keb-exe-" + std::to_string(std::random_device()());
    const fs::path capture = fs::temp_directory_path() / (stem + "-out");
    const fs::path errors = fs::temp_directory_path() / (stem + "-err");
    // exec: the shell becomes the program, so the child measured is the program itself.
    const std::string command = "exec \"" + executable + "\" " + args + " > \"" + capture.string() + "\" 2> \"" +
                                errors.string() + "\"";
    // Flushed before fork so that buffered output is not written a second time by the child.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) return run;
    if (child == 0) {
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage;
    // wait4 gives the resource usage of this one child; if the wait fails, status stays -1 and
    // peakBytes stays -1.
    if (::wait4(child, &status, 0, &usage) == child) {
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        // In kilobytes on Linux.
        peakBytes = static_cast<std::int64_t>(usage.ru_maxrss) * 1024;
    }
    run.out = readFile(capture);
    run.err = readFile(errors);
    fs::remove(capture);
    fs::remove(errors);
    return run;
}

bool haveFifos() { return true; }

// Mode 0666 is further narrowed by the process's umask.
bool makeFifo(const fs::path& path) { return ::mkfifo(path.c_str(), 0666) == 0; }

int openFifoReader(const fs::path& path) {
    // O_NONBLOCK lets the open return without waiting for a writer; O_CLOEXEC keeps programs that
    // the tests start from inheriting the reader.
    return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

bool fifoReceivedData(int reader) {
    char byte;
    // When nothing arrived, read gives 0 (no writer) or -1 with EAGAIN (a writer with nothing
    // sent); both count as false.
    const bool received = ::read(reader, &byte, 1) > 0;
    ::close(reader);
    return received;
}

bool limitFileSize(std::uint64_t bytes) {
    // The signal that a write past the limit raises would end the test process.
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit;
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
    // Only the soft limit changes and the hard limit stays, so unlimitFileSize can raise the soft
    // limit back; a value above the hard limit makes setrlimit fail and gives false.
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

void unlimitFileSize() {
    struct rlimit limit;
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0) {
        // Raises the soft limit to the hard one. SIGXFSZ stays ignored.
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
}

bool posixFileSystem() { return true; }

std::string onStdout(const std::string& text) { return text; }

std::vector<std::pair<std::string, int>> endingSignals() {
    return {{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}};
}

int signalThatEnds(const std::function<void()>& body, int ignored) {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) return -1;
    // In the child, the signal is ignored before body runs, and _exit keeps the child from
    // returning into the test framework.
    if (child == 0) {
        if (ignored != 0) std::signal(ignored, SIG_IGN);
        body();
        ::_exit(0);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return -1;
    // A child that exits by itself gives 0 whatever its exit status.
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

// Any thread that does not block the signal may take it.
void signalThisProcess(int signal) { ::kill(::getpid(), signal); }

// SIGKILL cannot be caught or ignored, so no handler runs.
void endAbruptly() { ::kill(::getpid(), SIGKILL); }

bool endedAbruptly(int signal) { return signal == SIGKILL; }

unsigned long thisProcessNumber() { return static_cast<unsigned long>(::getpid()); }

namespace {

// Index k here matches Saved::actions[k] in setProgramSignals.
const int kProgramSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void programHandler(int) {}

}  // namespace

// Each mask becomes 31 characters for signals 1 to 31, so a mask holding only SIGINT (2) reads
// "01" followed by 29 zeros; signals above 31 are not shown.
std::string signalSetup() {
    std::string text;
    const auto maskText = [](const sigset_t& mask) {
        std::string bits;
        for (int signal = 1; signal < 32; ++signal) bits += sigismember(&mask, signal) == 1 ? '1' : '0';
        return bits;
    };
    for (const int signal : kProgramSignals) {
        struct sigaction action {};
        ::sigaction(signal, nullptr, &action);
        char line[128];
        std::snprintf(line, sizeof line, "%d: handler %p flags %x mask ", signal,
                      reinterpret_cast<void*>(action.sa_handler), static_cast<unsigned>(action.sa_flags));
        text += line + maskText(action.sa_mask) + "\n";
    }
    sigset_t mask;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    return text + "thread mask " + maskText(mask) + "\n";
}

std::function<void()> setProgramSignals() {
    struct Saved {
        struct sigaction actions[3];
        sigset_t mask;
    };
    // Shared, so that every copy of the returned function restores the same saved state.
    auto saved = std::make_shared<Saved>();
    struct sigaction own {};
    own.sa_handler = programHandler;
    sigemptyset(&own.sa_mask);
    // SIGUSR1 in the handler's mask and SA_RESTART make these settings differ from the defaults in
    // what signalSetup shows.
    sigaddset(&own.sa_mask, SIGUSR1);
    own.sa_flags = SA_RESTART;
    for (int k = 0; k < 3; ++k) ::sigaction(kProgramSignals[k], &own, &saved->actions[k]);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR2);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &saved->mask);
    return [saved] {
        for (int k = 0; k < 3; ++k) ::sigaction(kProgramSignals[k], &saved->actions[k], nullptr);
        ::pthread_sigmask(SIG_SETMASK, &saved->mask, nullptr);
    };
}

int otherThreadsTakingSignals(int& others) {
    others = 0;
    std::error_code error;
    // The kernel thread id, which is the name of the calling thread's entry under /proc/self/task.
    const std::string self = std::to_string(static_cast<long>(::syscall(SYS_gettid)));
    int taking = 0;
    for (const auto& task : fs::directory_iterator("/proc/self/task", error)) {
        if (task.path().filename() == self) continue;
        std::ifstream status(task.path() / "status");
        std::string line;
        unsigned long long blocked = 0;
        bool found = false;
        while (std::getline(status, line)) {
            // SigBlk holds the blocked set in hex, with bit n-1 for signal n.
            if (line.rfind("SigBlk:", 0) == 0) found = std::sscanf(line.c_str() + 7, "%llx", &blocked) == 1;
        }
        // A thread whose status shows no SigBlk line is left out of others as well.
        if (!found) continue;  // gone meanwhile
        ++others;
        // Signals 1 to 31 but SIGKILL and SIGSTOP, which no thread can block.
        for (int signal = 1; signal < 32; ++signal) {
            // A thread counts when any one blockable signal is not blocked; for example, a SigBlk
            // of 0 counts, and one where only SIGKILL and SIGSTOP are clear does not.
            if (signal != SIGKILL && signal != SIGSTOP && (blocked >> (signal - 1) & 1) == 0) {
                ++taking;
                break;
            }
        }
    }
    // -1 when /proc/self/task cannot be listed.
    return error ? -1 : taking;
}

std::vector<int> runInChildProcesses(int count, const std::function<int(int)>& body) {
    std::fflush(nullptr);
    std::vector<pid_t> children;
    for (int k = 0; k < count; ++k) {
        const pid_t child = ::fork();
        // Every child is forked before any is waited for, so the bodies run at the same time. Only
        // the low 8 bits of the return value survive, so a return of 256 reads as 0.
        if (child == 0) ::_exit(body(k));
        // A failed fork stores -1, which gives a status of -1 below.
        children.push_back(child);
    }
    std::vector<int> statuses;
    for (const pid_t child : children) {
        int status = 0;
        const bool exited = child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status);
        statuses.push_back(exited ? WEXITSTATUS(status) : -1);
    }
    return statuses;
}

// Mode 0644 is further narrowed by the umask.
int createDescriptor(const std::string& path) { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644); }

bool makePipe(int ends[2], bool nonBlocking) {
    if (::pipe(ends) != 0) return false;
    // Only the writing end becomes non-blocking; the reading end still blocks.
    if (nonBlocking) ::fcntl(ends[1], F_SETFL, ::fcntl(ends[1], F_GETFL) | O_NONBLOCK);
    return true;
}

std::string readToEnd(int descriptor) {
    std::string all;
    char block[4096];
    for (;;) {
        const ssize_t got = ::read(descriptor, block, sizeof block);
        // A read interrupted by a signal is tried again; any other error ends the loop with what
        // was read so far.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return all;
        all.append(block, static_cast<std::size_t>(got));
    }
}

void closeDescriptor(int descriptor) { ::close(descriptor); }

std::size_t descriptorTableSize() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The value after "FDSize:" is parsed by stoul, which skips the leading whitespace; 0 is
        // returned when no such line exists.
        if (line.rfind("FDSize:", 0) == 0) return static_cast<std::size_t>(std::stoul(line.substr(7)));
    }
    return 0;
}

std::size_t openDescriptorCount() {
    std::error_code error;
    std::size_t count = 0;
    // increment with an error_code stops the count on an error instead of throwing.
    for (fs::directory_iterator entry("/proc/self/fd", error), end; !error && entry != end; entry.increment(error)) {
        ++count;
    }
    // Less the one that listed them.
    return count > 0 ? count - 1 : 0;
}

std::function<void()> ignoreBrokenPipes() {
    struct sigaction ignore {};
    struct sigaction before {};
    ignore.sa_handler = SIG_IGN;
    // The earlier action is kept, and the returned function captures it by value to put it back.
    sigaction(SIGPIPE, &ignore, &before);
    return [before] { sigaction(SIGPIPE, &before, nullptr); };
}

}  // namespace keb_test
