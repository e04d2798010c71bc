#include "test_support.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

#include "expected_texts.h"
#include "keb/platform/platform.h"
#include "tool/kebunpack/main_flow.h"
#include "tool/kebpack/pack_main.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace keb_test {
namespace {

// The status cmd gives a command it cannot start; none of the programs under test ever exits with it.
[[maybe_unused]] constexpr int kCommandNotFound = 9009;

// A relative path with '/' separators, spelled in the bytes that kebunpack's file calls take: on
// Windows those are the "A" calls, which read names in the ANSI code page, whereas std::filesystem
// would give UTF-8 there.
std::string narrowGenericName(const fs::path& path) {
#ifdef _WIN32
    const std::wstring wide = path.generic_wstring();
    const int wideSize = static_cast<int>(wide.size());
    const int size = WideCharToMultiByte(CP_ACP, 0, wide.data(), wideSize, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), wideSize, &narrow[0], size, nullptr, nullptr);
    return narrow;
#else
    return path.generic_string();
#endif
}

}  // namespace

fs::path pathFromNarrow(const std::string& bytes) {
#ifdef _WIN32
    const int narrowSize = static_cast<int>(bytes.size());
    const int size = MultiByteToWideChar(CP_ACP, 0, bytes.data(), narrowSize, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_ACP, 0, bytes.data(), narrowSize, &wide[0], size);
    return fs::path(wide);
#else
    return fs::path(bytes);
#endif
}

ScopedWorkDir::ScopedWorkDir() {
    static std::atomic<unsigned> counter{0};
    std::random_device seed;
    const fs::path base = fs::temp_directory_path();
    do {
        path_ = base / ("keb-test-" + std::to_string(seed()) + "-" + std::to_string(counter++));
    } while (!fs::create_directory(path_));
    previous_ = fs::current_path();
    fs::current_path(path_);
}

ScopedWorkDir::~ScopedWorkDir() {
    std::error_code ignored;
    fs::current_path(previous_, ignored);
    fs::remove_all(path_, ignored);
}

Sandbox::Sandbox(const std::string& archive) {
    writeFile("a.keb", archive);
    writeFile("sentinel.txt", "untouched");
    fs::create_directory("work");
    fs::current_path("work");
}

void Sandbox::replaceArchive(const std::string& archive) const { writeFile(root_.path() / "a.keb", archive); }

std::map<std::string, std::string> Sandbox::outside() const { return snapshotTree(root_.path()); }

std::map<std::string, std::string> Sandbox::work() const { return snapshotTree(root_.path() / "work"); }

void Sandbox::emptyWork() const {
    for (const auto& item : fs::directory_iterator(root_.path() / "work")) fs::remove_all(item.path());
}

bool makeLink(const fs::path& target, const fs::path& link, bool directory) {
    std::error_code error;
    if (directory) {
        fs::create_directory_symlink(target, link, error);
    } else {
        fs::create_symlink(target, link, error);
    }
    return !error;
}

void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

void put(const fs::path& path, const std::string& bytes) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    writeFile(path, bytes);
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::map<std::string, std::string> snapshotTree(const fs::path& root) {
    std::map<std::string, std::string> tree;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        std::string relative = narrowGenericName(fs::relative(item.path(), root));
        if (item.is_directory()) {
            tree[relative + "/"] = "";
        } else if (item.is_fifo()) {
            tree[relative + "|"] = "";
        } else {
            tree[relative] = readFile(item.path());
        }
    }
    return tree;
}

namespace {

RunResult runInProcess(const std::vector<std::string>& args, const std::string& programPath,
                       keb::platform::Disk* disk, bool pack) {
    std::vector<std::string> storage{programPath};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : storage) argv.push_back(&arg[0]);
    argv.push_back(nullptr);

    const std::string stem = "keb-run-" + std::to_string(std::random_device()());
    const fs::path outPath = fs::temp_directory_path() / (stem + "-out.txt");
    const fs::path errPath = fs::temp_directory_path() / (stem + "-err.txt");
    const fs::path dataPath = fs::temp_directory_path() / (stem + "-data.bin");
    std::FILE* out = std::fopen(outPath.string().c_str(), "w+b");
    std::FILE* err = std::fopen(errPath.string().c_str(), "w+b");
    keb::platform::NativeHandle data = keb::platform::kInvalidHandle;
    if (out == nullptr || err == nullptr || !keb::platform::createForWrite(dataPath.string().c_str(), data)) {
        throw std::runtime_error("cannot open capture files");
    }
    const fs::path workingDirectory = fs::current_path();
    RunResult result;
    keb::Outputs outputs;
    outputs.out = out;
    outputs.err = err;
    outputs.data = data;
    outputs.disk = disk;
    const int argc = static_cast<int>(storage.size());
    if (pack) {
        result.status = keb::runPack(argc, argv.data(), out, disk != nullptr ? *disk : keb::platform::systemDisk());
    } else {
        result.status = keb::runMain(argc, argv.data(), outputs);
    }
    fs::current_path(workingDirectory);
    std::fclose(out);
    std::fclose(err);
    keb::platform::closeHandle(data);
    // Only p writes data, and it writes no text to standard output: the two never mix.
    result.out = readFile(outPath) + readFile(dataPath);
    result.err = readFile(errPath);
    fs::remove(outPath);
    fs::remove(errPath);
    fs::remove(dataPath);
    return result;
}

}  // namespace

RunResult runTool(const std::vector<std::string>& args, const std::string& programPath) {
    return runInProcess(args, programPath, nullptr, false);
}

RunResult runTool(const std::vector<std::string>& args, keb::platform::Disk& disk) {
    return runInProcess(args, "kebunpack", &disk, false);
}

RunResult runPackTool(const std::vector<std::string>& args, keb::platform::Disk& disk) {
    return runInProcess(args, "kebpack", &disk, true);
}

std::string absoluteExecutable(const char* built) {
    return fs::absolute(fs::path(built).make_preferred()).lexically_normal().string();
}

RunResult runExecutable(const std::string& executable, const std::string& args, const std::string& outputRedirection) {
    const std::string stem = "keb-exe-" + std::to_string(std::random_device()());
    const fs::path capture = fs::temp_directory_path() / (stem + "-out");
    const fs::path errors = fs::temp_directory_path() / (stem + "-err");
    const std::string output = outputRedirection.empty() ? "> \"" + capture.string() + "\"" : outputRedirection;
    writeFile(capture, "");
    std::string command = "\"" + executable + "\" " + args + " " + output + " 2> \"" + errors.string() + "\"";
#ifdef _WIN32
    // system() hands the line to cmd /c, which takes away the line's first and last quote: a pair
    // around the whole line keeps the quotes inside it as they are.
    command = "\"" + command + "\"";
#endif
    int raw = std::system(command.c_str());
#ifdef _WIN32
    // Wine's cmd now and then reports a program it has just run many times as not found (status
    // 9009, seen once in a whole suite's run): start it again, a few times at most, so that a
    // program that is really missing still fails.
    for (int again = 0; raw == kCommandNotFound && again < 3; ++again) {
        std::fprintf(stderr, "cmd could not start '%s' (%s); starting it again\n", executable.c_str(),
                     readFile(errors).c_str());
        raw = std::system(command.c_str());
    }
#endif
    RunResult run;
#ifdef _WIN32
    run.status = raw;
#else
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
#endif
    run.out = readFile(capture);
    run.err = readFile(errors);
    fs::remove(capture);
    fs::remove(errors);
    return run;
}

RunResult runMeasuringMemory(const std::string& executable, const std::string& args, std::int64_t& peakBytes) {
    peakBytes = -1;
    RunResult run;
#ifdef _WIN32
    (void)executable;
    (void)args;
#else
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
#endif
    return run;
}

bool haveFifos() {
#ifdef _WIN32
    return false;
#else
    return true;
#endif
}

bool makeFifo(const fs::path& path) {
#ifdef _WIN32
    (void)path;
    return false;
#else
    return ::mkfifo(path.c_str(), 0666) == 0;
#endif
}

int openFifoReader(const fs::path& path) {
#ifdef _WIN32
    (void)path;
    return -1;
#else
    return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
#endif
}

bool fifoReceivedData(int reader) {
#ifdef _WIN32
    (void)reader;
    return false;
#else
    char byte;
    const bool received = ::read(reader, &byte, 1) > 0;
    ::close(reader);
    return received;
#endif
}

bool limitFileSize(std::uint64_t bytes) {
#ifdef _WIN32
    (void)bytes;
    return false;
#else
    // The signal that a write past the limit raises would end the test process.
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit;
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
#endif
}

void unlimitFileSize() {
#ifndef _WIN32
    struct rlimit limit;
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
#endif
}

int runShell(const std::string& command) {
    const int raw = std::system(command.c_str());
#ifdef _WIN32
    return raw;
#else
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
#endif
}

bool posixFileSystem() {
#ifdef _WIN32
    return false;
#else
    return true;
#endif
}

std::string randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(generator() & 0xFF);
    return bytes;
}

std::string onStdout(const std::string& text) {
#ifdef _WIN32
    std::string out;
    for (const char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
#else
    return text;
#endif
}

std::string banner() { return kUnpackBanner; }

std::vector<std::pair<std::string, int>> endingSignals() {
#ifdef _WIN32
    return {};
#else
    return {{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}};
#endif
}

int signalThatEnds(const std::function<void()>& body, int ignored) {
#ifdef _WIN32
    (void)body;
    (void)ignored;
    return -1;
#else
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
#endif
}

}  // namespace keb_test
