#include "tool/drop_run.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "keb/ascii.h"
#include "keb/names.h"
#include "tool/main_flow.h"
#include "tool/messages.h"
#include "tool/pack_main.h"

namespace keb {
namespace {

// Where the last part of `path` begins: after its last separator; with Windows rules '\' separates
// too, and so does the colon of a drive ("E:x.keb" is x.keb in the current directory of E:).
std::size_t lastPartStart(const std::string& path, bool windowsRules) {
    for (std::size_t i = path.size(); i > 0; --i) {
        const char c = path[i - 1];
        if (c == '/' || (windowsRules && (c == '\\' || c == ':'))) return i;
    }
    return 0;
}

// An argument vector over `parts`, which must outlive it.
std::vector<char*> argumentVector(std::vector<std::string>& parts) {
    std::vector<char*> argv;
    for (std::string& part : parts) argv.push_back(&part[0]);
    argv.push_back(nullptr);
    return argv;
}

// The working directory before a run that -C moves, so that the next dropped path, which may be
// relative to it, still names what was dropped.
class WorkingDirectoryKeeper {
public:
    WorkingDirectoryKeeper() : saved_(std::filesystem::current_path(error_)) {}
    void restore() {
        std::error_code ignored;
        if (!error_) std::filesystem::current_path(saved_, ignored);
    }

private:
    std::error_code error_;
    std::filesystem::path saved_;
};

// Reads one line of `in`: whether it says yes ("y" or "yes" in either case, spaces around allowed).
// The end of the input, or anything else, is no.
bool readYes(std::FILE* in) {
    std::string line;
    for (int c = std::fgetc(in); c != EOF && c != '\n'; c = std::fgetc(in)) line += static_cast<char>(c);
    const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!line.empty() && isBlank(line.back())) line.pop_back();
    std::size_t first = 0;
    while (first < line.size() && isBlank(line[first])) ++first;
    std::string word = line.substr(first);
    for (char& c : word) {
        c = lowerAscii(c);
    }
    return word == "y" || word == "yes";
}

}  // namespace

DropStart systemDropStart() {
    DropStart start;
    start.consoleAlone = platform::consoleClosesWithProcess();
    start.kindOf = [](const char* path, platform::PathKind& kind) { return platform::pathKind(path, kind).isOk(); };
    start.taken = [](const std::string& path) {
        platform::FileIdentity identity;
        return platform::identityOfPath(path.c_str(), identity).code() != Status::Code::NotFound;
    };
    return start;
}

bool isDrop(int argc, char** argv, const DropStart& start, platform::PathKind wanted) {
    if (!start.consoleAlone || argc < 2) return false;
    for (int i = 1; i < argc; ++i) {
        platform::PathKind kind = platform::PathKind::Other;
        if (!start.kindOf(argv[i], kind) || kind != wanted) return false;
        if (wanted == platform::PathKind::Directory && dropArchiveFor(argv[i], platform::windowsNameRules()).empty()) {
            return false;
        }
    }
    return true;
}

std::string dropFolderFor(const std::string& archivePath, bool windowsRules,
                          const std::function<bool(const std::string&)>& taken) {
    const std::size_t start = lastPartStart(archivePath, windowsRules);
    const std::string directory = archivePath.substr(0, start);
    const std::string name = archivePath.substr(start);
    const std::size_t dot = name.rfind('.');
    std::string base = dot != std::string::npos && dot > 0 ? name.substr(0, dot) : name;
    if (windowsRules) {
        while (!base.empty() && (base.back() == '.' || base.back() == ' ')) base.pop_back();
    }
    if (base.empty()) base = name;
    std::string candidate = base;
    for (int number = 1; number <= 9999; ++number) {
        if (number > 1) candidate = base + " (" + std::to_string(number) + ")";
        // A name that the entry rules refuse (a device name on Windows) is no folder to make.
        const NameVerdict verdict = checkEntryName(candidate.c_str(), windowsRules);
        if (verdict == NameVerdict::Safe && !taken(directory + candidate)) return directory + candidate;
        // What a number does not mend (a control character in the name), no other number mends.
        if (number > 1 && verdict != NameVerdict::Safe) break;
    }
    return std::string();
}

std::string dropArchiveFor(const std::string& folderPath, bool windowsRules) {
    std::string folder = folderPath;
    const auto isSeparatorHere = [windowsRules](char c) { return c == '/' || (windowsRules && c == '\\'); };
    while (!folder.empty() && isSeparatorHere(folder.back())) folder.pop_back();
    const std::string name = folder.substr(lastPartStart(folder, windowsRules));
    if (name.empty() || name == "." || name == "..") return std::string();
    return folder + ".keb";
}

namespace {

// The status of a drop of several items: the worst of theirs, except that a run which did write some
// of them does not end with "nothing could be done" (2), which for kebpack means that the archive
// is as it was: then it is 1, done with faults.
class DropStatus {
public:
    void add(int status) {
        worst_ = std::max(worst_, status);
        if (status != kExitStopped) done_ = true;
    }
    int result() const { return worst_ == kExitStopped && done_ ? kExitEntriesFailed : worst_; }

private:
    int worst_ = kExitSuccess;
    bool done_ = false;
};

}  // namespace

int runKebunpack(int argc, char** argv, const Outputs& outputs, const DropStart& start) {
    if (!isDrop(argc, argv, start, platform::PathKind::File)) return runMain(argc, argv, outputs);
    const bool windowsRules = platform::windowsNameRules();
    WorkingDirectoryKeeper keeper;
    DropStatus worst;
    for (int i = 1; i < argc; ++i) {
        const std::string folder = dropFolderFor(argv[i], windowsRules, start.taken);
        int status = kExitStopped;
        if (folder.empty()) {
            std::fputs(msg::kBanner, outputs.out);
            std::fprintf(outputs.out, msg::kNoFreeFolder, shownName(argv[i]).c_str());
        } else {
            std::vector<std::string> parts{argv[0], "e", argv[i], "-C", folder};
            std::vector<char*> extract = argumentVector(parts);
            status = runMain(static_cast<int>(parts.size()), extract.data(), outputs);
            keeper.restore();
        }
        worst.add(status);
    }
    return worst.result();
}

int runKebpack(int argc, char** argv, std::FILE* out, std::FILE* in, const DropStart& start,
               platform::Disk& disk, bool outputClosed) {
    if (!isDrop(argc, argv, start, platform::PathKind::Directory)) return runPack(argc, argv, out, disk, outputClosed);
    WorkingDirectoryKeeper keeper;
    DropStatus worst;
    for (int i = 1; i < argc; ++i) {
        const std::string archive = dropArchiveFor(argv[i], platform::windowsNameRules());
        platform::PathKind kind = platform::PathKind::Other;
        if (start.kindOf(archive.c_str(), kind) && kind == platform::PathKind::File) {
            const std::string shown = shownName(archive.c_str());
            std::fprintf(out, msg::kReplaceQuestion, shown.c_str());
            std::fflush(out);
            if (!readYes(in)) {
                std::fprintf(out, msg::kNotReplaced, shown.c_str());
                continue;
            }
        }
        // After "--", an archive whose name begins with '-' is still the archive.
        std::vector<std::string> parts{argv[0], "-C", argv[i], "--", archive, "."};
        std::vector<char*> pack = argumentVector(parts);
        worst.add(runPack(static_cast<int>(parts.size()), pack.data(), out, disk, outputClosed));
        keeper.restore();
    }
    return worst.result();
}

void waitForEnter(std::FILE* out, std::FILE* in) {
    std::fputs(msg::kPressEnter, out);
    std::fflush(out);
    int c;
    do {
        c = std::fgetc(in);
    } while (c != '\n' && c != EOF);
}

}  // namespace keb
