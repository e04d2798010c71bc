/*
 * Reads kebpack's command line into PackOptions and then adjusts what was read. parsePackOptions
 * walks argv once, sorting each argument into a flag, a value option (through valueOption's table)
 * or an operand, and then rejects forms that cannot go together. reportPackParse turns a parse
 * that cannot run into printed texts and an exit status. takeInCodePage runs after parsing: it may
 * open a code page and re-point the operands, directory and template at strings in
 * options.converted, rewriting the exclusions in place. directoryOption checks the -C directory on
 * disk.
 */
#include "tool/kebpack/pack_options.h"

#include <cstring>

#include "keb/code_page.h"
#include "keb/platform/platform.h"
#include "platform/console.h"
#include "tool/common/archive_report.h"
#include "tool/common/exit_status.h"
#include "tool/common/option_value.h"
#include "tool/kebpack/pack_messages.h"

namespace keb {
namespace {

// The options that take a value: the value of argv[i] into `options`. Returns as optionValue does.
int valueOption(int argc, char** argv, int& i, PackOptions& options) {
    // Each entry holds the short form (null where there is none), the long form, and a function
    // that stores the value. Entries are tried in order, and the first nonzero result ends the
    // search.
    const struct {
        const char* shortForm;
        const char* longForm;
        void (*take)(PackOptions&, const char*);
    } kOptions[] = {
        {nullptr, "--template", [](PackOptions& o, const char* value) { o.templatePath = value; }},
        {"-C", "--directory", [](PackOptions& o, const char* value) { o.directory = value; }},
        {nullptr, "--exclude", [](PackOptions& o, const char* value) { o.exclusions.emplace_back(value); }},
        {nullptr, "--charset", [](PackOptions& o, const char* value) { o.charset = value; }},
    };
    for (const auto& option : kOptions) {
        const char* value = nullptr;
        // `i` is passed by reference, so optionValue may move it past the value it takes.
        const int found = optionValue(argc, argv, i, option.shortForm, option.longForm, value);
        if (found > 0) option.take(options, value);
        // A positive result means the value was stored. A negative one is passed up unchanged, and
        // parsePackOptions turns it into Usage.
        if (found != 0) return found;
    }
    // Zero: argv[i] is none of these options, so the caller reports it as unknown.
    return 0;
}

}  // namespace

PackParse parsePackOptions(int argc, char** argv, PackOptions& options, const char*& unknown, const char*& other) {
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // "-" alone is an ordinary path; "--" makes every later argument one, even "-i".
        if (optionsEnded || arg[0] != '-' || arg[1] == '\0') {
            options.operands.push_back(arg);
        } else if (std::strcmp(arg, "--") == 0) {
            optionsEnded = true;
        } else if (isAny(arg, "-i", "--inverted")) {
            options.inverted = true;
        } else if (isAny(arg, "-u", "--update")) {
            // The spelling as typed is kept so that a conflict message can repeat it.
            options.update = arg;
        } else if (isAny(arg, "-d", "--delete")) {
            options.remove = arg;
        } else if (isAny(arg, "-h", "--help")) {
            options.help = true;
        } else if (const int found = valueOption(argc, argv, i, options); found != 0) {
            if (found < 0) return PackParse::Usage;
        } else {
            // Parsing stops at the first unknown option, so no later argument is read, not even
            // -h.
            unknown = arg;
            return PackParse::UnknownOption;
        }
    }
    // Help wins over missing operands and over conflicts. reportPackParse then prints the full
    // usage and returns success.
    if (options.help) return PackParse::Usage;
    // An edit takes its fields from the archive itself, so a template has no place in it.
    const char* edit = options.update != nullptr ? options.update : options.remove;
    // This is checked before the template, so with -u, -d and --template together, the message
    // names -u and -d.
    if (options.update != nullptr && options.remove != nullptr) {
        unknown = options.update;
        other = options.remove;
        return PackParse::Conflict;
    }
    if (edit != nullptr && options.templatePath != nullptr) {
        unknown = edit;
        other = "--template";
        return PackParse::Conflict;
    }
    // The archive plus at least one path or NAME are needed. For example, "kebpack a.keb" has one
    // operand and gets Usage.
    return options.operands.size() < 2 ? PackParse::Usage : PackParse::Ok;
}

int reportPackParse(PackPrinter& printer, PackParse parse, const PackOptions& options, const char* programPath,
                    const char* unknown, const char* other) {
    if (parse == PackParse::UnknownOption) printer.unknownOption(unknown);
    if (parse == PackParse::Conflict) printer.conflictingOptions(unknown, other);
    printer.usage(programPath, options.help);
    // Example: "-h --bogus" sets help, then stops at --bogus with UnknownOption. It prints the
    // unknown option and the full usage, and returns kExitStopped because the parse was not Usage.
    return options.help && parse == PackParse::Usage ? kExitSuccess : kExitStopped;
}

bool takeInCodePage(PackPrinter& printer, PackOptions& options) {
    // Paths are bytes unless a code page is opened below; only then is this switched to true.
    platform::usePathsInUtf8(false);
    // Arguments that came in UTF-8 (a path with a character that the ANSI code page lacks, on
    // Windows) make names UTF-8 too, in the system's own code page as --charset with it would.
    static const std::string ownCodePage = platform::defaultNameCodePage();
    // An explicit --charset always wins over the UTF-8 arguments.
    if (options.charset == nullptr && platform::argumentsInUtf8()) options.charset = ownCodePage.c_str();
    if (options.charset == nullptr) return true;
    // On success this fills options.codePage, which chosenCodePage then returns.
    const CodePageChoice choice = CodePage::open(options.charset, options.codePage);
    if (choice == CodePageChoice::Unknown) {
        printer.unknownCodePage(options.charset);
        return false;
    }
    if (choice == CodePageChoice::Unsuited) {
        printer.unsuitedCodePage(options.charset);
        return false;
    }
    platform::usePathsInUtf8(true);
    printer.namesInCodePage(&options.codePage);
    // Pushing onto a std::deque keeps earlier elements where they are, so pointers taken from
    // converted stay valid as more are added.
    auto take = [&options](const char*& typed) {
        options.converted.push_back(platform::pathArgument(typed));
        typed = options.converted.back().c_str();
    };
    for (const char*& operand : options.operands) take(operand);
    if (options.directory != nullptr) take(options.directory);
    if (options.templatePath != nullptr) take(options.templatePath);
    // Exclusions are owned strings, so they are rewritten in place instead of being re-pointed.
    for (std::string& exclusion : options.exclusions) exclusion = platform::pathArgument(exclusion.c_str());
    return true;
}

// With no -C (null), `directory` is left untouched and the check passes.
bool directoryOption(PackPrinter& printer, const char* typed, std::string& directory) {
    if (typed == nullptr) return true;
    directory = typed;
    // The conversion works on the copy, so `typed` stays as the user wrote it for the messages
    // below.
    platform::toNativePath(&directory[0]);
    platform::PathKind kind;
    // A failed lookup is reported with the system's own words.
    if (const Status status = platform::pathKind(directory.c_str(), kind); !status) {
        printer.cantUseDirectory(typed, status.message());
        return false;
    }
    if (kind != platform::PathKind::Directory) {
        printer.cantUseDirectory(typed, packmsg::kNotDirectory);
        return false;
    }
    return true;
}

}  // namespace keb
