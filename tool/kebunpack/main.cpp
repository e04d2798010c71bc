#include <cstdio>
#include <string>
#include <vector>

#include "keb/platform/platform.h"
#include "platform/console.h"
#include "tool/common/drop_run.h"
#include "tool/common/host_policy.h"
#include "tool/kebunpack/drop_extract.h"
#include "tool/kebunpack/main_flow.h"

int main(int argc, char** argv) {
    // Before any file is opened: a closed standard stream would otherwise be taken by the archive
    // or an output file, and the tool's text would go there.
    const bool outputClosed = keb::platform::openClosedStandardStreams();
    // Ctrl+C while a file that replaces another is written leaves no temporary file behind.
    keb::removeTemporaryFilesOnEnding();
    // Into a file or a pipe, the output (a listing is one short row per entry) leaves in large
    // pieces rather than the C library's default few KiB; a terminal keeps its line buffering, so
    // that each line shows as soon as it is printed.
    static char outputBuffer[64 * 1024];
    if (!keb::platform::standardOutputIsTerminal()) std::setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);
    // In a console window, names show right whatever its code page (Windows).
    keb::platform::writeConsolesInUnicode();
    // Room to keep the directories of a large extraction open (see EntryExtractor).
    keb::platform::raiseOpenFileLimit();
    keb::Outputs outputs;
    outputs.out = stdout;
    outputs.err = stderr;
    // Files dropped onto the program are extracted, each into a folder of its own, before any
    // command line is read (tool/kebunpack/drop_extract.h).
    const keb::DropStart start = keb::systemDropStart();
    // A path with a character that the ANSI code page lacks reaches its file too (Windows).
    std::vector<std::string> arguments = keb::platform::programArguments(argc, argv);
    std::vector<char*> vector = keb::argumentVector(arguments);
    if (keb::platform::argumentsInUtf8()) keb::platform::usePathsInUtf8(true);
    const int status = keb::finishOutput(
        stdout, outputClosed, keb::runKebunpack(static_cast<int>(arguments.size()), vector.data(), outputs, start));
    // A console window that was opened for this run alone closes with it: it stays until the text
    // has been read.
    if (start.consoleAlone) keb::waitForEnter(stdout, stdin);
    keb::platform::finishConsoleWrites();
    return status;
}
