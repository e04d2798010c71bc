#include "tool/kebpack/pack_main.h"

#include <string>

#include "keb/pack.h"
#include "keb/platform/platform.h"
#include "tool/common/archive_report.h"
#include "tool/common/exit_status.h"
#include "tool/common/host_policy.h"
#include "tool/kebpack/pack_options.h"

namespace keb {
namespace {

// The run once its options are read and its code page chosen: the library packs or edits, the
// printer tells each event in kebpack's words.
int packOrEdit(PackPrinter& printer, const PackOptions& options, platform::Disk& disk) {
    std::string directory;
    if (!directoryOption(printer, options.directory, directory)) return kExitStopped;
    PackSettings settings;
    settings.directory = std::move(directory);
    settings.exclusions = options.exclusions;
    settings.expandWildcards = expandWildcardsOurselves();
    settings.inverted = options.inverted;
    settings.codePage = options.chosenCodePage();
    Status status;
    if (options.update != nullptr || options.remove != nullptr) {
        EditRequest request;
        static_cast<PackSettings&>(request) = std::move(settings);
        request.mode = options.update != nullptr ? EditMode::Update : EditMode::Delete;
        request.archivePath = options.operands[0];
        request.operands.assign(options.operands.begin() + 1, options.operands.end());
        status = editArchive(request, printer, disk);
    } else {
        PackRequest request;
        static_cast<PackSettings&>(request) = std::move(settings);
        request.archivePath = options.operands[0];
        request.paths.assign(options.operands.begin() + 1, options.operands.end());
        request.templatePath = options.templatePath;
        status = packFiles(request, printer, disk);
    }
    // kebpack never writes a partial archive: written, or not at all.
    return status.isOk() ? kExitSuccess : kExitStopped;
}

}  // namespace

int runPack(int argc, char** argv, PackPrinter& printer, platform::Disk& disk) {
    printer.banner();
    PackOptions options;
    const char* unknown = nullptr;
    const char* other = nullptr;
    const PackParse parse = parsePackOptions(argc, argv, options, unknown, other);
    if (parse != PackParse::Ok) {
        return reportPackParse(printer, parse, options, programPathOf(argc, argv, "kebpack"), unknown, other);
    }
    // With a code page chosen, the tool works with names in UTF-8, and the paths typed are taken so.
    if (!takeInCodePage(printer, options)) return kExitStopped;
    const int status = packOrEdit(printer, options, disk);
    printer.namesInCodePage(nullptr);  // the code page goes with `options`
    return status;
}

int runPack(int argc, char** argv, std::FILE* out, platform::Disk& disk) {
    PackPrinter printer(out);
    return runPack(argc, argv, printer, disk);
}

int runPack(int argc, char** argv, std::FILE* out, platform::Disk& disk, bool outputClosed) {
    PackPrinter printer(out, outputClosed);
    return runPack(argc, argv, printer, disk);
}

}  // namespace keb
