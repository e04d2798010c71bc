/*
 * Keeps an opened KEB archive for the viewer: reads its directory in batches into compact rows,
 * builds a folder tree from the names, and derives the filtered, sorted list of rows the window
 * shows. open resets everything and reads a first batch; readMore reads more batches and, once the
 * directory ends, finishes the tree and recomputes the rows. Names live in one NUL-separated
 * string (names_) and folder names in directoryNames_, and rows and nodes point into them by start
 * and size. Changing the filter, folder or sort calls recompute. Extract and test open a reader of
 * their own, while add, replace and delete first read the whole directory and close the model's
 * reader before an EditPlan rewrites the archive.
 */
#include "viewer/archive_model.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>
#include <unordered_map>

#include "keb/archive_open.h"
#include "keb/edit.h"
#include "keb/entry_path.h"
#include "keb/failure_text.h"
#include "keb/name_selection.h"
#include "keb/platform/platform.h"

namespace keb::viewer {

namespace fs = std::filesystem;

namespace {

// Puts the next of up to three strings in place of each %s. A fourth %s, and any other % sequence,
// is copied as it stands. Example: "'%s' has %s" with "a" and "3" gives "'a' has 3".
std::string format(const char* pattern, const std::string& a, const std::string& b = std::string(),
                   const std::string& c = std::string()) {
    // Every pattern here takes its strings in order; %s fields only.
    std::string out;
    const std::string* args[] = {&a, &b, &c};
    int next = 0;
    for (const char* p = pattern; *p != '\0'; ++p) {
        if (p[0] == '%' && p[1] == 's' && next < 3) {
            out += *args[next++];
            // Steps over the 's'; the loop's own ++p then moves past it.
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

std::string number(std::uint64_t value) { return std::to_string(value); }

// The bytes that may stand in text besides printable characters: tab, line feed, form feed, carriage
// return.
bool isTextControl(unsigned char byte) { return byte == '\t' || byte == '\n' || byte == '\f' || byte == '\r'; }

// The length of the UTF-8 character starting at `bytes[at]`, or 0 when none starts there; `short`
// when the bytes end inside it.
std::size_t utf8Length(std::string_view bytes, std::size_t at, bool& truncated) {
    const unsigned char lead = static_cast<unsigned char>(bytes[at]);
    std::size_t length = 0;
    // The second byte's bounds narrow after E0, ED, F0 and F4, so overlong forms, surrogates and
    // values above U+10FFFF return 0, as do the lead bytes C0, C1 and F5 to FF. Example: E2 82 AC
    // gives 3.
    unsigned char low = 0x80, high = 0xBF;
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        // A character that runs past the end of the bytes is not called invalid: E2 82 at the very
        // end sets truncated and returns 0.
        if (at + i >= bytes.size()) {
            truncated = true;
            return 0;
        }
        const unsigned char byte = static_cast<unsigned char>(bytes[at + i]);
        if (i == 1 ? (byte < low || byte > high) : (byte < 0x80 || byte > 0xBF)) return 0;
    }
    return length;
}

bool startsWith(std::string_view bytes, std::string_view signature) {
    return bytes.size() >= signature.size() && bytes.substr(0, signature.size()) == signature;
}

fs::path pathOf(const std::string& utf8) {
    // Paths are UTF-8 throughout the viewer (on Windows the window switches the library to UTF-8
    // paths as well).
    return fs::u8path(utf8);
}

std::string utf8Of(const fs::path& path) { return path.u8string(); }

}  // namespace

// The image signatures are checked before the text scan, so a file that begins like an image is
// never called text. For an icon, the two bytes after its signature must not both be zero. For
// BMP, the zero reserved words keep ordinary text that starts with "BM" out of the image case.
PreviewKind previewKindOf(std::string_view bytes, bool codePage, bool cut) {
    if (bytes.empty()) return PreviewKind::Empty;
    if (startsWith(bytes, "\x89PNG\r\n\x1a\n")) return PreviewKind::Png;
    if (startsWith(bytes, "GIF87a") || startsWith(bytes, "GIF89a")) return PreviewKind::Gif;
    if (startsWith(bytes, "\xFF\xD8\xFF")) return PreviewKind::Jpeg;
    if (startsWith(bytes, std::string_view("II*\0", 4)) || startsWith(bytes, std::string_view("MM\0*", 4)))
        return PreviewKind::Tiff;
    if (startsWith(bytes, std::string_view("\0\0\1\0", 4)) && bytes.size() >= 6 && (bytes[4] != 0 || bytes[5] != 0))
        return PreviewKind::Ico;
    // "BM", then the file's size and two reserved words of zeros.
    if (startsWith(bytes, "BM") && bytes.size() >= 14 && bytes[6] == 0 && bytes[7] == 0 && bytes[8] == 0 &&
        bytes[9] == 0)
        return PreviewKind::Bmp;
    // With a code page, every byte from 0x80 up counts as text, because the page gives each one a
    // character. Without one, such bytes must form whole UTF-8 characters.
    for (std::size_t at = 0; at < bytes.size();) {
        const unsigned char byte = static_cast<unsigned char>(bytes[at]);
        // Control bytes other than tab, line feed, form feed and carriage return, and 0x7F, make
        // the preview hex whether or not a code page is set.
        if ((byte < 0x20 && !isTextControl(byte)) || byte == 0x7F) return PreviewKind::Hex;
        if (codePage || byte < 0x80) {
            ++at;
            continue;
        }
        bool truncated = false;
        const std::size_t length = utf8Length(bytes, at, truncated);
        // A character cut off by the preview's end still counts as text when the preview itself
        // was cut short (`cut`), because the rest of that character lies beyond what was read.
        if (length == 0) return truncated && cut ? PreviewKind::Text : PreviewKind::Hex;
        at += length;
    }
    return PreviewKind::Text;
}

const char* previewKindName(PreviewKind kind) {
    switch (kind) {
        case PreviewKind::Empty: return "empty";
        case PreviewKind::Text: return "text";
        case PreviewKind::Bmp: return "BMP image";
        case PreviewKind::Png: return "PNG image";
        case PreviewKind::Jpeg: return "JPEG image";
        case PreviewKind::Gif: return "GIF image";
        case PreviewKind::Tiff: return "TIFF image";
        case PreviewKind::Ico: return "icon";
        case PreviewKind::Hex: return "hex";
    }
    return "hex";
}

// Each line holds the offset in 8 hex digits and two spaces, then 16 bytes as two digits and a
// space each, with an extra space after the eighth, then a space and an ASCII column that shows
// '.' for unprintable bytes. A short last line is padded so its ASCII column lines up. Example: 20
// bytes with maxLines 10 give two lines, at offsets 00000000 and 00000010.
std::string hexDump(std::string_view bytes, std::size_t maxLines) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t line = 0; line < maxLines && line * 16 < bytes.size(); ++line) {
        char offset[24];
        std::snprintf(offset, sizeof offset, "%08llX  ", static_cast<unsigned long long>(line * 16));
        out += offset;
        std::string ascii;
        for (std::size_t i = 0; i < 16; ++i) {
            const std::size_t at = line * 16 + i;
            if (at < bytes.size()) {
                const unsigned char byte = static_cast<unsigned char>(bytes[at]);
                out += digits[byte >> 4];
                out += digits[byte & 15];
                out += ' ';
                ascii += byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '.';
            } else {
                out += "   ";
            }
            if (i == 7) out += ' ';
        }
        out += ' ';
        out += ascii;
        out += '\n';
    }
    return out;
}

std::string problemLine(const EntryEvent& event, const std::string& archive, const char* codePage) {
    // The library's line gets the archive's path in its shown, escaped form.
    return keb::problemLine(event, keb::shownName(archive).c_str(), codePage);
}

std::string runProblemLine(const RunEvent& event, const std::string& archive) {
    // Run problems name no code page, so an empty code page name is passed.
    return keb::runProblemLine(event, keb::shownName(archive).c_str(), "");
}

OpenReport ArchiveModel::open(const std::string& path, const CodePage* codePage, std::size_t firstEntries) {
    // Closing first means a failed open leaves no row, name or folder of the previous archive
    // behind.
    close();
    OpenReport report;
    const std::string shown = keb::shownName(path);
    const OpenFailure failure = openArchive(reader_, path.c_str());
    switch (failure) {
        case OpenFailure::None: break;
        case OpenFailure::CantOpen:
        case OpenFailure::NotKeb: report.message = openFailureText(failure, shown.c_str(), ""); return report;
        case OpenFailure::ReadFailed:
            // Only a read failure has system words to show. The reader is closed here before
            // returning.
            report.message = openFailureText(failure, shown.c_str(), reader_.error().message());
            reader_.close();
            return report;
    }
    // The path, code page and length are kept only once the archive has opened.
    path_ = path;
    codePage_ = codePage;
    fileLength_ = reader_.fileLength();
    report.opened = true;
    const std::uint32_t count = reader_.entryCount();
    // An archive's count can claim far more records than its file holds: room is made for what the
    // file can hold at the most (a record is at least 21 bytes), not for what it claims.
    const std::uint64_t room = (reader_.fileLength() - std::min(reader_.fileLength(), reader_.directoryBase())) / 21;
    entries_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, room)));
    // Node 0 is the root; every name without a folder belongs to it.
    directories_.assign(1, DirectoryNode());
    directoryNames_.clear();
    // loading_ must be set before readMore is called, because readMore returns at once without
    // reading while it is false.
    loading_ = true;
    readMore(firstEntries, report);
    return report;
}

// Reads up to `entries` more records and returns true once nothing remains to read. Reading stops
// early when the walk ends or the name store nears its limit; either case leaves a message in
// report.message and ends loading for good.
bool ArchiveModel::readMore(std::size_t entries, OpenReport& report) {
    if (!loading_) return true;
    const std::uint32_t count = reader_.entryCount();
    const std::size_t before = entries_.size();
    std::string local;
    std::size_t read = 0;
    for (; read < entries && entries_.size() < count; ++read) {
        const std::uint32_t i = static_cast<std::uint32_t>(entries_.size());
        DirectoryEntry entry;
        const EntryStatus status = reader_.readEntry(entry);
        if (endsWalk(status)) {
            // The message names the index reached (i), which is how many records were read before
            // the walk ended.
            report.message = walkEndText(status, keb::shownName(path_).c_str(), i, count, reader_.error().message());
            loading_ = false;
            break;
        }
        // nameStart is 32 bits, so loading stops while the store still has room for two of the
        // longest local names below that limit.
        if (names_.size() > std::numeric_limits<std::uint32_t>::max() - 2 * kMaxLocalName) {
            report.message = format("KEB file '%s' has more names than this viewer can hold: %s of %s entries are shown.",
                                    keb::shownName(path_), number(i), number(count));
            loading_ = false;
            break;
        }
        if (i == 0 && status == EntryStatus::Ok) {
            // The names take at most what the directory does, and the directory mostly ends where the
            // first entry's data begins: room for them is made once (up to 64 MiB), not by doubling.
            const std::uint64_t directory = entry.dataPosition > reader_.directoryBase()
                                                ? entry.dataPosition - reader_.directoryBase()
                                                : 0;
            // Bounding by the file's length keeps an absurd first data position from asking for
            // more than the file could hold.
            const std::uint64_t bounded = std::min<std::uint64_t>(directory, reader_.fileLength());
            names_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(bounded, 64u << 20)));
        }
        EntryRow row;
        row.size = entry.size;
        row.dataPosition = entry.dataPosition;
        row.inverted = entry.inverted != 0 ? 1 : 0;
        // A row is cut when its data starts past the file's end or runs past it. The subtraction
        // is only reached when dataPosition is at most fileLength_. Example: with length 1000,
        // position 900 and size 200, 200 > 100, so the row is cut.
        row.cut = entry.dataPosition > fileLength_ || entry.size > fileLength_ - entry.dataPosition ? 1 : 0;
        row.nameStart = static_cast<std::uint32_t>(names_.size());
        local.clear();
        if (status == EntryStatus::NameTooLong) {
            // No name was read for this row: local stays empty and nameSize is 0, while nameField
            // keeps the claimed length for the refusal text.
            row.refusal = Refusal::NameFieldTooLong;
            row.nameField = entry.nameLength;
        } else if (const NameConversion conversion = localName(codePage_, reader_.name(), reader_.nameSize(), local);
                   conversion != NameConversion::Done) {
            // The name is shown as its bytes, and can be neither chosen by a filter nor extracted.
            row.refusal = Refusal::NotInCodePage;
            row.detail = static_cast<std::uint8_t>(conversion);
            local = keb::shownBytes(reader_.name(), reader_.nameSize());
            // The escaped bytes can be longer than the name, so they are capped at kMaxLocalName,
            // the bound the store's headroom check relies on.
            if (local.size() > kMaxLocalName) local.resize(kMaxLocalName);
        } else {
            const NameVerdict verdict = checkEntryName(local.c_str(), rules_);
            if (verdict != NameVerdict::Safe) {
                // Extraction makes nothing of a name it refuses: it stays at the top of the tree.
                row.refusal = Refusal::Unsafe;
                row.detail = static_cast<std::uint8_t>(verdict);
            } else {
                // Only names that extraction accepts get a folder node, so the tree holds only
                // folders that extraction would make.
                row.directory = directoryOf(local);
            }
        }
        row.nameSize = static_cast<std::uint16_t>(local.size());
        names_ += local;
        // The NUL after each name lets recompute hand it to the selection as a C string.
        names_ += '\0';
        entries_.push_back(row);
    }
    if (entries_.size() >= count) loading_ = false;
    // Once loading ends, the tree is linked in name order and the rows are built again from
    // scratch.
    if (!loading_) {
        finishTree();
        recompute();
    } else if (filter_.empty() && shownDirectory_ == 0 && sortColumn_ == Column::Index && ascending_) {
        // The list in the directory's order grows at its end while the rest is read.
        for (std::size_t i = before; i < entries_.size(); ++i) {
            // This fast path applies only when the list is unfiltered, at the root and in
            // ascending index order; then the new rows belong at its end. In any other view the
            // whole list is recomputed for each batch.
            rows_.push_back(static_cast<std::uint32_t>(i));
            rowsTotalSize_ += presentSize(static_cast<std::uint32_t>(i));
            rowsCutShort_ += entries_[i].cut;
        }
    } else {
        recompute();
    }
    return !loading_;
}

// Drops the lookups that are only needed while names arrive, then links each folder's children in
// name order. shownDirectory_ is kept if it still names a node.
void ArchiveModel::finishTree() {
    directoryIndex_.clear();
    // rehash(0) after clear lets the emptied map give back its buckets.
    directoryIndex_.rehash(0);
    lastDirectory_.clear();
    lastNode_ = 0;
    if (shownDirectory_ >= directories_.size()) shownDirectory_ = 0;
    // The tree's children in name order, linked from each parent.
    std::vector<std::uint32_t> order(directories_.size() > 0 ? directories_.size() - 1 : 0);
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i + 1;
    // The children are sorted in descending order and each is pushed onto the front of its
    // parent's list, which leaves every list ascending. Example: children b, a, c sort to c, b, a;
    // pushing c, then b, then a gives a, b, c.
    std::sort(order.begin(), order.end(), [this](std::uint32_t a, std::uint32_t b) {
        return directoryName(a) > directoryName(b);
    });
    for (DirectoryNode& node : directories_) node.firstChild = node.nextSibling = 0;
    for (const std::uint32_t node : order) {
        DirectoryNode& parent = directories_[directories_[node].parent];
        directories_[node].nextSibling = parent.firstChild;
        parent.firstChild = node;
    }
}

// Releases the archive and all of its rows and names, with shrink_to_fit returning a large
// archive's memory. The filter, sort and shown folder are left as they are; finishTree moves a
// shown folder that no longer exists back to the root.
void ArchiveModel::close() {
    reader_.close();
    loading_ = false;
    path_.clear();
    entries_.clear();
    entries_.shrink_to_fit();
    names_.clear();
    names_.shrink_to_fit();
    directories_.clear();
    directoryNames_.clear();
    directoryIndex_.clear();
    lastDirectory_.clear();
    lastNode_ = 0;
    rows_.clear();
    rows_.shrink_to_fit();
    rowsTotalSize_ = 0;
    rowsCutShort_ = 0;
    fileLength_ = 0;
}

// The tree node of the directory that holds `name`, made with its parents when new. Names of one
// directory mostly follow each other, so the last one is remembered.
std::uint32_t ArchiveModel::directoryOf(std::string_view name) {
    std::string& lastDirectory = lastDirectory_;
    std::uint32_t& lastNode = lastNode_;
    std::unordered_map<std::string, std::uint32_t>& index = directoryIndex_;
    // The folder is the name up to and including its last separator; a name with none lies in the
    // root. Example: a\b\c.txt has the folder a\b\.
    std::size_t end = name.size();
    while (end > 0 && !isSeparator(name[end - 1])) --end;
    if (end == 0) return 0;
    const std::string_view folder = name.substr(0, end);
    if (folder == lastDirectory) return lastNode;
    // The folders that extraction makes for the name (keb/entry_path.h): a\.\b and a\\b lie in a, and
    // where the rules fold case, A\b and a\c lie in the one folder first named.
    const bool foldCase = namesFoldCase(rules_);
    std::uint32_t node = 0;
    std::string key;
    // Each part extends a key built by appendKeyPart, folded when the rules fold case. The key
    // names the whole path down to that folder, so one part name can appear under different
    // parents.
    for (EntryPathParts parts(folder); parts.next();) {
        const std::string_view part = parts.part();
        appendKeyPart(key, part, foldCase);
        const auto found = index.find(key);
        if (found != index.end()) {
            node = found->second;
            continue;
        }
        DirectoryNode made;
        // A new node records only its parent here; its child and sibling links are set by
        // finishTree.
        made.parent = node;
        made.nameStart = static_cast<std::uint32_t>(directoryNames_.size());
        made.nameSize = static_cast<std::uint16_t>(part.size());
        directoryNames_ += part;
        node = static_cast<std::uint32_t>(directories_.size());
        directories_.push_back(made);
        index.emplace(key, node);
    }
    lastDirectory.assign(folder);
    lastNode = node;
    return node;
}

// Rows whose name is unknown give an empty view, and replaceEntry refuses an empty name.
std::string_view ArchiveModel::name(std::uint32_t index) const {
    const EntryRow& row = entries_[index];
    if (row.refusal == Refusal::NameFieldTooLong || row.refusal == Refusal::NotInCodePage) return std::string_view();
    return std::string_view(names_.data() + row.nameStart, row.nameSize);
}

std::string ArchiveModel::shownName(std::uint32_t index) const {
    const EntryRow& row = entries_[index];
    // The placeholder numbers the entry from 1. An escaped name not in the code page is stored
    // already shown, so it is returned as it is.
    if (row.refusal == Refusal::NameFieldTooLong) return "(entry " + number(index + 1) + ": name unknown)";
    if (row.refusal == Refusal::NotInCodePage) return std::string(names_.data() + row.nameStart, row.nameSize);
    return keb::shownName(std::string(name(index)));
}

std::string ArchiveModel::refusalText(std::uint32_t index) const {
    const EntryRow& row = entries_[index];
    // The event extraction would report for the entry, in the library's words.
    EntryEvent event;
    switch (row.refusal) {
        case Refusal::None: return std::string();
        case Refusal::NameFieldTooLong:
            event.problem = EntryProblem::NameFieldTooLong;
            event.nameFieldSize = row.nameField;
            break;
        case Refusal::NotInCodePage:
            event.problem = EntryProblem::NotInCodePage;
            event.conversion = static_cast<NameConversion>(row.detail);
            break;
        case Refusal::Unsafe:
            event.verdict = static_cast<NameVerdict>(row.detail);
            // An empty name is reported as its own problem; every other verdict counts as an
            // unsafe name.
            event.problem = event.verdict == NameVerdict::Empty ? EntryProblem::EmptyName : EntryProblem::UnsafeName;
            break;
    }
    return keb::problemText(event, codePage_ != nullptr ? codePage_->name() : "");
}

std::uint32_t ArchiveModel::presentSize(std::uint32_t index) const {
    const EntryRow& row = entries_[index];
    if (row.cut == 0) return row.size;
    // For a cut row this counts the bytes from the data's position to the file's end. Example:
    // with length 1000, position 900 and size 200, it gives 100; a position past the end gives 0.
    return row.dataPosition >= fileLength_ ? 0 : static_cast<std::uint32_t>(fileLength_ - row.dataPosition);
}

std::string ArchiveModel::cutText(std::uint32_t index) const {
    const EntryRow& row = entries_[index];
    if (row.cut == 0) return std::string();
    // The event a test reports for it, in the library's words.
    EntryEvent event;
    event.kind = EntryEventKind::Failed;
    event.problem = EntryProblem::DataTruncated;
    event.size = row.size;
    event.bytes = presentSize(index);
    return keb::problemText(event, "");
}

std::string ArchiveModel::problemText(std::uint32_t index) const {
    std::string text = refusalText(index);
    // A refusal is reported ahead of truncation, and a row with neither gives an empty text.
    return text.empty() ? cutText(index) : text;
}

std::string_view ArchiveModel::directoryName(std::uint32_t node) const {
    const DirectoryNode& d = directories_[node];
    return std::string_view(directoryNames_.data() + d.nameStart, d.nameSize);
}

// Walks up to the root, putting each part in front with a backslash. Example: c under b under a
// gives a\b\c, and the root gives an empty path.
std::string ArchiveModel::directoryPath(std::uint32_t node) const {
    std::string path;
    while (node != 0) {
        const std::string_view part = directoryName(node);
        path.insert(0, path.empty() ? std::string(part) : std::string(part) + "\\");
        node = directories_[node].parent;
    }
    return path;
}

void ArchiveModel::setFilter(const std::string& filter) {
    filter_.clear();
    std::size_t start = 0;
    // The filter is split on single spaces, and the empty pieces between repeated spaces are
    // skipped: "a  b" gives the patterns a and b.
    while (start < filter.size()) {
        std::size_t stop = filter.find(' ', start);
        if (stop == std::string::npos) stop = filter.size();
        if (stop > start) filter_.push_back(filter.substr(start, stop - start));
        start = stop + 1;
    }
    recompute();
}

void ArchiveModel::setDirectory(std::uint32_t node) {
    shownDirectory_ = node < directories_.size() ? node : 0;
    recompute();
}

void ArchiveModel::sortBy(Column column, bool ascending) {
    sortColumn_ = column;
    ascending_ = ascending;
    recompute();
}

bool ArchiveModel::below(std::uint32_t node, std::uint32_t ancestor) const {
    // The root holds everything. Otherwise the node's chain of parents must reach the ancestor
    // before it reaches the root.
    if (ancestor == 0) return true;
    while (node != 0) {
        if (node == ancestor) return true;
        node = directories_[node].parent;
    }
    return false;
}

void ArchiveModel::recompute() {
    rows_.clear();
    rowsTotalSize_ = 0;
    rowsCutShort_ = 0;
    NameSelection selection(ignoreCase_);
    for (const std::string& pattern : filter_) selection.add(pattern);
    // When the patterns select every name, matching is skipped, so rows with unknown names stay in
    // the list too.
    const bool everyName = selection.selectsAll();
    for (std::uint32_t i = 0; i < entries_.size(); ++i) {
        const EntryRow& row = entries_[i];
        if (shownDirectory_ != 0 && !below(row.directory, shownDirectory_)) continue;
        if (!everyName) {
            // A name that is unknown is chosen by no pattern.
            if (row.refusal == Refusal::NameFieldTooLong || row.refusal == Refusal::NotInCodePage) continue;
            if (!selection.selects(names_.data() + row.nameStart)) continue;
        }
        rows_.push_back(i);
        rowsTotalSize_ += presentSize(i);
        rowsCutShort_ += row.cut;
    }
    if (sortColumn_ == Column::Index) {
        // Rows are gathered in index order, so reversing them gives the descending order without
        // sorting.
        if (!ascending_) std::reverse(rows_.begin(), rows_.end());
        return;
    }
    // Ties keep the directory's order, whichever way the column sorts.
    const auto key = [this](std::uint32_t a, std::uint32_t b) -> int {
        const EntryRow& x = entries_[a];
        const EntryRow& y = entries_[b];
        switch (sortColumn_) {
            case Column::Name: {
                // Names are compared byte by byte as stored; rows with unknown names compare by
                // their escaped bytes or by an empty name.
                const int order = std::string_view(names_.data() + x.nameStart, x.nameSize)
                                      .compare(std::string_view(names_.data() + y.nameStart, y.nameSize));
                return order < 0 ? -1 : order > 0 ? 1 : 0;
            }
            case Column::Size: return x.size < y.size ? -1 : x.size > y.size ? 1 : 0;
            case Column::Position: return x.dataPosition < y.dataPosition ? -1 : x.dataPosition > y.dataPosition ? 1 : 0;
            case Column::Stored: return x.inverted < y.inverted ? -1 : x.inverted > y.inverted ? 1 : 0;
            case Column::Index: return 0;
        }
        return 0;
    };
    const bool ascending = ascending_;
    std::stable_sort(rows_.begin(), rows_.end(), [&](std::uint32_t a, std::uint32_t b) {
        const int order = key(a, b);
        return ascending ? order < 0 : order > 0;
    });
}

// A linear search; it returns rows_.size() when the entry is not in the shown list.
std::size_t ArchiveModel::rowOf(std::uint32_t entry) const {
    for (std::size_t row = 0; row < rows_.size(); ++row) {
        if (rows_[row] == entry) return row;
    }
    return rows_.size();
}

std::string ArchiveModel::cell(std::size_t row, Column column) const {
    const std::uint32_t index = rows_[row];
    const EntryRow& entry = entries_[index];
    switch (column) {
        case Column::Index: return number(index + 1);
        case Column::Name: return shownName(index);
        case Column::Size: return number(entry.size);
        case Column::Position: {
            // The data's position in the file, as the tools' listing shows it: 8 hexadecimal digits
            // (the format keeps positions in 32 bits).
            char text[16];
            std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(entry.dataPosition & 0xFFFFFFFFu));
            return text;
        }
        case Column::Stored: return entry.inverted != 0 ? "inverted" : "plain";
    }
    return std::string();
}

Preview ArchiveModel::preview(std::uint32_t index, std::size_t limit) {
    Preview result;
    const EntryRow& row = entries_[index];
    DirectoryEntry entry;
    entry.size = row.size;
    entry.dataPosition = row.dataPosition;
    entry.inverted = row.inverted;
    // The read is capped at `limit`. Example: with size 10000 and limit 4096, at most 4096 bytes
    // are read and `cut` is true even if every read succeeds.
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(row.size, limit));
    result.bytes.resize(wanted);
    reader_.startEntry(entry);
    std::size_t got = 0;
    while (got < wanted) {
        const std::size_t part = reader_.read(&result.bytes[got], wanted - got);
        // A read of 0 bytes ends the loop, at the data's end or on a failure; the status is only
        // taken when fewer bytes than wanted arrived.
        if (part == 0) break;
        got += part;
    }
    result.bytes.resize(got);
    if (got < wanted) result.status = reader_.dataStatus();
    result.cut = row.size > got;
    result.kind = previewKindOf(result.bytes, codePage_ != nullptr, result.cut);
    return result;
}

RunSummary ArchiveModel::extract(const std::vector<std::uint32_t>& chosen, const std::string& directory,
                                 ExtractReporter& reporter, Status& opened) const {
    RunSummary summary;
    summary.outcome = RunOutcome::Stopped;
    ArchiveReader reader;
    // A separate reader is opened from path_, so the method stays const and the model's reader
    // keeps its position.
    if (openArchive(reader, path_.c_str()) != OpenFailure::None) {
        // When opening fails without an error status, the archive is reported as not being a KEB
        // file.
        opened = reader.error().isOk() ? Status::error(Status::Code::NotArchive, "not a KEB file") : reader.error();
        return summary;
    }
    Destination destination;
    opened = Destination::open(directory.c_str(), destination);
    if (!opened) return summary;
    std::vector<bool> marks;
    ExtractOptions options;
    options.rules = rules_;
    options.codePage = codePage_;
    // An empty choice leaves chosenEntries unset, so every entry is extracted; chosen indices past
    // the archive's count are ignored.
    if (!chosen.empty()) {
        marks.assign(reader.entryCount(), false);
        for (const std::uint32_t index : chosen) {
            if (index < marks.size()) marks[index] = true;
        }
        options.chosenEntries = &marks;
    }
    return extractEntries(reader, destination, options, reporter);
}

RunSummary ArchiveModel::test(ExtractReporter& reporter, Status& opened) const {
    RunSummary summary;
    summary.outcome = RunOutcome::Stopped;
    ArchiveReader reader;
    if (openArchive(reader, path_.c_str()) != OpenFailure::None) {
        opened = reader.error().isOk() ? Status::error(Status::Code::NotArchive, "not a KEB file") : reader.error();
        return summary;
    }
    // There is no destination to open for a test, so once the archive opens the status is simply
    // ok.
    opened = Status::ok();
    ExtractOptions options;
    options.rules = rules_;
    options.codePage = codePage_;
    return testEntries(reader, options, reporter);
}

void ArchiveModel::readAll() {
    OpenReport ignored;
    // Loops until readMore reports that the directory is done. Its messages are dropped, because
    // the edits that call this need only the rows.
    while (!readMore(SIZE_MAX, ignored)) {
    }
}

Status ArchiveModel::addFiles(const std::vector<std::string>& paths, PackListener& listener) {
    if (paths.empty()) return Status::ok();
    // The whole directory is read first, then the model's reader is closed before the edit opens
    // the archive.
    readAll();
    reader_.close();
    // One edit for all, each path found from its own folder and stored under its last part.
    PackSettings settings;
    settings.codePage = codePage_;
    EditPlan plan(path_, settings, listener);
    for (const std::string& path : paths) {
        fs::path full = pathOf(path);
        while (!full.has_filename() && full.has_parent_path() && full != full.parent_path()) full = full.parent_path();
        plan.update({utf8Of(full.filename())}, utf8Of(full.parent_path()));
    }
    return plan.commit();
}

Status ArchiveModel::replaceEntry(std::uint32_t index, const std::string& file, PackListener& listener) {
    readAll();
    const std::string_view stored = name(index);
    // A name that is unknown, or that extraction refuses, is not written again; the refusal text
    // explains why.
    if (stored.empty() || entries_[index].refusal != Refusal::None) {
        return Status::error(Status::Code::InvalidArgument, "the entry's name cannot be written again: " +
                                                                refusalText(index));
    }
    const std::string entryName(stored);
    reader_.close();
    // The file's data under the entry's name: it keeps its place, inverted flag and unused field.
    PackSettings settings;
    settings.codePage = codePage_;
    // The replacement keeps the entry's inverted storage, because the edit is given the same
    // setting.
    settings.inverted = entries_[index].inverted != 0;
    EditPlan plan(path_, settings, listener);
    if (Status added = plan.addFile(entryName, file.c_str(), FileTaken::AtCommit); !added) return added;
    return plan.commit();
}

Status ArchiveModel::deleteEntries(const std::vector<std::uint32_t>& chosen, PackListener& listener) {
    if (chosen.empty()) return Status::ok();
    readAll();
    reader_.close();
    // By their places: exactly the entries chosen, whatever their names (twins, '*', none at all).
    PackSettings settings;
    settings.codePage = codePage_;
    EditPlan plan(path_, settings, listener);
    std::vector<bool> marks(entries_.size(), false);
    for (const std::uint32_t index : chosen) {
        // Indices chosen more than once are passed to removeAt only once.
        if (index < marks.size() && marks[index]) continue;
        if (index < marks.size()) marks[index] = true;
        plan.removeAt(index);
    }
    return plan.commit();
}

}  // namespace keb::viewer
