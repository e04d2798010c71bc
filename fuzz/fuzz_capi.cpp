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
//   - a deletion that does not succeed leaves the archive byte for byte as it was;
//   - an edit handle (keb_edit_*) given operations that the input chooses (adding from memory, from
//     a file read at the call or at the commit and from a reader that may fail or fall short;
//     removing by name, by NAME pattern and by place) over an archive of names that meet one
//     another: each operation is refused at its call exactly when its name cannot be stored; a
//     commit that succeeds leaves the archive that the operations, done one after another on a
//     model, give; one that does not leaves it byte for byte as it was, and is refused exactly when
//     the model says so (or the callback or a reader stopped it); nothing is left beside it;
//   - the built archive, and a copy of it cut short and with one byte changed where the input says,
//     opened from memory (bytes of exactly its size, so that a read past them is caught), from a
//     reader that gives a few bytes at a time, and from a file: each gives what the file gives
//     (how the open ends, every record, name and status of the walk, every entry's data read at
//     once, in blocks and written to a descriptor, and the test of every entry);
//   - calls that the rest of the input chooses, failing ones (reads of caller's entries past the
//     end of the file or out of reach, names not in the code page, keys without room, extractions
//     with problems or into no folder, refused edits, files that do not open) among others, on one
//     handle and thread: each gives what it gives on a handle just opened, and keb_last_error tells
//     of it alone; a read with no start after a reading that ended gives nothing and KEB_OK.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "keb/keb.h"
#include "keb/name_selection.h"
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

// ---- The edit handle ----

// An entry of the model of an edited archive: its stored name, the key names match by (parts kept,
// '\' between; no case folding here), its data, its place in the old archive (-1: new), and the
// reader that gives its data (-1: none), with whether that reader stops the commit.
struct ModelEntry {
    std::string name;
    std::string key;
    std::string data;
    int place;
    int reader = -1;
    bool readerStops = false;
};

// The key of a name: its parts without empty and "." ones, joined by '\'.
std::string keyOf(const std::string& name) {
    std::string key;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = start;
        while (end < name.size() && name[end] != '\\' && name[end] != '/') ++end;
        const std::string part = name.substr(start, end - start);
        if (!part.empty() && part != ".") key += (key.empty() ? "" : "\\") + part;
        start = end + 1;
    }
    return key;
}

// A name of up to three parts that meet one another's, of the first `choices` parts below: the same
// letters in other case, then "." and ".." parts (a name of no part, one that climbs out), then
// pattern characters; with both separators and empty parts.
std::string poolName(Input& input, std::size_t choices) {
    static const char* const kParts[] = {"a", "b", "B", "c.txt", ".", "..", "*", "?.txt"};
    const std::uint8_t head = input.byte();
    const std::size_t count = 1 + head % 3;
    std::string name;
    for (std::size_t k = 0; k < count; ++k) {
        if (k > 0) name += (head & 0x40) != 0 ? "/" : "\\";
        if (k > 0 && (head & 0x80) != 0 && k == 1) name += "\\";  // an empty part
        const std::uint8_t which = input.byte();
        name += kParts[which % choices];
    }
    return name;
}

// Whether the edit must refuse this name at the call: a ".." part, no part at all, or a last part
// that is empty or "." (a name that names a folder, as extraction takes it, and no file).
bool refusedName(const std::string& name) {
    const std::string key = keyOf(name);
    if (key.empty()) return true;
    const std::size_t separator = name.find_last_of("\\/");
    const std::string last = separator == std::string::npos ? name : name.substr(separator + 1);
    if (last.empty() || last == ".") return true;
    std::size_t start = 0;
    while (start <= key.size()) {
        const std::size_t end = std::min(key.find('\\', start), key.size());
        if (key.compare(start, end - start, "..") == 0 && end - start == 2) return true;
        start = end + 1;
    }
    return false;
}

// Whether a name put would be a file and a folder at once with one put before.
bool fileAndFolder(const std::string& key, const std::vector<std::string>& put) {
    for (const std::string& other : put) {
        const std::string& shorter = other.size() < key.size() ? other : key;
        const std::string& longer = other.size() < key.size() ? key : other;
        if (shorter.size() < longer.size() && longer.compare(0, shorter.size(), shorter) == 0 &&
            longer[shorter.size()] == '\\')
            return true;
    }
    return false;
}

struct Reader {
    std::string data;
    std::size_t piece = 1;
    std::size_t failAt = std::string::npos;  // fails once this many bytes were given
    std::size_t declared = 0;
    std::size_t at = 0;
};

std::int32_t readPieces(void* user, void* buffer, std::size_t size, std::size_t* got) {
    Reader& reader = *static_cast<Reader*>(user);
    if (reader.at >= reader.failAt) return KEB_IO_ERROR;
    *got = std::min({size, reader.piece, reader.data.size() - reader.at});
    std::memcpy(buffer, reader.data.data() + reader.at, *got);
    reader.at += *got;
    return KEB_OK;
}

struct Told {
    std::int32_t cancelAt = -1;  // an event kind
    bool cancelled = false;
};

std::int32_t tell(const keb_pack_event* event, void* user) {
    Told& told = *static_cast<Told*>(user);
    if (event->kind != told.cancelAt) return 0;
    told.cancelled = true;
    return 1;
}

// The entries of the archive at `path` as "name=data", in order.
std::vector<std::string> archiveEntries(const std::string& path) {
    std::vector<std::string> found;
    keb_archive* archive = nullptr;
    if (keb_open(path.c_str(), &archive) != KEB_OK) finding("an edited archive does not open");
    keb_entry entry;
    keb_status status;
    while ((status = keb_next_entry(archive, &entry)) == KEB_OK) {
        const char* name = nullptr;
        std::size_t size = 0;
        keb_entry_name(archive, &name, &size);
        std::string data(entry.size, '\0');
        std::size_t got = 0;
        if (keb_read_at(archive, &entry, 0, &data[0], data.size(), &got) != KEB_OK || got != data.size())
            finding("an edited archive's data does not read");
        found.push_back(std::string(name, size) + "=" + data);
    }
    if (status != KEB_END) finding("an edited archive's directory does not read");
    keb_close(archive);
    return found;
}

void checkEdit(Input& input, const std::string& work, std::size_t operations) {
    const std::string folder = work + "/edit";
    const std::string files = work + "/edit-in";
    if (::mkdir(folder.c_str(), 0700) != 0 || ::mkdir(files.c_str(), 0700) != 0) finding("cannot make the edit's folders");
    const std::string path = folder + "/e.keb";

    // The old archive: names that meet one another, none refused.
    std::vector<ModelEntry> model;
    keb::ArchiveBuilder builder;
    const std::size_t oldCount = input.byte() % 6;
    for (std::size_t k = 0; k < oldCount; ++k) {
        const std::string name = poolName(input, 4);
        const std::string data = "old" + std::to_string(k);
        builder.add(name, data, input.byte() % 2);
        model.push_back({name, keyOf(name), data, static_cast<int>(k)});
    }
    const std::string before = builder.build();
    keb_fuzz::writeWholeFile(path, reinterpret_cast<const std::uint8_t*>(before.data()), before.size());

    Told told;
    const std::uint8_t cancelByte = input.byte();
    if (cancelByte >= 0xF0) told.cancelAt = cancelByte % 12;
    keb_edit* edit = nullptr;
    if (keb_edit_begin(path.c_str(), nullptr, 0, tell, &told, &edit) != KEB_OK) finding("keb_edit_begin failed");

    bool refused = false;  // the model refuses the commit
    // A NAME pattern that selects nothing left, but an old entry that an operation before it removed:
    // the plan counts that entry for the NAME, so the commit may be written (left open here: the
    // outcome must still be all or nothing).
    bool patternOnRemoved = false;
    std::vector<std::string> removedOld;
    const auto removeWhere = [&](const auto& selected) {
        for (const ModelEntry& entry : model)
            if (entry.place >= 0 && selected(entry)) removedOld.push_back(entry.name);
        model.erase(std::remove_if(model.begin(), model.end(), selected), model.end());
    };
    std::vector<std::string> put;
    std::vector<Reader> readers(operations);
    for (std::size_t op = 0; op < operations; ++op) {
        const std::uint8_t kind = input.byte() % 8;
        if (kind <= 3) {
            // Adds: from memory (0, 1), from a reader (2), from a file read now or at the commit (3).
            const std::string name = poolName(input, 6);
            const std::string key = keyOf(name);
            std::string data = "new" + std::to_string(op) + std::string(input.byte() % 8, 'd');
            keb_status status = KEB_OK;
            if (kind <= 1) {
                status = keb_edit_add_bytes(edit, name.data(), name.size(), data.data(), data.size());
            } else if (kind == 2) {
                Reader& reader = readers[op];
                const std::uint8_t how = input.byte();
                reader.data = data;
                reader.piece = 1 + how % 4;
                reader.declared = data.size();
                if ((how & 0x30) == 0x10) reader.failAt = data.size() / 2;
                if ((how & 0x30) == 0x20) reader.declared = data.size() + 1;
                status = keb_edit_add_reader(edit, name.data(), name.size(), reader.declared, readPieces, &reader);
            } else {
                const std::string file = files + "/f" + std::to_string(op);
                keb_fuzz::writeWholeFile(file, reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
                const bool now = (input.byte() & 1) != 0;
                status = keb_edit_add_file(edit, name.data(), name.size(), file.c_str(), now ? KEB_EDIT_READ_NOW : 0);
                // Read at the call: what the file holds afterwards does not count.
                if (now) keb_fuzz::writeWholeFile(file, reinterpret_cast<const std::uint8_t*>("changed"), 7);
            }
            const bool mustRefuse = refusedName(name) || fileAndFolder(key, put);
            if ((status != KEB_OK) != mustRefuse) finding("an add was refused, or taken, against the rules of names");
            if (status != KEB_OK) continue;
            put.push_back(key);
            // A reader that fails or gives other than it declared stops the commit if its data is
            // still wanted then.
            const bool stops =
                kind == 2 && (readers[op].failAt != std::string::npos || readers[op].declared != data.size());
            const int reader = kind == 2 ? static_cast<int>(op) : -1;
            bool replaced = false;
            for (ModelEntry& entry : model) {
                if (entry.key != key) continue;
                entry.data = data;
                entry.reader = reader;
                entry.readerStops = stops;
                replaced = true;
            }
            if (!replaced) model.push_back({key, key, data, -1, reader, stops});
        } else if (kind == 4 || kind == 5) {
            const std::string name = poolName(input, 6);
            const std::string key = keyOf(name);
            if (keb_edit_remove(edit, name.data(), name.size()) != KEB_OK) finding("keb_edit_remove failed");
            const std::size_t had = model.size();
            removeWhere([&](const ModelEntry& e) { return e.key == key; });
            if (model.size() == had) refused = true;
        } else if (kind == 6) {
            std::string pattern = poolName(input, 8);
            if (pattern.find("..") != std::string::npos) pattern = "*";
            const char* names[] = {pattern.c_str()};
            if (keb_edit_remove_matching(edit, names, 1) != KEB_OK) finding("keb_edit_remove_matching failed");
            const std::size_t had = model.size();
            removeWhere([&](const ModelEntry& e) { return keb::patternSelects(pattern.c_str(), e.name.c_str(), false); });
            if (model.size() == had) {
                bool selectsRemoved = false;
                for (const std::string& name : removedOld)
                    selectsRemoved = selectsRemoved || keb::patternSelects(pattern.c_str(), name.c_str(), false);
                if (selectsRemoved) {
                    patternOnRemoved = true;
                } else {
                    refused = true;
                }
            }
        } else {
            const std::uint32_t place = input.byte() % (oldCount + 2);
            if (keb_edit_remove_at(edit, place) != KEB_OK) finding("keb_edit_remove_at failed");
            if (place >= oldCount) refused = true;
            removeWhere([&](const ModelEntry& e) { return e.place == static_cast<int>(place); });
        }
    }

    bool readerStops = false;
    // One reader for two old entries of one name, both replaced: the plan asks it for the data
    // twice, and a reader gives it once, so the commit may fail (left open here: the outcome must
    // still be all or nothing).
    bool readerTwice = false;
    for (std::size_t k = 0; k < model.size(); ++k) {
        readerStops = readerStops || model[k].readerStops;
        for (std::size_t j = k + 1; j < model.size(); ++j)
            readerTwice = readerTwice || (model[k].reader >= 0 && model[k].reader == model[j].reader);
    }
    told.cancelled = false;  // a cancel told during a call before counts for that call alone
    const keb_status committed = keb_edit_commit(edit);
    const std::string after = readFile(path);
    if (committed == KEB_OK) {
        if (refused || readerStops) finding("an edit that had to be refused was written");
        if (told.cancelled && told.cancelAt != KEB_PACK_WRITTEN) finding("a cancelled edit was written");
        // The old entries that stay, in their order, then the new ones in byte order of their names.
        std::stable_sort(model.begin(), model.end(), [](const ModelEntry& a, const ModelEntry& b) {
            if ((a.place < 0) != (b.place < 0)) return b.place < 0;
            return a.place < 0 && a.name < b.name;
        });
        std::vector<std::string> expected;
        for (const ModelEntry& entry : model) expected.push_back(entry.name + "=" + entry.data);
        if (archiveEntries(path) != expected) finding("an edited archive is not what its operations make");
    } else {
        if (after != before) finding("an edit that failed changed the archive");
        if (!refused && !readerStops && !readerTwice && !patternOnRemoved && !told.cancelled)
            finding("an edit was refused without cause");
    }
    for (const std::string& name : listDirectory(folder))
        if (name != "." && name != ".." && name != "e.keb") finding("an edit left something beside the archive");
}

// ---- Each call on its own ----

// What a call left behind: its status, and keb_last_error's status, words and name.
struct Outcome {
    keb_status returned = KEB_OK;
    keb_status last = KEB_OK;
    std::string message;
    std::string name;
    bool operator==(const Outcome& other) const {
        return returned == other.returned && last == other.last && message == other.message && name == other.name;
    }
};

Outcome outcomeOf(keb_status returned) {
    Outcome outcome;
    outcome.returned = returned;
    const char* message = nullptr;
    const char* name = nullptr;
    std::size_t nameSize = 0;
    outcome.last = keb_last_error(&message, &name, &nameSize);
    outcome.message = message != nullptr ? message : "(null)";
    if (name == nullptr) finding("keb_last_error gave a null name");
    outcome.name.assign(name, nameSize);
    return outcome;
}

// One call that the input chooses, with what it takes; run on the handle used all along and on one
// just opened, it must give the same.
struct OwnCall {
    std::uint8_t kind = 0;
    keb_entry entry{};        // a caller's copy of an entry: as walked, or moved past the end or out of reach
    std::uint64_t offset = 0;
    std::size_t size = 0;     // bytes to read, records to walk, room for a key
    std::string text;         // a name, a NAME or a code page
    std::uint32_t place = 0;  // an entry's place to extract, or flags
};

// The kinds of runOwnCall, and one more: a read with no start, after a reading that ended.
constexpr std::uint8_t kOwnCallKinds = 13;
constexpr std::uint8_t kReadWithoutStart = kOwnCallKinds;

// Runs `call` on `handle` (its walk and reading as they are); the outcome is that of the last call
// it makes. `directory` is a new name, for an extraction.
Outcome runOwnCall(keb_archive* handle, const OwnCall& call, const std::string& work, const std::string& directory) {
    std::vector<char> buffer(call.size + 1);
    std::size_t got = 0;
    switch (call.kind) {
        case 0: return outcomeOf(keb_read_at(handle, &call.entry, call.offset, buffer.data(), call.size, &got));
        case 1:
            keb_entry_start(handle, &call.entry);
            return outcomeOf(keb_entry_read(handle, buffer.data(), call.size, &got));
        case 2: {
            keb_rewind(handle);
            keb_entry entry;
            keb_status status = KEB_OK;
            for (std::size_t k = 0; k < call.size % 12; ++k) status = keb_next_entry(handle, &entry);
            return outcomeOf(status);
        }
        case 3: {
            keb_entry entries[4];
            char names[600];
            std::uint32_t count = 0;
            return outcomeOf(keb_next_entries(handle, entries, 4, names, call.size % sizeof names, &count));
        }
        case 4: {
            const char* name = nullptr;
            return outcomeOf(keb_name_to_utf8(handle, call.text.data(), call.text.size(), &name, nullptr));
        }
        case 5: return outcomeOf(keb_set_code_page(handle, call.text.c_str()));
        case 6: {
            std::vector<char> key(call.size % 64 + 1);
            return outcomeOf(keb_name_key(call.text.data(), call.text.size(), call.place % 4, key.data(),
                                          call.size % 64, nullptr));
        }
        case 7:
        case 8: {
            keb_extract_options options{};
            const char* names[] = {call.text.c_str()};
            options.names = names;
            options.name_count = call.kind == 8 ? 1 : 0;
            const std::uint32_t places[] = {call.place % 12};
            options.entries = places;
            options.entry_count = (call.place & 0x100) != 0 ? 1 : 0;
            options.flags = (call.place >> 9) % 8;
            // Into a new folder, or where no folder can be made: below the archive, a file.
            const std::string into = (call.place & 0x1000) != 0 ? work + "/a.keb/in" : directory;
            return outcomeOf(keb_extract(handle, into.c_str(), &options, nullptr, nullptr));
        }
        case 9: return outcomeOf(keb_test_entries(handle, nullptr, nullptr, nullptr));
        case 10: {
            keb_archive* other = nullptr;
            const std::string path = work + ((call.place & 1) != 0 ? "/a.keb" : (call.place & 2) != 0 ? "/sentinel" : "/missing");
            const keb_status status = keb_open(path.c_str(), &other);
            const Outcome outcome = outcomeOf(status);
            keb_close(other);  // leaves the last failure as it was
            return outcome;
        }
        case 11: {
            // An edit of the archive that the input may make fail at a call: an unknown flag, a name
            // refused; a discard leaves the failure as it was.
            keb_edit* edit = nullptr;
            const keb_status begun =
                keb_edit_begin((work + "/a.keb").c_str(), nullptr, call.place % 3 == 0 ? 4 : 0, nullptr, nullptr, &edit);
            if (begun != KEB_OK) return outcomeOf(begun);
            const keb_status added = keb_edit_add_bytes(edit, call.text.data(), call.text.size(), "x", 1);
            const Outcome outcome = outcomeOf(added);
            keb_edit_discard(edit);
            return outcome;
        }
        default: {
            std::uint32_t count = 0;
            return outcomeOf(keb_entry_count(handle, (call.place & 1) != 0 ? &count : nullptr));
        }
    }
}

// Calls that fail (reads past the end of the file or out of reach, walks onto a missing record,
// names not in the code page, keys without room, extractions with problems or into no folder,
// refused edits, ...) interleaved with calls that do not, all on one handle and thread: each call
// gives exactly what it gives on a handle just opened (with the same code page), and keb_last_error
// tells of it alone: the status it returned after a failure, KEB_OK with no words and no name after
// a success. A read without a start after a reading that ended (or failed) gives 0 bytes and KEB_OK.
// The caller's reader of keb_open_reader: at most `most` bytes of `bytes` a call.
struct ChunkReader {
    const std::string* bytes;
    std::size_t most;
};

std::int32_t readChunkAt(void* user, std::uint64_t offset, void* buffer, std::size_t size, std::size_t* got) {
    const ChunkReader& reader = *static_cast<const ChunkReader*>(user);
    *got = 0;
    if (offset >= reader.bytes->size()) return KEB_OK;
    std::size_t take = std::min(size, reader.bytes->size() - static_cast<std::size_t>(offset));
    take = std::min(take, reader.most);
    std::memcpy(buffer, reader.bytes->data() + offset, take);
    *got = take;
    return KEB_OK;
}

std::int32_t keepEvent(const keb_event* event, void* user) {
    std::string& out = *static_cast<std::string*>(user);
    out += std::to_string(event->kind) + " " + std::to_string(event->problem) + " " + event->shown_name + " " +
           event->reason + "\n";
    return 0;
}

std::string lastWords() {
    const char* message = nullptr;
    keb_last_error(&message, nullptr, nullptr);
    return message;
}

// All that a caller learns of an archive through one handle, as text (see the list above); the
// entry's data is also written to `scratch` through a descriptor.
std::string transcript(keb_status opened, keb_archive* archive, const std::string& scratch) {
    std::string out = "open " + std::to_string(opened) + " " + lastWords() + "\n";
    if (opened != KEB_OK) return out;
    for (std::uint32_t k = 0; k < 64; ++k) {
        keb_entry entry{};
        const keb_status status = keb_next_entry(archive, &entry);
        out += "entry " + std::to_string(status) + " " + lastWords();
        if (status != KEB_OK && status != KEB_NAME_TOO_LONG) break;
        const char* name = nullptr;
        std::size_t size = 0;
        keb_entry_name(archive, &name, &size);
        out += " " + std::to_string(entry.size) + " " + std::to_string(entry.position) + " " +
               std::string(name, size) + "\n";
        // No more than the file can give: a size that claims more is read as far as the bytes go.
        std::string whole(std::min<std::size_t>(entry.size, 1 << 20), '\0');
        std::size_t got = 0;
        out += "read " + std::to_string(keb_read_at(archive, &entry, 0, &whole[0], whole.size(), &got)) + " ";
        whole.resize(got);
        out += whole + "\n";
        keb_entry_start(archive, &entry);
        std::string blocks;
        char piece[61];
        keb_status step = KEB_OK;
        while (blocks.size() <= whole.size() && (step = keb_entry_read(archive, piece, sizeof piece, &got)) == KEB_OK &&
               got > 0)
            blocks.append(piece, got);
        if (blocks.size() <= whole.size() && blocks != whole.substr(0, blocks.size()))
            finding("keb_entry_read gave other bytes than keb_read_at");
        const int fd = ::open(scratch.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0) finding("cannot write a scratch file");
        std::uint64_t written = 0;
        const keb_status wrote = keb_write_to_fd(archive, &entry, fd, &written);
        ::close(fd);
        // The archive is far smaller than the cap above: what keb_read_at gave is all there is.
        const std::string file = readFile(scratch);
        if (file.size() != written || file != whole) finding("keb_write_to_fd wrote other bytes than keb_read_at gave");
        out += "fd " + std::to_string(wrote) + " " + std::to_string(written) + "\n";
    }
    std::string events;
    out += "test " + std::to_string(keb_test_entries(archive, nullptr, keepEvent, &events)) + "\n" + events;
    return out;
}

// `bytes` opened from a file, from memory and from a reader: the same transcript each way.
void checkOpenedAlike(const std::string& bytes, std::size_t most, const std::string& work) {
    const std::string path = work + "/alike.keb";
    const std::string scratch = work + "/alike.out";
    keb_fuzz::writeWholeFile(path, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    keb_archive* archive = nullptr;
    keb_status opened = keb_open(path.c_str(), &archive);
    const std::string expected = transcript(opened, archive, scratch);
    keb_close(archive);

    // Memory of exactly the archive's size, on the heap: a read past its end is caught.
    std::vector<char> exact(bytes.begin(), bytes.end());
    archive = nullptr;
    opened = keb_open_memory(exact.data(), exact.size(), &archive);
    if (transcript(opened, archive, scratch) != expected) finding("an archive in memory read otherwise than its file");
    keb_close(archive);

    ChunkReader reader{&bytes, most};
    archive = nullptr;
    opened = keb_open_reader(bytes.size(), readChunkAt, &reader, &archive);
    if (transcript(opened, archive, scratch) != expected) finding("an archive through a reader read otherwise than its file");
    keb_close(archive);
}

void checkEachCallOnItsOwn(Input& input, const std::string& work) {
    const std::string folder = work + "/own";
    if (::mkdir(folder.c_str(), 0700) != 0) finding("cannot make the folder of calls on their own");
    const std::string path = work + "/a.keb";
    const std::uint64_t fileLength = readFile(path).size();
    keb_archive* handle = nullptr;
    if (keb_open(path.c_str(), &handle) != KEB_OK) return;  // a deletion may have left no archive
    std::vector<keb_entry> entries;
    keb_entry entry;
    while (entries.size() < 12 && keb_next_entry(handle, &entry) == KEB_OK) entries.push_back(entry);
    std::string codePage;  // the code page the handle has now
    bool readingEnded = true;
    for (int step = 0; step < 24 && !input.done(); ++step) {
        OwnCall call;
        call.kind = input.byte() % (kOwnCallKinds + 1);
        const std::uint8_t how = input.byte();
        if (!entries.empty()) call.entry = entries[how % entries.size()];
        call.entry.size += (how & 0x40) != 0 ? 5 : 0;
        if ((how & 0x30) == 0x10) call.entry.position = fileLength + input.byte();         // past the end
        if ((how & 0x30) == 0x20) call.entry.position = (std::uint64_t{1} << 63) + how;    // out of reach
        if ((how & 0x80) != 0) call.entry.status = KEB_NAME_TOO_LONG;
        call.offset = input.byte() % 16;
        call.size = input.byte();
        call.text = input.bytes(input.byte() % 12);
        call.place = static_cast<std::uint32_t>(input.byte()) << 8 | input.byte();
        if (call.kind == kReadWithoutStart) {
            if (!readingEnded) continue;
            std::size_t got = 1;
            char byte;
            const Outcome read = outcomeOf(keb_entry_read(handle, &byte, 1, &got));
            if (got != 0) finding("a read after a reading that ended gave bytes");
            if (!(read == Outcome{})) finding("a read after a reading that ended said other than KEB_OK and no failure");
            continue;
        }
        const std::string name = std::to_string(step);
        const Outcome here = runOwnCall(handle, call, work, folder + "/h" + name);
        // The same call on a handle just opened, with the code page chosen.
        keb_archive* fresh = nullptr;
        if (keb_open(path.c_str(), &fresh) != KEB_OK) finding("the archive no longer opens");
        if (keb_set_code_page(fresh, codePage.c_str()) != KEB_OK) finding("a code page chosen before is refused");
        const Outcome alone = runOwnCall(fresh, call, work, folder + "/f" + name);
        keb_close(fresh);
        if (!(here == alone)) finding("a call gave other than it gives on a handle just opened");
        const bool failed = here.returned != KEB_OK && here.returned != KEB_END;
        if (failed ? here.last != here.returned : !(here == Outcome{here.returned, KEB_OK, "", ""}))
            finding("keb_last_error does not tell of the last call");
        if (call.kind == 5 && here.returned == KEB_OK) codePage = call.text.c_str();
        // Whether the handle's reading has surely ended: a read that failed, or one that asked for all
        // that was left. (An offset past the entry starts nothing; an extraction leaves a reading it
        // started ended, and one that it did not start as it was.)
        if (call.kind == 0 || call.kind == 1) {
            const std::uint64_t dataSize = call.entry.status == KEB_OK ? call.entry.size : 0;
            if (call.kind == 1 || call.offset <= dataSize) {
                const std::uint64_t left = call.kind == 0 ? dataSize - call.offset : dataSize;
                readingEnded = here.returned != KEB_OK || left <= call.size;
            }
        }
    }
    keb_close(handle);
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
    // How many entries the archive holds (1 to 8), and how many operations an edit of another
    // archive makes (none to 15) with the bytes after them.
    const std::uint8_t shape = input.byte();
    const std::size_t itemLimit = 1 + shape % 8;
    const std::size_t editOperations = shape / 8 % 16;

    std::vector<Item> items;
    keb::ArchiveBuilder builder;
    while (!input.done() && items.size() < itemLimit) {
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

    // The archive as built, then cut short at the fuzzed offset with the byte at the fuzzed read
    // size changed, opened every way.
    checkOpenedAlike(archive, block, work);
    std::string damaged = archive.substr(0, static_cast<std::size_t>(offset % (archive.size() + 1)));
    if (!damaged.empty()) damaged[readSize % damaged.size()] = static_cast<char>(damaged[readSize % damaged.size()] ^ (1 + (flags >> 3)));
    checkOpenedAlike(damaged, block, work);

    if (editOperations > 0) checkEdit(input, work, editOperations);
    // The rest of the input: calls that fail and calls that do not, one after another.
    checkEachCallOnItsOwn(input, work);
    return 0;
}
