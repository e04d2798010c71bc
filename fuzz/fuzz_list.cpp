// Fuzzes the reader and the directory walk as l, t and p take it: the input is the archive file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_common.h"
#include "tool/kebunpack/main_flow.h"

namespace {

struct Scratch {
    std::string directory = keb_fuzz::makeScratchDirectory("keb-fuzz-list");
    std::string archive = directory + "/input.keb";
    keb_fuzz::OutputCapture output;
    int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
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
    // Listing, testing and printing (whose data goes nowhere): each walks the whole directory and
    // the last two judge the data positions, without writing any file.
    for (const char* operation : {"l", "t", "p"}) {
        std::string op = operation;
        char* argv[] = {program, &op[0], &scratch->archive[0], nullptr};
        keb::Outputs outputs;
        outputs.out = scratch->output.start();
        outputs.err = outputs.out;
        outputs.data = scratch->nowhere;
        keb_fuzz::checkStatus(keb::runMain(3, argv, outputs));
        scratch->output.check();
    }
    return 0;
}
