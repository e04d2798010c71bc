// Fuzzes the tables that kebmount builds of an archive (mount/mount_tree): the input is the archive
// file, planned by the library (keb::planExtraction, with names in code page 1252 when the input's
// last byte is odd, under Windows rules, where ASCII case is folded, when its bit 1 is set) into a
// MountTree. Besides crashes and the sanitizers, it aborts when:
// - the tree does not hold exactly the files of the plan: for every path given (its parts compared
//   in either case where case is folded), the last file given there, found by looking up its parts
//   one by one, and in the other case too where case is folded, with that file's size, position and
//   coding (a model kept apart from the tree);
// - two children of a directory are one name (in either case where case is folded);
// - a node is not where the tables say: its parent not a directory, a lookup of its name in its
//   parent finding another node, a name empty, "." or "..", or holding a separator or a zero byte,
//   a directory's children not all naming it as their parent, a directory with no file below it, a
//   node reached twice, or a node that no directory lists;
// - a read of a file lies outside its entry's data (position to position + size), or gives more
//   than was asked;
// - the tables take more than 64 bytes a node besides the names (and a fixed start).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "keb/archive_open.h"
#include "keb/code_page.h"
#include "keb/extract_plan.h"
#include "mount/mount_tree.h"

namespace {

using keb_fuzz::finding;
using kebmount::MountTree;

struct Scratch {
    std::string directory = keb_fuzz::makeScratchDirectory("keb-fuzz-mount");
    std::string archive = directory + "/input.keb";
};
Scratch* scratch = nullptr;

struct Planned {
    std::vector<std::string> parts;
    std::uint32_t size;
    std::uint64_t position;
    bool inverted;
    bool cutShort;
};

// `name` with ASCII letters in lower case where case is folded: the model's own folding, kept apart
// from the library's.
std::string folded(std::string_view name, bool foldCase) {
    std::string out(name);
    if (foldCase) {
        for (char& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return out;
}

// `name` with the case of its ASCII letters swapped.
std::string swapped(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        else if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// Keeps the plan apart (the model) and hands each file on to the tree.
class Model : public keb::PlanSink {
public:
    Model(MountTree& tree, bool foldCase) : foldCase_(foldCase), tree_(tree) {}
    void file(const keb::PlannedFile& file) override {
        Planned planned;
        std::string path;
        for (std::size_t k = 0; k < file.partCount; ++k) {
            planned.parts.emplace_back(file.parts[k]);
            path += folded(file.parts[k], foldCase_) + '/';
        }
        planned.size = file.size;
        planned.position = file.dataPosition;
        planned.inverted = file.inverted;
        planned.cutShort = file.present < file.size;
        if (file.present > file.size) finding("more bytes present than the entry's size");
        files[path] = planned;
        tree_.file(file);
    }
    std::map<std::string, Planned> files;
    const bool foldCase_;

private:
    MountTree& tree_;
};

class Quiet : public keb::ExtractReporter {
public:
    void entry(const keb::EntryEvent&) override {}
    void run(const keb::RunEvent&) override {}
};

bool isCleanName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (const char c : name) {
        if (c == '\0' || c == '/' || c == '\\') return false;
    }
    return true;
}

void checkTree(const MountTree& tree, const Model& model, std::size_t size) {
    const std::uint32_t count = tree.nodeCount();
    if (count == 0 || !tree.isDirectory(MountTree::kRoot)) finding("no root directory");
    // Every file of the model, found by its parts.
    std::uint32_t files = 0;
    for (const auto& [path, planned] : model.files) {
        std::uint32_t node = MountTree::kRoot;
        for (std::size_t k = 0; k < planned.parts.size(); ++k) {
            const std::uint32_t parent = node;
            node = tree.lookup(parent, planned.parts[k]);
            if (node == MountTree::kNone) finding("a planned path is missing");
            if (model.foldCase_ && tree.lookup(parent, swapped(planned.parts[k])) != node) {
                finding("a lookup in the other case finds another node where case is folded");
            }
            if (k + 1 < planned.parts.size() && !tree.isDirectory(node)) finding("a leading part is not a directory");
        }
        if (tree.isDirectory(node)) finding("a planned file is a directory");
        if (tree.size(node) != planned.size || tree.dataPosition(node) != planned.position ||
            tree.isInverted(node) != planned.inverted || tree.isCutShort(node) != planned.cutShort) {
            finding("a file is not the last one planned at its path");
        }
        ++files;
    }
    if (files != tree.fileCount()) finding("the tree holds files that were not planned");
    // Every node, reached once from the root through the directories' lists.
    std::vector<std::uint8_t> seen(count, 0);
    std::vector<std::uint32_t> pending = {MountTree::kRoot};
    seen[MountTree::kRoot] = 1;
    std::uint32_t reached = 1;
    std::uint32_t fileNodes = 0;
    while (!pending.empty()) {
        const std::uint32_t directory = pending.back();
        pending.pop_back();
        std::uint32_t children = 0;
        std::uint32_t subdirectories = 0;
        std::set<std::string> names;
        for (std::uint32_t child = tree.firstChild(directory); child != MountTree::kNone; child = tree.nextSibling(child)) {
            if (child >= count || seen[child] != 0) finding("a node is listed twice, or does not exist");
            seen[child] = 1;
            ++reached;
            ++children;
            if (tree.parent(child) != directory) finding("a child names another parent");
            if (!isCleanName(tree.name(child))) finding("a name is empty, a dot part, or holds a separator or zero");
            if (!names.insert(folded(tree.name(child), model.foldCase_)).second) {
                finding("two children of a directory are one name");
            }
            if (tree.lookup(directory, tree.name(child)) != child) finding("a lookup finds another node");
            if (tree.isDirectory(child)) {
                ++subdirectories;
                pending.push_back(child);
            } else {
                ++fileNodes;
                // Reads at a few offsets stay inside the entry's data.
                const std::uint64_t length = tree.size(child);
                for (const std::uint64_t offset : {std::uint64_t{0}, length / 2, length, length + 1, std::uint64_t{1} << 40}) {
                    const std::size_t asked = size % 5000 + 1;
                    const MountTree::Span span = tree.span(child, offset, asked);
                    if (span.count > asked) finding("a read gives more than was asked");
                    if (span.count != 0 && (span.position < tree.dataPosition(child) ||
                                            span.position + span.count > tree.dataPosition(child) + length)) {
                        finding("a read lies outside the entry's data");
                    }
                    if (offset < length && span.count == 0) finding("a read inside a file gives nothing");
                }
            }
        }
        if (directory != MountTree::kRoot && children == 0) finding("a directory holds nothing");
        if (tree.subdirectories(directory) != subdirectories) finding("a directory miscounts its directories");
    }
    if (reached != count) finding("a node is in no directory");
    if (fileNodes != files) finding("the directories list other files than the plan's");
    if (tree.memoryUsed() > std::size_t{64} * count + tree.nameBytes() + 64 * 1024) finding("the tables are too large");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (scratch == nullptr) {
        scratch = new Scratch;
        std::atexit([] { keb_fuzz::removeTree(scratch->directory); });
    }
    keb_fuzz::writeWholeFile(scratch->archive, data, size);
    keb::ArchiveReader reader;
    if (keb::openArchive(reader, scratch->archive.c_str()) != keb::OpenFailure::None) return 0;
    keb::ExtractOptions options;
    options.rules = size > 0 && (data[size - 1] & 2) != 0 ? keb::NameRules::Windows : keb::NameRules::Posix;
    keb::CodePage codePage;
    if (size > 0 && (data[size - 1] & 1) != 0 && keb::CodePage::open("CP1252", codePage) == keb::CodePageChoice::Chosen) {
        options.codePage = &codePage;
    }
    MountTree tree(keb::namesFoldCase(options.rules));
    tree.reserve(std::min<std::uint64_t>(reader.entryCount(), reader.fileLength() / 21));
    Model model(tree, options.rules == keb::NameRules::Windows);
    Quiet quiet;
    keb::planExtraction(reader, options, quiet, model);
    tree.finish();
    checkTree(tree, model, size);
    return 0;
}
