#include "tool/pack_main.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "archive/archive_layout.h"
#include "archive/archive_reader.h"
#include "platform/file_stream.h"
#include "platform/platform.h"
#include "tool/main_flow.h"
#include "tool/messages.h"
#include "tool/pack_edit.h"
#include "tool/pack_messages.h"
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
    const char* name = programPath;
    const bool slashSeparates = !platform::windowsNameRules();
    for (const char* p = programPath; *p != '\0'; ++p) {
        if (*p == '\\' || (slashSeparates && *p == '/')) name = p + 1;
    }
    std::fprintf(out, packmsg::kUsage, name);
}

std::string decimal(std::uint64_t value) { return std::to_string(static_cast<unsigned long long>(value)); }

// What an existing archive lends to the new one: everything a reader leaves uninterpreted.
struct TemplateEntry {
    std::size_t index = 0;
    std::uint32_t inverted = 0;
    std::uint32_t reserved = 0;
};

struct Template {
    std::string preamble;
    unsigned char header[kHeaderSize] = {};
    std::unordered_map<std::string, TemplateEntry> entries;
    platform::FileIdentity identity;
};

// Reads the template's preamble, header and directory (not its data). Reports failures with
// kebunpack's own messages and returns false.
bool readTemplate(std::FILE* out, const char* path, Template& result) {
    ArchiveReader reader;
    if (!reader.open(path)) {
        std::fprintf(out, msg::kCantOpen, path);
        return false;
    }
    if (!reader.accept()) {
        std::fprintf(out, msg::kNotKeb, path);
        return false;
    }
    reader.stream().identity(result.identity);
    // The preamble is shorter than 512 bytes and the header lies within the accepted file.
    result.preamble.resize(static_cast<std::size_t>(reader.header().markerPosition));
    platform::InputFile& stream = reader.stream();
    stream.seek(0);
    if (stream.read(&result.preamble[0], result.preamble.size()) != result.preamble.size() ||
        stream.read(result.header, kHeaderSize) != kHeaderSize) {
        std::fprintf(out, msg::kNotKeb, path);
        return false;
    }
    const std::uint32_t count = reader.entryCount();
    for (std::uint32_t index = 0; index < count; ++index) {
        DirectoryEntry entry;
        const EntryStatus status = reader.readEntry(entry);
        if (status == EntryStatus::DirectoryTruncated) {
            std::fprintf(out, msg::kDirectoryTruncated, path, index + 1, count);
            return false;
        }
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

class OutputSink : public ByteSink {
public:
    explicit OutputSink(platform::OutputFile& file) : file_(file) {}
    bool write(const void* bytes, std::size_t size) override { return file_.write(bytes, size); }

private:
    platform::OutputFile& file_;
};

// The archive being written: a temporary file beside the target, renamed over it once complete, and
// removed on any failure, so that the target is either the whole new archive or untouched.
class ArchiveOutput {
public:
    static constexpr std::size_t kBlockSize = 64 * 1024;

    ArchiveOutput(std::FILE* out, const char* archivePath) : out_(out), archivePath_(archivePath) {}
    ~ArchiveOutput() {
        if (output_.isOpen()) {
            output_.abandon();
            platform::removeFile(temporaryPath_.c_str());
        }
    }

    bool create();
    bool copyEntry(const PlannedEntry& entry, const std::string& path);
    platform::OutputFile& file() { return output_; }
    // Closes the temporary file and renames it to the target.
    bool commit();
    // Reports a failure to write, with the system's reason, and gives up the temporary file.
    bool writeFailed();

private:
    bool giveUp();

    std::FILE* out_;
    const char* archivePath_;
    std::string temporaryPath_;
    platform::OutputFile output_;
    platform::InputFile input_;
};

bool ArchiveOutput::create() {
    // A name that no one else uses: an existing file is never emptied, not even a leftover from a
    // run that was killed.
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporaryPath_ = std::string(archivePath_) + ".kebpack" + (attempt > 0 ? decimal(attempt) : "") + ".tmp";
        if (output_.createNew(temporaryPath_.c_str())) return true;
        const std::string reason = platform::lastErrorText();
        platform::FileIdentity existing;
        if (!platform::identityOfPath(temporaryPath_.c_str(), existing)) {
            std::fprintf(out_, packmsg::kCantWriteArchive, archivePath_, reason.c_str());
            return false;
        }
    }
    std::fprintf(out_, packmsg::kCantWriteArchive, archivePath_, "no free name for a temporary file");
    return false;
}

bool ArchiveOutput::giveUp() {
    output_.abandon();
    platform::removeFile(temporaryPath_.c_str());
    return false;
}

bool ArchiveOutput::writeFailed() {
    std::fprintf(out_, packmsg::kCantWriteArchive, archivePath_, platform::lastErrorText());
    return giveUp();
}

bool ArchiveOutput::copyEntry(const PlannedEntry& entry, const std::string& path) {
    const std::string name = shownName(entry.name);
    if (!input_.open(path.c_str())) {
        std::fprintf(out_, packmsg::kCantPack, name.c_str(), platform::lastErrorText());
        return giveUp();
    }
    // The directory already holds the size measured when the files were gathered; a file that has
    // grown or shrunk since cannot be stored under it.
    std::uint64_t copied = 0;
    const platform::CopyOutcome outcome =
        platform::copyData(input_, output_, entry.size, kBlockSize,
                           entry.inverted != 0 ? copyInverted : platform::InputFile::copyBytes, copied);
    if (outcome == platform::CopyOutcome::ShortRead) {
        std::fprintf(out_, packmsg::kCantPack, name.c_str(),
                     input_.failed() ? platform::lastErrorText() : packmsg::kChanged);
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
    if (!output_.close()) {
        std::fprintf(out_, packmsg::kCantWriteArchive, archivePath_, platform::lastErrorText());
        platform::removeFile(temporaryPath_.c_str());
        return false;
    }
    if (!platform::renameFile(temporaryPath_.c_str(), archivePath_)) {
        std::fprintf(out_, packmsg::kCantWriteArchive, archivePath_, platform::lastErrorText());
        platform::removeFile(temporaryPath_.c_str());
        return false;
    }
    return true;
}

// Checks the target before any work: it may be missing or a file, which is replaced.
bool targetWritable(std::FILE* out, const char* archivePath) {
    platform::PathKind kind;
    if (!platform::pathKind(archivePath, kind) || kind == platform::PathKind::File) return true;
    std::fprintf(out, packmsg::kCantWriteArchive, archivePath,
                 kind == platform::PathKind::Directory ? packmsg::kIsDirectory : packmsg::kNotRegularFile);
    return false;
}

bool reportLayout(std::FILE* out, const LayoutCheck& check, const ArchiveLayout& layout) {
    switch (check.problem) {
        case LayoutProblem::None: return true;
        case LayoutProblem::TooManyEntries:
            std::fprintf(out, packmsg::kTooManyFiles, decimal(layout.entryCount()).c_str());
            break;
        case LayoutProblem::NameTooLong:
            std::fprintf(out, packmsg::kRefused, shownName(layout.entry(check.entry).name).c_str(),
                         packmsg::kNameTooLong);
            break;
        case LayoutProblem::BeyondOffsets:
            std::fprintf(out, packmsg::kRefused, shownName(layout.entry(check.entry).name).c_str(),
                         packmsg::kBeyondOffsets);
            break;
    }
    return false;
}

int notWritten(std::FILE* out, const char* archivePath) {
    std::fprintf(out, packmsg::kNotWritten, archivePath);
    return kExitStopped;
}

// ArchiveOutput as the edits see it.
class EditArchiveOutput : public EditOutput {
public:
    EditArchiveOutput(std::FILE* out, const char* archivePath)
        : output_(std::make_unique<ArchiveOutput>(out, archivePath)) {}
    bool create() override { return output_->create(); }
    platform::OutputFile& file() override { return output_->file(); }
    bool copyFile(const PlannedEntry& entry, const std::string& path) override { return output_->copyEntry(entry, path); }
    bool writeFailed() override { return output_->writeFailed(); }
    bool commit() override { return output_->commit(); }

private:
    std::unique_ptr<ArchiveOutput> output_;  // its buffers are too large for the stack
};

}  // namespace

int runPack(int argc, char** argv, std::FILE* out) {
    std::fputs(packmsg::kBanner, out);
    Options options;
    const char* unknown = nullptr;
    const char* other = nullptr;
    const Parse parse = parseOptions(argc, argv, options, unknown, other);
    if (parse != Parse::Ok) {
        if (parse == Parse::UnknownOption) std::fprintf(out, packmsg::kUnknownOption, unknown);
        if (parse == Parse::Conflict) std::fprintf(out, packmsg::kConflictingOptions, unknown, other);
        const char* program = argc > 0 && argv[0] != nullptr ? argv[0] : "kebpack";
        printPackUsage(out, program);
        if (options.help) printEditUsage(out, program);
        return options.help && parse == Parse::Usage ? kExitSuccess : kExitStopped;
    }
    const char* archivePath = options.operands[0];
    std::string directory;
    if (!directoryOption(out, options.directory, directory)) return kExitStopped;
    if (options.update != nullptr || options.remove != nullptr) {
        EditRequest request;
        request.mode = options.update != nullptr ? EditMode::Update : EditMode::Delete;
        request.archivePath = archivePath;
        request.operands.assign(options.operands.begin() + 1, options.operands.end());
        request.directory = directory;
        request.exclusions = options.exclusions;
        request.inverted = options.inverted;
        EditArchiveOutput output(out, archivePath);
        return runEdit(out, request, output);
    }
    if (!targetWritable(out, archivePath)) return kExitStopped;

    // Read before anything is written, so that the template may also be the target.
    Template old;
    if (options.templatePath != nullptr && !readTemplate(out, options.templatePath, old)) return kExitStopped;

    platform::FileIdentity archiveIdentity;
    const bool archiveExists = platform::identityOfPath(archivePath, archiveIdentity);
    PackTree tree(out, archiveExists ? &archiveIdentity : nullptr,
                  options.templatePath != nullptr ? &old.identity : nullptr);
    tree.setDirectory(directory);
    tree.setExclusions(options.exclusions, platform::windowsNameRules());
    addTypedPaths(tree, options.operands, 1, directory);
    if (!tree.finish()) return notWritten(out, archivePath);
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

    ArchiveLayout layout;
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
    if (!reportLayout(out, layout.compute(), layout)) return notWritten(out, archivePath);

    std::fprintf(out, packmsg::kPacking, static_cast<unsigned>(layout.entryCount()), archivePath);
    auto output = std::make_unique<ArchiveOutput>(out, archivePath);
    if (!output->create()) return notWritten(out, archivePath);
    OutputSink sink(output->file());
    if (!layout.writeHead(sink)) {
        output->writeFailed();
        return notWritten(out, archivePath);
    }
    for (std::size_t i = 0; i < layout.entryCount(); ++i) {
        const PlannedEntry& entry = layout.entry(i);
        std::fprintf(out, packmsg::kPackingFile, shownName(entry.name).c_str());
        if (!output->copyEntry(entry, files[order[i].second].path)) return notWritten(out, archivePath);
    }
    if (!layout.writePadding(sink)) {
        output->writeFailed();
        return notWritten(out, archivePath);
    }
    if (!output->commit()) return notWritten(out, archivePath);
    std::fprintf(out, packmsg::kWritten, archivePath, decimal(layout.archiveSize()).c_str());
    return kExitSuccess;
}

}  // namespace keb
