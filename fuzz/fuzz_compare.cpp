// Fuzzes what d, h and v make of archives (keb/compare.h, and kebunpack's runs of them), against
// what extraction really writes. The input holds two archives, A and B: split at the first
// "\n--B--\n" where the input holds one; otherwise B is A with one byte changed (where and how, the
// input's last three bytes say), so that every seed archive also gives a pair that differs in a
// name, a size, a position or a byte of data. For each input, A and B are extracted by the library
// into a/ and b/ of a scratch directory, and then:
//
// - d(A, A) tells nothing (where A's directory is whole);
// - d(A, B) tells exactly the paths where b/ and a/ differ: Added for a file only in b/, Removed for
//   one only in a/, Modified for one whose bytes differ, and nothing else;
// - h(A) gives one digest per file in a/, and each is the SHA-256 of that file's bytes (computed
//   here by the platform layer's hash over the file as read from disk);
// - v(A) against a/ finds nothing; v(B) against a/ names exactly the paths where b/ has a file that
//   a/ does not have with the same bytes;
// - kebunpack's d, h and v (runMain) end with a status of 0 to 2 and print no control byte in
//   their text, and d of A with itself ends with 0 where A's directory is whole;
// - none of them writes anything: the scratch tree (names, sizes and modification times) is the
//   same before and after.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fuzz/fuzz_common.h"
#include "keb/archive_open.h"
#include "keb/compare.h"
#include "keb/extract.h"
#include "keb/platform/sha256.h"
#include "tool/kebunpack/main_flow.h"

namespace {

using keb_fuzz::finding;

const char kSeparator[] = "\n--B--\n";

struct Scratch {
    std::string directory = keb_fuzz::makeScratchDirectory("keb-fuzz-compare");
    std::string archiveA = directory + "/a.keb";
    std::string archiveB = directory + "/b.keb";
    std::string treeA = directory + "/a";
    std::string treeB = directory + "/b";
    keb_fuzz::OutputCapture text;
    keb_fuzz::OutputCapture lines;
};

Scratch* scratch = nullptr;

// The regular files below `root`, by their path relative to it ('/' between parts), with their
// bytes; directories are walked, links are not followed.
void filesBelow(const std::string& root, const std::string& prefix, std::map<std::string, std::string>& files) {
    DIR* dir = ::opendir((root + prefix).c_str());
    if (dir == nullptr) return;
    std::vector<std::string> names;
    while (const dirent* item = ::readdir(dir)) {
        if (std::strcmp(item->d_name, ".") != 0 && std::strcmp(item->d_name, "..") != 0) names.push_back(item->d_name);
    }
    ::closedir(dir);
    for (const std::string& name : names) {
        const std::string path = prefix + "/" + name;
        struct stat info;
        if (::lstat((root + path).c_str(), &info) != 0) finding("a file of the extracted tree vanished");
        if (S_ISDIR(info.st_mode)) {
            filesBelow(root, path, files);
        } else if (S_ISREG(info.st_mode)) {
            std::string bytes(static_cast<std::size_t>(info.st_size) + 1, '\0');
            const long got = keb_fuzz::readWholeFile(root + path, &bytes[0], bytes.size());
            if (got != info.st_size) finding("cannot read a file of the extracted tree");
            bytes.resize(static_cast<std::size_t>(got));
            files[path.substr(1)] = bytes;
        }
    }
}

// Names, kinds, sizes and modification times of everything below `root`: what "nothing written"
// must leave as it was.
void snapshot(const std::string& root, const std::string& prefix, std::map<std::string, std::string>& state) {
    DIR* dir = ::opendir((root + prefix).c_str());
    if (dir == nullptr) return;
    std::vector<std::string> names;
    while (const dirent* item = ::readdir(dir)) {
        if (std::strcmp(item->d_name, ".") != 0 && std::strcmp(item->d_name, "..") != 0) names.push_back(item->d_name);
    }
    ::closedir(dir);
    for (const std::string& name : names) {
        const std::string path = prefix + "/" + name;
        struct stat info;
        if (::lstat((root + path).c_str(), &info) != 0) continue;
        state[path] = std::to_string(info.st_mode) + ' ' + std::to_string(info.st_size) + ' ' +
                      std::to_string(info.st_mtim.tv_sec) + '.' + std::to_string(info.st_mtim.tv_nsec);
        if (S_ISDIR(info.st_mode)) snapshot(root, path, state);
    }
}

class Silent : public keb::ExtractReporter {
public:
    void entry(const keb::EntryEvent&) override {}
    void run(const keb::RunEvent&) override {}
};

// Extracts `archive` into `tree` (made empty first). False when it cannot be opened or its
// directory ends early: the comparisons are then only run for safety.
bool extractInto(const std::string& archive, const std::string& tree) {
    keb_fuzz::removeTree(tree);
    keb::ArchiveReader reader;
    if (keb::openArchive(reader, archive.c_str()) != keb::OpenFailure::None) return false;
    keb::Destination destination;
    if (!keb::Destination::open(tree.c_str(), destination)) finding("cannot make an extraction directory");
    keb::ExtractOptions options;
    options.checkSpace = false;
    Silent silent;
    return keb::extractEntries(reader, destination, options, silent).outcome == keb::RunOutcome::Finished;
}

bool openBoth(keb::ArchiveReader& reader, const std::string& archive) {
    return keb::openArchive(reader, archive.c_str()) == keb::OpenFailure::None;
}

struct Collected : keb::DifferenceSink {
    void difference(const keb::FileDifference& d) override {
        const keb::ExtractedFile& file = d.newFile != nullptr ? *d.newFile : *d.oldFile;
        if (!seen.insert(file.path).second && d.change != keb::FileChange::Removed) {
            finding("d told one path twice");
        }
        told.insert({static_cast<int>(d.change), file.path});
    }
    std::set<std::pair<int, std::string>> told;
    std::set<std::string> seen;
};

struct Digests : keb::DigestSink {
    void digest(const keb::ExtractedFile& file, const unsigned char* digest) override {
        if (!told.emplace(file.path, std::string(reinterpret_cast<const char*>(digest), 32)).second) {
            finding("h told one path twice");
        }
    }
    std::map<std::string, std::string> told;
};

struct Mismatches : keb::MismatchSink {
    void mismatch(const keb::ExtractedFile& file, keb::FileMismatch kind, const keb::Status&) override {
        if (!told.emplace(file.path, kind).second) finding("v told one path twice");
    }
    std::map<std::string, keb::FileMismatch> told;
};

std::string sha256(const std::string& bytes) {
    keb::platform::Sha256 hash;
    // In two pieces, so that adding in parts is checked against the whole too.
    hash.add(bytes.data(), bytes.size() / 2);
    hash.add(bytes.data() + bytes.size() / 2, bytes.size() - bytes.size() / 2);
    unsigned char digest[keb::platform::Sha256::kDigestSize];
    if (!hash.finish(digest)) finding("SHA-256 failed");
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

int runTool(std::vector<std::string> args) {
    std::vector<char*> argv;
    std::string program = "kebunpack";
    argv.push_back(&program[0]);
    for (std::string& arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    keb::Outputs outputs;
    outputs.err = scratch->text.start();
    outputs.out = scratch->lines.start();
    const int status = keb::runMain(static_cast<int>(argv.size() - 1), argv.data(), outputs);
    keb_fuzz::checkStatus(status);
    scratch->text.check();
    // h's lines hold paths as extraction makes them, raw like sha256sum's; d's and v's are escaped.
    if (args[0] != "h") scratch->lines.check();
    return status;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (scratch == nullptr) {
        scratch = new Scratch;
        std::atexit([] { keb_fuzz::removeTree(scratch->directory); });
    }
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::string a = input;
    std::string b;
    const std::size_t split = input.find(kSeparator);
    if (split != std::string::npos) {
        a = input.substr(0, split);
        b = input.substr(split + sizeof kSeparator - 1);
    } else {
        b = a;
        if (size >= 3 && !b.empty()) {
            const std::size_t at = (static_cast<std::size_t>(data[size - 3]) << 8 | data[size - 2]) % size;
            b[at] = static_cast<char>(b[at] ^ (data[size - 1] == 0 ? 1 : data[size - 1]));
        }
    }
    keb_fuzz::writeWholeFile(scratch->archiveA, reinterpret_cast<const std::uint8_t*>(a.data()), a.size());
    keb_fuzz::writeWholeFile(scratch->archiveB, reinterpret_cast<const std::uint8_t*>(b.data()), b.size());
    const bool wholeA = extractInto(scratch->archiveA, scratch->treeA);
    const bool wholeB = extractInto(scratch->archiveB, scratch->treeB);
    std::map<std::string, std::string> filesA;
    std::map<std::string, std::string> filesB;
    filesBelow(scratch->treeA, "", filesA);
    filesBelow(scratch->treeB, "", filesB);

    std::map<std::string, std::string> before;
    snapshot(scratch->directory, "", before);

    keb::ExtractOptions options;
    if (wholeA) {
        keb::ArchiveReader first;
        keb::ArchiveReader second;
        if (!openBoth(first, scratch->archiveA) || !openBoth(second, scratch->archiveA)) finding("A opens no more");
        Collected same;
        const keb::CompareOutcome outcome = keb::compareArchives(first, second, options, same);
        if (outcome.stop != keb::CompareStop::None || !same.told.empty()) finding("d of A with itself told something");

        // h: one digest per file extracted, the hash of its bytes.
        keb::ArchiveReader reader;
        if (!openBoth(reader, scratch->archiveA)) finding("A opens no more");
        Digests digests;
        if (keb::hashEntries(reader, options, digests).stop != keb::CompareStop::None) finding("h of A stopped");
        if (digests.told.size() != filesA.size()) finding("h told another number of files than extraction wrote");
        for (const auto& [path, bytes] : filesA) {
            const auto found = digests.told.find(path);
            if (found == digests.told.end()) finding("h left out a file that extraction wrote");
            if (found->second != sha256(bytes)) finding("h's digest is not that of the extracted file");
        }

        // v of A against its own extraction finds nothing.
        keb::Destination treeA;
        if (!keb::Destination::open(scratch->treeA.c_str(), treeA, false)) finding("cannot open a/");
        keb::ArchiveReader verifying;
        if (!openBoth(verifying, scratch->archiveA)) finding("A opens no more");
        Mismatches clean;
        const keb::CompareOutcome verified = keb::verifyEntries(verifying, treeA, options, clean);
        if (verified.stop != keb::CompareStop::None || !clean.told.empty()) finding("v found A's own files wrong");

        if (wholeB) {
            keb::ArchiveReader oldReader;
            keb::ArchiveReader newReader;
            if (!openBoth(oldReader, scratch->archiveA) || !openBoth(newReader, scratch->archiveB)) {
                finding("an archive opens no more");
            }
            Collected differences;
            if (keb::compareArchives(oldReader, newReader, options, differences).stop != keb::CompareStop::None) {
                finding("d of A and B stopped");
            }
            std::set<std::pair<int, std::string>> expected;
            for (const auto& [path, bytes] : filesB) {
                const auto inA = filesA.find(path);
                if (inA == filesA.end()) {
                    expected.insert({static_cast<int>(keb::FileChange::Added), path});
                } else if (inA->second != bytes) {
                    expected.insert({static_cast<int>(keb::FileChange::Modified), path});
                }
            }
            for (const auto& [path, bytes] : filesA) {
                if (filesB.count(path) == 0) expected.insert({static_cast<int>(keb::FileChange::Removed), path});
            }
            if (differences.told != expected) finding("d's differences are not those of the extracted trees");

            // v of B against A's extraction: exactly the files of b/ that a/ does not hold alike.
            keb::ArchiveReader verifyingB;
            if (!openBoth(verifyingB, scratch->archiveB)) finding("B opens no more");
            Mismatches mismatches;
            if (keb::verifyEntries(verifyingB, treeA, options, mismatches).stop != keb::CompareStop::None) {
                finding("v of B stopped");
            }
            std::set<std::string> wrong;
            for (const auto& [path, bytes] : filesB) {
                const auto inA = filesA.find(path);
                if (inA == filesA.end() || inA->second != bytes) wrong.insert(path);
            }
            std::set<std::string> told;
            for (const auto& [path, kind] : mismatches.told) {
                told.insert(path);
                const bool isFileInA = filesA.count(path) != 0;
                if (kind == keb::FileMismatch::Different && !isFileInA) finding("v called a missing file different");
                if (kind != keb::FileMismatch::Different && isFileInA) finding("v missed a file that is there");
            }
            if (told != wrong) finding("v's files are not those that differ");
        }
    }

    // The tool's runs: statuses and text.
    const int self = runTool({"d", scratch->archiveA, scratch->archiveA});
    if (wholeA && self != 0) finding("d of A with itself did not end with 0");
    runTool({"d", scratch->archiveA, scratch->archiveB, "--tsv"});
    runTool({"h", scratch->archiveA});
    runTool({"v", scratch->archiveB, "-C", scratch->treeA});

    std::map<std::string, std::string> after;
    snapshot(scratch->directory, "", after);
    if (before != after) finding("d, h or v changed the scratch tree");
    return 0;
}
