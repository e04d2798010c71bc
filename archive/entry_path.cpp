// The model of entry names as paths (keb/entry_path.h).
#include "keb/entry_path.h"

#include "keb/platform/platform.h"

namespace keb {

// Host asks the running platform and folds case only when it reports Windows file naming; Both
// folds like Windows.
bool namesFoldCase(NameRules rules) {
    switch (rules) {
        case NameRules::Posix: return false;
        case NameRules::Windows:
        case NameRules::Both: return true;
        case NameRules::Host: return platform::hostFileNaming() == platform::FileNaming::Windows;
    }
    // Reached only for a value outside the listed cases, which then compares names byte for byte.
    return false;
}

void splitEntryPath(std::string_view name, std::vector<std::string_view>& parts) {
    // Cleared first so `parts` holds only this name's parts; the views point into `name` and live
    // only as long as its bytes.
    parts.clear();
    for (EntryPathParts walk(name); walk.next();) parts.push_back(walk.part());
}

bool samePart(std::string_view a, std::string_view b, bool foldCase) {
    // Each byte is compared with the byte at the same place, so parts of different sizes never
    // match, folded or not.
    if (a.size() != b.size()) return false;
    if (!foldCase) return a == b;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    }
    return true;
}

bool sameEntryPath(std::string_view a, std::string_view b, bool foldCase) {
    EntryPathParts left(a);
    EntryPathParts right(b);
    for (;;) {
        const bool more = left.next();
        // Both walks must end together: "a\b" against "a\b\c" fails when only the right one has a
        // third part.
        if (more != right.next()) return false;
        if (!more) return true;
        if (!samePart(left.part(), right.part(), foldCase)) return false;
    }
}

void appendKeyPart(std::string& key, std::string_view part, bool foldCase) {
    if (!key.empty()) key += '\\';
    // `at` marks where the new part starts, so only its bytes are lowered.
    const std::size_t at = key.size();
    key.append(part);
    if (foldCase) {
        for (std::size_t i = at; i < key.size(); ++i) key[i] = lowerAscii(key[i]);
    }
}

namespace {

// Whether `name` is its own key but for case: '\'-separated parts, none empty or ".". Most stored
// names are, and their key is then a copy, without walking the parts.
bool isOwnKey(std::string_view name) {
    std::size_t start = 0;
    // Runs one past the end so the final part is checked as if a separator followed it: "a\."
    // fails on ".", and "" fails on its one empty part.
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && name[i] != '\\') {
            if (name[i] == '/') return false;
            continue;
        }
        if (isDroppedPart(name.data() + start, i - start)) return false;
        start = i + 1;
    }
    return true;
}

}  // namespace

std::string entryPathKey(std::string_view name, bool foldCase) {
    if (isOwnKey(name)) {
        std::string key(name);
        if (foldCase) {
            for (char& c : key) c = lowerAscii(c);
        }
        return key;
    }
    std::string key;
    // Dropped parts and collapsed separators only shorten the key, so this one reservation
    // suffices.
    key.reserve(name.size());
    for (EntryPathParts walk(name); walk.next();) appendKeyPart(key, walk.part(), foldCase);
    return key;
}

std::uint64_t entryPathHash(std::string_view name, bool foldCase) {
    std::uint64_t running = kPathHashStart;
    for (EntryPathParts walk(name); walk.next();) {
        running = addPathPart(running, name.data() + walk.start(), walk.end() - walk.start(), foldCase);
    }
    // Finished once, after the last part: the running value stays extendable by further parts
    // until then.
    return finishPathHash(running);
}

}  // namespace keb
