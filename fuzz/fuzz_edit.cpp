// Fuzzes the library's edits against a model of what they must do, in two kinds of run: a random
// list of operations on an edit plan (keb::EditPlan, as Python, the C interface and kebview use it;
// see planRun below), and an update or deletion (keb::editArchive, as kebpack -u and -d call it),
// described next. Each input describes an archive (entries built with ArchiveBuilder, or raw bytes
// as the archive itself), an edit, its operands (files to update from, written into the working
// directory, or NAMEs to delete), an exclusion pattern, inverted data and a code page. The edit runs
// on <scratch>/root/archive.keb from <scratch>/root/work, its events printed by kebpack's printer;
// its status is 0 when the library wrote the archive and 2 when not, and then:
//
//   - status 2: the archive must be byte for byte what it was;
//   - status 0: the archive must hold exactly the entries the model predicts (names, fields and
//     decoded data), in order;
//   - the model's own verdict must be the status: an edit the model finds sound must be done,
//     one it finds unsound (a damaged entry kept, a NAME selecting nothing, a file that cannot be
//     packed) must be refused;
//   - nothing but the archive may change outside work/, no temporary file may stay behind, and no
//     control byte may be printed.
//
// The model reads the old archive with the project's reader and takes the name checks, the pattern
// matcher and the code page conversions from the library (each has fuzz targets and tables of its
// own); what it predicts on its own is which entries an edit keeps, replaces, deletes and adds, and
// where.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fuzz/fuzz_common.h"
#include "keb/archive_reader.h"
#include "keb/code_page.h"
#include "keb/name_selection.h"
#include "keb/names.h"
#include "keb/platform/platform.h"
#include "testing/archive_builder.h"
#include "archive/file_list.h"
#include "keb/edit.h"
#include "keb/pack.h"
#include "tool/kebpack/pack_reporter.h"

namespace {

using keb_fuzz::finding;

// Reads the input front to back; past its end every byte is 0.
struct Input {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    std::uint8_t byte() { return at < size ? data[at++] : 0; }
    std::string bytes(std::size_t count) {
        std::string out;
        for (std::size_t k = 0; k < count && at < size; ++k) out += static_cast<char>(data[at++]);
        return out;
    }
    // A short text over a small alphabet, so that names meet: separators, dots, case and patterns.
    std::string text(std::size_t most, const char* alphabet) {
        const std::size_t letters = std::strlen(alphabet);
        const std::size_t count = byte() % (most + 1);
        std::string out;
        for (std::size_t k = 0; k < count; ++k) {
            const std::uint8_t b = byte();
            // Now and then any byte at all.
            out += b >= 0xF0 ? static_cast<char>(byte()) : alphabet[b % letters];
        }
        return out;
    }
};

struct Entry {
    std::string name;  // stored bytes
    std::string data;  // decoded
    std::uint32_t inverted = 0;
    std::uint32_t reserved = 0;
};

// What a reader finds in an archive; `whole` false when its directory cannot be walked to the end
// or a name is too long to be read.
struct Listing {
    bool accepted = false;
    bool whole = true;
    std::vector<Entry> entries;
    std::vector<bool> dataPastEnd;
};

Listing listArchive(const std::string& path) {
    Listing listing;
    keb::ArchiveReader reader;
    if (!reader.open(path.c_str()) || !reader.accept()) return listing;
    listing.accepted = true;
    for (std::uint32_t i = 0; i < reader.entryCount(); ++i) {
        keb::DirectoryEntry record;
        const keb::EntryStatus status = reader.readEntry(record);
        if (status != keb::EntryStatus::Ok) {
            listing.whole = false;
            return listing;
        }
        Entry entry;
        entry.name.assign(reader.name(), reader.nameSize());
        entry.inverted = record.inverted;
        entry.reserved = record.reserved;
        const bool past = record.dataPosition > reader.fileLength() ||
                          record.size > reader.fileLength() - record.dataPosition;
        if (!past) {
            reader.startEntry(record);
            char buffer[4096];
            while (const std::size_t got = reader.read(buffer, sizeof buffer)) entry.data.append(buffer, got);
            if (!reader.dataStatus()) listing.whole = false;
        }
        listing.entries.push_back(std::move(entry));
        listing.dataPastEnd.push_back(past);
    }
    return listing;
}

// The name as extraction resolves it: both separators, empty and "." parts dropped.
std::string resolved(const std::string& name) {
    std::string key;
    std::string part;
    for (std::size_t k = 0; k <= name.size(); ++k) {
        if (k == name.size() || name[k] == '\\' || name[k] == '/') {
            if (!part.empty() && part != ".") key += (key.empty() ? "" : "\\") + part;
            part.clear();
        } else {
            part += name[k];
        }
    }
    return key;
}

bool safe(const std::string& local) {
    return keb::checkEntryName(local.c_str(), false) == keb::NameVerdict::Safe &&
           keb::checkEntryName(local.c_str(), true) == keb::NameVerdict::Safe;
}

// The name as the tool matches it: in UTF-8 under a code page (null: the bytes); false when it
// does not convert.
bool localOf(const keb::CodePage* codePage, const std::string& stored, std::string& local) {
    if (codePage == nullptr) {
        local = stored;
        return true;
    }
    local.clear();
    return codePage->storedToUtf8(stored.data(), stored.size(), local) == keb::NameConversion::Done;
}

std::set<std::string> namesIn(const std::string& directory) {
    std::set<std::string> names;
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr) finding("a scratch directory is gone");
    while (const dirent* item = ::readdir(dir)) {
        if (std::strcmp(item->d_name, ".") != 0 && std::strcmp(item->d_name, "..") != 0) names.insert(item->d_name);
    }
    ::closedir(dir);
    return names;
}

std::string readAll(const std::string& path) {
    std::string bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return bytes;
    char buffer[65536];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    return bytes;
}

// Creates the file at `path` (relative, '/' separated) with its directories; false when something
// of another kind is in the way.
bool createFile(const std::string& path, const std::string& data) {
    for (std::size_t k = path.find('/'); k != std::string::npos; k = path.find('/', k + 1)) {
        if (k == 0) continue;
        ::mkdir(path.substr(0, k).c_str(), 0755);
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return false;
    const bool written = data.empty() || ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
    ::close(fd);
    return written;
}

struct Scratch {
    Scratch() {
        if (::mkdir(root.c_str(), 0755) != 0 || ::mkdir(work.c_str(), 0755) != 0) finding("cannot lay out the scratch tree");
        baseNames = namesIn(base);
    }
    std::string base = keb_fuzz::makeScratchDirectory("keb-fuzz-edit");
    std::string root = base + "/root";
    std::string work = root + "/work";
    std::string archive = root + "/archive.keb";
    std::set<std::string> baseNames;
    int startDirectory = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    keb_fuzz::OutputCapture output;
};

Scratch* scratch = nullptr;

const char* const kCodePages[] = {nullptr, nullptr, "UTF-8", "CP1252", "CP932"};

void emptyWork() {
    for (const std::string& name : namesIn(".")) keb_fuzz::removeTree(name);
}

// Up to seven entries made by the writer, over a small alphabet of names, so that names meet: now
// and then one whose name is unsafe or that is stored twice, for removals and replacements to meet.
void addEntries(Input& in, keb::ArchiveBuilder& builder) {
    const std::size_t count = in.byte() % 8;
    for (std::size_t i = 0; i < count; ++i) {
        std::string name = in.text(10, "abA.\\/");
        std::string bytes = in.bytes(in.byte() % 24);
        const std::uint32_t entryInverted = in.byte() % 3;
        builder.add(std::move(name), std::move(bytes), entryInverted, in.byte());
    }
}

// The old archive of a plan run.
std::string planArchive(Input& in) {
    keb::ArchiveBuilder builder;
    addEntries(in, builder);
    return builder.build();
}

// One operation of a plan run, as the model applies it.
struct PlanStep {
    enum Kind { Bytes, FileNow, FileLater, Reader, Remove, Match, At } kind;
    std::string name;  // as given (Bytes, File*, Reader, Remove), or the pattern (Match)
    std::string data;
    std::uint32_t index = 0;
    bool failing = false;  // Reader: fails half way; FileLater: its file is gone at the commit
};

// The old archive as the model sees it, one slot per entry, and the new entries by their key.
struct PlanModel {
    struct Slot {
        Entry entry;
        std::string local;
        std::string key;
        bool present = true;
        bool replaced = false;
        bool keepable = true;
        bool failing = false;  // replaced from a reader that fails
    };
    struct Added {
        std::string stored;
        std::string local;
        std::string data;
        bool failing = false;
    };
    std::vector<Slot> slots;
    std::vector<std::pair<std::string, Added>> added;  // by key, in the order first put
    bool sound = true;

    Added* pending(const std::string& key) {
        for (auto& item : added) {
            if (item.first == key) return &item.second;
        }
        return nullptr;
    }
    void drop(const std::string& key) {
        added.erase(std::remove_if(added.begin(), added.end(), [&](const auto& item) { return item.first == key; }),
                    added.end());
    }
};

// A name put as the plan stores it: both separators, empty and "." parts dropped; "" when the plan
// must refuse it (unsafe, too long, naming no file, not in the code page).
bool plannedName(const keb::CodePage* names, const std::string& typed, std::string& local, std::string& stored) {
    if (typed.find('\0') != std::string::npos) return false;
    const std::size_t last = typed.find_last_of("\\/");
    const std::string lastPart = last == std::string::npos ? typed : typed.substr(last + 1);
    if (lastPart.empty() || lastPart == ".") return false;
    local = keb::storedNameOf(typed.c_str());
    if (!safe(local)) return false;
    stored = local;
    if (names != nullptr) {
        stored.clear();
        std::string back;
        if (names->utf8ToStored(local, stored) != keb::NameConversion::Done ||
            names->storedToUtf8(stored.data(), stored.size(), back) != keb::NameConversion::Done || back != local) {
            return false;
        }
    }
    return stored.size() <= 511;
}

struct PlanListener : keb::PackListener {
    void event(const keb::PackEvent&) override {}
};

// A plan of random operations on the archive at root/archive.keb, committed once. The model
// applies the operations in order to the old entries: the plan's result must be the model's, or,
// where the model finds the edit unsound (a removal that finds nothing, a place past the last
// entry, a source that fails, a damaged entry kept), the archive must be byte for byte as it was.
void planRun(Input& in, const std::string& old) {
    const std::uint8_t flags = in.byte();
    const bool inverted = (flags & 1) != 0;
    const char* codePage = kCodePages[((flags >> 1) & 7) % 5];
    keb::CodePage names;
    const bool hasCodePage =
        codePage != nullptr && keb::CodePage::open(codePage, names) == keb::CodePageChoice::Chosen;
    const keb::CodePage* page = hasCodePage ? &names : nullptr;

    std::vector<PlanStep> steps;
    const std::size_t count = 1 + in.byte() % 8;
    for (std::size_t i = 0; i < count; ++i) {
        PlanStep step;
        step.kind = static_cast<PlanStep::Kind>(in.byte() % 7);
        step.name = in.text(8, step.kind == PlanStep::Match ? "abA.\\/*?" : "abA.\\/");
        step.data = in.bytes(in.byte() % 24);
        step.index = in.byte() % 10;
        step.failing = in.byte() % 8 == 0;
        steps.push_back(std::move(step));
    }

    PlanModel model;
    const Listing listing = listArchive(scratch->archive);
    bool modelled = listing.accepted && listing.whole;
    if (!listing.accepted) model.sound = false;
    for (std::size_t i = 0; i < listing.entries.size(); ++i) {
        PlanModel::Slot slot;
        slot.entry = listing.entries[i];
        const bool converted = localOf(page, slot.entry.name, slot.local);
        if (!converted) slot.local = slot.entry.name;
        const bool resolvable = converted && safe(slot.local);
        slot.key = resolvable ? resolved(slot.local) : slot.local;
        slot.keepable = resolvable && !listing.dataPastEnd[i] && slot.entry.name.size() <= 511;
        model.slots.push_back(std::move(slot));
    }

    PlanListener listener;
    keb::PackSettings settings;
    settings.inverted = inverted;
    settings.codePage = page;
    keb::EditPlan plan("../archive.keb", settings, listener);
    std::vector<std::string> gone;  // files that go before the commit
    std::size_t file = 0;
    for (const PlanStep& step : steps) {
        std::string local;
        std::string stored;
        const bool acceptable = plannedName(page, step.name, local, stored);
        const std::string key = resolved(local);
        keb::Status status;
        bool source = true;
        switch (step.kind) {
            case PlanStep::Bytes: status = plan.addBytes(step.name, step.data.data(), step.data.size()); break;
            case PlanStep::FileNow:
            case PlanStep::FileLater: {
                const std::string path = "f" + std::to_string(file++);
                if (!createFile(path, step.data)) keb_fuzz::finding("cannot make a source file");
                status = plan.addFile(step.name, path.c_str(),
                                      step.kind == PlanStep::FileNow ? keb::FileTaken::AtCall : keb::FileTaken::AtCommit);
                // Changed after the call: a file taken at the call goes in as it was.
                if (step.kind == PlanStep::FileNow) createFile(path, "changed");
                if (step.kind == PlanStep::FileLater && step.failing) gone.push_back(path);
                break;
            }
            case PlanStep::Reader: {
                std::size_t at = 0;
                const std::string data = step.data;
                const bool failing = step.failing;
                status = plan.addReader(step.name, data.size(),
                                        [data, failing, at](void* buffer, std::size_t size, std::size_t& got) mutable {
                                            if (failing && at >= data.size() / 2) return keb::Status::ioError("failed");
                                            got = std::min<std::size_t>({size, data.size() - at, 5});
                                            std::memcpy(buffer, data.data() + at, got);
                                            at += got;
                                            return keb::Status();
                                        });
                break;
            }
            default: source = false; break;
        }
        if (source) {
            // A name the model refuses must be refused; one it takes may still meet another put
            // before it as a file and a folder at once, which the plan refuses and the model skips.
            if (!acceptable && status.isOk()) keb_fuzz::finding("the plan took a name it must refuse");
            if (!status.isOk()) continue;
            // A file gone by the commit fails it, whatever became of its operation (every file to read
            // is measured first); a reader fails it only if its data is still wanted.
            if (step.kind == PlanStep::FileLater && step.failing) model.sound = false;
            const bool failing = step.kind == PlanStep::Reader && step.failing;
            bool replaced = false;
            for (PlanModel::Slot& slot : model.slots) {
                if (!slot.present || slot.key != key) continue;
                slot.entry.data = step.data;
                slot.replaced = true;
                slot.failing = failing;
                replaced = true;
            }
            if (!replaced) {
                if (PlanModel::Added* added = model.pending(key)) {
                    *added = {stored, local, step.data, failing};
                } else {
                    model.added.push_back({key, {stored, local, step.data, failing}});
                }
            }
            continue;
        }
        if (step.kind == PlanStep::Remove) {
            plan.remove(step.name);
            const std::string removed = keb::storedNameOf(step.name.c_str());
            const std::string removedKey = resolved(removed);
            bool found = false;
            for (PlanModel::Slot& slot : model.slots) {
                if (slot.present && slot.key == removedKey) {
                    slot.present = false;
                    found = true;
                }
            }
            if (model.pending(removedKey) != nullptr) {
                model.drop(removedKey);
                found = true;
            }
            if (!found) model.sound = false;
        } else if (step.kind == PlanStep::Match) {
            plan.removeMatching({step.name});
            bool used = false;
            // A NAME selects only entries that still stand: one removed before counts for nothing.
            for (PlanModel::Slot& slot : model.slots) {
                if (!slot.present || !keb::patternSelects(step.name.c_str(), slot.local.c_str(), false)) continue;
                used = true;
                slot.present = false;
            }
            for (std::size_t k = model.added.size(); k-- > 0;) {
                if (!keb::patternSelects(step.name.c_str(), model.added[k].second.local.c_str(), false)) continue;
                used = true;
                model.added.erase(model.added.begin() + static_cast<std::ptrdiff_t>(k));
            }
            if (!used) model.sound = false;
        } else if (step.kind == PlanStep::At) {
            plan.removeAt(step.index);
            if (step.index < listing.entries.size()) {
                model.slots[step.index].present = false;
            } else if (listing.whole) {
                model.sound = false;
            }
        }
    }
    for (const std::string& path : gone) ::unlink(path.c_str());
    // The preview: what the commit then writes, entry for entry, and nothing written by it. It
    // fails only where the commit fails too (the archive or a file gone).
    struct Previewed {
        std::string name;
        std::uint64_t size;
        bool inverted;
    };
    std::vector<Previewed> previewed;
    const bool previewOk = plan.preview([&](const keb::EditPreviewEntry& entry) {
        if (entry.from == keb::EditPreviewEntry::From::Kept &&
            (entry.index >= listing.entries.size() || listing.entries[entry.index].name != entry.name)) {
            keb_fuzz::finding("the preview keeps an entry that is not there");
        }
        previewed.push_back({std::string(entry.name), entry.size, entry.inverted});
        return true;
    }).isOk();
    if (readAll(scratch->archive) != old) keb_fuzz::finding("a preview changed the archive");
    // A plan left with no operations (every one refused at its call) writes nothing and succeeds.
    const bool empty = plan.size() == 0;
    const int status = plan.commit().isOk() ? 0 : 2;
    if (status == 0 && !previewOk) keb_fuzz::finding("a preview failed where the commit succeeded");
    if (status == 0 && previewOk) {
        const Listing written = listArchive(scratch->archive);
        bool same = written.entries.size() == previewed.size();
        for (std::size_t i = 0; same && i < previewed.size(); ++i) {
            const Entry& entry = written.entries[i];
            same = entry.name == previewed[i].name && entry.data.size() == previewed[i].size &&
                   (entry.inverted != 0) == previewed[i].inverted;
        }
        if (!same) keb_fuzz::finding("the preview is not what the commit wrote");
    }
    if (empty) {
        if (status != 0 || readAll(scratch->archive) != old) keb_fuzz::finding("a plan of nothing did something");
        return;
    }

    std::vector<Entry> expected;
    for (const PlanModel::Slot& slot : model.slots) {
        if (!slot.present) continue;
        if (!slot.replaced && !slot.keepable) model.sound = false;
        if (slot.replaced && (slot.failing || slot.entry.name.size() > 511)) model.sound = false;
        expected.push_back(slot.entry);
    }
    std::vector<PlanModel::Added> added;
    for (const auto& item : model.added) {
        if (item.second.failing) model.sound = false;
        added.push_back(item.second);
    }
    std::stable_sort(added.begin(), added.end(),
                     [](const PlanModel::Added& a, const PlanModel::Added& b) { return a.stored < b.stored; });
    for (const PlanModel::Added& item : added) {
        Entry entry;
        entry.name = item.stored;
        entry.data = item.data;
        entry.inverted = inverted ? 1 : 0;
        expected.push_back(std::move(entry));
    }
    const auto finding = [&](const char* what) {
        std::fprintf(stderr, "plan of %zu operations; status %d, model %s, %s\n", steps.size(), status,
                     model.sound ? "sound" : "unsound", modelled ? "modelled" : "not modelled");
        keb_fuzz::finding(what);
    };
    const std::string after = readAll(scratch->archive);
    if (status == 2 && after != old) finding("a refused plan changed the archive");
    if (modelled && model.sound && status != 0) finding("a sound plan was refused");
    if (modelled && !model.sound && status == 0) finding("an unsound plan was done");
    if (status == 0) {
        const Listing result = listArchive(scratch->archive);
        if (!result.accepted || !result.whole) finding("the edited archive cannot be read");
        if (modelled) {
            if (result.entries.size() != expected.size()) finding("the plan's archive holds other entries");
            for (std::size_t i = 0; i < expected.size() && i < result.entries.size(); ++i) {
                const Entry& a = result.entries[i];
                const Entry& b = expected[i];
                if (a.name != b.name || a.data != b.data || a.inverted != b.inverted || a.reserved != b.reserved) {
                    finding("an entry of the plan's archive is not what the model says");
                }
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (scratch == nullptr) {
        scratch = new Scratch;
        std::atexit([] { keb_fuzz::removeTree(scratch->base); });
    }
    Input in{data, size};
    // One input in four is a plan run.
    if (size > 0 && data[0] % 4 == 3) {
        in.byte();
        const std::string old = planArchive(in);
        keb_fuzz::writeWholeFile(scratch->archive, reinterpret_cast<const std::uint8_t*>(old.data()), old.size());
        if (::chdir(scratch->work.c_str()) != 0) finding("cannot enter work/");
        emptyWork();
        planRun(in, old);
        for (const std::string& name : namesIn(scratch->root)) {
            if (name != "archive.keb" && name != "work") finding("a name appeared beside the archive");
        }
        if (namesIn(scratch->base) != scratch->baseNames) finding("a name appeared outside the scratch tree");
        emptyWork();
        if (::fchdir(scratch->startDirectory) != 0) finding("cannot return to the starting directory");
        return 0;
    }
    const std::uint8_t flags = in.byte();
    const bool deleting = (flags & 1) != 0;
    const bool inverted = (flags & 2) != 0;
    const char* codePage = kCodePages[((flags >> 2) & 7) % 5];
    const bool exclude = (flags & 0x20) != 0;
    const bool raw = (flags & 0x40) != 0;

    // The old archive.
    std::string old;
    if (raw) {
        const std::size_t length = (static_cast<std::size_t>(in.byte()) << 4) | (in.byte() & 0xF);
        old = in.bytes(length);
    } else {
        keb::ArchiveBuilder builder;
        if ((flags & 0x80) != 0) builder.setPreamble(in.text(6, "pre\r\n"));
        addEntries(in, builder);
        old = builder.build();
    }
    keb_fuzz::writeWholeFile(scratch->archive, reinterpret_cast<const std::uint8_t*>(old.data()), old.size());

    if (::chdir(scratch->work.c_str()) != 0) finding("cannot enter work/");
    emptyWork();

    // The operands, and for -u the files they name.
    std::vector<std::string> operands;
    std::vector<std::string> contents;
    const std::size_t operandCount = 1 + in.byte() % 4;
    for (std::size_t i = 0; i < operandCount; ++i) {
        operands.push_back(in.text(8, deleting ? "abA.\\/*?" : "abA.\\/"));
        // Not an option: kebpack reads a leading '-' as one.
        if (!operands.back().empty() && operands.back()[0] == '-') operands.back()[0] = 'a';
        contents.push_back(deleting ? std::string() : in.bytes(in.byte() % 16));
    }
    const std::string exclusion = exclude ? in.text(4, "abA*?.\\") : std::string();
    // Files are made under their names as typed ('\' is a separator in kebpack's paths too).
    std::vector<bool> made(operands.size(), false);
    if (!deleting) {
        for (std::size_t i = 0; i < operands.size(); ++i) {
            std::string path = operands[i];
            std::replace(path.begin(), path.end(), '\\', '/');
            // Only below work/: what lies outside must not change.
            if (!path.empty() && path[0] != '/' && path.find("..") == std::string::npos &&
                path.find('\0') == std::string::npos) {
                made[i] = createFile(path, contents[i]);
            }
        }
    }

    // The run: the library's edit (keb/pack.h), its events printed by kebpack's printer. The
    // command line it stands for is kept to show with a finding.
    std::vector<std::string> args = {"kebpack"};
    if (codePage != nullptr) {
        args.push_back("--charset");
        args.push_back(codePage);
    }
    if (inverted) args.push_back("-i");
    if (exclude) {
        args.push_back("--exclude");
        args.push_back(exclusion);
    }
    args.push_back(deleting ? "-d" : "-u");
    args.push_back("../archive.keb");
    for (const std::string& operand : operands) args.push_back(operand);
    int status = 2;
    {
        keb::CodePage runCodePage;  // the run's own object, apart from the model's below
        const bool known =
            codePage == nullptr || keb::CodePage::open(codePage, runCodePage) == keb::CodePageChoice::Chosen;
        keb::PackPrinter printer(scratch->output.start());
        // An unknown code page refuses the run before the archive is touched, as kebpack does.
        if (known) {
            keb::EditRequest request;
            request.mode = deleting ? keb::EditMode::Delete : keb::EditMode::Update;
            request.archivePath = "../archive.keb";
            for (const std::string& operand : operands) request.operands.push_back(operand.c_str());
            if (exclude) request.exclusions.push_back(exclusion);
            request.inverted = inverted;
            request.codePage = runCodePage.isOpen() ? &runCodePage : nullptr;
            printer.namesInCodePage(request.codePage);
            status = keb::editArchive(request, printer).isOk() ? 0 : 2;
        }
    }
    keb_fuzz::checkStatus(status);
    scratch->output.check();

    // The model, under the code page the run was given, opened here as the run opened it (an unknown
    // one refuses the run).
    keb::CodePage modelCodePage;
    const bool opened = codePage != nullptr && keb::CodePage::open(codePage, modelCodePage) == keb::CodePageChoice::Chosen;
    const keb::CodePage* names = opened ? &modelCodePage : nullptr;
    bool sound = true;      // whether the edit must be done
    bool modelled = true;   // whether the model can say what the result holds
    std::vector<Entry> expected;
    keb_fuzz::writeWholeFile(scratch->root + "/model.keb", reinterpret_cast<const std::uint8_t*>(old.data()),
                             old.size());
    const Listing listing = listArchive(scratch->root + "/model.keb");
    ::unlink((scratch->root + "/model.keb").c_str());
    if (!listing.accepted || !listing.whole) sound = false;
    const bool ignoreCase = keb::platform::hostFileNaming() == keb::platform::FileNaming::Windows;
    const std::vector<std::string> exclusions = exclude ? std::vector<std::string>{exclusion} : std::vector<std::string>{};
    if (sound) {
        // The state of each old entry: its local name, and whether it could be kept as it is.
        std::vector<std::string> locals(listing.entries.size());
        std::vector<bool> keepable(listing.entries.size(), true);
        // Whether a file can replace it by its name as extraction resolves it; a name that is not
        // safe is matched only by its very bytes.
        std::vector<bool> resolvable(listing.entries.size(), true);
        for (std::size_t i = 0; i < listing.entries.size(); ++i) {
            const Entry& entry = listing.entries[i];
            const bool converted = localOf(names, entry.name, locals[i]);
            if (!converted) locals[i] = entry.name;
            resolvable[i] = converted && safe(locals[i]);
            keepable[i] = resolvable[i] && !listing.dataPastEnd[i] && entry.name.size() <= 511;
        }
        if (deleting) {
            std::vector<bool> used(operands.size(), false);
            for (std::size_t i = 0; i < listing.entries.size(); ++i) {
                bool selected = false;
                if (!keb::NameExclusion(exclusions, ignoreCase).excludes(locals[i])) {
                    for (std::size_t k = 0; k < operands.size(); ++k) {
                        if (keb::patternSelects(operands[k].c_str(), locals[i].c_str(), ignoreCase)) {
                            used[k] = true;
                            selected = true;
                        }
                    }
                }
                if (selected) continue;
                if (!keepable[i]) sound = false;
                expected.push_back(listing.entries[i]);
            }
            for (const bool u : used) {
                if (!u) sound = false;
            }
        } else {
            // The files found: one per operand that is a file; a directory's files are not modelled.
            struct File {
                std::string stored;
                std::string local;
                std::string data;
            };
            std::vector<File> files;
            for (std::size_t i = 0; i < operands.size(); ++i) {
                const std::string local = keb::storedNameOf(operands[i].c_str());
                std::string path = operands[i];
                std::replace(path.begin(), path.end(), '\\', '/');
                // Left out, as the tree leaves out a path typed: by its whole name or its last part,
                // before it is looked at.
                const std::string last = local.substr(local.find_last_of('\\') + 1);
                bool left = false;
                for (const std::string& pattern : exclusions) {
                    if (keb::patternSelects(pattern.c_str(), local.c_str(), ignoreCase) ||
                        keb::patternSelects(pattern.c_str(), last.c_str(), ignoreCase)) {
                        left = true;
                    }
                }
                if (!local.empty() && left) continue;
                struct stat info;
                if (path.empty() || ::stat(path.c_str(), &info) != 0) {
                    sound = false;  // nothing there
                    continue;
                }
                if (S_ISDIR(info.st_mode)) {
                    modelled = false;
                    continue;
                }
                std::string stored = local;
                if (names != nullptr) {
                    stored.clear();
                    std::string back;
                    if (names->utf8ToStored(local, stored) != keb::NameConversion::Done ||
                        names->storedToUtf8(stored.data(), stored.size(), back) != keb::NameConversion::Done ||
                        back != local) {
                        sound = false;
                        continue;
                    }
                }
                if (!safe(local) || stored.size() > 511) {
                    sound = false;
                    continue;
                }
                files.push_back({stored, local, readAll(path)});
            }
            std::stable_sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.stored < b.stored; });
            files.erase(std::unique(files.begin(), files.end(),
                                    [](const File& a, const File& b) { return a.stored == b.stored; }),
                        files.end());
            std::vector<bool> used(files.size(), false);
            for (std::size_t i = 0; i < listing.entries.size(); ++i) {
                Entry entry = listing.entries[i];
                const std::string key = resolvable[i] ? resolved(locals[i]) : locals[i];
                bool replaced = false;
                for (std::size_t k = 0; k < files.size(); ++k) {
                    if (resolved(files[k].local) == key) {
                        entry.data = files[k].data;
                        used[k] = true;
                        replaced = true;
                        break;
                    }
                }
                if (!replaced && !keepable[i]) sound = false;
                if (replaced && entry.name.size() > 511) sound = false;  // a replaced entry keeps its name
                expected.push_back(std::move(entry));
            }
            for (std::size_t k = 0; k < files.size(); ++k) {
                if (used[k]) continue;
                Entry added;
                added.name = files[k].stored;
                added.data = files[k].data;
                added.inverted = inverted ? 1 : 0;
                expected.push_back(std::move(added));
            }
        }
    }
    const bool knownCodePage = codePage == nullptr || names != nullptr;
    if (!knownCodePage) sound = false;

    // The checks; a finding shows the command and what it printed.
    const auto report = [&]() {
        for (const std::string& arg : args) std::fprintf(stderr, "[%s] ", keb::shownName(arg).c_str());
        std::fprintf(stderr, "\nstatus %d, model: %s, %s\n%s\n", status, sound ? "sound" : "unsound",
                     modelled ? "modelled" : "not modelled", scratch->output.text().c_str());
    };
    const auto finding = [&](const char* what) {
        report();
        keb_fuzz::finding(what);
    };
    const std::string after = readAll(scratch->archive);
    if (status == 2 && after != old) finding("a refused edit changed the archive");
    if (status == 1) finding("an edit ended with status 1");
    if (modelled && sound && status != 0) finding("a sound edit was refused");
    if (modelled && !sound && status == 0) finding("an unsound edit was done");
    if (status == 0) {
        const Listing result = listArchive(scratch->archive);
        if (!result.accepted || !result.whole) finding("the edited archive cannot be read");
        if (modelled) {
            if (result.entries.size() != expected.size()) finding("the edited archive holds other entries");
            for (std::size_t i = 0; i < expected.size(); ++i) {
                const Entry& a = result.entries[i];
                const Entry& b = expected[i];
                if (a.name != b.name || a.data != b.data || a.inverted != b.inverted || a.reserved != b.reserved) {
                    finding("an entry of the edited archive is not what the model says");
                }
            }
        }
    }
    for (const std::string& name : namesIn(scratch->root)) {
        if (name != "archive.keb" && name != "work") finding("a name appeared beside the archive");
    }
    if (namesIn(scratch->base) != scratch->baseNames) finding("a name appeared outside the scratch tree");
    for (const std::string& name : namesIn(".")) {
        if (keb::platform::isTemporaryName(name.c_str())) finding("a temporary file was left in work/");
    }
    emptyWork();
    if (::fchdir(scratch->startDirectory) != 0) finding("cannot return to the starting directory");
    return 0;
}
