#include "tool/kebunpack/unpack_options.h"

#include <cstring>

#include "keb/ascii.h"
#include "tool/common/option_value.h"

namespace keb {
namespace {

// Only the first letter of an operation counts, in either case: "l", "L", "list" and "Lx" all list.
bool pickOperation(const char* operation, Operation& picked) {
    if (isAny(operation, "-h", "--help")) {
        picked = Operation::Help;
        return true;
    }
    if (isAny(operation, "--version")) {
        picked = Operation::Version;
        return true;
    }
    const char letter = lowerAscii(operation[0]);
    switch (letter) {
        case 'l': picked = Operation::List; return true;
        case 'e': picked = Operation::Extract; return true;
        case 't': picked = Operation::Test; return true;
        case 'p': picked = Operation::Print; return true;
        case 'd': picked = Operation::Difference; return true;
        case 'h': picked = Operation::Hash; return true;
        case 'v': picked = Operation::Verify; return true;
        default: return false;
    }
}

CommandLine failed(CommandLine command, CommandError error, const char* offending, char onlyWith = '\0') {
    command.error = error;
    command.offending = offending;
    command.onlyWith = onlyWith;
    return command;
}

}  // namespace

CommandLine parseCommandLine(int argc, char** argv) {
    CommandLine command;
    if (argc < 2 || !pickOperation(argv[1], command.operation)) return failed(command, CommandError::Usage, "");
    if (command.operation == Operation::Help || command.operation == Operation::Version) return command;
    if (argc < 3) return failed(command, CommandError::Usage, "");
    command.archivePath = argv[2];

    const char* directoryOption = nullptr;
    const char* keepOption = nullptr;
    const char* tsvOption = nullptr;
    bool optionsEnded = false;
    for (int i = 3; i < argc; ++i) {
        const char* arg = argv[i];
        if (optionsEnded || arg[0] != '-' || arg[1] == '\0') {
            command.names.emplace_back(arg);
        } else if (isAny(arg, "--")) {
            optionsEnded = true;
        } else if (isAny(arg, "-h", "--help")) {
            // Asking for help anywhere gets it, and nothing else happens.
            command.operation = Operation::Help;
            return command;
        } else if (isAny(arg, "--version")) {
            command.operation = Operation::Version;
            return command;
        } else if (isAny(arg, "-k", "--keep")) {
            keepOption = arg;
        } else if (isAny(arg, "--tsv")) {
            tsvOption = arg;
        } else if (const int directory = optionValue(argc, argv, i, "-C", "--directory", command.directory);
                   directory != 0) {
            if (directory < 0) return failed(command, CommandError::MissingDirectory, arg);
            directoryOption = arg[1] == 'C' ? "-C" : "--directory";
        } else if (const int charset = optionValue(argc, argv, i, nullptr, "--charset", command.charset);
                   charset != 0) {
            if (charset < 0) return failed(command, CommandError::MissingCodePage, arg);
        } else if (std::strncmp(arg, "-C", 2) == 0) {
            directoryOption = "-C";
            command.directory = arg + 2;
        } else {
            return failed(command, CommandError::UnknownOption, arg);
        }
    }
    // An option that the operation would not use is a mistake the user should hear about, not one
    // to pass over in silence: `t -C out` or `e --tsv` does not do what was meant.
    // v reads the directory that -C names, as e writes there; d and h have their own tab-separated
    // forms. The lines for the other operations say what they always have.
    const Operation operation = command.operation;
    if (operation != Operation::Extract && operation != Operation::Verify && directoryOption != nullptr) {
        return failed(command, CommandError::NotForOperation, directoryOption, 'e');
    }
    if (operation != Operation::Extract && keepOption != nullptr) {
        return failed(command, CommandError::NotForOperation, keepOption, 'e');
    }
    if (operation != Operation::List && operation != Operation::Difference && operation != Operation::Hash &&
        tsvOption != nullptr) {
        return failed(command, CommandError::NotForOperation, tsvOption, 'l');
    }
    // d takes two archives and no NAME: the second path is the one word after the first.
    if (operation == Operation::Difference) {
        if (command.names.size() != 1) return failed(command, CommandError::TwoArchives, "");
        command.secondArchive = std::move(command.names.front());
        command.names.clear();
    }
    command.keep = keepOption != nullptr;
    command.tsv = tsvOption != nullptr;
    return command;
}

}  // namespace keb
