// The tests' helpers on Windows (see test_support_system.h).
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include "test_support_system.h"

namespace keb_test {

std::string narrowGenericName(const fs::path& path) {
    const std::wstring wide = path.generic_wstring();
    const int wideSize = static_cast<int>(wide.size());
    const int size = WideCharToMultiByte(CP_ACP, 0, wide.data(), wideSize, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), wideSize, &narrow[0], size, nullptr, nullptr);
    return narrow;
}

std::string shellLine(const std::string& command) {
    // system() hands the line to cmd /c, which takes away the line's first and last quote: a pair
    // around the whole line keeps the quotes inside it as they are.
    return "\"" + command + "\"";
}

// The status cmd gives a command it cannot start; none of the programs under test ever exits with it.
bool commandNotStarted(int raw) { return raw == 9009; }

int exitStatusOf(int raw) { return raw; }

fs::path pathFromNarrow(const std::string& bytes) {
    const int narrowSize = static_cast<int>(bytes.size());
    const int size = MultiByteToWideChar(CP_ACP, 0, bytes.data(), narrowSize, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_ACP, 0, bytes.data(), narrowSize, &wide[0], size);
    return fs::path(wide);
}

// The memory of a child is not measured here.
RunResult runMeasuringMemory(const std::string&, const std::string&, std::int64_t& peakBytes) {
    peakBytes = -1;
    return RunResult();
}

bool haveFifos() { return false; }

bool makeFifo(const fs::path&) { return false; }

int openFifoReader(const fs::path&) { return -1; }

bool fifoReceivedData(int) { return false; }

bool limitFileSize(std::uint64_t) { return false; }

void unlimitFileSize() {}

bool posixFileSystem() { return false; }

std::string onStdout(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

std::vector<std::pair<std::string, int>> endingSignals() { return {}; }

int signalThatEnds(const std::function<void()>&, int) { return -1; }

void signalThisProcess(int) {}

void endAbruptly() { TerminateProcess(GetCurrentProcess(), 1); }

bool endedAbruptly(int) { return false; }

unsigned long thisProcessNumber() { return static_cast<unsigned long>(GetCurrentProcessId()); }

std::string signalSetup() { return ""; }

std::function<void()> setProgramSignals() { return [] {}; }

int otherThreadsTakingSignals(int& others) {
    others = 0;
    return -1;
}

std::vector<int> runInChildProcesses(int, const std::function<int(int)>&) { return {}; }

int createDescriptor(const std::string& path) {
    return _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
}

bool makePipe(int ends[2], bool nonBlocking) {
    if (nonBlocking) return false;
    return _pipe(ends, 1 << 16, _O_BINARY) == 0;
}

std::string readToEnd(int descriptor) {
    std::string all;
    char block[4096];
    for (;;) {
        const int got = _read(descriptor, block, sizeof block);
        if (got <= 0) return all;
        all.append(block, static_cast<std::size_t>(got));
    }
}

void closeDescriptor(int descriptor) { _close(descriptor); }

std::size_t descriptorTableSize() { return 0; }
std::size_t openDescriptorCount() { return 0; }

std::function<void()> ignoreBrokenPipes() {
    return [] {};
}

}  // namespace keb_test
