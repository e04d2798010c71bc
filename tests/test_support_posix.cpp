// The tests' helpers on POSIX (see test_support_system.h).
#include <csignal>
#include <cstdio>
#include <random>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_support_system.h"

namespace keb_test {

std::string narrowGenericName(const fs::path& path) { return path.generic_string(); }

std::string shellLine(const std::string& command) { return command; }

bool commandNotStarted(int) { return false; }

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
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) return run;
    if (child == 0) {
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage;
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

bool makeFifo(const fs::path& path) { return ::mkfifo(path.c_str(), 0666) == 0; }

int openFifoReader(const fs::path& path) {
    return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

bool fifoReceivedData(int reader) {
    char byte;
    const bool received = ::read(reader, &byte, 1) > 0;
    ::close(reader);
    return received;
}

bool limitFileSize(std::uint64_t bytes) {
    // The signal that a write past the limit raises would end the test process.
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit;
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

void unlimitFileSize() {
    struct rlimit limit;
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0) {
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
    if (child == 0) {
        if (ignored != 0) std::signal(ignored, SIG_IGN);
        body();
        ::_exit(0);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return -1;
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

std::vector<int> runInChildProcesses(int count, const std::function<int(int)>& body) {
    std::fflush(nullptr);
    std::vector<pid_t> children;
    for (int k = 0; k < count; ++k) {
        const pid_t child = ::fork();
        if (child == 0) ::_exit(body(k));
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

}  // namespace keb_test
