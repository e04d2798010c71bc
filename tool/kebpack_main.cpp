#include <cstdio>

#include "keb/platform/platform.h"
#include "tool/main_flow.h"
#include "tool/pack_main.h"

int main(int argc, char** argv) {
    // Before any file is opened: with standard output closed, the temporary archive would otherwise
    // become standard output and receive the progress text.
    const bool outputClosed = keb::platform::openClosedStandardStreams();
    const int status = keb::runPack(argc, argv, stdout);
    return keb::finishOutput(stdout, outputClosed, status);
}
