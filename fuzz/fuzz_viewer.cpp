// Fuzzes kebview's model: the input is the archive file, read in parts as the window reads it, then
// filtered, sorted by every column and previewed. Oracle: every table the model keeps agrees with
// itself (each row names an entry, each entry's tree node exists and leads to the top, the children
// of each node are its own and in name order, the total size is the rows' sum), the preview never
// holds more than its limit or than the entry's size, and the preview's kind agrees with a second
// look at the same bytes. And the tree is the one extraction makes (under Both rules, where ASCII
// case is folded): an entry lies in the folder of its name's parts as split apart from the model
// (both separators, empty and "." parts dropped), in either case; a refused entry at the top; no
// folder is named "" or ".", and no two folders of one parent are one name in either case.
// Names read in a code page (CP1252 or UTF-8, chosen by the input's first byte) are valid UTF-8 as
// shown, and two entries show one name only when they store one name (as extraction then writes
// one file); an entry is cut short exactly when its data runs past the end of the file, and counts
// only the bytes that the file holds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <vector>
#include <string>
#include <string_view>

#include "fuzz/fuzz_common.h"
#include "keb/archive_open.h"
#include "keb/code_page.h"
#include "viewer/archive_model.h"

namespace {

// The model's own rules of a name's folder, kept apart from the library's: the parts before the
// last, split at '\' and '/', empty and "." parts dropped, joined by '\', in lower case.
std::string folderKey(std::string_view name) {
    std::string key, part;
    for (std::size_t k = 0; k <= name.size(); ++k) {
        if (k < name.size() && name[k] != '\\' && name[k] != '/') {
            part += (name[k] >= 'A' && name[k] <= 'Z') ? static_cast<char>(name[k] - 'A' + 'a') : name[k];
            continue;
        }
        if (k == name.size()) break;  // the last part: the file
        if (!part.empty() && part != ".") key += (key.empty() ? "" : "\\") + part;
        part.clear();
    }
    return key;
}

std::string lower(std::string text) {
    for (char& c : text) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return text;
}

struct Scratch {
    std::string directory = keb_fuzz::makeScratchDirectory("keb-fuzz-viewer");
    std::string archive = directory + "/input.keb";
};

Scratch* scratch = nullptr;

bool validUtf8(std::string_view text) {
    for (std::size_t k = 0; k < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[k]);
        std::size_t length = lead < 0x80 ? 1 : (lead >= 0xC2 && lead <= 0xDF) ? 2 : (lead >= 0xE0 && lead <= 0xEF) ? 3
                                       : (lead >= 0xF0 && lead <= 0xF4)   ? 4
                                                                          : 0;
        if (length == 0 || k + length > text.size()) return false;
        for (std::size_t i = 1; i < length; ++i) {
            if ((static_cast<unsigned char>(text[k + i]) & 0xC0) != 0x80) return false;
        }
        k += length;
    }
    return true;
}

// Every entry's stored name, read apart from the model ("" for one whose name field is too long).
std::vector<std::string> storedNames(const std::string& path) {
    std::vector<std::string> names;
    keb::ArchiveReader reader;
    if (keb::openArchive(reader, path.c_str()) != keb::OpenFailure::None) return names;
    keb::DirectoryEntry entry;
    for (std::uint32_t i = 0; i < reader.entryCount(); ++i) {
        const keb::EntryStatus status = reader.readEntry(entry);
        if (keb::endsWalk(status)) break;
        names.emplace_back(status == keb::EntryStatus::NameTooLong ? std::string() : std::string(reader.name(), reader.nameSize()));
    }
    return names;
}

void checkCodePageNames(const keb::viewer::ArchiveModel& model, const std::vector<std::string>& stored) {
    std::map<std::string, std::string> storedOf;
    for (std::uint32_t i = 0; i < model.entryCount() && i < stored.size(); ++i) {
        if (!validUtf8(model.shownName(i))) keb_fuzz::finding("a name read in a code page is shown as no UTF-8");
        if (model.entry(i).refusal == keb::viewer::Refusal::NameFieldTooLong ||
            model.entry(i).refusal == keb::viewer::Refusal::NotInCodePage)
            continue;
        const auto placed = storedOf.emplace(std::string(model.name(i)), stored[i]);
        if (!placed.second && placed.first->second != stored[i])
            keb_fuzz::finding("two stored names are shown as one");
    }
}

void checkTables(const keb::viewer::ArchiveModel& model, bool loaded, std::uint64_t fileSize) {
    std::uint64_t total = 0;
    for (std::size_t row = 0; row < model.rowCount(); ++row) {
        const std::uint32_t entry = model.rowEntry(row);
        if (entry >= model.entryCount()) keb_fuzz::finding("a row names no entry");
        total += model.presentSize(entry);
        for (const keb::viewer::Column column : {keb::viewer::Column::Index, keb::viewer::Column::Name,
                                                 keb::viewer::Column::Size, keb::viewer::Column::Position,
                                                 keb::viewer::Column::Stored})
            (void)model.cell(row, column);
    }
    if (total != model.rowsTotalSize()) keb_fuzz::finding("the rows' total size is not their sum");
    for (std::uint32_t i = 0; i < model.entryCount(); ++i) {
        const keb::viewer::EntryRow& row = model.entry(i);
        const bool past = row.dataPosition > fileSize || row.size > fileSize - row.dataPosition;
        if ((row.cut != 0) != past) keb_fuzz::finding("an entry's cut disagrees with the file's size");
        if (model.presentSize(i) > row.size || (past && model.presentSize(i) != (row.dataPosition >= fileSize ? 0 : fileSize - row.dataPosition)))
            keb_fuzz::finding("an entry counts bytes that the file does not hold");
        if ((row.cut != 0) == model.cutText(i).empty()) keb_fuzz::finding("a cut entry without its reason");
        if (row.directory >= model.directoryCount()) keb_fuzz::finding("an entry's tree node does not exist");
        if (row.nameSize > keb::kMaxLocalName) keb_fuzz::finding("a name longer than any name may be");
        const bool known = row.refusal != keb::viewer::Refusal::NameFieldTooLong &&
                           row.refusal != keb::viewer::Refusal::NotInCodePage;
        if (known && model.name(i).size() != row.nameSize) keb_fuzz::finding("a name's size disagrees");
        if ((row.refusal == keb::viewer::Refusal::None) != model.refusalText(i).empty())
            keb_fuzz::finding("a refusal without its reason, or a reason without a refusal");
        (void)model.shownName(i);
        if (row.refusal != keb::viewer::Refusal::None && row.directory != 0)
            keb_fuzz::finding("a refused entry has a folder");
        if (row.refusal == keb::viewer::Refusal::None && row.directory < model.directoryCount() &&
            lower(model.directoryPath(row.directory)) != folderKey(model.name(i)))
            keb_fuzz::finding("an entry lies in another folder than extraction makes");
    }
    if (!loaded) return;
    for (std::uint32_t node = 0; node < model.directoryCount(); ++node) {
        std::uint32_t up = node;
        for (std::size_t steps = 0; up != 0; ++steps) {
            if (steps > model.directoryCount()) keb_fuzz::finding("a tree node never leads to the top");
            up = model.directory(up).parent;
        }
        std::string previous;
        bool first = true;
        std::set<std::string> names;
        for (std::uint32_t child = model.directory(node).firstChild; child != 0;
             child = model.directory(child).nextSibling) {
            if (child >= model.directoryCount() || model.directory(child).parent != node)
                keb_fuzz::finding("a child of another node");
            const std::string name(model.directoryName(child));
            if (name.empty() || name == ".") keb_fuzz::finding("a folder named as no folder extraction makes");
            if (!names.insert(lower(name)).second) keb_fuzz::finding("two folders of one parent are one name");
            if (!first && name < previous) keb_fuzz::finding("children out of name order");
            previous = name;
            first = false;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (scratch == nullptr) {
        scratch = new Scratch;
        std::atexit([] { keb_fuzz::removeTree(scratch->directory); });
    }
    keb_fuzz::writeWholeFile(scratch->archive, data, size);
    // Names as stored, or read in a code page, as the window reads them.
    static keb::CodePage* const codePages[2] = {[] {
                                                    auto* page = new keb::CodePage;
                                                    keb::CodePage::open("CP1252", *page);
                                                    return page;
                                                }(),
                                                [] {
                                                    auto* page = new keb::CodePage;
                                                    keb::CodePage::open("UTF-8", *page);
                                                    return page;
                                                }()};
    const unsigned choice = size > 0 ? (data[0] >> 1) % 3 : 0;
    const keb::CodePage* codePage = choice == 0 ? nullptr : codePages[choice - 1];
    keb::viewer::ArchiveModel model(keb::NameRules::Both);
    model.setFilter(size > 0 && (data[0] & 1) != 0 ? "a* *\\b?" : "");
    keb::viewer::OpenReport report = model.open(scratch->archive, codePage, 3);
    if (!report.opened) return 0;
    checkTables(model, !model.loading(), size);
    while (!model.readMore(5, report)) checkTables(model, false, size);
    checkTables(model, true, size);
    if (codePage != nullptr) checkCodePageNames(model, storedNames(scratch->archive));
    for (const keb::viewer::Column column : {keb::viewer::Column::Name, keb::viewer::Column::Size,
                                             keb::viewer::Column::Position, keb::viewer::Column::Stored,
                                             keb::viewer::Column::Index}) {
        model.sortBy(column, column != keb::viewer::Column::Size);
        checkTables(model, true, size);
    }
    for (std::uint32_t node = 0; node < model.directoryCount() && node < 8; ++node) {
        model.setDirectory(node);
        checkTables(model, true, size);
    }
    const std::size_t limit = 64;
    for (std::uint32_t i = 0; i < model.entryCount() && i < 16; ++i) {
        const keb::viewer::Preview preview = model.preview(i, limit);
        if (preview.bytes.size() > limit || preview.bytes.size() > model.entry(i).size)
            keb_fuzz::finding("a preview holds more than it may");
        if (preview.kind != keb::viewer::previewKindOf(preview.bytes, codePage != nullptr, preview.cut))
            keb_fuzz::finding("a preview's kind changes at a second look");
        const std::string dump = keb::viewer::hexDump(preview.bytes, 8);
        // Each line: offset (10), 16 bytes in hex (49), a space, the ASCII of its bytes, a line feed.
        const std::size_t lines = std::min<std::size_t>((preview.bytes.size() + 15) / 16, 8);
        if (dump.size() != lines * 61 + std::min(preview.bytes.size(), lines * 16))
            keb_fuzz::finding("a hex dump of the wrong length");
    }
    return 0;
}
