// EditPlan (keb/edit.h): the operations checked as they are asked for and kept in order, the data
// handed over held until the commit, which runs them as one edit (pack_edit).
#include "keb/edit.h"

#include <unordered_map>
#include <utility>

#include "archive/file_list.h"
#include "archive/held_data.h"
#include "archive/pack_edit.h"
#include "archive/pack_report.h"
#include "keb/entry_path.h"
#include "keb/platform/platform.h"

namespace keb {

struct EditPlan::State {
    State(std::string path, PackSettings settings_, PackListener& listener_, bool create_, platform::Disk& disk_)
        : archivePath(std::move(path)),
          settings(std::move(settings_)),
          listener(listener_),
          create(create_),
          disk(disk_),
          // The held data's file is tagged apart from the new archive's temporary file, which a run
          // waiting for the archive's lock looks for (platform::replacementPendingIn).
          held(disk_, partOf(archivePath, true), partOf(archivePath, false) + ".held") {}

    // The folder that holds the archive (the file a link leads to), where held data may spill over,
    // or the archive's name there.
    static std::string partOf(const std::string& archivePath, bool folder) {
        std::string directory;
        std::string name;
        splitTargetPath(archivePath.c_str(), directory, name);
        return folder ? directory : name;
    }

    std::string archivePath;
    PackSettings settings;
    PackListener& listener;
    bool create;
    platform::Disk& disk;
    HeldData held;
    std::vector<EditOperation> operations;
    // The names put so far (as matched) and each of their leading folders: a name that would be a
    // file and a folder at once with another is refused at its call.
    std::unordered_map<std::string, std::string> putNames;
    std::unordered_map<std::string, std::string> putFolders;
};

namespace {

// A name put, as extraction here would compare it with another.
std::string putKey(const std::string& local) { return entryPathKey(local, namesFoldCase(NameRules::Host)); }

}  // namespace

EditPlan::EditPlan(std::string archivePath, PackSettings settings, PackListener& listener, bool create)
    : EditPlan(std::move(archivePath), std::move(settings), listener, create, platform::systemDisk()) {}

EditPlan::EditPlan(std::string archivePath, PackSettings settings, PackListener& listener, bool create,
                   platform::Disk& disk)
    : state_(std::make_unique<State>(std::move(archivePath), std::move(settings), listener, create, disk)) {}

EditPlan::~EditPlan() = default;

std::size_t EditPlan::size() const { return state_->operations.size(); }

namespace {

// Checks a name to put as packing checks the names it stores: separators resolved as a typed path's
// are ('/' or '\', empty and "." parts dropped), then the rules of every system, the code page, the
// format's length. Fills `operation`'s names; reports a refusal and returns its Status.
Status acceptPut(EditPlan::State& state, std::string_view name, EditOperation& operation) {
    PackReport report(state.listener);
    const std::string typed(name);
    if (typed.find('\0') != std::string::npos) {
        // No stored name can hold a zero byte: it would end the name there.
        report.refusedName(typed.substr(0, typed.find('\0')), NameVerdict::ControlCharacter);
        return report.outcome();
    }
    // "dir/" or "dir/." names no file (a folder, where other formats have entries for folders):
    // refused as extraction would refuse it, rather than stored as the file "dir".
    const std::size_t last = typed.find_last_of("\\/");
    const std::string lastPart = last == std::string::npos ? typed : typed.substr(last + 1);
    if (!typed.empty() && (lastPart.empty() || lastPart == ".")) {
        report.refusedName(typed, NameVerdict::NoFileName);
        return report.outcome();
    }
    operation.local = storedNameOf(typed.c_str());
    if (!acceptEntryName(report, state.settings.codePage, operation.local, operation.stored)) return report.outcome();
    // A file and a folder at once, with a name put before: extraction could make only one of them.
    const std::string key = putKey(operation.local);
    const auto folder = state.putFolders.find(key);
    if (folder != state.putFolders.end()) {
        report.refusedBeside(PackReason::FileAndFolder, operation.local, folder->second);
        return report.outcome();
    }
    for (std::size_t slash = key.find('\\'); slash != std::string::npos; slash = key.find('\\', slash + 1)) {
        const auto file = state.putNames.find(key.substr(0, slash));
        if (file != state.putNames.end()) {
            report.refusedBeside(PackReason::FileAndFolder, operation.local, file->second);
            return report.outcome();
        }
    }
    return Status();
}

void notePut(EditPlan::State& state, const EditOperation& operation) {
    const std::string key = putKey(operation.local);
    state.putNames.emplace(key, operation.local);
    for (std::size_t slash = key.find('\\'); slash != std::string::npos; slash = key.find('\\', slash + 1)) {
        state.putFolders.emplace(key.substr(0, slash), operation.local);
    }
}

}  // namespace

Status EditPlan::addBytes(std::string_view name, const void* data, std::size_t size) {
    EditOperation operation;
    if (Status accepted = acceptPut(*state_, name, operation); !accepted) return accepted;
    operation.from = EditOperation::From::Held;
    operation.size = size;
    if (Status held = state_->held.append(data, size, operation.place); !held) {
        PackReport report(state_->listener);
        report.fileFailed(PackReason::CantWrite, operation.local, held);
        return report.outcome();
    }
    notePut(*state_, operation);
    state_->operations.push_back(std::move(operation));
    return Status();
}

Status EditPlan::addFile(std::string_view name, const char* path, FileTaken taken) {
    if (path == nullptr) return Status::error(Status::Code::InvalidArgument, "no path");
    EditOperation operation;
    if (Status accepted = acceptPut(*state_, name, operation); !accepted) return accepted;
    std::string native = path;
    if (!native.empty()) platform::toNativePath(&native[0]);
    if (taken == FileTaken::AtCommit) {
        operation.from = EditOperation::From::Path;
        operation.path = std::move(native);
    } else {
        operation.from = EditOperation::From::Held;
        if (Status held = state_->held.appendFile(native.c_str(), operation.place, operation.size); !held) {
            PackReport report(state_->listener);
            report.fileFailed(PackReason::FileUnreadable, operation.local, held);
            return report.outcome();
        }
    }
    notePut(*state_, operation);
    state_->operations.push_back(std::move(operation));
    return Status();
}

Status EditPlan::addReader(std::string_view name, std::uint64_t size, EntryReader reader) {
    if (!reader) return Status::error(Status::Code::InvalidArgument, "no reader");
    EditOperation operation;
    if (Status accepted = acceptPut(*state_, name, operation); !accepted) return accepted;
    operation.from = EditOperation::From::Reader;
    operation.size = size;
    operation.reader = std::move(reader);
    notePut(*state_, operation);
    state_->operations.push_back(std::move(operation));
    return Status();
}

void EditPlan::update(std::vector<std::string> paths, std::string directory) {
    EditOperation operation;
    operation.kind = EditOperation::Kind::Update;
    operation.operands = std::move(paths);
    operation.directory = std::move(directory);
    state_->operations.push_back(std::move(operation));
}

void EditPlan::remove(std::string_view name) {
    EditOperation operation;
    operation.kind = EditOperation::Kind::Remove;
    const std::string typed(name);
    operation.local = storedNameOf(typed.c_str());
    state_->operations.push_back(std::move(operation));
}

void EditPlan::removeMatching(std::vector<std::string> names) {
    EditOperation operation;
    operation.kind = EditOperation::Kind::RemoveMatching;
    operation.operands = std::move(names);
    state_->operations.push_back(std::move(operation));
}

void EditPlan::removeAt(std::uint32_t index) {
    EditOperation operation;
    operation.kind = EditOperation::Kind::RemoveAt;
    operation.index = index;
    state_->operations.push_back(std::move(operation));
}

Status EditPlan::commit() {
    State& state = *state_;
    if (state.operations.empty() && !state.create) return Status();
    PackReport report(state.listener);
    EditInput input;
    input.settings = &state.settings;
    input.operations = std::move(state.operations);
    input.held = &state.held;
    input.create = state.create;
    commitEdit(report, state.archivePath.c_str(), input, state.disk);
    discard();
    return report.outcome();
}

namespace {

// The listener of a preview: told only the refusal or failure that stops it. What else a commit
// tells (files skipped by an update, the archive not written) belongs to the commit.
class PreviewListener : public PackListener {
public:
    explicit PreviewListener(PackListener& listener) : listener_(listener) {}
    void event(const PackEvent& event) override {
        if (event.kind == PackEventKind::Refused || event.kind == PackEventKind::Failed) listener_.event(event);
    }

private:
    PackListener& listener_;
};

}  // namespace

Status EditPlan::preview(const std::function<bool(const EditPreviewEntry&)>& visit) const {
    const State& state = *state_;
    PreviewListener listener(state.listener);
    PackReport report(listener);
    EditInput input;
    input.settings = &state.settings;
    input.operations = state.operations;  // the plan's own stay as they are, for its commit
    input.held = nullptr;                 // no data is read
    input.create = state.create;
    if (!previewEdit(report, state.archivePath.c_str(), input, visit)) return report.outcome();
    return Status();
}

void EditPlan::discard() {
    state_->operations.clear();
    state_->putNames.clear();
    state_->putFolders.clear();
    state_->held.clear();
}

}  // namespace keb
