// What the two programs share when they are started by dropping files or folders onto them, or
// double-clicked: Explorer starts the program with the full paths of what was dropped as its only
// arguments, in a console window that belongs to it alone and closes when it ends.
//
// kebunpack given only existing files that way extracts each (tool/kebunpack/drop_extract.h);
// kebpack given only existing folders packs each (tool/kebpack/drop_pack.h). Whether a run is a
// drop is decided before the operation is read: a dropped `E:\games\a.keb` or `L:\x.keb` begins
// with an operation's letter. From a command prompt nothing of this applies: the same arguments
// are the command line they always were.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "keb/platform/platform.h"
#include "tool/common/exit_status.h"

namespace keb {

// How the process was started, and what a drop run asks of the disk before it runs the tools:
// tests put their own answers in place of the system's.
struct DropStart {
    // Whether the console belongs to this process alone (started from Explorer, not from a command
    // prompt), so that it closes when the run ends; the system's answer is consoleClosesWithRun
    // (tool/common/host_policy.h).
    bool consoleAlone = false;
    // What stands at `path`, links followed; false when nothing is there or it cannot be examined.
    std::function<bool(const char* path, platform::PathKind& kind)> kindOf;
    // Whether anything at all stands at `path`: a folder for an archive is made only where nothing is.
    std::function<bool(const std::string& path)> taken;
};

// The system's console check and disk.
DropStart systemDropStart();

// Whether the arguments after the program's path are a drop: at least one, the console is this
// process's alone, and each is a full path (isFullPath) of an existing `wanted` (File for kebunpack,
// Directory for kebpack; a folder also needs a name of its own, which a drive's root has not).
bool isDrop(int argc, char** argv, const DropStart& start, platform::PathKind wanted);
// Whether `path` is a full path, as a drop passes them: with Windows rules a drive and a separator
// ("E:\x", "E:/x") or a network or device path ("\\server\share\x"); otherwise one from "/".
bool isFullPath(const std::string& path, bool windowsRules);

// Where the last part of `path` begins: after its last separator; with Windows rules '\' separates
// too, and so does the colon of a drive ("E:x.keb" is x.keb in the current directory of E:).
std::size_t lastPartStart(const std::string& path, bool windowsRules);
// `path` with the separators at its end dropped ("games\maps\" -> "games\maps").
std::string withoutTrailingSeparators(const std::string& path, bool windowsRules);
// Whether the folder at `path` has a name of its own to name something after: not "E:\", "/", "."
// or "..".
bool hasNameOfItsOwn(const std::string& path, bool windowsRules);

// An argument vector over `parts`, which must outlive it.
std::vector<char*> argumentVector(std::vector<std::string>& parts);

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

// The status of a drop of several items: the worst of theirs, except that a run which did write some
// of them does not end with "nothing could be done" (2), which for kebpack means that the archive
// is as it was: then it is 1, done with faults.
class DropStatus {
public:
    void add(int status);
    int result() const { return worst_ == kExitStopped && done_ ? kExitEntriesFailed : worst_; }

private:
    int worst_ = kExitSuccess;
    bool done_ = false;
};

// The last line of a run in a window that closes with the process: the window stays until the user
// has read it and pressed Enter (a line, or the end of `in`).
void waitForEnter(std::FILE* out, std::FILE* in);

}  // namespace keb
