#include <cerrno>
#include <cstdio>
#include <cstring>

#include "keb/platform/platform.h"
#include "tool/main_flow.h"
#include "tool/messages.h"

int main(int argc, char** argv) {
    // Before any file is opened: a closed standard stream would otherwise be taken by the archive
    // or an output file, and the tool's text would go there.
    const bool outputClosed = keb::platform::openClosedStandardStreams();
    // Into a file or a pipe, the output (a listing is one short row per entry) leaves in large
    // pieces rather than the C library's default few KiB; a terminal keeps its line buffering, so
    // that each line shows as soon as it is printed.
    static char outputBuffer[64 * 1024];
    if (!keb::platform::standardOutputIsTerminal()) std::setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);
    keb::Outputs outputs;
    outputs.out = stdout;
    outputs.err = stderr;
    const int status = keb::finishOutput(stdout, outputClosed, keb::runMain(argc, argv, outputs));
    // A console window that was opened for this run alone closes with it: it stays until the text
    // has been read.
    if (keb::platform::consoleClosesWithProcess()) {
        std::fputs(keb::msg::kPressEnter, stdout);
        std::fflush(stdout);
        int c;
        do {
            c = std::getchar();
        } while (c != '\n' && c != EOF);
    }
    return status;
}
