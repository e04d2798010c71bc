// What kebview shows of an archive, apart from any window: its entries in compact tables, the tree of
// the directories their names make, the rows that a filter and a sort leave, why extraction would
// refuse an entry, what a preview of an entry's first bytes is, and the extraction, test and edits
// that the window's commands run. Everything goes through the library (keb/*.h); this file knows
// nothing of the system's windows, so that it is built and tested on every platform.
//
//   ArchiveModel model;
//   const OpenReport report = model.open("game.keb", nullptr);   // names as stored
//   if (!report.opened) showMessage(report.message);             // the tools' words
//   model.setFilter("maps\\*.bin");
//   model.sortBy(Column::Size, /*ascending=*/false);
//   for (std::size_t row = 0; row < model.rowCount(); ++row) show(model.cell(row, Column::Name));
//
// Memory: an entry costs sizeof(EntryRow) (32 bytes) and its name plus one byte, and 4 bytes more in
// the rows shown; a directory of the tree costs its node and its last part. Only the archive's
// directory is held, never its data: a preview reads at most kPreviewLimit bytes of one entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "keb/archive_reader.h"
#include "keb/code_page.h"
#include "keb/extract.h"
#include "keb/names.h"
#include "keb/pack.h"
#include "keb/status.h"

namespace keb::viewer {

// The columns of the list. Index is the entry's place in the archive's directory (from 1 as shown).
enum class Column { Index, Name, Size, Position, Stored };

// Why extraction would refuse an entry, judged from its name alone.
enum class Refusal : std::uint8_t {
    None,
    NameFieldTooLong,  // the name field is longer than 512 bytes: the name is unknown
    NotInCodePage,     // the name does not convert from the chosen code page (detail: NameConversion)
    Unsafe,            // the name check refuses it (detail: NameVerdict)
};

// One entry, as compact as the list needs it.
struct EntryRow {
    std::uint32_t nameStart = 0;  // where the name lies in the names' pool
    std::uint32_t size = 0;       // the entry's size, as stored
    std::uint64_t dataPosition = 0;
    std::uint32_t directory = 0;  // the tree node holding it (0: the archive's top, and every name refused)
    std::uint16_t nameSize = 0;   // bytes of the name as shown in the list (at most kMaxLocalName)
    std::uint8_t inverted = 0;    // 1: stored inverted
    Refusal refusal = Refusal::None;
    std::uint8_t detail = 0;      // the verdict or conversion of the refusal
    std::uint8_t cut = 0;         // 1: its data runs past the end of the file (a test fails it)
    std::uint8_t unused[2] = {};
    std::uint32_t nameField = 0;  // NameFieldTooLong: the name field's size
};
static_assert(sizeof(EntryRow) == 32, "an entry's row stays 32 bytes");

// One directory of the tree that the entries' names make, as extraction makes it (keb/entry_path.h):
// empty and "." parts are no directories, and where the rules fold case, the first spelling names
// the directory.
struct DirectoryNode {
    std::uint32_t parent = 0;       // the root is its own parent
    std::uint32_t firstChild = 0;   // 0: none
    std::uint32_t nextSibling = 0;  // 0: none
    std::uint32_t nameStart = 0;    // its last part, in the directories' pool
    std::uint16_t nameSize = 0;
};

struct OpenReport {
    bool opened = false;  // false: nothing is shown, and `message` says why
    // The tools' words for what went wrong (a line without its "\n"), or "" when all is well. A
    // directory cut short opens with the entries read before the damage, and says so here.
    std::string message;
};

// How an entry's first bytes are best shown.
enum class PreviewKind { Empty, Text, Bmp, Png, Jpeg, Gif, Tiff, Ico, Hex };
// The most of an entry that a preview reads.
constexpr std::size_t kPreviewLimit = 4 * 1024 * 1024;

// The kind that `bytes` (an entry's first bytes) are shown as: an image by its signature; text when
// no byte is a control character other than tab, line feed, form feed or carriage return and, with
// no code page, the bytes are UTF-8 (a character cut off by `cut` at the end is allowed); otherwise
// hex.
PreviewKind previewKindOf(std::string_view bytes, bool codePage, bool cut);
// A name for each kind ("text", "PNG image", "hex"), for the status bar and the tests.
const char* previewKindName(PreviewKind kind);
// Lines of a hex view: offset, 16 bytes in hex, and the printable ASCII beside them; at most
// `maxLines` lines.
std::string hexDump(std::string_view bytes, std::size_t maxLines);

struct Preview {
    PreviewKind kind = PreviewKind::Empty;
    std::string bytes;  // the first bytes of the entry, decoded (at most the limit)
    bool cut = false;   // the entry holds more than `bytes`
    Status status;      // a read that failed, or the file ending inside the data
};

// The line that a refused or failed entry of an extraction or a test makes in the final dialog, in
// the tools' words ("Refusing to extract 'a\..\b': the name climbs out of the current directory."),
// without its "\n": keb::problemLine (keb/failure_text.h). `archive` is the archive's path.
std::string problemLine(const EntryEvent& event, const std::string& archive, const char* codePage);
// The same for a run's event (no space, a directory cut short).
std::string runProblemLine(const RunEvent& event, const std::string& archive);

class ArchiveModel {
public:
    // `rules`: the name rules that mark entries as refused (those of the host by default, as
    // extraction uses). `ignoreCase`: whether filters and deletions match ASCII letters in either case.
    explicit ArchiveModel(NameRules rules = NameRules::Host, bool ignoreCase = false)
        : rules_(rules), ignoreCase_(ignoreCase) {}
    ArchiveModel(const ArchiveModel&) = delete;
    ArchiveModel& operator=(const ArchiveModel&) = delete;

    // Reads the directory of the archive at `path`, its names converted from `codePage` (null: as
    // stored; the caller keeps it alive while the model is open). Replaces what was shown; the filter,
    // directory and sort stay chosen. Reads at most `firstEntries` records: a window shows those at
    // once and reads the rest with readMore while it stays responsive.
    OpenReport open(const std::string& path, const CodePage* codePage, std::size_t firstEntries = SIZE_MAX);
    // Whether records are left to read after open().
    bool loading() const { return loading_; }
    // Reads up to `entries` more records; true once all are read (the tree is then complete). A
    // directory that ends early says so in `report.message`, as open() does.
    bool readMore(std::size_t entries, OpenReport& report);
    void close();
    bool isOpen() const { return !path_.empty(); }
    const std::string& path() const { return path_; }

    // All entries, in the directory's order.
    std::size_t entryCount() const { return entries_.size(); }
    const EntryRow& entry(std::uint32_t index) const { return entries_[index]; }
    // The entry's name as read (UTF-8 with a code page); "" when it is unknown.
    std::string_view name(std::uint32_t index) const;
    // The name as a line shows it: control bytes escaped, and for a name that is unknown or does not
    // convert, what is known of it.
    std::string shownName(std::uint32_t index) const;
    // Why extraction would refuse the entry, in the tools' words ("the name climbs out of the current
    // directory"); "" when it would not.
    std::string refusalText(std::uint32_t index) const;
    // The bytes of the entry's data that the file holds (its size, unless it is cut short).
    std::uint32_t presentSize(std::uint32_t index) const;
    // Why a test fails an entry whose data runs past the end of the file, in the tools' words
    // ("3 of 10 bytes were in the KEB file"); "" for an entry that is whole.
    std::string cutText(std::uint32_t index) const;
    // What the list says of the entry: the refusal, else the cut; "" for an entry that extracts.
    std::string problemText(std::uint32_t index) const;

    // The tree: node 0 is the archive's top.
    std::size_t directoryCount() const { return directories_.size(); }
    const DirectoryNode& directory(std::uint32_t node) const { return directories_[node]; }
    std::string_view directoryName(std::uint32_t node) const;
    // The node's parts from the top, joined by '\'; "" for the top.
    std::string directoryPath(std::uint32_t node) const;

    // What the list shows: the entries below `node` (all of them for the top) that the filter's
    // patterns choose, in the order chosen. Each change recomputes the rows.
    // The filter is NAME patterns separated by spaces ("*.png *.bmp"); "" chooses every entry.
    void setFilter(const std::string& filter);
    void setDirectory(std::uint32_t node);
    void sortBy(Column column, bool ascending);
    Column sortColumn() const { return sortColumn_; }
    bool sortAscending() const { return ascending_; }
    std::uint32_t shownDirectory() const { return shownDirectory_; }

    std::size_t rowCount() const { return rows_.size(); }
    std::uint32_t rowEntry(std::size_t row) const { return rows_[row]; }
    // The row that shows `entry`, or rowCount() when none does.
    std::size_t rowOf(std::uint32_t entry) const;
    // The bytes of the rows' data that the file holds: an entry whose data runs past the end of the
    // file counts what is there, not the size it claims.
    std::uint64_t rowsTotalSize() const { return rowsTotalSize_; }
    // How many rows are cut short so.
    std::size_t rowsCutShort() const { return rowsCutShort_; }
    // The text of one cell: the shown name, the size in bytes, the data position in hex (as the
    // tools' listing shows it), "inverted" or "plain"; the index from 1.
    std::string cell(std::size_t row, Column column) const;

    // The first bytes of an entry, at most `limit`, for its preview.
    Preview preview(std::uint32_t entry, std::size_t limit = kPreviewLimit);

    // Extracts `chosen` entries (by index; empty: every entry) below `directory` (made when
    // missing), through the library's extraction with its rules and the code page of the open.
    // Opens the archive once more, so that previews may go on meanwhile. `opened` is the failure
    // to open the destination or the archive (nothing was run then).
    RunSummary extract(const std::vector<std::uint32_t>& chosen, const std::string& directory,
                       ExtractReporter& reporter, Status& opened) const;
    // Whether extracting every entry would succeed (the library's testEntries).
    RunSummary test(ExtractReporter& reporter, Status& opened) const;

    // The edits, each one commit of the library's edit plan (keb/edit.h), all or nothing, whatever
    // folders it concerns. Each closes the archive first (so that the system lets the edit replace
    // it), and the caller opens it again afterwards.
    // Adds (or replaces by name) files and folders, each stored under its own last part.
    Status addFiles(const std::vector<std::string>& paths, PackListener& listener);
    // Replaces the data of `entry` with that of the file at `file` (read as the edit is written),
    // keeping its name and place.
    Status replaceEntry(std::uint32_t entry, const std::string& file, PackListener& listener);
    // Deletes exactly the `chosen` entries, by their places.
    Status deleteEntries(const std::vector<std::uint32_t>& chosen, PackListener& listener);

private:
    std::uint32_t directoryOf(std::string_view name);
    // Reads what open() left (an edit needs every name, and closes the archive).
    void readAll();
    void finishTree();
    void recompute();
    bool below(std::uint32_t node, std::uint32_t ancestor) const;

    NameRules rules_;
    bool ignoreCase_;
    ArchiveReader reader_;
    std::string path_;
    const CodePage* codePage_ = nullptr;
    std::vector<EntryRow> entries_;
    std::string names_;  // every entry's name, each ended by a zero byte
    std::vector<DirectoryNode> directories_;
    std::string directoryNames_;
    // While records are read: where each directory is in the tree (by its path's key, entryPathKey of
    // keb/entry_path.h), and the last one.
    bool loading_ = false;
    std::unordered_map<std::string, std::uint32_t> directoryIndex_;
    std::string lastDirectory_;
    std::uint32_t lastNode_ = 0;
    std::vector<std::uint32_t> rows_;
    std::uint64_t rowsTotalSize_ = 0;
    std::size_t rowsCutShort_ = 0;
    std::uint64_t fileLength_ = 0;
    std::vector<std::string> filter_;
    std::uint32_t shownDirectory_ = 0;
    Column sortColumn_ = Column::Index;
    bool ascending_ = true;
};

}  // namespace keb::viewer
