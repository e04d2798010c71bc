#include "tool/pack_output.h"

#include "tool/pack_messages.h"

namespace keb {

ArchiveOutput::~ArchiveOutput() {
    if (output_.isOpen()) giveUp();
    platform::closeDirectory(directory_.handle);
}

bool ArchiveOutput::failed(const char* reason) {
    reporter_.cantWriteArchive(shownPath_, reason);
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

bool ArchiveOutput::writeFailed() { return writeFailed(output_.status()); }

bool ArchiveOutput::writeFailed(const Status& status) {
    failed(status.message());
    return giveUp();
}

bool ArchiveOutput::copyFile(const PlannedEntry& entry, const std::string& path) {
    if (const Status opened = input_.open(path.c_str()); !opened) {
        reporter_.cantPackFile(entry.name, opened.message());
        return giveUp();
    }
    // The directory already holds the size measured when the files were gathered; a file that has
    // grown or shrunk since cannot be stored under it.
    std::uint64_t copied = 0;
    const platform::CopyOutcome outcome =
        platform::copyData(input_, output_, entry.size, kBlockSize,
                           entry.inverted != 0 ? copyInverted : platform::InputFile::copyBytes, copied);
    if (outcome == platform::CopyOutcome::ShortRead || outcome == platform::CopyOutcome::ReadFailed) {
        reporter_.cantPackFile(entry.name, outcome == platform::CopyOutcome::ReadFailed ? input_.status().message()
                                                                                         : packmsg::kChanged);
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
        reporter_.cantPackFile(entry.name, packmsg::kChanged);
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

bool targetWritable(PackReporter& reporter, const char* archivePath, const char* shownPath) {
    platform::PathKind kind;
    if (!platform::pathKind(archivePath, kind) || kind == platform::PathKind::File) return true;
    reporter.cantWriteArchive(shownPath,
                              kind == platform::PathKind::Directory ? packmsg::kIsDirectory : packmsg::kNotRegularFile);
    return false;
}

}  // namespace keb
