#include <cstdio>

#include "keb/platform/platform.h"
#include "tool/main_flow.h"
#include "tool/pack_main.h"

int main(int argc, char** argv) {
    // Before any file is opened: with standard output closed, the temporary archive would otherwise
    // become standard output and receive the progress text.
    const bool outputClosed = keb::platform::openClosedStandardStreams();
    const int status = keb::runPack(argc, argv, stdout, outputClosed);
    const int finished = keb::finishOutput(stdout, outputClosed, status);
    // Every line but the last was checked before the archive was replaced (status 2 then leaves it
    // as it was); a last line lost after that cannot make the run "not written": 1, done with a fault.
    return status == keb::kExitSuccess && finished == keb::kExitStopped ? keb::kExitEntriesFailed : finished;
}
