// kebpack's command line:
//
//   kebpack [options] ARCHIVE PATH...        pack PATHs into a new ARCHIVE
//   kebpack -u|--update ARCHIVE PATH...      replace and add files
//   kebpack -d|--delete ARCHIVE NAME...      delete the entries NAMEs select
//
// with -i, --template, -C, --exclude, --charset, -h and `--` (see the usage texts). Only reads the
// arguments; the checks that need the disk or the code pages are the run's.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "keb/code_page.h"
#include "tool/kebpack/pack_reporter.h"

namespace keb {

struct PackOptions {
    bool inverted = false;
    const char* templatePath = nullptr;
    std::vector<const char*> operands;  // the archive, then the paths to pack (or the NAMEs to delete)
    const char* update = nullptr;       // -u or --update as typed, when given
    const char* remove = nullptr;       // -d or --delete as typed, when given
    const char* directory = nullptr;    // -C DIR
    std::vector<std::string> exclusions;
    const char* charset = nullptr;      // --charset NAME
    bool help = false;

    // The arguments taken in the chosen code page (see takeInCodePage), where the pointers above
    // lead once it has run.
    std::deque<std::string> converted;
    // The code page of --charset, opened by takeInCodePage.
    CodePage codePage;
    // The names' code page for the run: null without --charset (names are the bytes they are).
    const CodePage* chosenCodePage() const { return codePage.isOpen() ? &codePage : nullptr; }
};

enum class PackParse {
    Ok,
    Usage,          // too few operands, an option without its value, or -h
    UnknownOption,  // `unknown` names it
    Conflict,       // `unknown` and `other` cannot be used together
};

PackParse parsePackOptions(int argc, char** argv, PackOptions& options, const char*& unknown, const char*& other);

// Reports a command line that cannot run (the option at fault, then the usage text). Returns the
// exit status: 0 for a plain --help, 2 otherwise.
int reportPackParse(PackPrinter& printer, PackParse parse, const PackOptions& options, const char* programPath,
                    const char* unknown, const char* other);

// With --charset, opens the code page for names (options.codePage), tells the reporter, and takes
// every path and pattern typed in it, so that the run works with names in UTF-8. Without it, names
// are the bytes they are. Reports a code page the system does not know or that cannot hold names,
// and returns false.
bool takeInCodePage(PackPrinter& printer, PackOptions& options);

// Checks the directory that -C gave (`typed`, null when none was) and sets `directory` to it as
// this platform spells it. Reports a directory that cannot be used and returns false.
bool directoryOption(PackPrinter& printer, const char* typed, std::string& directory);

}  // namespace keb
