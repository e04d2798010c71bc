// kebpack's edits of an existing archive: --update replaces and adds files, --delete removes entries.
// Either way the archive is written anew, through the same all-or-nothing output as a packed one, in
// the canonical layout (directory, then every entry's data in directory order, then padding to 512
// bytes); but what is not changed comes from the old archive: its preamble, its header's bytes, and
// each kept entry's name, fields and data exactly as stored, copied in large blocks without decoding.
// Replaced entries keep their place, their `inverted` value and their unused field; new files follow
// the old entries in byte order of their names.
//
// Nothing damaged is carried along: an entry that would be kept as it is, but that kebunpack would
// not extract or whose data runs past the end of the archive, stops the edit before anything is
// written. Entries that are replaced or deleted are not checked, so an edit can also mend an archive.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "keb/archive_writer.h"
#include "keb/platform/file_stream.h"

namespace keb {

class PackTree;

// The output that kebpack writes every archive through: a temporary file beside the archive that
// replaces it only once it is complete. Dropping the output without commit() removes the temporary
// file, so the archive stays as it was.
class EditOutput {
public:
    virtual ~EditOutput() = default;
    // Creates the temporary file; reports its own failure.
    virtual bool create() = 0;
    virtual platform::OutputFile& file() = 0;
    // Appends the file at `path` as `entry` stores it; reports a failure and gives up the file.
    virtual bool copyFile(const PlannedEntry& entry, const std::string& path) = 0;
    // Reports a failure to write, with the system's reason, and gives up the file; returns false.
    virtual bool writeFailed() = 0;
    // Puts the complete file in the archive's place; reports its own failure.
    virtual bool commit() = 0;
};

enum class EditMode { Update, Delete };

struct EditRequest {
    EditMode mode = EditMode::Update;
    const char* archivePath = nullptr;   // as typed: the file that is read and replaced
    const char* shownPath = nullptr;     // as printed, control bytes escaped
    std::vector<const char*> operands;    // the paths to update from, or the NAMEs to delete
    std::string directory;                // paths are relative to it (-C); empty: the working directory
    std::vector<std::string> exclusions;  // --exclude patterns
    bool inverted = false;                // new files are stored inverted (-i)
};

// Runs one edit. Returns the exit status: 0 when the archive was rewritten, 2 when it was left as it
// was (every reason reported on `out`).
int runEdit(std::FILE* out, const EditRequest& request, EditOutput& output);

// kebpack's command line, as far as the edits and their options extend it.
// An option with a value, as "-C DIR", "--directory DIR" or "--directory=DIR" (`shortForm` may be
// null). Returns 0 when argv[i] is not this option, -1 when its value is missing, and 1 with `value`
// set and `i` moved past the value.
int optionValue(int argc, char** argv, int& i, const char* shortForm, const char* longForm, const char*& value);
// The edit forms and the options added with them, shown after the packing usage by --help.
void printEditUsage(std::FILE* out, const char* programPath);
// Checks the directory that -C gave (`typed`, null when none was) and sets `directory` to it as
// this platform spells it. Reports a directory that cannot be used and returns false.
bool directoryOption(std::FILE* out, const char* typed, std::string& directory);

// Adds command-line paths to `tree`, from `paths[first]` on. Where programs expand wildcards
// themselves (Windows), a path whose last part holds `*` or `?` stands for the files and
// directories there that it matches (as kebunpack's NAME patterns match, ignoring case), in byte
// order; if it matches nothing it is added as typed, so that the tree reports it.
void addTypedPaths(PackTree& tree, const std::vector<const char*>& paths, std::size_t first,
                   const std::string& directory);

}  // namespace keb
