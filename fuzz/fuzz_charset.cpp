// Fuzzes the conversion of names between a code page and UTF-8, under every code page the C library
// lists (`iconv -l`), and the walks of l, l --tsv, t and p over an archive holding the name.
//
// Input: a code page's name up to the first line feed, then the name's stored bytes (at most 511,
// cut at a zero byte). A name the system does not list picks one of those it lists by a hash of the
// name, so that mutations wander over all of them.
//
// Invariants, for each stored name under each code page that is accepted:
//   - the conversion to UTF-8 gives the whole name or a refusal (ASan reports any write past a
//     buffer), and a name it gives is at most kMaxLocalName bytes long;
//   - the name it gives holds no zero byte and no C1 control character, and its ASCII characters
//     (every separator, dot, colon and control character among them) are, in order, ASCII bytes
//     that the stored name holds: a conversion may drop such a byte (the second byte of a
//     double-byte character) but never make one;
//   - the conversion the other way, of the input taken as UTF-8, stores no zero byte, and what it
//     stores reads back under the same rules;
//   - a code page that is refused is refused every time, and leaves the object it was opened into
//     unopened (its conversions fail);
//   - code pages are objects: a second one open at the same time (UTF-8) converts the name exactly
//     as it does with no other in use, before and after the other's conversions;
//   - the tools print no control byte and no C1 control character, whatever the name.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "keb/code_page.h"
#include "keb/platform/platform.h"
#include "testing/archive_builder.h"
#include "tool/kebunpack/main_flow.h"

namespace {

using keb_fuzz::finding;

// The names `iconv -l` prints: separated by commas, spaces and line feeds, each ending in "//".
std::vector<std::string> listedCodePages() {
    std::vector<std::string> names;
    std::FILE* listing = ::popen("iconv -l", "r");
    if (listing == nullptr) finding("cannot run iconv -l");
    std::string word;
    for (int c = std::fgetc(listing);; c = std::fgetc(listing)) {
        if (c == EOF || c == ',' || c == ' ' || c == '\n') {
            while (!word.empty() && word.back() == '/') word.pop_back();
            if (!word.empty()) names.push_back(word);
            word.clear();
            if (c == EOF) break;
        } else {
            word += static_cast<char>(c);
        }
    }
    ::pclose(listing);
    if (names.size() < 100) finding("iconv -l listed too few code pages");
    return names;
}

// Whether the ASCII bytes of `made`, in order, are a subsequence of the ASCII bytes of `from`.
bool asciiFromSource(const std::string& made, const std::string& from) {
    std::size_t k = 0;
    for (const char c : made) {
        if (static_cast<unsigned char>(c) >= 0x80) continue;
        while (k < from.size() && from[k] != c) ++k;
        if (k == from.size()) return false;
        ++k;
    }
    return true;
}

bool holdsC1(const std::string& utf8) {
    for (std::size_t k = 0; k + 1 < utf8.size(); ++k) {
        if (static_cast<unsigned char>(utf8[k]) == 0xC2 && static_cast<unsigned char>(utf8[k + 1]) < 0xA0) return true;
    }
    return false;
}

// The stored name read as the tools read it.
void checkReading(const keb::CodePage& codePage, const std::string& stored) {
    std::string local = "prefix kept";
    const keb::NameConversion conversion = codePage.storedToUtf8(stored.data(), stored.size(), local);
    if (local.compare(0, 11, "prefix kept") != 0) finding("the conversion changed what `out` held before");
    if (conversion != keb::NameConversion::Done) return;
    local.erase(0, 11);
    if (local.size() > keb::kMaxLocalName) finding("a converted name is longer than kMaxLocalName");
    if (local.find('\0') != std::string::npos) finding("a converted name holds a zero byte");
    if (holdsC1(local)) finding("a converted name holds a C1 control character");
    if (!asciiFromSource(local, stored)) finding("the conversion made an ASCII character the stored bytes do not hold");
}

struct Scratch {
    std::vector<std::string> codePages = listedCodePages();
    std::vector<signed char> verdicts = std::vector<signed char>(codePages.size(), -1);  // -1 unknown, 0 refused, 1 chosen
    std::string directory = keb_fuzz::makeScratchDirectory("keb-fuzz-charset");
    std::string archive = directory + "/input.keb";
    keb_fuzz::OutputCapture output;
    int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    keb::CodePage utf8 = openUtf8();

    static keb::CodePage openUtf8() {
        keb::CodePage codePage;
        if (keb::CodePage::open("UTF-8", codePage) != keb::CodePageChoice::Chosen) finding("UTF-8 was not chosen");
        return codePage;
    }
};

// The stored name under the UTF-8 code page: the outcome, then what it gave.
std::string underUtf8(const keb::CodePage& utf8, const std::string& stored) {
    std::string local;
    const keb::NameConversion conversion = utf8.storedToUtf8(stored.data(), stored.size(), local);
    return std::to_string(static_cast<int>(conversion)) + ":" + local;
}

Scratch* scratch = nullptr;

std::size_t pick(const std::string& typed, std::size_t count) {
    std::uint64_t hash = 1469598103934665603ull;
    for (const char c : typed) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return static_cast<std::size_t>(hash % count);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (scratch == nullptr) {
        scratch = new Scratch;
        std::atexit([] { keb_fuzz::removeTree(scratch->directory); });
    }
    const char* bytes = reinterpret_cast<const char*>(data);
    const void* lineEnd = std::memchr(bytes, '\n', size);
    if (lineEnd == nullptr) return 0;
    const std::string typed(bytes, static_cast<const char*>(lineEnd));
    std::string stored(static_cast<const char*>(lineEnd) + 1, bytes + size);
    stored = stored.substr(0, stored.find('\0'));
    if (stored.size() > keb::kMaxNameField - 1) stored.resize(keb::kMaxNameField - 1);

    std::size_t index = scratch->codePages.size();
    for (std::size_t k = 0; k < scratch->codePages.size(); ++k) {
        if (scratch->codePages[k] == typed) index = k;
    }
    if (index == scratch->codePages.size()) index = pick(typed, scratch->codePages.size());
    std::string codePage = scratch->codePages[index];

    const std::string alone = underUtf8(scratch->utf8, stored);
    keb::CodePage chosen;
    const keb::CodePageChoice choice = keb::CodePage::open(codePage.c_str(), chosen);
    const signed char verdict = choice == keb::CodePageChoice::Chosen ? 1 : 0;
    if (scratch->verdicts[index] >= 0 && scratch->verdicts[index] != verdict) finding("a code page was judged two ways");
    scratch->verdicts[index] = verdict;
    if (verdict == 0) {
        // A refused code page is not opened: a conversion fails rather than use the refused page.
        std::string out;
        if (chosen.isOpen() || chosen.storedToUtf8("a", 1, out) == keb::NameConversion::Done) {
            finding("a refused code page was left open");
        }
        return 0;
    }

    checkReading(chosen, stored);
    if (underUtf8(scratch->utf8, stored) != alone) finding("a second code page changed what UTF-8 gives");
    std::string packed;
    if (chosen.utf8ToStored(stored, packed) == keb::NameConversion::Done) {
        if (packed.find('\0') != std::string::npos) finding("a stored name holds a zero byte");
        if (packed.size() <= keb::kMaxNameField - 1) checkReading(chosen, packed);
    }
    if (underUtf8(scratch->utf8, stored) != alone) finding("a second code page changed what UTF-8 gives");

    // The walks of l, l --tsv, t and p over an archive holding the name (and a plain one after it).
    keb::ArchiveBuilder writer;
    writer.add(stored, "data");
    writer.add("after.txt", "x");
    const std::string archive = writer.build();
    keb_fuzz::writeWholeFile(scratch->archive, reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size());
    char program[] = "kebunpack";
    char charset[] = "--charset";
    for (const char* operation : {"l", "tsv", "t", "p"}) {
        std::string op = operation[0] == 't' && operation[1] == 's' ? "l" : operation;
        char tsv[] = "--tsv";
        std::vector<char*> argv = {program, &op[0], &scratch->archive[0], charset, &codePage[0]};
        if (operation[1] == 's') argv.push_back(tsv);
        argv.push_back(nullptr);
        keb::Outputs outputs;
        outputs.out = scratch->output.start();
        outputs.err = outputs.out;
        outputs.data = scratch->nowhere;
        keb_fuzz::checkStatus(keb::runMain(static_cast<int>(argv.size() - 1), argv.data(), outputs));
        scratch->output.check();
    }
    return 0;
}
