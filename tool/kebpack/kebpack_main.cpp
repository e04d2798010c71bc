#include <cstdio>

#include "keb/platform/platform.h"
#include "platform/console.h"
#include "tool/common/drop_run.h"
#include "tool/common/host_policy.h"
#include "tool/common/output_check.h"
#include "tool/kebpack/drop_pack.h"

int main(int argc, char** argv) {
    // Before any file is opened: with standard output closed, the temporary archive would otherwise
    // become standard output and receive the progress text.
    const bool outputClosed = keb::platform::openClosedStandardStreams();
    // Ctrl+C while the new archive is written leaves no temporary file behind.
    keb::removeTemporaryFilesOnEnding();
    // In a console window, names show right whatever its code page (Windows).
    keb::platform::writeConsolesInUnicode();
    // Folders dropped onto the program are packed, each into <folder>.keb beside it, before any
    // command line is read (tool/kebpack/drop_pack.h); a run in a window of its own waits before it closes.
    const keb::DropStart start = keb::systemDropStart();
    // A path with a character that the ANSI code page lacks reaches its file too (Windows).
    std::vector<std::string> arguments = keb::platform::programArguments(argc, argv);
    std::vector<char*> vector = keb::argumentVector(arguments);
    if (keb::platform::argumentsInUtf8()) keb::platform::usePathsInUtf8(true);
    const int status = keb::runKebpack(static_cast<int>(arguments.size()), vector.data(), stdout, stdin, start,
                                       keb::platform::systemDisk(), outputClosed);
    int finished = keb::finishOutput(stdout, outputClosed, status);
    // Every line but the last was checked before the archive was replaced (status 2 then leaves it
    // as it was); a last line lost after that cannot make the run "not written": 1, done with a fault.
    if (status == keb::kExitSuccess && finished == keb::kExitStopped) finished = keb::kExitEntriesFailed;
    if (start.consoleAlone) keb::waitForEnter(stdout, stdin);
    keb::platform::finishConsoleWrites();
    return finished;
}
