/*
 * Decides whether a run was started by dropping items onto the program, and supplies the path
 * helpers that decision needs. systemDropStart fills DropStart with the platform's answers. isDrop
 * checks each argument with isFullPath and the kindOf probe, and checks folders with
 * hasNameOfItsOwn. DropStatus merges the exit status of each item, and waitForEnter keeps a
 * closing window open.
 */
#include "tool/common/drop_run.h"

#include <algorithm>

#include "tool/common/host_policy.h"
#include "tool/common/shared_messages.h"

namespace keb {

DropStart systemDropStart() {
    DropStart start;
    start.consoleAlone = consoleClosesWithRun();
    start.kindOf = [](const char* path, platform::PathKind& kind) { return platform::pathKind(path, kind).isOk(); };
    start.taken = [](const std::string& path) {
        platform::FileIdentity identity;
        // Any answer other than NotFound counts as taken, so a path that cannot be examined is
        // treated as occupied too.
        return platform::identityOfPath(path.c_str(), identity).code() != Status::Code::NotFound;
    };
    return start;
}

bool isFullPath(const std::string& path, bool windowsRules) {
    // POSIX rules accept only a leading '/'; an empty path is not full.
    if (!windowsRules) return !path.empty() && path[0] == '/';
    const auto separator = [](char c) { return c == '\\' || c == '/'; };
    // Requires letter, colon and separator, so a drive-relative path such as "E:x.keb" is not
    // full.
    const bool drive = path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
                       path[1] == ':' && separator(path[2]);
    // \\server\share\..., and \\?\ and \\.\ paths.
    const bool network = path.size() >= 3 && separator(path[0]) && separator(path[1]);
    return drive || network;
}

bool isDrop(int argc, char** argv, const DropStart& start, platform::PathKind wanted) {
    // These checks run before any disk probe, so a run from a command prompt touches nothing.
    if (!start.consoleAlone || argc < 2) return false;
    const bool windowsRules = platform::hostFileNaming() == platform::FileNaming::Windows;
    for (int i = 1; i < argc; ++i) {
        // Explorer passes what was dropped by full paths; its own commands pass an operation first
        // ("t", "l"), which a file of that name in the working folder must not turn into a drop.
        if (!isFullPath(argv[i], windowsRules)) return false;
        platform::PathKind kind = platform::PathKind::Other;
        // A single argument that fails a check makes the whole run an ordinary command line.
        if (!start.kindOf(argv[i], kind) || kind != wanted) return false;
        // A drive root fails this check: "E:\" trims to "E:", the colon ends the last part, and
        // the name is empty.
        if (wanted == platform::PathKind::Directory && !hasNameOfItsOwn(argv[i], windowsRules)) return false;
    }
    return true;
}

std::size_t lastPartStart(const std::string& path, bool windowsRules) {
    // Scans backwards and returns the index just after the separator, or 0 if there is none. With
    // Windows rules, "games\maps\a.keb" gives 11, which is where "a.keb" begins.
    for (std::size_t i = path.size(); i > 0; --i) {
        const char c = path[i - 1];
        if (c == '/' || (windowsRules && (c == '\\' || c == ':'))) return i;
    }
    return 0;
}

std::string withoutTrailingSeparators(const std::string& path, bool windowsRules) {
    std::string trimmed = path;
    // The drive colon is not trimmed, so "E:\" becomes "E:".
    const auto isSeparatorHere = [windowsRules](char c) { return c == '/' || (windowsRules && c == '\\'); };
    while (!trimmed.empty() && isSeparatorHere(trimmed.back())) trimmed.pop_back();
    return trimmed;
}

bool hasNameOfItsOwn(const std::string& path, bool windowsRules) {
    const std::string folder = withoutTrailingSeparators(path, windowsRules);
    const std::string name = folder.substr(lastPartStart(folder, windowsRules));
    return !name.empty() && name != "." && name != "..";
}

std::vector<char*> argumentVector(std::vector<std::string>& parts) {
    std::vector<char*> argv;
    // Each pointer points into that string's own buffer, so changing `parts` afterwards
    // invalidates the vector.
    for (std::string& part : parts) argv.push_back(&part[0]);
    // The vector ends with a null, matching the convention that argv[argc] is null.
    argv.push_back(nullptr);
    return argv;
}

void DropStatus::add(int status) {
    // max works because the statuses are ordered 0 < 1 < 2. For statuses 2 then 0: worst is 2 and
    // done is set, so result() gives 1.
    worst_ = std::max(worst_, status);
    if (status != kExitStopped) done_ = true;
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
