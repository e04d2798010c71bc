// libFuzzer target: the C interface (keb/keb.h) with what a caller hands it. The input gives a code
// page name, an offset and a size to read at, the entries of an archive (names of any bytes,
// stored plain or inverted) that the tests' builder writes, and flags for an extraction (the
// entries' names as NAMEs) and a deletion. Checked against what the archive holds:
//   - the walk, one by one and in batches, gives each entry's name bytes, size and data exactly;
//   - keb_read_at gives exactly the bytes of [offset, offset + size) that the entry has, and
//     refuses an offset past its end; keb_entry_read in blocks of the fuzzed size gives all of it;
//   - a name converted through the code page is valid UTF-8, or the call says it does not convert;
//     an unknown code page is refused and changes nothing;
//   - extraction never writes outside its directory (a file beside it must stay as it was, and
//     nothing else may appear there), and every file it makes holds one entry's data;
//   - a deletion that does not succeed leaves the archive byte for byte as it was.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "keb/keb.h"
#include "testing/archive_builder.h"

namespace {

using keb_fuzz::finding;

struct Input {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    std::uint8_t byte() { return at < size ? data[at++] : 0; }
    std::string bytes(std::size_t count) {
        std::string out;
        while (count-- > 0 && at < size) out.push_back(static_cast<char>(data[at++]));
        return out;
    }
    bool done() const { return at >= size; }
};

struct Item {
    std::string name;  // as stored
    std::string data;
    bool inverted;
};

bool validUtf8(const char* text, std::size_t size) {
    std::size_t i = 0;
    while (i < size) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t more = 0;
        if (c < 0x80) more = 0;
        else if (c >= 0xC2 && c < 0xE0) more = 1;
        else if ((c & 0xF0) == 0xE0) more = 2;
        else if (c >= 0xF0 && c < 0xF5) more = 3;
        else return false;
        if (more > size - i - 1) return false;
        for (std::size_t k = 1; k <= more; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += more + 1;
    }
    return true;
}

std::string readFile(const std::string& path) {
    static char buffer[1 << 20];
    const long got = keb_fuzz::readWholeFile(path, buffer, sizeof buffer);
    return got < 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(got));
}

// Every regular file below `directory` must hold the data of one of the entries.
void checkTree(const std::string& directory, const std::vector<Item>& items) {
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr) return;
    while (dirent* found = readdir(dir)) {
        const std::string name = found->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = directory + "/" + name;
        struct stat info;
        if (lstat(path.c_str(), &info) != 0) finding("a file below the destination vanished");
        if (S_ISDIR(info.st_mode)) {
            checkTree(path, items);
        } else if (S_ISREG(info.st_mode)) {
            const std::string content = readFile(path);
            bool known = false;
            for (const Item& item : items) known = known || item.data == content;
            if (!known) finding("extraction made a file that holds no entry's data");
        } else {
            finding("extraction made something other than files and directories");
        }
    }
    closedir(dir);
}

std::vector<std::string> listDirectory(const std::string& directory) {
    std::vector<std::string> names;
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr) finding("cannot list the scratch directory");
    while (dirent* found = readdir(dir)) names.emplace_back(found->d_name);
    closedir(dir);
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string scratch = keb_fuzz::makeScratchDirectory("keb-fuzz-capi");
    static const std::string work = scratch + "/work";
    Input input{data, size};
    const std::uint8_t flags = input.byte();
    // A code page name typed by the fuzzer, or (high bit) one that exists, so that conversions run.
    static const char* const kKnown[] = {"CP932", "CP1252", "UTF-8", "CP437", "SHIFT_JIS", "CP1251", "CP949", "CP850"};
    const std::uint8_t pageByte = input.byte();
    const std::string codePage = (pageByte & 0x80) != 0 ? std::string(kKnown[pageByte % 8]) : input.bytes(pageByte % 16);
    std::uint64_t offset = 0;
    for (int k = 0; k < 3; ++k) offset = offset << 8 | input.byte();
    std::size_t readSize = static_cast<std::size_t>(input.byte()) << 4 | input.byte();
    const std::size_t block = 1 + input.byte() % 97;

    std::vector<Item> items;
    keb::ArchiveBuilder builder;
    while (!input.done() && items.size() < 8) {
        const std::uint8_t head = input.byte();
        Item item;
        item.name = input.bytes(1 + head % 40);
        item.inverted = (head & 0x80) != 0;
        const std::size_t dataSize = static_cast<std::size_t>(input.byte()) * 7;
        for (std::size_t k = 0; k < dataSize; ++k) item.data.push_back(static_cast<char>(k * 31 + items.size()));
        builder.add(item.name, item.data, item.inverted ? 1 : 0);
        items.push_back(item);
    }

    keb_fuzz::removeTree(work);
    if (::mkdir(work.c_str(), 0700) != 0) finding("cannot make the work directory");
    const std::string archivePath = work + "/a.keb";
    const std::string archive = builder.build();
    keb_fuzz::writeWholeFile(archivePath, reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size());
    const std::string sentinel = work + "/sentinel";
    keb_fuzz::writeWholeFile(sentinel, reinterpret_cast<const std::uint8_t*>("keep"), 4);

    keb_archive* handle = nullptr;
    if (keb_open(archivePath.c_str(), &handle) != KEB_OK) finding("a built archive was not opened");
    const keb_status chosen = keb_set_code_page(handle, codePage.c_str());
    if (chosen != KEB_OK && chosen != KEB_UNKNOWN_CODE_PAGE) finding("keb_set_code_page gave another status");
    // An empty name (up to a zero byte) chooses no code page: names stay their bytes.
    const bool converting = chosen == KEB_OK && codePage.c_str()[0] != '\0';

    // One by one, then in batches: the same entries.
    std::vector<keb_entry> entries;
    for (std::size_t k = 0; k < items.size(); ++k) {
        keb_entry entry;
        if (keb_next_entry(handle, &entry) != KEB_OK) finding("a built entry was not read");
        const char* name = nullptr;
        std::size_t nameSize = 0;
        keb_entry_name(handle, &name, &nameSize);
        const std::string expected = items[k].name.substr(0, items[k].name.find('\0'));
        if (std::string(name, nameSize) != expected || entry.size != items[k].data.size() ||
            entry.inverted != (items[k].inverted ? 1u : 0u) || entry.index != k)
            finding("an entry came out other than it was built");
        const char* utf8 = nullptr;
        std::size_t utf8Size = 0;
        const keb_status converted = keb_entry_name_utf8(handle, &utf8, &utf8Size);
        if (converted == KEB_OK) {
            if (converting && !validUtf8(utf8, utf8Size)) finding("a converted name is not UTF-8");
            if (!converting && std::string(utf8, utf8Size) != expected) finding("a name without a code page changed");
        } else if (converted != KEB_NOT_IN_CODE_PAGE) {
            finding("keb_entry_name_utf8 gave another status");
        }
        entries.push_back(entry);
    }
    keb_entry extra;
    if (keb_next_entry(handle, &extra) != KEB_END) finding("the walk did not end after the last entry");
    keb_rewind(handle);
    {
        keb_entry batch[3];
        char names[600];
        std::size_t seen = 0;
        keb_status status = KEB_OK;
        while (status == KEB_OK) {
            std::uint32_t count = 0;
            status = keb_next_entries(handle, batch, 3, names, sizeof names, &count);
            for (std::uint32_t k = 0; k < count; ++k, ++seen) {
                if (seen >= entries.size() || batch[k].position != entries[seen].position ||
                    batch[k].size != entries[seen].size ||
                    std::string(names + batch[k].name_offset, batch[k].name_size) !=
                        items[seen].name.substr(0, items[seen].name.find('\0')))
                    finding("a batch gave other entries than the walk");
            }
            if (status != KEB_OK && status != KEB_END) finding("keb_next_entries failed on a sound archive");
        }
        if (seen != entries.size()) finding("the batches gave another count of entries");
    }

    // Reading at the fuzzed offset, and in blocks.
    std::vector<char> buffer(readSize + 1);
    for (std::size_t k = 0; k < entries.size(); ++k) {
        std::size_t got = 0;
        const keb_status read = keb_read_at(handle, &entries[k], offset, buffer.data(), readSize, &got);
        const std::string& whole = items[k].data;
        if (offset > whole.size()) {
            if (read != KEB_INVALID_ARGUMENT || got != 0) finding("a read past the entry was not refused");
        } else {
            const std::string expected = whole.substr(static_cast<std::size_t>(offset), readSize);
            if (read != KEB_OK || std::string(buffer.data(), got) != expected) finding("keb_read_at gave other bytes");
        }
        keb_entry_start(handle, &entries[k]);
        std::string blocks;
        char piece[97];
        std::size_t step = 0;
        while (keb_entry_read(handle, piece, block, &step) == KEB_OK && step > 0) blocks.append(piece, step);
        if (blocks != whole) finding("keb_entry_read gave other bytes");
    }

    if ((flags & 1) != 0) {
        const std::string destination = work + "/out";
        std::vector<std::string> patterns;
        for (const Item& item : items) patterns.push_back(item.name.substr(0, item.name.find('\0')));
        std::vector<const char*> pointers;
        for (std::size_t k = 0; k < patterns.size() && (flags & 2) != 0; ++k) pointers.push_back(patterns[k].c_str());
        keb_extract_options options{};
        options.flags = ((flags & 4) != 0 ? KEB_KEEP_EXISTING : 0) | ((flags & 8) != 0 ? KEB_WINDOWS_RULES : 0);
        options.names = pointers.data();
        options.name_count = static_cast<std::uint32_t>(pointers.size());
        // Entries chosen by place: every third one from a place the flags give, and with flag 64 one
        // place past the last entry, which must leave everything undone.
        std::vector<std::uint32_t> places;
        std::vector<Item> chosen;
        const bool byPlace = (flags & 32) != 0;
        const bool pastTheEnd = byPlace && (flags & 64) != 0;
        if (byPlace) {
            for (std::size_t k = (flags >> 7) % 3; k < items.size(); k += 3) {
                places.push_back(static_cast<std::uint32_t>(k));
                chosen.push_back(items[k]);
            }
            if (pastTheEnd) places.push_back(static_cast<std::uint32_t>(items.size()));
            options.entries = places.data();
            options.entry_count = static_cast<std::uint32_t>(places.size());
        }
        const keb_status extracted = keb_extract(handle, destination.c_str(), &options, nullptr, nullptr);
        if (extracted != KEB_OK && extracted != KEB_PROBLEMS && extracted != KEB_INVALID_ARGUMENT)
            finding("extraction of a sound archive could not go on");
        struct stat made;
        if (pastTheEnd && (extracted != KEB_INVALID_ARGUMENT || ::stat(destination.c_str(), &made) == 0))
            finding("a place past the last entry did not leave the extraction undone");
        if (readFile(sentinel) != "keep") finding("extraction changed a file beside its directory");
        for (const std::string& name : listDirectory(work))
            if (name != "." && name != ".." && name != "a.keb" && name != "sentinel" && name != "out")
                finding("extraction wrote outside its directory");
        // Chosen by place, every file holds the data of a chosen entry.
        checkTree(destination, byPlace && places.size() > 0 ? chosen : items);
    }
    keb_close(handle);

    if ((flags & 16) != 0 && !items.empty()) {
        const std::string before = readFile(archivePath);
        const std::string pattern = items.back().name.substr(0, items.back().name.find('\0'));
        const char* names[] = {pattern.c_str()};
        const keb_status deleted = keb_delete(archivePath.c_str(), names, 1, nullptr, nullptr, nullptr);
        if (deleted != KEB_OK && readFile(archivePath) != before) finding("a refused deletion changed the archive");
        if (deleted == KEB_OK) {
            keb_archive* after = nullptr;
            std::uint32_t count = 0;
            if (keb_open(archivePath.c_str(), &after) != KEB_OK) finding("an edited archive does not open");
            keb_entry_count(after, &count);
            keb_close(after);
            if (count >= items.size()) finding("a deletion that succeeded removed nothing");
        }
    }
    return 0;
}
