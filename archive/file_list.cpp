#include "archive/file_list.h"

#include <algorithm>
#include <cstring>

#include "keb/archive_writer.h"
#include "keb/ascii.h"
#include "keb/code_page.h"
#include "keb/name_selection.h"
#include "keb/names.h"

namespace keb {
namespace {

std::string join(const std::string& parent, const std::string& child, char separator) {
    if (parent.empty()) return child;
    return parent + separator + child;
}

}  // namespace

std::string storedNameOf(const char* typedPath) {
    std::string name;
    if (isSeparator(typedPath[0])) name += '\\';
    const char* part = typedPath;
    while (*part != '\0') {
        std::size_t size = 0;
        while (part[size] != '\0' && !isSeparator(part[size])) ++size;
        const bool dot = size == 1 && part[0] == '.';
        if (size > 0 && !dot) {
            if (!name.empty() && name.back() != '\\') name += '\\';
            name.append(part, size);
        }
        part += size;
        if (*part != '\0') ++part;
    }
    return name;
}

FileList::FileList(PackReport& report, const platform::FileIdentity* archive,
                   const platform::FileIdentity* templateArchive)
    : report_(report), archive_(archive), template_(templateArchive), nativeSeparator_(platform::nativeSeparator()) {}

void FileList::refuse(const std::string& name, PackReason reason) {
    report_.refused(reason, name);
    failed_ = true;
}

void FileList::refuseForCodePage(const std::string& name, const char* codePage, bool disguised) {
    report_.refusedInCodePage(disguised ? PackReason::DisguisedInCodePage : PackReason::NotInCodePage, name,
                              codePage);
    failed_ = true;
}

void FileList::cantPack(const std::string& name, PackReason reason, const Status& status) {
    report_.fileFailed(reason, name, status);
    failed_ = true;
}

namespace {

// The name's stored form: its bytes, or converted to the code page. Refuses a name that does not
// convert, or that would read back as another, and returns false.
bool storedFormOf(PackReport& report, const CodePage* codePage, const std::string& name, std::string& stored) {
    if (codePage == nullptr) {
        stored = name;
        return true;
    }
    const char* pageName = codePage->name();
    stored.clear();
    const NameConversion conversion = codePage->utf8ToStored(name, stored);
    if (conversion != NameConversion::Done) {
        report.refusedInCodePage(conversion == NameConversion::Disguised ? PackReason::DisguisedInCodePage
                                                                         : PackReason::NotInCodePage,
                                 name, pageName);
        return false;
    }
    // Some code pages store two characters as the same bytes (CP932 stores U+301C as it stores
    // U+FF5E): such a name would come back as another one, so that extraction makes another file and
    // an update never finds the entry again. Only a name that reads back as itself is stored.
    std::string back;
    if (codePage->storedToUtf8(stored.data(), stored.size(), back) != NameConversion::Done) {
        report.refusedInCodePage(PackReason::NotInCodePage, name, pageName);
        return false;
    }
    if (back != name) {
        report.refusedInCodePage(PackReason::NotRoundTrip, name, pageName, back);
        return false;
    }
    return true;
}

}  // namespace

// A name goes into the archive only if extraction would take it on every platform: the Windows
// rules are applied on Linux too, so that an archive made here unpacks there. With a code page
// chosen, the rules apply to the name in UTF-8 (whose separators are the stored ones).
bool acceptEntryName(PackReport& report, const CodePage* codePage, const std::string& name, std::string& stored) {
    if (!storedFormOf(report, codePage, name, stored)) return false;
    if (stored.size() > kMaxNameSize) {
        report.refused(PackReason::NameTooLong, name);
        return false;
    }
    const NameVerdict verdict = checkEntryName(name.c_str(), NameRules::Both);
    if (verdict != NameVerdict::Safe) {
        report.refusedName(name, verdict);
        return false;
    }
    return true;
}

bool FileList::acceptName(const std::string& name, std::string& stored) {
    if (acceptEntryName(report_, codePage_, name, stored)) return true;
    failed_ = true;
    return false;
}

// Below the walk's start, each directory has been checked before its children, so a child needs
// checking only as itself and as its own last part.
bool FileList::excluded(const std::string& name, const std::string& lastPart) const {
    return exclusions_.excludesChild(name, lastPart);
}

void FileList::add(const char* typedPath) {
    const std::string name = storedNameOf(typedPath);
    if (!name.empty() && excluded(name, name.substr(name.find_last_of('\\') + 1))) return;
    std::string path = typedPath;
    platform::toNativePath(&path[0]);
    // An absolute path (refused below, by its name) is not made relative to the directory.
    const bool absolute = !name.empty() && (name[0] == '\\' || name.find(':') != std::string::npos);
    if (!directory_.empty() && !absolute) path = join(directory_, path, nativeSeparator_);

    platform::PathKind kind;
    if (const Status status = platform::pathKind(path.c_str(), kind); !status) {
        report_.fileFailed(PackReason::PathUnreadable, typedPath, status);
        failed_ = true;
        return;
    }
    std::string stored;
    switch (kind) {
        case platform::PathKind::File:
            if (acceptName(name, stored)) addFile(name, stored, path, true);
            break;
        case platform::PathKind::Directory:
            // The working directory itself has the empty name; any other directory's name is
            // checked before the walk, so that `/` or `..` is refused at once rather than walked.
            if (name.empty() || acceptName(name, stored)) addDirectory(name, stored, path);
            break;
        case platform::PathKind::Other: cantPack(name, PackReason::NotFileOrDirectory); break;
    }
}

void FileList::addFile(const std::string& name, const std::string& stored, const std::string& path, bool given) {
    PackFile file;
    if (const Status status = platform::identityOfPath(path.c_str(), file.identity); !status) {
        cantPack(name, PackReason::FileUnreadable, status);
        return;
    }
    if (archive_ != nullptr && platform::sameFile(file.identity, *archive_)) {
        // Named on the command line it is a mistake; met inside a directory, it is the archive that
        // a previous run left there.
        if (given) {
            refuse(name, PackReason::NamedArchive);
        } else {
            report_.skipped(PackReason::IsArchive, name);
        }
        return;
    }
    if (!given && template_ != nullptr && platform::sameFile(file.identity, *template_)) {
        report_.skipped(PackReason::IsTemplate, name);
        return;
    }
    // Opened now, so that an unreadable file is reported before anything is written.
    platform::NativeHandle handle;
    if (const Status status = platform::openForRead(path.c_str(), handle); !status) {
        cantPack(name, PackReason::FileUnreadable, status);
        return;
    }
    const Status measured = platform::fileLength(handle, file.size);
    platform::closeHandle(handle);
    if (!measured) {
        cantPack(name, PackReason::FileUnreadable, measured);
        return;
    }
    file.name = stored;
    file.local = name;
    file.path = path;
    files_.push_back(std::move(file));
}

void FileList::addDirectory(const std::string& name, const std::string& stored, const std::string& path) {
    platform::FileIdentity identity;
    if (const Status status = platform::identityOfPath(path.c_str(), identity); !status) {
        cantPack(name, PackReason::FileUnreadable, status);
        return;
    }
    for (const platform::FileIdentity& above : walking_) {
        if (platform::sameFile(identity, above)) {
            refuse(name, PackReason::Loop);
            return;
        }
    }
    // Every name below needs at least a separator and one more byte.
    if (stored.size() + 2 > kMaxNameSize) {
        refuse(name, PackReason::NamesTooLong);
        return;
    }
    std::vector<std::string> children;
    std::vector<std::string> unheld;
    if (const Status status = platform::listDirectory(path.c_str(), children, unheld); !status) {
        cantPack(name, PackReason::FileUnreadable, status);
        return;
    }
    // Names that the system gives in characters the names' code page has no bytes for (Windows),
    // shown with '?' for those: excluded as such, refused otherwise.
    std::sort(unheld.begin(), unheld.end());
    for (const std::string& child : unheld) {
        if (excluded(join(name, child, '\\'), child)) continue;
        const std::string codePage = codePage_ != nullptr ? codePage_->name() : platform::defaultNameCodePage();
        refuseForCodePage(join(name, child, '\\'), codePage.c_str(), false);
    }
    if (children.empty() && !unheld.empty()) return;
    if (children.empty()) {
        report_.skipped(PackReason::EmptyDirectory, name);
        return;
    }
    // Sorted so that messages come in the same order on every run and platform.
    std::sort(children.begin(), children.end());

    walking_.push_back(identity);
    for (const std::string& child : children) {
        const std::string childName = join(name, child, '\\');
        if (excluded(childName, child)) continue;
        // On Linux a file name may hold a backslash, which a stored name would turn into a
        // directory separator: such a file could never be unpacked under its own name.
        if (child.find_first_of("\\/") != std::string::npos) {
            refuse(childName, PackReason::Backslash);
            continue;
        }
        std::string childStored;
        if (!acceptName(childName, childStored)) continue;
        const std::string childPath = join(path, child, nativeSeparator_);
        platform::PathKind kind;
        if (const Status status = platform::pathKind(childPath.c_str(), kind); !status) {
            cantPack(childName, PackReason::FileUnreadable, status);
            continue;
        }
        // What a killed packing or extracting run may have left beside its target is never packed.
        if (kind == platform::PathKind::File && platform::isTemporaryName(child.c_str())) {
            report_.skipped(PackReason::IsTemporary, childName);
            continue;
        }
        switch (kind) {
            case platform::PathKind::File: addFile(childName, childStored, childPath, false); break;
            case platform::PathKind::Directory: addDirectory(childName, childStored, childPath); break;
            case platform::PathKind::Other: cantPack(childName, PackReason::NotFileOrDirectory); break;
        }
    }
    walking_.pop_back();
}

bool FileList::finish() {
    std::stable_sort(files_.begin(), files_.end(),
                     [](const PackFile& a, const PackFile& b) { return a.name < b.name; });
    // The same file named twice (`docs docs/readme.txt`) is packed once; two different files under
    // one name would leave only one of them after unpacking.
    std::vector<PackFile> unique;
    unique.reserve(files_.size());
    for (PackFile& file : files_) {
        if (!unique.empty() && unique.back().name == file.name) {
            if (!platform::sameFile(unique.back().identity, file.identity)) refuse(file.name, PackReason::SameName);
            continue;
        }
        unique.push_back(std::move(file));
    }
    files_.swap(unique);
    return !failed_;
}

void reportCaseTwins(PackReport& report, std::vector<const PackFile*> files) {
    const auto folded = [](const std::string& name) {
        std::string key = name;
        for (char& c : key) {
            c = lowerAscii(c);
            if (c == '/') c = '\\';
        }
        return key;
    };
    std::vector<std::pair<std::string, const PackFile*>> keyed;
    keyed.reserve(files.size());
    for (const PackFile* file : files) keyed.emplace_back(folded(file->local), file);
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : a.second->local < b.second->local;
    });
    for (std::size_t first = 0; first < keyed.size();) {
        std::size_t next = first + 1;
        for (; next < keyed.size() && keyed[next].first == keyed[first].first; ++next) {
            if (keyed[next].second->local != keyed[first].second->local) {
                report.caseTwins(keyed[first].second->local, keyed[next].second->local);
            }
        }
        first = next;
    }
}

void addTypedPaths(FileList& list, const std::vector<const char*>& paths, const std::string& directory,
                   bool expandWildcards) {
    const bool expand = expandWildcards;
    for (const char* typed : paths) {
        const char* last = typed;
        for (const char* p = typed; *p != '\0'; ++p) {
            if (isSeparator(*p)) last = p + 1;
        }
        if (!expand || std::strpbrk(last, "*?") == nullptr) {
            list.add(typed);
            continue;
        }
        // The directory part as typed (kept in the names), looked up relative to `directory`.
        const std::string prefix(typed, static_cast<std::size_t>(last - typed));
        std::string where = prefix.empty() ? std::string(".") : prefix;
        platform::toNativePath(&where[0]);
        if (!directory.empty() && !isSeparator(where[0]) && where.find(':') == std::string::npos) {
            where = directory + platform::nativeSeparator() + where;
        }
        std::vector<std::string> children;
        std::vector<std::string> matches;
        if (platform::listDirectory(where.c_str(), children)) {
            for (const std::string& child : children) {
                if (patternSelects(last, child.c_str(), true)) matches.push_back(prefix + child);
            }
        }
        if (matches.empty()) {
            list.add(typed);
            continue;
        }
        std::sort(matches.begin(), matches.end());
        for (const std::string& match : matches) list.add(match.c_str());
    }
}

bool gatherFiles(FileList& list, const std::vector<const char*>& paths, const PackSettings& settings) {
    list.setCodePage(settings.codePage);
    list.setDirectory(settings.directory);
    list.setExclusions(settings.exclusions, platform::hostFileNaming() == platform::FileNaming::Windows);
    addTypedPaths(list, paths, settings.directory, settings.expandWildcards);
    return list.finish();
}

}  // namespace keb
