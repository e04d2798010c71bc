// Writes the content that bench/run.sh times kebunpack on, twice over: as KEB archives and as plain
// directory trees (which the script packs with tar), so both tools unpack exactly the same files.
//
//   make_bench_data large DIR   DIR/large-plain.keb, DIR/large-inverted.keb, DIR/large-tree/
//                               8 files, 256 MiB in all, once stored plain and once inverted
//   make_bench_data small DIR   DIR/small.keb, DIR/small-tree/
//                               20 000 files of 0.5-3 KiB in 700 nested directories
//   make_bench_data mixed DIR   DIR/mixed-interleaved.keb, DIR/mixed-sorted.keb, DIR/mixed-tree/:
//                               20 000 files of 1.5-2.6 KiB in 700 directories (d%03d\s%02d\f%05d.dat
//                               for i % 100, i % 7, i), stored in that order, where each file goes
//                               to another directory than the one before, and sorted by directory
//   make_bench_data list DIR    DIR/list.keb, DIR/list-tree/
//                               200 000 files of 0.5-3 KiB in 7 000 nested directories
//   make_bench_data tiny DIR    DIR/tiny.keb: three files of a few bytes
//   make_bench_data million DIR DIR/million.keb: 1 000 000 files of 16-48 bytes in 1 110 nested
//                               directories (no tree: only listed)
//   make_bench_data huge DIR    DIR/huge.keb, DIR/huge-tree/: 4 files, 4 GiB in all, of which only
//                               the first MiB of each is written; the rest is left as holes where
//                               the file system allows (zeros when read)
//
// `small` also writes DIR/small.manifest, what bench/create_floor needs to make the same files: one
// line per directory ("d PATH", before the first file inside it) and per file ("f SIZE PATH");
// `mixed` writes one per order, DIR/mixed-interleaved.manifest and DIR/mixed-sorted.manifest, and
// the lists of the tree's files in each order (DIR/mixed-*.list, '/'-separated, from the tree's top)
// for packing the peers' archives in the same order.
//
// The directory part of each archive (header and records) is laid out by ArchiveBuilder; the entry
// data is streamed behind it in 64 KiB pieces, so the generator never holds more than one piece of
// data, whatever the archive's size. Content is pseudo-random and the same on every run.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "testing/archive_builder.h"
#include "keb/platform/file_stream.h"
#include "keb/platform/platform.h"

namespace {

constexpr std::size_t kPieceSize = 64 * 1024;

// splitmix64: a fast, well-mixed sequence from any seed.
struct Random {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
};

void fillRandom(Random& random, unsigned char* bytes, std::size_t size) {
    for (std::size_t i = 0; i < size; i += 8) {
        const std::uint64_t value = random.next();
        const std::size_t take = size - i < 8 ? size - i : 8;
        std::memcpy(bytes + i, &value, take);
    }
}

struct File {
    std::string name;  // backslash-separated, as stored in the archive
    std::uint32_t size;
    // The seed of its content; by default its index in the archive.
    std::uint64_t seed = ~std::uint64_t{0};
};

bool fail(const char* what, const std::string& path, const char* reason) {
    std::printf("make_bench_data: can't %s '%s': %s\n", what, path.c_str(), reason);
    return false;
}

// A failure of the C library's streams, in the system's words.
bool fail(const char* what, const std::string& path) { return fail(what, path, std::strerror(errno)); }

std::string nativePath(const std::string& root, const std::string& name) {
    std::string path = root + "/" + name;
    keb::platform::toNativePath(&path[0]);
    return path;
}

// Writes the archives (one per `inverted` value) and the tree for `files`, whose content comes from
// one Random seeded per file.
bool writeContent(const std::string& dir, const std::vector<File>& files,
                  const std::vector<std::pair<std::string, std::uint32_t>>& archives, const std::string& tree,
                  const std::vector<std::string>& directories) {
    const bool withTree = !tree.empty();
    if (withTree) {
        keb::platform::createDirectory((dir + "/" + tree).c_str());
        for (const std::string& directory : directories) keb::platform::createDirectory(nativePath(dir + "/" + tree, directory).c_str());
    }

    // The directory part, laid out by the project's writer; the data follows it in file order.
    std::vector<std::string> heads;
    for (const auto& archive : archives) {
        keb::ArchiveBuilder writer;
        writer.setPreamble("KEB benchmark archive\r\n");
        writer.setMinimumSize(0);
        std::uint64_t directorySize = 0;
        for (const File& file : files) directorySize += keb::kRecordFixedSize + file.name.size() + 1;
        std::uint64_t offset = directorySize;
        for (const File& file : files) {
            keb::RawRecord record;
            record.nameField = keb::encodeName(file.name);
            record.nameLength = static_cast<std::uint32_t>(record.nameField.size());
            record.size = file.size;
            record.offset = static_cast<std::uint32_t>(offset);
            record.inverted = archive.second;
            writer.addRaw(std::move(record));
            offset += file.size;
        }
        heads.push_back(writer.build());
    }

    std::vector<keb::platform::OutputFile> outputs(archives.size());
    for (std::size_t i = 0; i < archives.size(); ++i) {
        const std::string path = dir + "/" + archives[i].first;
        if (const keb::Status created = outputs[i].create(path.c_str()); !created) {
            return fail("create", path, created.message());
        }
        outputs[i].write(heads[i].data(), heads[i].size());
        std::string().swap(heads[i]);
    }

    static unsigned char piece[kPieceSize];
    static unsigned char invertedPiece[kPieceSize];
    keb::platform::OutputFile treeFile;
    for (std::size_t index = 0; index < files.size(); ++index) {
        const File& file = files[index];
        const std::string path = withTree ? nativePath(dir + "/" + tree, file.name) : std::string();
        if (withTree) {
            if (const keb::Status created = treeFile.create(path.c_str()); !created) {
                return fail("create", path, created.message());
            }
        }
        Random random{0x4B45427573686F72ull ^ (file.seed != ~std::uint64_t{0} ? file.seed : index)};
        for (std::uint32_t done = 0; done < file.size;) {
            const std::size_t take = file.size - done < kPieceSize ? file.size - done : kPieceSize;
            fillRandom(random, piece, take);
            std::memcpy(invertedPiece, piece, take);
            keb::invertBytes(invertedPiece, take);
            if (withTree) treeFile.write(piece, take);
            for (std::size_t i = 0; i < archives.size(); ++i) {
                outputs[i].write(archives[i].second != 0 ? invertedPiece : piece, take);
            }
            done += static_cast<std::uint32_t>(take);
        }
        if (withTree && !treeFile.close()) return fail("write", path, treeFile.status().message());
    }
    for (std::size_t i = 0; i < archives.size(); ++i) {
        if (!outputs[i].close()) return fail("write", dir + "/" + archives[i].first, outputs[i].status().message());
    }
    return true;
}

// Directories nested as `fanOut` says ({7, 9, 10}: 7 at the top, 9 in each of them, 10 in each of
// those: 700 in all), listed parents first; `fileCount` files are spread evenly over all of them, and
// listed directory by directory, as a packer walking the tree would store them.
void nestedTree(const std::vector<int>& fanOut, std::uint32_t fileCount, std::vector<std::string>& directories,
                std::vector<File>& files, std::uint32_t minSize = 512, std::uint32_t maxSize = 3072) {
    std::vector<std::string> level{""};
    for (int width : fanOut) {
        std::vector<std::string> next;
        for (const std::string& parent : level) {
            for (int i = 0; i < width; ++i) {
                char part[16];
                std::snprintf(part, sizeof part, "dir%02d", i);
                next.push_back(parent.empty() ? part : parent + "\\" + part);
            }
        }
        directories.insert(directories.end(), next.begin(), next.end());
        level.swap(next);
    }
    // Depth-first order, so that each directory's files are stored together.
    std::vector<std::string> ordered;
    std::vector<std::pair<std::string, std::size_t>> stack;
    for (std::size_t i = fanOut[0]; i-- > 0;) stack.emplace_back(directories[i], 1);
    while (!stack.empty()) {
        const auto top = stack.back();
        stack.pop_back();
        ordered.push_back(top.first);
        if (top.second == fanOut.size()) continue;
        for (int i = fanOut[top.second]; i-- > 0;) {
            char part[16];
            std::snprintf(part, sizeof part, "dir%02d", i);
            stack.emplace_back(top.first + "\\" + part, top.second + 1);
        }
    }

    Random sizes{0x53495A4553ull};
    const std::size_t count = ordered.size();
    for (std::size_t d = 0; d < count; ++d) {
        const std::uint64_t first = d * fileCount / count;
        const std::uint64_t last = (d + 1) * fileCount / count;
        for (std::uint64_t n = first; n < last; ++n) {
            char name[32];
            std::snprintf(name, sizeof name, "file%06llu.bin", static_cast<unsigned long long>(n));
            files.push_back({ordered[d] + "\\" + name, static_cast<std::uint32_t>(minSize + sizes.next() % (maxSize - minSize + 1))});
        }
    }
}

// The manifest of bench/create_floor: the directories in the order a walk over `files` meets them,
// each just before its first file, and the files with their sizes, paths with '/'.
bool writeManifest(const std::string& path, const std::vector<File>& files) {
    std::FILE* manifest = std::fopen(path.c_str(), "wb");
    if (manifest == nullptr) return fail("create", path);
    std::vector<std::string> made;
    for (const File& file : files) {
        std::string name = file.name;
        for (char& c : name) c = c == '\\' ? '/' : c;
        for (std::size_t at = name.find('/'); at != std::string::npos; at = name.find('/', at + 1)) {
            const std::string directory = name.substr(0, at);
            bool known = false;
            for (std::size_t i = made.size(); i-- > 0 && !known;) known = made[i] == directory;
            if (known) continue;
            made.push_back(directory);
            std::fprintf(manifest, "d %s\n", directory.c_str());
        }
        std::fprintf(manifest, "f %u %s\n", static_cast<unsigned>(file.size), name.c_str());
    }
    return std::fclose(manifest) == 0 || fail("write", path);
}

// The files' paths, one a line, with '/': what tar and zip take to pack them in this order.
bool writeList(const std::string& path, const std::vector<File>& files) {
    std::FILE* list = std::fopen(path.c_str(), "wb");
    if (list == nullptr) return fail("create", path);
    for (const File& file : files) {
        std::string name = file.name;
        for (char& c : name) c = c == '\\' ? '/' : c;
        std::fprintf(list, "%s\n", name.c_str());
    }
    return std::fclose(list) == 0 || fail("write", path);
}

// A 4 GiB archive whose data is mostly holes: the directory part and the first MiB of every file
// are written, everything else is skipped by seeking, so the file takes a few MiB of disk where the
// file system keeps holes. The tree gets the same files, as sparse.
bool writeSparse(const std::string& dir, const std::vector<File>& files, const std::string& name,
                 const std::string& tree, std::uint32_t written) {
    keb::ArchiveBuilder writer;
    writer.setPreamble("KEB benchmark archive\r\n");
    writer.setMinimumSize(0);
    std::uint64_t offset = 0;
    for (const File& file : files) offset += keb::kRecordFixedSize + file.name.size() + 1;
    for (const File& file : files) {
        keb::RawRecord record;
        record.nameField = keb::encodeName(file.name);
        record.nameLength = static_cast<std::uint32_t>(record.nameField.size());
        record.size = file.size;
        record.offset = static_cast<std::uint32_t>(offset);
        writer.addRaw(std::move(record));
        offset += file.size;
    }
    const std::string head = writer.build();
    keb::platform::createDirectory((dir + "/" + tree).c_str());
    keb::platform::createDirectory((dir + "/" + tree + "/huge").c_str());

    std::ofstream archive(dir + "/" + name, std::ios::binary | std::ios::trunc);
    archive.write(head.data(), static_cast<std::streamsize>(head.size()));
    std::streamoff position = static_cast<std::streamoff>(head.size());
    std::vector<unsigned char> piece(written);
    for (std::size_t index = 0; index < files.size(); ++index) {
        const File& file = files[index];
        Random random{0x4855474546494C45ull ^ index};
        fillRandom(random, piece.data(), piece.size());
        std::ofstream treeFile(nativePath(dir + "/" + tree, file.name), std::ios::binary | std::ios::trunc);
        // The last byte is written too, so that each file has its full length.
        for (std::ofstream* out : {&archive, &treeFile}) {
            const std::streamoff base = out == &archive ? position : 0;
            out->seekp(base);
            out->write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
            out->seekp(base + static_cast<std::streamoff>(file.size) - 1);
            out->put('\0');
        }
        if (!treeFile.flush()) return fail("write", dir + "/" + tree);
        position += static_cast<std::streamoff>(file.size);
    }
    return static_cast<bool>(archive.flush()) || fail("write", dir + "/" + name);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::puts("usage: make_bench_data large|small|mixed|list|tiny|million|huge DIR");
        return 2;
    }
    const std::string what = argv[1];
    const std::string dir = argv[2];
    std::vector<File> files;
    std::vector<std::string> directories;
    bool ok = false;
    if (what == "large") {
        // 8 files of about 32 MiB, none a whole number of 1024-byte blocks, 256 MiB together.
        directories.push_back("large");
        for (int i = 0; i < 8; ++i) {
            files.push_back({"large\\part" + std::to_string(i) + ".bin",
                             static_cast<std::uint32_t>(32 * 1024 * 1024 + 1000 * i - 3500)});
        }
        ok = writeContent(dir, files, {{"large-plain.keb", 0}, {"large-inverted.keb", 1}}, "large-tree", directories);
    } else if (what == "small") {
        nestedTree({7, 9, 10}, 20000, directories, files);
        ok = writeContent(dir, files, {{"small.keb", 0}}, "small-tree", directories) &&
             writeManifest(dir + "/small.manifest", files);
    } else if (what == "mixed") {
        Random sizes{0x4D49584544ull};
        for (std::uint32_t i = 0; i < 20000; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "d%03u\\s%02u\\f%05u.dat", i % 100, i % 7, i);
            files.push_back({name, static_cast<std::uint32_t>(1536 + sizes.next() % (2662 - 1536 + 1)), i});
        }
        for (std::uint32_t d = 0; d < 100; ++d) {
            char name[16];
            std::snprintf(name, sizeof name, "d%03u", d);
            directories.push_back(name);
            for (std::uint32_t s = 0; s < 7; ++s) directories.push_back(std::string(name) + "\\s0" + std::to_string(s));
        }
        std::vector<File> sorted = files;
        std::stable_sort(sorted.begin(), sorted.end(), [](const File& a, const File& b) {
            return a.name.substr(0, a.name.rfind('\\')) < b.name.substr(0, b.name.rfind('\\'));
        });
        ok = writeContent(dir, files, {{"mixed-interleaved.keb", 0}}, "mixed-tree", directories) &&
             writeContent(dir, sorted, {{"mixed-sorted.keb", 0}}, "", directories) &&
             writeManifest(dir + "/mixed-interleaved.manifest", files) &&
             writeManifest(dir + "/mixed-sorted.manifest", sorted) && writeList(dir + "/mixed-interleaved.list", files) &&
             writeList(dir + "/mixed-sorted.list", sorted);
    } else if (what == "list") {
        nestedTree({7, 9, 10, 10}, 200000, directories, files);
        ok = writeContent(dir, files, {{"list.keb", 0}}, "list-tree", directories);
    } else if (what == "million") {
        nestedTree({10, 10, 10}, 1000000, directories, files, 16, 48);
        ok = writeContent(dir, files, {{"million.keb", 0}}, "", directories);
    } else if (what == "huge") {
        // Four files just under 1 GiB each: the data ends a little below 4 GiB, the most that 32-bit
        // positions reach.
        for (int i = 0; i < 4; ++i) {
            files.push_back({"huge\\part" + std::to_string(i) + ".bin",
                             static_cast<std::uint32_t>(1024u * 1024 * 1024 - 1024 * 1024 - 777u * i)});
        }
        ok = writeSparse(dir, files, "huge.keb", "huge-tree", 1024 * 1024);
    } else if (what == "tiny") {
        files = {{"readme.txt", 40}, {"maps\\one.bin", 700}, {"maps\\two.bin", 1500}};
        directories.push_back("maps");
        ok = writeContent(dir, files, {{"tiny.keb", 1}}, "tiny-tree", directories);
    } else {
        std::printf("make_bench_data: unknown content '%s'\n", what.c_str());
        return 2;
    }
    return ok ? 0 : 1;
}
