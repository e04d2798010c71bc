// kebunpack's command line: `<operation> <KEBFileName> [options] [NAME...]`, or -h, --help or
// --version in place of the operation. Only reads the arguments: nothing is opened or printed here.
#pragma once

#include <string>
#include <vector>

namespace keb {

enum class Operation {
    List,     // l
    Extract,  // e
    Test,     // t: every check of extraction, nothing written
    Print,    // p: the entries' data to standard output
    Difference,  // d: how what a second archive extracts to differs from what the first does
    Hash,        // h: a SHA-256 line per file that extraction writes
    Verify,      // v: the files in a directory compared with the entries, nothing written
    Help,     // -h, --help
    Version,  // --version
};

enum class CommandError {
    None,
    Usage,             // too few arguments, or an operation that is none of the above
    UnknownOption,     // `offending` names it
    MissingDirectory,  // -C or --directory without its directory (`offending` names the option)
    MissingCodePage,   // --charset without its code page
    NotForOperation,   // `offending` works only with `onlyWith`
    TwoArchives,       // d without exactly two archives
};

struct CommandLine {
    Operation operation = Operation::List;
    const char* archivePath = nullptr;
    const char* directory = nullptr;  // -C: where extraction writes instead of the working directory
    bool keep = false;                // -k: files already there are kept
    bool tsv = false;                 // --tsv: the listing as tab-separated values
    const char* charset = nullptr;    // --charset: the code page of the names in the archive
    std::vector<std::string> names;   // the NAMEs, in the order given
    std::string secondArchive;        // d: the new archive, compared with archivePath (the old one)

    CommandError error = CommandError::None;
    std::string offending;  // the option an error concerns, as typed
    char onlyWith = '\0';   // for NotForOperation: the operation letter the option belongs to
};

// Reads argv as the tool's command line. Options may stand anywhere after the archive path, before
// a `--`; everything else there is a NAME ("-" alone is one too). A NAME is never taken for the
// archive or an option, so with only an operation and an archive the run is what it has always been.
CommandLine parseCommandLine(int argc, char** argv);

}  // namespace keb
