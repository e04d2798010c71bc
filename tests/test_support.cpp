/*
 * Implements the portable helpers of test_support.h and leaves each system's part to the functions
 * of test_support_system.h. ScopedWorkDir makes a uniquely named directory under the temporary
 * directory and moves the process into it. Sandbox builds on that an archive, a sentinel file and
 * a "work" directory, which then becomes the working directory. The file helpers read and write
 * whole files in binary, and snapshotTree turns a directory into one map so that whole trees can
 * be compared. runInProcess calls a tool's main flow with argv built from strings and captures its
 * outputs in temporary files that it reads and then removes, while runExecutable does the same for
 * a separate process through std::system.
 */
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
#include "test_support_system.h"

namespace keb_test {

ScopedWorkDir::ScopedWorkDir() {
    // Shared by every ScopedWorkDir in the process, so that two made with the same random value
    // still differ in the last part of the name.
    static std::atomic<unsigned> counter{0};
    std::random_device seed;
    const fs::path base = fs::temp_directory_path();
    // create_directory returns false when the name already exists, so the loop tries again with a
    // new name; any other failure throws.
    do {
        path_ = base / ("keb-test-" + std::to_string(seed()) + "-" + std::to_string(counter++));
    } while (!fs::create_directory(path_));
    // Saved before the change so that the destructor can move back.
    previous_ = fs::current_path();
    fs::current_path(path_);
}

ScopedWorkDir::~ScopedWorkDir() {
    std::error_code ignored;
    // The process leaves the directory before removing it, because a directory in use as the
    // working directory may not be removable. The error_code forms keep the destructor from
    // throwing.
    fs::current_path(previous_, ignored);
    fs::remove_all(path_, ignored);
}

// root_ has already made the fresh directory the working directory, so these relative names land
// in it; afterwards the working directory is "work".
Sandbox::Sandbox(const std::string& archive) {
    writeFile("a.keb", archive);
    writeFile("sentinel.txt", "untouched");
    fs::create_directory("work");
    fs::current_path("work");
}

// An absolute path, since the working directory is "work" or wherever a run left it.
void Sandbox::replaceArchive(const std::string& archive) const { writeFile(root_.path() / "a.keb", archive); }

// The whole fresh directory, so "work/" and everything it holds appear here too.
std::map<std::string, std::string> Sandbox::outside() const { return snapshotTree(root_.path()); }

std::map<std::string, std::string> Sandbox::work() const { return snapshotTree(root_.path() / "work"); }

// Only the entries are removed; "work" itself stays and is still the working directory.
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

// Truncates an existing file and makes no directories (put does that). The stream is checked after
// the write, so both a failed open and a short write throw.
void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

void put(const fs::path& path, const std::string& bytes) {
    // A bare name such as "a.txt" has no parent path and is written where it stands.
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
    // A link to a directory is listed as "name/" but not entered, because
    // recursive_directory_iterator does not follow links by default; a link to a file gives its
    // target's bytes.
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
    // storage owns the strings for the whole run, so the char pointers in argv stay valid; argv
    // ends with nullptr, as a C main's does.
    std::vector<std::string> storage{programPath};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : storage) argv.push_back(&arg[0]);
    argv.push_back(nullptr);

    // A random stem keeps the capture files of different runs apart.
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
    // Saved because -C may change the working directory during the run; it is restored as soon as
    // the run returns.
    const fs::path workingDirectory = fs::current_path();
    RunResult result;
    keb::Outputs outputs;
    outputs.out = out;
    outputs.err = err;
    outputs.data = data;
    outputs.disk = disk;
    const int argc = static_cast<int>(storage.size());
    if (pack) {
        // kebpack's flow takes only standard output and a disk; when no disk is given, it uses the
        // system's.
        result.status = keb::runPack(argc, argv.data(), out, disk != nullptr ? *disk : keb::platform::systemDisk());
    } else {
        result.status = keb::runMain(argc, argv.data(), outputs);
    }
    fs::current_path(workingDirectory);
    // Closed before reading, so that everything the run buffered has reached the files.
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
    // make_preferred turns '/' into the system's separator, and absolute resolves the path against
    // the working directory at the moment of the call.
    return fs::absolute(fs::path(built).make_preferred()).lexically_normal().string();
}

RunResult runExecutable(const std::string& executable, const std::string& args, const std::string& outputRedirection) {
    const std::string stem = "keb-exe-" + std::to_string(std::random_device()());
    const fs::path capture = fs::temp_directory_path() / (stem + "-out");
    const fs::path errors = fs::temp_directory_path() / (stem + "-err");
    const std::string output = outputRedirection.empty() ? "> \"" + capture.string() + "\"" : outputRedirection;
    // Created empty first, so that readFile below finds a file even when outputRedirection sends
    // the output elsewhere.
    writeFile(capture, "");
    const std::string command =
        shellLine("\"" + executable + "\" " + args + " " + output + " 2> \"" + errors.string() + "\"");
    int raw = std::system(command.c_str());
    // Wine's cmd now and then reports a program it has just run many times as not found (seen once
    // in a whole suite's run): start it again, a few times at most, so that a program that is
    // really missing still fails.
    for (int again = 0; commandNotStarted(raw) && again < 3; ++again) {
        // Reports what cmd wrote to standard error for the failed start.
        std::fprintf(stderr, "cmd could not start '%s' (%s); starting it again\n", executable.c_str(),
                     readFile(errors).c_str());
        raw = std::system(command.c_str());
    }
    RunResult run;
    run.status = exitStatusOf(raw);
    run.out = readFile(capture);
    run.err = readFile(errors);
    fs::remove(capture);
    fs::remove(errors);
    return run;
}

int runShell(const std::string& command) { return exitStatusOf(std::system(command.c_str())); }

std::string randomBytes(std::size_t size, unsigned seed) {
    // Each byte is the low 8 bits of one generator output; a size of 0 gives an empty string.
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(generator() & 0xFF);
    return bytes;
}

std::string banner() { return kUnpackBanner; }

}  // namespace keb_test
