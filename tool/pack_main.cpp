#include "tool/pack_main.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "keb/archive_writer.h"
#include "keb/archive_reader.h"
#include "keb/platform/file_stream.h"
#include "keb/platform/platform.h"
#include "tool/main_flow.h"
#include "tool/messages.h"
#include "tool/name_charset.h"
#include "tool/pack_edit.h"
#include "tool/pack_messages.h"
#include "tool/pack_report.h"
#include "tool/pack_tree.h"

namespace keb {
namespace {

struct Options {
    bool inverted = false;
    const char* templatePath = nullptr;
    std::vector<const char*> operands;  // the archive, then the paths to pack (or the NAMEs to delete)
    const char* update = nullptr;       // -u or --update as typed, when given
    const char* remove = nullptr;       // -d or --delete as typed, when given
    const char* directory = nullptr;    // -C DIR
    std::vector<std::string> exclusions;
    const char* charset = nullptr;      // --charset NAME
    bool help = false;
};

enum class Parse { Ok, Usage, UnknownOption, Conflict };

Parse parseOptions(int argc, char** argv, Options& options, const char*& unknown, const char*& other) {
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // "-" alone is an ordinary path; "--" makes every later argument one, even "-i".
        if (optionsEnded || arg[0] != '-' || arg[1] == '\0') {
            options.operands.push_back(arg);
        } else if (std::strcmp(arg, "--") == 0) {
            optionsEnded = true;
        } else if (std::strcmp(arg, "-i") == 0 || std::strcmp(arg, "--inverted") == 0) {
            options.inverted = true;
        } else if (std::strcmp(arg, "--template") == 0) {
            if (i + 1 >= argc) return Parse::Usage;
            options.templatePath = argv[++i];
        } else if (std::strncmp(arg, "--template=", 11) == 0) {
            options.templatePath = arg + 11;
        } else if (std::strcmp(arg, "-u") == 0 || std::strcmp(arg, "--update") == 0) {
            options.update = arg;
        } else if (std::strcmp(arg, "-d") == 0 || std::strcmp(arg, "--delete") == 0) {
            options.remove = arg;
        } else if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
            options.help = true;
        } else {
            const char* value = nullptr;
            int found = optionValue(argc, argv, i, "-C", "--directory", value);
            if (found > 0) {
                options.directory = value;
                continue;
            }
            if (found == 0) found = optionValue(argc, argv, i, nullptr, "--exclude", value);
            if (found > 0) {
                options.exclusions.emplace_back(value);
                continue;
            }
            if (found == 0) found = optionValue(argc, argv, i, nullptr, "--charset", value);
            if (found > 0) {
                options.charset = value;
                continue;
            }
            if (found < 0) return Parse::Usage;
            unknown = arg;
            return Parse::UnknownOption;
        }
    }
    if (options.help) return Parse::Usage;
    // An edit takes its fields from the archive itself, so a template has no place in it.
    const char* edit = options.update != nullptr ? options.update : options.remove;
    if (options.update != nullptr && options.remove != nullptr) {
        unknown = options.update;
        other = options.remove;
        return Parse::Conflict;
    }
    if (edit != nullptr && options.templatePath != nullptr) {
        unknown = edit;
        other = "--template";
        return Parse::Conflict;
    }
    return options.operands.size() < 2 ? Parse::Usage : Parse::Ok;
}

void printPackUsage(std::FILE* out, const char* programPath) {
    std::fprintf(out, packmsg::kUsage, shownName(programName(programPath)).c_str());
}

// What an existing archive lends to the new one: everything a reader leaves uninterpreted.
struct TemplateEntry {
    std::size_t index = 0;
    std::uint32_t inverted = 0;
    std::uint32_t reserved = 0;
};

struct Template : ArchiveHead {
    std::unordered_map<std::string, TemplateEntry> entries;
};

// Reads the template's preamble, header and directory (not its data). Reports failures with
// kebunpack's own messages and returns false.
bool readTemplate(std::FILE* out, const char* typedPath, Template& result) {
    const std::string shown = shownName(typedPath);
    const char* path = shown.c_str();
    ArchiveReader reader;
    if (!openArchiveHead(out, typedPath, path, reader, result)) return false;
    const std::uint32_t count = reader.entryCount();
    for (std::uint32_t index = 0; index < count; ++index) {
        DirectoryEntry entry;
        const EntryStatus status = reader.readEntry(entry);
        if (walkEnds(out, status, reader, path, index)) return false;
        // A name too long to read is too long to pack: no file can match it.
        if (status == EntryStatus::NameTooLong) continue;
        // Of two entries with one name, unpacking leaves the later one's file, so its fields count.
        TemplateEntry& kept = result.entries[reader.name()];
        kept.index = index;
        kept.inverted = entry.inverted;
        kept.reserved = entry.reserved;
    }
    reader.close();
    return true;
}

// The archive being written: a temporary file beside the target (beside the file it leads to, when
// the target is a link), renamed over it once complete, and removed on any failure, so that the
// target is either the whole new archive or untouched. Where the system can make a file without a
// name (Linux), it gets its name only when it is complete, just before the rename: a run killed
// before then leaves nothing behind.
class ArchiveOutput {
public:
    static constexpr std::size_t kBlockSize = 64 * 1024;

    // `archivePath` is the target as typed, `shownPath` as printed. The files are written, renamed
    // and removed, and the packed files read, through `disk`.
    ArchiveOutput(std::FILE* out, const char* archivePath, const char* shownPath, platform::Disk& disk)
        : out_(out), archivePath_(archivePath), shownPath_(shownPath), disk_(disk), output_(disk), input_(disk) {}
    ~ArchiveOutput() {
        if (output_.isOpen()) giveUp();
        platform::closeDirectory(directory_.handle);
    }

    bool create();
    bool copyEntry(const PlannedEntry& entry, const std::string& path);
    platform::OutputFile& file() { return output_; }
    // Closes the temporary file and renames it to the target.
    bool commit();
    // Reports a failure to write, with the system's reason, and gives up the temporary file.
    bool writeFailed();
    bool writeFailed(const Status& status);

private:
    bool giveUp();
    bool failed(const char* reason);

    std::FILE* out_;
    const char* archivePath_;
    const char* shownPath_;
    platform::Disk& disk_;
    std::string finalPath_;       // the target, links followed
    std::string directoryPath_;   // its directory ("" for the working directory)
    std::string finalName_;       // its name in that directory
    platform::Directory directory_;
    platform::NativeHandle handle_ = platform::kInvalidHandle;
    bool unnamed_ = false;
    char temporary_[platform::kTemporaryNameSize] = {};
    platform::OutputFile output_;
    platform::InputFile input_;
};

bool ArchiveOutput::failed(const char* reason) {
    std::fprintf(out_, packmsg::kCantWriteArchive, shownPath_, reason);
    return false;
}

bool ArchiveOutput::create() {
    // A target that is a link stays a link: the file it leads to is the one replaced.
    finalPath_ = platform::finalPathOf(archivePath_);
    std::size_t slash = finalPath_.find_last_of(platform::windowsNameRules() ? "\\/:" : "/");
    if (slash == std::string::npos) {
        finalName_ = finalPath_;
    } else {
        directoryPath_ = finalPath_.substr(0, slash + 1);
        finalName_ = finalPath_.substr(slash + 1);
        // "dir/" names the directory as well as "dir"; "/" and "C:\" keep their separator.
        if (directoryPath_.size() > 1 && directoryPath_.back() != ':' &&
            !(directoryPath_.size() == 3 && directoryPath_[1] == ':')) {
            directoryPath_.pop_back();
        }
    }
    if (const Status opened = platform::openDirectory(directoryPath_.c_str(), directory_.handle); !opened) {
        return failed(opened.message());
    }
    directory_.path = directoryPath_.c_str();
    if (disk_.createUnnamedIn(directory_, handle_)) {
        unnamed_ = true;
    } else if (const Status status = disk_.createTemporaryIn(directory_, temporary_, handle_); !status) {
        return failed(status.message());
    }
    output_.adopt(handle_);
    return true;
}

bool ArchiveOutput::giveUp() {
    output_.abandon();
    // An unnamed file goes with its handle; a named one only once it has its name.
    if (temporary_[0] != '\0') disk_.removeIn(directory_, temporary_);
    return false;
}

bool ArchiveOutput::writeFailed() {
    return writeFailed(output_.status());
}

bool ArchiveOutput::writeFailed(const Status& status) {
    failed(status.message());
    return giveUp();
}

bool ArchiveOutput::copyEntry(const PlannedEntry& entry, const std::string& path) {
    const std::string name = shownStoredName(entry.name);
    if (const Status opened = input_.open(path.c_str()); !opened) {
        std::fprintf(out_, packmsg::kCantPack, name.c_str(), opened.message());
        return giveUp();
    }
    // The directory already holds the size measured when the files were gathered; a file that has
    // grown or shrunk since cannot be stored under it.
    std::uint64_t copied = 0;
    const platform::CopyOutcome outcome =
        platform::copyData(input_, output_, entry.size, kBlockSize,
                           entry.inverted != 0 ? copyInverted : platform::InputFile::copyBytes, copied);
    if (outcome == platform::CopyOutcome::ShortRead || outcome == platform::CopyOutcome::ReadFailed) {
        std::fprintf(out_, packmsg::kCantPack, name.c_str(),
                     outcome == platform::CopyOutcome::ReadFailed ? input_.status().message() : packmsg::kChanged);
        input_.close();
        return giveUp();
    }
    if (outcome == platform::CopyOutcome::WriteFailed) {
        input_.close();
        return writeFailed();
    }
    unsigned char probe;
    const bool grown = input_.read(&probe, 1) != 0;
    input_.close();
    if (grown) {
        std::fprintf(out_, packmsg::kCantPack, name.c_str(), packmsg::kChanged);
        return giveUp();
    }
    return true;
}

bool ArchiveOutput::commit() {
    // A replaced archive keeps its permissions; a new one has those of any new file.
    unsigned mode = 0;
    if (platform::permissionsOf(finalPath_.c_str(), mode)) {
        if (const Status set = platform::setPermissions(handle_, mode); !set) return writeFailed(set);
    }
    if (!output_.flush()) return writeFailed();
    if (unnamed_) {
        if (const Status named = disk_.nameUnnamedIn(directory_, handle_, temporary_); !named) return writeFailed(named);
    }
    if (!output_.close()) return writeFailed();
    if (const Status status = disk_.replaceIn(directory_, temporary_, finalName_.c_str()); !status) {
        failed(status.message());
        disk_.removeIn(directory_, temporary_);
        return false;
    }
    return true;
}

// Checks the target before any work: it may be missing or a file, which is replaced.
bool targetWritable(std::FILE* out, const char* archivePath, const char* shownPath) {
    platform::PathKind kind;
    if (!platform::pathKind(archivePath, kind) || kind == platform::PathKind::File) return true;
    std::fprintf(out, packmsg::kCantWriteArchive, shownPath,
                 kind == platform::PathKind::Directory ? packmsg::kIsDirectory : packmsg::kNotRegularFile);
    return false;
}

// ArchiveOutput as the edits see it.
class EditArchiveOutput : public EditOutput {
public:
    EditArchiveOutput(std::FILE* out, const char* archivePath, const char* shownPath, platform::Disk& disk)
        : output_(std::make_unique<ArchiveOutput>(out, archivePath, shownPath, disk)) {}
    bool create() override { return output_->create(); }
    platform::OutputFile& file() override { return output_->file(); }
    bool copyFile(const PlannedEntry& entry, const std::string& path) override { return output_->copyEntry(entry, path); }
    bool writeFailed() override { return output_->writeFailed(); }
    bool commit() override { return output_->commit(); }

private:
    std::unique_ptr<ArchiveOutput> output_;  // its buffers are too large for the stack
};

}  // namespace

int runPack(int argc, char** argv, std::FILE* out) { return runPack(argc, argv, out, platform::systemDisk()); }

int runPack(int argc, char** argv, std::FILE* out, platform::Disk& disk) {
    std::fputs(packmsg::kBanner, out);
    Options options;
    const char* unknown = nullptr;
    const char* other = nullptr;
    const Parse parse = parseOptions(argc, argv, options, unknown, other);
    if (parse != Parse::Ok) {
        if (parse == Parse::UnknownOption) std::fprintf(out, packmsg::kUnknownOption, shownName(unknown).c_str());
        if (parse == Parse::Conflict) std::fprintf(out, packmsg::kConflictingOptions, shownName(unknown).c_str(), shownName(other).c_str());
        const char* program = argc > 0 && argv[0] != nullptr ? argv[0] : "kebpack";
        printPackUsage(out, program);
        if (options.help) printEditUsage(out, program);
        return options.help && parse == Parse::Usage ? kExitSuccess : kExitStopped;
    }
    // With a code page chosen, the tool works with names in UTF-8, and the paths typed are taken so.
    std::vector<std::string> typed;
    std::string typedDirectory;
    std::string typedTemplate;
    platform::selectNameCodePage(nullptr);
    setNameCodePage(nullptr);
    if (options.charset != nullptr) {
        if (!platform::selectNameCodePage(options.charset)) {
            std::fprintf(out, packmsg::kUnknownCodePage, shownName(options.charset).c_str());
            return kExitStopped;
        }
        setNameCodePage(options.charset);
        typed.reserve(options.operands.size());
        for (const char*& operand : options.operands) {
            typed.push_back(platform::pathArgument(operand));
            operand = typed.back().c_str();
        }
        if (options.directory != nullptr) {
            typedDirectory = platform::pathArgument(options.directory);
            options.directory = typedDirectory.c_str();
        }
        if (options.templatePath != nullptr) {
            typedTemplate = platform::pathArgument(options.templatePath);
            options.templatePath = typedTemplate.c_str();
        }
        for (std::string& exclusion : options.exclusions) exclusion = platform::pathArgument(exclusion.c_str());
    }
    const char* archivePath = options.operands[0];
    // Paths are printed like names: control bytes escaped.
    const std::string shownArchive = shownName(archivePath);
    const char* shownPath = shownArchive.c_str();
    std::string directory;
    if (!directoryOption(out, options.directory, directory)) return kExitStopped;
    if (options.update != nullptr || options.remove != nullptr) {
        EditRequest request;
        request.mode = options.update != nullptr ? EditMode::Update : EditMode::Delete;
        request.archivePath = archivePath;
        request.shownPath = shownPath;
        request.operands.assign(options.operands.begin() + 1, options.operands.end());
        request.directory = directory;
        request.exclusions = options.exclusions;
        request.inverted = options.inverted;
        EditArchiveOutput output(out, archivePath, shownPath, disk);
        return runEdit(out, request, output);
    }
    if (!targetWritable(out, archivePath, shownPath)) return kExitStopped;

    // Read before anything is written, so that the template may also be the target.
    Template old;
    if (options.templatePath != nullptr && !readTemplate(out, options.templatePath, old)) return kExitStopped;

    platform::FileIdentity archiveIdentity;
    const bool archiveExists = platform::identityOfPath(archivePath, archiveIdentity).isOk();
    PackTree tree(out, archiveExists ? &archiveIdentity : nullptr,
                  options.templatePath != nullptr ? &old.identity : nullptr);
    tree.setDirectory(directory);
    tree.setExclusions(options.exclusions, platform::windowsNameRules());
    addTypedPaths(tree, options.operands, 1, directory);
    if (!tree.finish()) return notWritten(out, shownPath);
    std::vector<PackFile> files = tree.takeFiles();

    // Entries that the template has keep its order, so that an unpacked and repacked archive comes
    // out as it was; new ones follow in name order.
    const std::size_t kNew = std::numeric_limits<std::size_t>::max();
    std::vector<std::pair<std::size_t, std::size_t>> order;  // (template index or kNew, file)
    order.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto found = old.entries.find(files[i].name);
        order.emplace_back(found != old.entries.end() ? found->second.index : kNew, i);
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    ArchiveWriter layout;
    if (options.templatePath != nullptr) {
        layout.setPreamble(old.preamble);
        layout.setHeaderTemplate(old.header);
    }
    layout.reserve(files.size());
    for (const auto& item : order) {
        PackFile& file = files[item.second];
        PlannedEntry entry;
        entry.size = file.size;
        entry.inverted = options.inverted ? 1 : 0;
        const auto found = old.entries.find(file.name);
        if (found != old.entries.end()) {
            entry.inverted = found->second.inverted;
            entry.reserved = found->second.reserved;
        }
        entry.name = std::move(file.name);
        layout.add(std::move(entry));
    }
    old.entries.clear();
    if (!reportLayout(out, layout.compute(), layout)) return notWritten(out, shownPath);

    std::fprintf(out, packmsg::kPacking, static_cast<unsigned>(layout.entryCount()), shownPath);
    auto output = std::make_unique<ArchiveOutput>(out, archivePath, shownPath, disk);
    if (!output->create()) return notWritten(out, shownPath);
    OutputSink sink(output->file());
    if (!layout.writeHead(sink)) {
        output->writeFailed();
        return notWritten(out, shownPath);
    }
    for (std::size_t i = 0; i < layout.entryCount(); ++i) {
        const PlannedEntry& entry = layout.entry(i);
        std::fprintf(out, packmsg::kPackingFile, shownStoredName(entry.name).c_str());
        if (!output->copyEntry(entry, files[order[i].second].path)) return notWritten(out, shownPath);
    }
    if (!layout.writePadding(sink)) {
        output->writeFailed();
        return notWritten(out, shownPath);
    }
    if (!output->commit()) return notWritten(out, shownPath);
    std::fprintf(out, packmsg::kWritten, shownPath, decimal(layout.archiveSize()).c_str());
    return kExitSuccess;
}

}  // namespace keb
