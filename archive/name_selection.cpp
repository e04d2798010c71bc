// Name patterns and the selections made of them (see keb/name_selection.h).
#include "keb/name_selection.h"

#include "keb/ascii.h"
#include "keb/names.h"

namespace keb {
namespace {

// The end of the part that begins at `p`: its first separator or its terminating zero.
const char* partEnd(const char* p) {
    while (*p != '\0' && !isSeparator(*p)) ++p;
    return p;
}

bool sameChar(char a, char b, bool ignoreCase) {
    return a == b || (ignoreCase && lowerAscii(a) == lowerAscii(b));
}

// Matches one part of a pattern, [p, pEnd), against one part of a name, [n, nEnd). Neither holds a
// separator, so `*` can only ever stretch within the part. The usual greedy match with one resume
// point: on a mismatch, the most recent `*` takes one more character and matching goes on from there.
// Earlier stars never need to be revisited, since a later star can absorb anything they could, which
// keeps the work linear in the name for each pattern segment instead of exponential in the stars.
bool partMatches(const char* p, const char* pEnd, const char* n, const char* nEnd, bool ignoreCase) {
    const char* starP = nullptr;  // just past the latest '*' seen
    const char* starN = nullptr;  // where the name stood when that star was seen
    while (n < nEnd) {
        if (p < pEnd && *p == '*') {
            starP = ++p;
            starN = n;
        } else if (p < pEnd && (*p == '?' || sameChar(*p, *n, ignoreCase))) {
            ++p;
            ++n;
        } else if (starP != nullptr) {
            p = starP;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pEnd && *p == '*') ++p;
    return p == pEnd;
}

}  // namespace

bool patternSelects(const char* pattern, const char* name, bool ignoreCase) {
    // Separators that end the pattern say "the directory", which the pattern selects anyway.
    const char* patternEnd = pattern;
    while (*patternEnd != '\0') ++patternEnd;
    while (patternEnd > pattern && isSeparator(patternEnd[-1])) --patternEnd;
    if (patternEnd == pattern) return false;  // an empty pattern names nothing

    const char* p = pattern;
    const char* n = name;
    while (true) {
        const char* pEnd = partEnd(p);
        if (pEnd > patternEnd) pEnd = patternEnd;
        const char* nEnd = partEnd(n);
        if (!partMatches(p, pEnd, n, nEnd, ignoreCase)) return false;
        // Every part of the pattern is matched: the name is the entry it names, or one below it.
        if (pEnd == patternEnd) return true;
        if (*nEnd == '\0') return false;  // the pattern goes deeper than the name
        p = pEnd + 1;
        n = nEnd + 1;
    }
}

bool NameSelection::selects(const char* name) {
    bool any = false;
    for (Pattern& pattern : patterns_) {
        if (patternSelects(pattern.text.c_str(), name, ignoreCase_)) {
            pattern.used = true;
            any = true;
        }
    }
    return any;
}

std::vector<std::string> NameSelection::unused() const {
    std::vector<std::string> result;
    for (const Pattern& pattern : patterns_) {
        if (!pattern.used) result.push_back(pattern.text);
    }
    return result;
}

bool NameExclusion::selectedByAny(const char* text) const {
    for (const std::string& pattern : patterns_) {
        if (patternSelects(pattern.c_str(), text, ignoreCase_)) return true;
    }
    return false;
}

bool NameExclusion::excludes(const std::string& name) const {
    if (patterns_.empty()) return false;
    if (selectedByAny(name.c_str())) return true;
    std::string part;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find('\\', start);
        if (end == std::string::npos) end = name.size();
        part.assign(name, start, end - start);
        if (end > start && selectedByAny(part.c_str())) return true;
        start = end + 1;
    }
    return false;
}

bool NameExclusion::excludesChild(const std::string& name, const std::string& lastPart) const {
    return !patterns_.empty() && (selectedByAny(name.c_str()) || selectedByAny(lastPart.c_str()));
}

}  // namespace keb
