// Fuzzes the reader and the directory walk in list mode: the input is the archive file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_common.h"
#include "tool/main_flow.h"

namespace {

struct Scratch {
    std::string directory = keb_fuzz::makeScratchDirectory("keb-fuzz-list");
    std::string archive = directory + "/input.keb";
    keb_fuzz::OutputCapture output;
};

// Made at the first input, not at start-up: with -jobs, the parent process only supervises.
Scratch* scratch = nullptr;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (scratch == nullptr) {
        scratch = new Scratch;
        std::atexit([] { keb_fuzz::removeTree(scratch->directory); });
    }
    keb_fuzz::writeWholeFile(scratch->archive, data, size);
    char program[] = "kebunpack";
    char operation[] = "l";
    char* argv[] = {program, operation, &scratch->archive[0], nullptr};
    keb_fuzz::checkStatus(keb::runMain(3, argv, scratch->output.start()));
    scratch->output.check();
    return 0;
}
