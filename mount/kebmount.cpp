// kebmount: a KEB archive as a read-only folder, through FUSE 3's low-level interface.
//
// The folder holds exactly what `kebunpack e` writes into an empty directory: the library plans it
// (keb::planExtraction, with the same name rules, code page and conflicts), and names it leaves out
// are said once, on standard error, before the mount. The directory is read once, into the compact
// tables of MountTree; every request is then answered from them, and file data is read with pread
// at the entry's data position (plain data passed to the kernel by splice where it allows, inverted
// data decoded in a buffer of the daemon). Everything is read-only: the mount is made read-only, and
// any write, create, rename or change that still arrives is refused with EROFS.
#define FUSE_USE_VERSION FUSE_MAKE_VERSION(3, 12)
#include <fuse_lowlevel.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "keb/archive_open.h"
#include "keb/archive_reader.h"
#include "keb/code_page.h"
#include "keb/extract_plan.h"
#include "keb/failure_text.h"
#include "keb/format.h"
#include "keb/names.h"
#include "mount/mount_messages.h"
#include "mount/mount_tree.h"

namespace kebmount {
namespace {

// The archive is read once and never changes under a mount as far as the kernel is told: names and
// attributes may be cached for as long as it likes.
constexpr double kTimeout = 86400.0 * 365;
// The largest read the kernel is asked to send (its own cap may be lower). libfuse splices a reply
// only through a pipe that holds it with a page to spare for each piece and the header, and a pipe
// grows to 1 MiB at most by default (/proc/sys/fs/pipe-max-size): a reply of a full 1 MiB went
// instead through memory allocated for each request, at half the speed, whenever the kernel asked
// for that much (dd bs=1M, or read-ahead grown to its limit).
constexpr unsigned kMaxRead = (1u << 20) - (4u << 12);

struct Mount {
    Mount() = default;
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;
    ~Mount() {
        if (archive >= 0) close(archive);
    }

    // Names compared as extraction on this system compares them (the plan's Host rules).
    MountTree tree{keb::namesFoldCase(keb::NameRules::Host)};
    int archive = -1;  // read with pread only: no shared position, any number of threads
    struct timespec time {};
    uid_t uid = 0;
    gid_t gid = 0;
    unsigned umask = 0;  // -o umask=: bits taken from 0444 (files) and 0555 (directories)
    bool splice = true;
};

Mount& mountOf(fuse_req_t req) { return *static_cast<Mount*>(fuse_req_userdata(req)); }

std::uint32_t nodeOf(fuse_ino_t ino) { return static_cast<std::uint32_t>(ino - 1); }

bool validInode(const Mount& mount, fuse_ino_t ino) { return ino >= 1 && ino <= mount.tree.nodeCount(); }

void fillAttributes(const Mount& mount, std::uint32_t node, struct stat& st) {
    std::memset(&st, 0, sizeof st);
    st.st_ino = node + 1;
    st.st_uid = mount.uid;
    st.st_gid = mount.gid;
    st.st_atim = mount.time;
    st.st_mtim = mount.time;
    st.st_ctim = mount.time;
    st.st_blksize = 65536;
    if (mount.tree.isDirectory(node)) {
        st.st_mode = S_IFDIR | (0555 & ~mount.umask);
        st.st_nlink = 2 + mount.tree.subdirectories(node);
    } else {
        st.st_mode = S_IFREG | (0444 & ~mount.umask);
        st.st_nlink = 1;
        st.st_size = mount.tree.size(node);
        st.st_blocks = (st.st_size + 511) / 512;
    }
}

void fillEntry(const Mount& mount, std::uint32_t node, fuse_entry_param& entry) {
    std::memset(&entry, 0, sizeof entry);
    entry.ino = node + 1;
    entry.generation = 1;
    entry.attr_timeout = kTimeout;
    entry.entry_timeout = kTimeout;
    fillAttributes(mount, node, entry.attr);
}

void onInit(void*, struct fuse_conn_info* conn) {
    // Large reads and read-ahead, and splice for plain data where the kernel offers it.
    conn->max_readahead = kMaxRead;
    conn->max_write = kMaxRead;  // also sets how many pages one request may carry (reads too)
    if (conn->capable & FUSE_CAP_SPLICE_WRITE) conn->want |= FUSE_CAP_SPLICE_WRITE | FUSE_CAP_SPLICE_MOVE;
    if (conn->capable & FUSE_CAP_READDIRPLUS) conn->want |= FUSE_CAP_READDIRPLUS;
    conn->want &= ~FUSE_CAP_READDIRPLUS_AUTO;  // every listing comes with its attributes
    if (conn->capable & FUSE_CAP_CACHE_SYMLINKS) conn->want &= ~FUSE_CAP_CACHE_SYMLINKS;
}

void onLookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
    const Mount& mount = mountOf(req);
    if (!validInode(mount, parent) || !mount.tree.isDirectory(nodeOf(parent))) {
        fuse_reply_err(req, ENOTDIR);
        return;
    }
    const std::uint32_t node = mount.tree.lookup(nodeOf(parent), name);
    if (node == MountTree::kNone) {
        // A negative entry, cached as long as the positive ones: nothing ever appears.
        fuse_entry_param entry;
        std::memset(&entry, 0, sizeof entry);
        entry.entry_timeout = kTimeout;
        fuse_reply_entry(req, &entry);
        return;
    }
    fuse_entry_param entry;
    fillEntry(mount, node, entry);
    fuse_reply_entry(req, &entry);
}

void onGetattr(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info*) {
    const Mount& mount = mountOf(req);
    if (!validInode(mount, ino)) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    struct stat st;
    fillAttributes(mount, nodeOf(ino), st);
    fuse_reply_attr(req, &st, kTimeout);
}

void onOpen(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info* fi) {
    const Mount& mount = mountOf(req);
    if (!validInode(mount, ino)) {
        fuse_reply_err(req, ENOENT);
    } else if (mount.tree.isDirectory(nodeOf(ino))) {
        fuse_reply_err(req, EISDIR);
    } else if ((fi->flags & O_ACCMODE) != O_RDONLY || (fi->flags & O_TRUNC) != 0) {
        fuse_reply_err(req, EROFS);
    } else {
        fi->keep_cache = 1;  // the bytes never change: what the kernel has cached stays good
        // A file cut short is read past the kernel's cache, so that a read gives the bytes there are
        // and the next one the error (through the cache, a short read would pass for the end).
        if (mount.tree.isCutShort(nodeOf(ino))) fi->direct_io = 1;
        fuse_reply_open(req, fi);
    }
}

// A buffer of each thread of the daemon, for inverted data and for plain data where splice is off.
std::vector<char>& threadBuffer() {
    thread_local std::vector<char> buffer;
    return buffer;
}

void onRead(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, struct fuse_file_info*) {
    const Mount& mount = mountOf(req);
    if (!validInode(mount, ino) || offset < 0) {
        fuse_reply_err(req, EINVAL);
        return;
    }
    const std::uint32_t node = nodeOf(ino);
    const MountTree::Span span = mount.tree.span(node, static_cast<std::uint64_t>(offset), size);
    if (span.count == 0) {
        fuse_reply_buf(req, nullptr, 0);
        return;
    }
    // Every byte asked for within the file must be in the archive now: a file cut short after the
    // mount gives an error, never fewer bytes (the kernel would take a short read for the end, and
    // shrink the file) nor bytes that are not there. A file cut short before the mount is read
    // directly (see onOpen): its last bytes come as a short read, and a read past them fails.
    const bool cutShort = mount.tree.isCutShort(node);
    if (!mount.tree.isInverted(node) && mount.splice && !cutShort) {
        struct stat st;
        if (fstat(mount.archive, &st) != 0 || static_cast<std::uint64_t>(st.st_size) < span.position + span.count) {
            fuse_reply_err(req, EIO);
            return;
        }
        // What FUSE_BUFVEC_INIT makes, without its C compound literal: one buffer of `count` bytes.
        fuse_bufvec data{};
        data.count = 1;
        data.buf[0].size = span.count;
        data.buf[0].flags = static_cast<fuse_buf_flags>(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK | FUSE_BUF_FD_RETRY);
        data.buf[0].fd = mount.archive;
        data.buf[0].pos = static_cast<off_t>(span.position);
        fuse_reply_data(req, &data, FUSE_BUF_SPLICE_MOVE);
        return;
    }
    std::vector<char>& buffer = threadBuffer();
    if (buffer.size() < span.count) buffer.resize(span.count);
    std::size_t got = 0;
    while (got < span.count) {
        const ssize_t n = pread(mount.archive, buffer.data() + got, span.count - got,
                                static_cast<off_t>(span.position + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got < span.count && (got == 0 || !cutShort)) {
        fuse_reply_err(req, EIO);
        return;
    }
    if (mount.tree.isInverted(node)) keb::invertBytes(reinterpret_cast<unsigned char*>(buffer.data()), got);
    fuse_reply_buf(req, buffer.data(), got);
}

void onOpendir(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info* fi) {
    const Mount& mount = mountOf(req);
    if (!validInode(mount, ino)) {
        fuse_reply_err(req, ENOENT);
    } else if (!mount.tree.isDirectory(nodeOf(ino))) {
        fuse_reply_err(req, ENOTDIR);
    } else if ((fi->flags & O_ACCMODE) != O_RDONLY) {
        fuse_reply_err(req, EROFS);
    } else {
        fi->cache_readdir = 1;
        fi->keep_cache = 1;
        fuse_reply_open(req, fi);
    }
}

// A listing's offsets: 1 after ".", 2 after "..", and after a child its node + 3, so that a listing
// goes on from any offset it gave without state of its own.
void listDirectory(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, bool plus) {
    const Mount& mount = mountOf(req);
    if (!validInode(mount, ino) || !mount.tree.isDirectory(nodeOf(ino))) {
        fuse_reply_err(req, ENOTDIR);
        return;
    }
    const std::uint32_t directory = nodeOf(ino);
    std::vector<char>& buffer = threadBuffer();
    if (buffer.size() < size) buffer.resize(size);
    std::size_t used = 0;
    std::string name;
    // Adds one entry; false when it does not fit.
    const auto add = [&](const char* entryName, std::uint32_t node, off_t next) {
        std::size_t need = 0;
        if (plus) {
            fuse_entry_param entry;
            fillEntry(mount, node, entry);
            if (std::strcmp(entryName, ".") == 0 || std::strcmp(entryName, "..") == 0) {
                // Not looked up by the kernel: only the type and inode are used.
                entry.entry_timeout = 0;
                entry.attr_timeout = 0;
            }
            need = fuse_add_direntry_plus(req, buffer.data() + used, size - used, entryName, &entry, next);
        } else {
            struct stat st;
            std::memset(&st, 0, sizeof st);
            st.st_ino = node + 1;
            st.st_mode = mount.tree.isDirectory(node) ? S_IFDIR : S_IFREG;
            need = fuse_add_direntry(req, buffer.data() + used, size - used, entryName, &st, next);
        }
        if (need > size - used) return false;
        used += need;
        return true;
    };
    std::uint32_t child = MountTree::kNone;
    if (offset == 0) {
        if (!add(".", directory, 1)) goto done;
        offset = 1;
    }
    if (offset == 1) {
        if (!add("..", mount.tree.parent(directory), 2)) goto done;
        offset = 2;
    }
    if (offset == 2) {
        child = mount.tree.firstChild(directory);
    } else if (offset >= 3 && static_cast<std::uint64_t>(offset - 3) < mount.tree.nodeCount() &&
               mount.tree.parent(static_cast<std::uint32_t>(offset - 3)) == directory) {
        child = mount.tree.nextSibling(static_cast<std::uint32_t>(offset - 3));
    }
    for (; child != MountTree::kNone; child = mount.tree.nextSibling(child)) {
        name.assign(mount.tree.name(child));
        if (!add(name.c_str(), child, static_cast<off_t>(child) + 3)) break;
    }
done:
    fuse_reply_buf(req, buffer.data(), used);
}

void onReaddir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, struct fuse_file_info*) {
    listDirectory(req, ino, size, offset, false);
}

void onReaddirplus(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, struct fuse_file_info*) {
    listDirectory(req, ino, size, offset, true);
}

void onStatfs(fuse_req_t req, fuse_ino_t) {
    const Mount& mount = mountOf(req);
    struct statvfs st;
    std::memset(&st, 0, sizeof st);
    st.f_bsize = 4096;
    st.f_frsize = 4096;
    struct stat archive;
    if (fstat(mount.archive, &archive) == 0) st.f_blocks = (archive.st_size + 4095) / 4096;
    st.f_files = mount.tree.nodeCount();
    st.f_namemax = NAME_MAX;
    st.f_flag = ST_RDONLY;
    fuse_reply_statfs(req, &st);
}

// Everything that would change the tree.
void refuseEntry(fuse_req_t req) { fuse_reply_err(req, EROFS); }
void onSetattr(fuse_req_t req, fuse_ino_t, struct stat*, int, struct fuse_file_info*) { refuseEntry(req); }
void onMknod(fuse_req_t req, fuse_ino_t, const char*, mode_t, dev_t) { refuseEntry(req); }
void onMkdir(fuse_req_t req, fuse_ino_t, const char*, mode_t) { refuseEntry(req); }
void onUnlink(fuse_req_t req, fuse_ino_t, const char*) { refuseEntry(req); }
void onSymlink(fuse_req_t req, const char*, fuse_ino_t, const char*) { refuseEntry(req); }
void onRename(fuse_req_t req, fuse_ino_t, const char*, fuse_ino_t, const char*, unsigned) { refuseEntry(req); }
void onLink(fuse_req_t req, fuse_ino_t, fuse_ino_t, const char*) { refuseEntry(req); }
void onWrite(fuse_req_t req, fuse_ino_t, const char*, size_t, off_t, struct fuse_file_info*) { refuseEntry(req); }
void onCreate(fuse_req_t req, fuse_ino_t, const char*, mode_t, struct fuse_file_info*) { refuseEntry(req); }
void onSetxattr(fuse_req_t req, fuse_ino_t, const char*, const char*, size_t, int) { refuseEntry(req); }
void onRemovexattr(fuse_req_t req, fuse_ino_t, const char*) { refuseEntry(req); }

// Says once, on standard error, each entry that the folder leaves out, as extraction would refuse it,
// with the library's reasons (keb/failure_text.h).
class Refusals : public keb::ExtractReporter {
public:
    Refusals(const char* archive, const char* codePage, const keb::ArchiveReader& reader)
        : archive_(keb::shownName(archive)), codePage_(codePage != nullptr ? keb::shownName(codePage) : ""),
          reader_(reader) {}

    void entry(const keb::EntryEvent& event) override {
        using keb::EntryProblem;
        if (event.kind != keb::EntryEventKind::Refused && event.kind != keb::EntryEventKind::Failed) return;
        const std::string reason = keb::problemText(event, codePage_.c_str());
        switch (event.problem) {
            case EntryProblem::NameFieldTooLong:
            case EntryProblem::EmptyName:
                std::fprintf(stderr, msg::kLeavingOutEntry, event.index + 1, event.count, reason.c_str());
                break;
            case EntryProblem::NotInCodePage:
                std::fprintf(stderr, msg::kLeavingOut, keb::shownBytes(event.storedName, event.storedNameSize).c_str(),
                             reason.c_str());
                break;
            case EntryProblem::DataTruncated:
                // Shown all the same (extraction writes the bytes there are), and said as extraction says it.
                std::fprintf(stderr, "%s\n", keb::problemLine(event, archive_.c_str(), codePage_.c_str()).c_str());
                break;
            default: std::fprintf(stderr, msg::kLeavingOut, event.shownName, reason.c_str()); break;
        }
    }
    void run(const keb::RunEvent& event) override {
        if (event.kind == keb::RunEventKind::WalkEnded) {
            std::fprintf(stderr, "%s\n", keb::runProblemLine(event, archive_.c_str(), reader_.error().message()).c_str());
        }
    }

private:
    std::string archive_;
    std::string codePage_;
    const keb::ArchiveReader& reader_;
};

struct Options {
    const char* archive = nullptr;
    const char* mountpoint = nullptr;
    const char* charset = nullptr;
    bool help = false;
    bool version = false;
    std::vector<std::string> fuse;  // passed to FUSE, in order
};

// An archive that cannot be mounted, said in the tools' words on standard error.
void sayOpenFailure(keb::OpenFailure failure, const std::string& shownPath, const char* reason) {
    std::fprintf(stderr, "%s\n", keb::openFailureText(failure, shownPath.c_str(), reason).c_str());
}

// Returns 0, or the exit status of a mistake (said on standard error).
int parse(int argc, char** argv, Options& options) {
    bool operands = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!operands && arg[0] == '-' && arg[1] != '\0') {
            if (std::strcmp(arg, "--") == 0) {
                operands = true;
            } else if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
                options.help = true;
            } else if (std::strcmp(arg, "-V") == 0 || std::strcmp(arg, "--version") == 0) {
                options.version = true;
            } else if (std::strcmp(arg, "--charset") == 0) {
                if (i + 1 >= argc) {
                    std::fprintf(stderr, msg::kMissingValue, arg);
                    return 2;
                }
                options.charset = argv[++i];
            } else if (std::strncmp(arg, "--charset=", 10) == 0) {
                options.charset = arg + 10;
            } else if (std::strcmp(arg, "-o") == 0) {
                if (i + 1 >= argc) {
                    std::fprintf(stderr, msg::kMissingValue, arg);
                    return 2;
                }
                options.fuse.push_back("-o");
                options.fuse.push_back(argv[++i]);
            } else if (std::strncmp(arg, "-o", 2) == 0) {
                options.fuse.push_back("-o");
                options.fuse.push_back(arg + 2);
            } else if (std::strcmp(arg, "-f") == 0 || std::strcmp(arg, "-d") == 0 ||
                       std::strcmp(arg, "-s") == 0) {
                options.fuse.push_back(arg);
            } else {
                std::fprintf(stderr, msg::kUnknownOption, arg);
                return 2;
            }
        } else if (options.archive == nullptr) {
            options.archive = arg;
        } else if (options.mountpoint == nullptr) {
            options.mountpoint = arg;
        } else {
            std::fprintf(stderr, msg::kExtraOperand, arg);
            return 2;
        }
    }
    return 0;
}

// -h and -V: the usage and help, or the versions of kebmount and FUSE.
int sayHelpOrVersion(const Options& options) {
    if (options.help) {
        std::printf(msg::kUsage, "kebmount");
        std::printf("%s", msg::kHelp);
    } else {
        std::printf("kebmount %s, FUSE %s\n", KEB_VERSION_TEXT, fuse_pkgversion());
    }
    return 0;
}

// --charset: the code page that `extract` reads names in. Returns 0, or 2 having said why not.
int chooseCodePage(const char* charset, keb::CodePage& codePage, keb::ExtractOptions& extract) {
    if (charset == nullptr) return 0;
    const keb::CodePageChoice choice = keb::CodePage::open(charset, codePage);
    if (choice == keb::CodePageChoice::Unknown) {
        std::fprintf(stderr, msg::kUnknownCodePage, keb::shownName(charset).c_str());
        return 2;
    }
    if (choice != keb::CodePageChoice::Chosen) {
        std::fprintf(stderr, msg::kUnsuitedCodePage, keb::shownName(charset).c_str());
        return 2;
    }
    extract.codePage = &codePage;
    return 0;
}

// Opens the archive at `path` twice, for pread (mount.archive, kept for the whole mount) and for the
// library's reader, and makes sure both are the same file. Returns 0, or 2 having said why not.
int openArchive(const char* path, Mount& mount, keb::ArchiveReader& reader) {
    const std::string shown = keb::shownName(path);
    mount.archive = open(path, O_RDONLY | O_CLOEXEC);
    if (mount.archive < 0) {
        sayOpenFailure(keb::OpenFailure::CantOpen, shown, "");
        return 2;
    }
    struct stat archive;
    if (fstat(mount.archive, &archive) != 0 || !S_ISREG(archive.st_mode)) {
        sayOpenFailure(keb::OpenFailure::NotKeb, shown, "");
        return 2;
    }
    const keb::OpenFailure failure = keb::openArchive(reader, path);
    if (failure != keb::OpenFailure::None) {
        sayOpenFailure(failure, shown, failure == keb::OpenFailure::ReadFailed ? reader.error().message() : "");
        return 2;
    }
    struct stat read;
    if (stat(path, &read) != 0 || read.st_dev != archive.st_dev || read.st_ino != archive.st_ino) {
        sayOpenFailure(keb::OpenFailure::CantOpen, shown, "");
        return 2;
    }
    mount.time = archive.st_mtim;
    mount.uid = getuid();
    mount.gid = getgid();
    return 0;
}

// Reads the directory once into the mount's tree: what extraction would write, the entries it leaves
// out said on standard error. A directory cut short was said too; what came before it is shown, as
// extraction writes it.
void readTree(keb::ArchiveReader& reader, const keb::ExtractOptions& extract, const Options& options, Mount& mount) {
    Refusals refusals(options.archive, options.charset, reader);
    // A record takes at least 21 bytes: an entry count beyond what the file can hold reserves nothing
    // for the entries that are not there.
    mount.tree.reserve(std::min<std::uint64_t>(reader.entryCount(), reader.fileLength() / 21));
    keb::planExtraction(reader, extract, refusals, mount.tree);
    reader.close();
    mount.tree.finish();
}

// One list of -o options: ours (nosplice, umask=) taken into `mount`, FUSE's kept in `kept`. Returns
// false, having said why, for a mask that is not one.
bool takeMountOptions(const std::string& list, Mount& mount, std::string& kept) {
    std::size_t k = 0;
    while (k <= list.size()) {
        std::size_t end = list.find(',', k);
        if (end == std::string::npos) end = list.size();
        const std::string one = list.substr(k, end - k);
        if (one == "nosplice") {
            mount.splice = false;  // plain data through the daemon's buffer too (for comparison)
        } else if (one.rfind("umask=", 0) == 0) {
            char* stop = nullptr;
            const unsigned long mask = std::strtoul(one.c_str() + 6, &stop, 8);
            if (stop == one.c_str() + 6 || *stop != '\0' || mask > 0777) {
                std::fprintf(stderr, msg::kBadUmask, keb::shownName(one).c_str());
                return false;
            }
            mount.umask = static_cast<unsigned>(mask);
        } else if (!one.empty()) {
            kept += (kept.empty() ? "" : ",") + one;
        }
        k = end + 1;
    }
    return true;
}

// FUSE's arguments: our mount options first, then the caller's with ours taken out, then the
// mountpoint. Returns 0, or 2 having said why not.
int fuseArguments(const Options& options, Mount& mount, fuse_args& arguments) {
    std::vector<std::string> words = {"kebmount", "-o", "ro,default_permissions,fsname=kebmount,subtype=keb"};
    words.insert(words.end(), options.fuse.begin(), options.fuse.end());
    words.push_back(options.mountpoint);
    fuse_opt_add_arg(&arguments, words[0].c_str());
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (words[i] != "-o" || i + 1 >= words.size()) {
            fuse_opt_add_arg(&arguments, words[i].c_str());
            continue;
        }
        std::string kept;
        if (!takeMountOptions(words[++i], mount, kept)) return 2;
        if (!kept.empty()) {
            fuse_opt_add_arg(&arguments, "-o");
            fuse_opt_add_arg(&arguments, kept.c_str());
        }
    }
    return 0;
}

// The requests kebmount answers; every one that would change the tree is refused.
fuse_lowlevel_ops operations() {
    struct fuse_lowlevel_ops ops;
    std::memset(&ops, 0, sizeof ops);
    ops.init = onInit;
    ops.lookup = onLookup;
    ops.getattr = onGetattr;
    ops.open = onOpen;
    ops.read = onRead;
    ops.opendir = onOpendir;
    ops.readdir = onReaddir;
    ops.readdirplus = onReaddirplus;
    ops.statfs = onStatfs;
    ops.setattr = onSetattr;
    ops.mknod = onMknod;
    ops.mkdir = onMkdir;
    ops.unlink = onUnlink;
    ops.rmdir = onUnlink;
    ops.symlink = onSymlink;
    ops.rename = onRename;
    ops.link = onLink;
    ops.write = onWrite;
    ops.create = onCreate;
    ops.setxattr = onSetxattr;
    ops.removexattr = onRemovexattr;
    return ops;
}

// Answers requests until the mount ends, on one thread (-s) or on FUSE's threads. Returns FUSE's result.
int answerRequests(fuse_session* session, const fuse_cmdline_opts& cmdline) {
    if (cmdline.singlethread) return fuse_session_loop(session);
    struct fuse_loop_config* config = fuse_loop_cfg_create();
    fuse_loop_cfg_set_clone_fd(config, cmdline.clone_fd);
    // FUSE leaves it out of range when -o max_threads= is not given.
    if (cmdline.max_threads >= 1 && cmdline.max_threads <= 100000) fuse_loop_cfg_set_max_threads(config, cmdline.max_threads);
    fuse_loop_cfg_set_idle_threads(config, cmdline.max_idle_threads);
    const int loop = fuse_session_loop_mt(session, config);
    fuse_loop_cfg_destroy(config);
    return loop;
}

// Mounts the tree with FUSE's `arguments` and serves it until it is unmounted. Returns the exit
// status: 0 unmounted, 1 the loop failed, 2 nothing was mounted.
int serve(fuse_args& arguments, Mount& mount) {
    struct fuse_cmdline_opts cmdline;
    if (fuse_parse_cmdline(&arguments, &cmdline) != 0) return 2;
    const fuse_lowlevel_ops ops = operations();
    int status = 2;
    struct fuse_session* session = fuse_session_new(&arguments, &ops, sizeof ops, &mount);
    if (session != nullptr) {
        if (fuse_set_signal_handlers(session) == 0) {
            if (fuse_session_mount(session, cmdline.mountpoint) == 0) {
                fuse_daemonize(cmdline.foreground);
                status = answerRequests(session, cmdline) == 0 ? 0 : 1;
                fuse_session_unmount(session);
            }
            fuse_remove_signal_handlers(session);
        }
        fuse_session_destroy(session);
    }
    free(cmdline.mountpoint);
    return status;
}

int run(int argc, char** argv) {
    Options options;
    if (const int status = parse(argc, argv, options); status != 0) return status;
    if (options.help || options.version) return sayHelpOrVersion(options);
    if (options.archive == nullptr || options.mountpoint == nullptr) {
        std::fprintf(stderr, msg::kUsage, "kebmount");
        return 2;
    }
    keb::CodePage codePage;
    keb::ExtractOptions extract;
    if (const int status = chooseCodePage(options.charset, codePage, extract); status != 0) return status;
    Mount mount;
    keb::ArchiveReader reader;
    if (const int status = openArchive(options.archive, mount, reader); status != 0) return status;
    readTree(reader, extract, options, mount);
    struct fuse_args arguments = FUSE_ARGS_INIT(0, nullptr);
    int status = fuseArguments(options, mount, arguments);
    if (status == 0) status = serve(arguments, mount);
    fuse_opt_free_args(&arguments);
    return status;
}

}  // namespace
}  // namespace kebmount

int main(int argc, char** argv) { return kebmount::run(argc, argv); }
