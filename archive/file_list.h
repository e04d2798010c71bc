// The list of files to pack, found from the paths a caller gives: walks them, names every file as its
// path was given plus its path below that, with '\' separators (`docs` gives docs\readme.txt, `.`
// gives readme.txt), and refuses what no reader could take back. Reports each problem as it finds it
// (through a PackReport) and carries on, so that one run shows them all; nothing is written here.
// Private to the library.
//
// Links are followed: a link to a file is packed as a file with the link's own name, a link to a
// directory as a directory, except one that leads back into a directory being walked. Empty
// directories are reported and left out, since the format has no directory entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "archive/pack_report.h"
#include "keb/code_page.h"
#include "keb/name_selection.h"
#include "keb/pack.h"
#include "keb/platform/platform.h"

namespace keb {

struct PackFile {
    std::string name;   // the stored name, '\' separated, in the names' code page
    std::string local;  // the name as matched and printed: in UTF-8 when a code page is chosen
    std::string path;  // where to read it, as this platform spells it
    std::uint64_t size = 0;
    platform::FileIdentity identity;
};

class FileList {
public:
    // Files found to be the archive being written, or the template, are not packed. Either pointer
    // may be null (no such file yet, or no template).
    FileList(PackReport& report, const platform::FileIdentity* archive,
             const platform::FileIdentity* templateArchive);

    // Paths are typed relative to `directory` (as the platform spells it), as if the program ran there;
    // the names stay what was typed. Empty: the working directory.
    void setDirectory(std::string directory) { directory_ = std::move(directory); }
    // Files and directories that any of `patterns` excludes (see NameExclusion) are left out, with
    // everything below them, without a word.
    void setExclusions(std::vector<std::string> patterns, bool ignoreCase) {
        exclusions_ = NameExclusion(std::move(patterns), ignoreCase);
    }
    // The code page names are stored in; null (as before this call): names are stored as typed.
    void setCodePage(const CodePage* codePage) { codePage_ = codePage; }

    // Adds one command-line path: a file, or a directory with everything below it.
    void add(const char* typedPath);
    // Sorts the files by name (byte order) and refuses names that two different files would share.
    // Returns false if anything was refused or could not be read on the way.
    bool finish();

    // The files found, after finish(); the list gives them up.
    std::vector<PackFile> takeFiles() { return std::move(files_); }

private:
    // `name` is as matched and printed, `stored` as acceptName gave it.
    void addFile(const std::string& name, const std::string& stored, const std::string& path, bool given);
    void addDirectory(const std::string& name, const std::string& stored, const std::string& path);
    // Checks a name and gives its stored form; refuses it and returns false where it cannot be packed.
    bool acceptName(const std::string& name, std::string& stored);
    bool excluded(const std::string& name, const std::string& lastPart) const;
    void refuse(const std::string& name, PackReason reason);
    void refuseForCodePage(const std::string& name, const char* codePage, bool disguised);
    void cantPack(const std::string& name, PackReason reason, const Status& status = Status());

    PackReport& report_;
    const platform::FileIdentity* archive_;
    const platform::FileIdentity* template_;
    char nativeSeparator_;
    std::vector<PackFile> files_;
    std::vector<platform::FileIdentity> walking_;  // the directories from the given path down
    std::string directory_;
    NameExclusion exclusions_;
    const CodePage* codePage_ = nullptr;
    bool failed_ = false;
};

// Checks a name (as matched and printed: UTF-8 with a code page) as packing checks every name it
// stores, and gives its stored form: refused, and false, when the code page cannot hold it or reads
// it back as another, when it is longer than the format holds, or when extraction would refuse it
// on any system.
bool acceptEntryName(PackReport& report, const CodePage* codePage, const std::string& name, std::string& stored);

// The stored form of a typed path: '/' and '\' both separate, empty and "." parts are dropped, and a
// leading separator is kept as one '\' (so an absolute path stays recognisably absolute).
std::string storedNameOf(const char* typedPath);

// Warns of each pair of `files` whose names differ only in ASCII case (found names, separators
// resolved as extraction resolves them): both are packed, as both are real files here, but unpacked
// where case does not count (Windows) one would replace the other. One line per pair, the first of
// each such group with each of the others, in name order.
void reportCaseTwins(PackReport& report, std::vector<const PackFile*> files);

// Adds the paths given to `list`. With `expandWildcards` (where programs expand wildcards
// themselves: Windows), a path whose last part holds `*` or `?` stands for the files and
// directories there that it matches (as NAME patterns match, ignoring case), in byte order; if it
// matches nothing it is added as typed, so that the list reports it.
void addTypedPaths(FileList& list, const std::vector<const char*>& paths, const std::string& directory,
                   bool expandWildcards);

// What packing and an update both do to find their files: `list` takes the settings' code page,
// the directory the paths are relative to and the exclusions (ASCII case ignored where the system
// ignores it), then every path, and is finished. Returns what finish() returns.
bool gatherFiles(FileList& list, const std::vector<const char*>& paths, const PackSettings& settings);

}  // namespace keb
