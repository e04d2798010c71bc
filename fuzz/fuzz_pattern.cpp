// Fuzzes the matcher of NAMEs against entry names, comparing every answer with a slow matcher
// written independently from the rules (a table over pattern and name positions, part by part);
// and the exclusions made of such patterns: a pattern excludes a name when it selects the name or
// one of its '\'-separated parts, and a walk that asks only about a child's whole name and last
// part, below a directory not excluded, gets the same answer.
// The input's first byte chooses whether case is ignored; the pattern follows, then a zero byte,
// then the name.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "keb/name_selection.h"

namespace {

bool separator(char c) { return c == '\\' || c == '/'; }

std::vector<std::string> parts(const std::string& text) {
    std::vector<std::string> result(1);
    for (const char c : text) {
        if (separator(c)) {
            result.emplace_back();
        } else {
            result.back() += c;
        }
    }
    return result;
}

char folded(char c, bool ignoreCase) { return ignoreCase && c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Whether `pattern` matches all of `name`: matches[i][j] says whether the first i pattern bytes
// match the first j name bytes.
bool globMatches(const std::string& pattern, const std::string& name, bool ignoreCase) {
    const std::size_t columns = name.size() + 1;
    std::vector<char> matches((pattern.size() + 1) * columns, 0);
    matches[0] = 1;
    for (std::size_t i = 1; i <= pattern.size(); ++i) {
        const char p = pattern[i - 1];
        for (std::size_t j = 0; j <= name.size(); ++j) {
            bool match = false;
            if (p == '*') {
                match = matches[(i - 1) * columns + j] || (j > 0 && matches[i * columns + j - 1]);
            } else if (j > 0) {
                match = matches[(i - 1) * columns + j - 1] &&
                        (p == '?' || folded(p, ignoreCase) == folded(name[j - 1], ignoreCase));
            }
            matches[i * columns + j] = match ? 1 : 0;
        }
    }
    return matches[pattern.size() * columns + name.size()] != 0;
}

// The rules as a user reads them: separators ending the pattern are dropped and an empty pattern
// selects nothing; otherwise each part of the pattern matches the name's part at the same depth,
// and the name may go deeper.
bool referenceSelects(std::string pattern, const std::string& name, bool ignoreCase) {
    while (!pattern.empty() && separator(pattern.back())) pattern.pop_back();
    if (pattern.empty()) return false;
    const std::vector<std::string> patternParts = parts(pattern);
    const std::vector<std::string> nameParts = parts(name);
    if (patternParts.size() > nameParts.size()) return false;
    for (std::size_t k = 0; k < patternParts.size(); ++k) {
        if (!globMatches(patternParts[k], nameParts[k], ignoreCase)) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool ignoreCase = (data[0] & 1) != 0;
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t zero = rest.find('\0');
    const std::string pattern = rest.substr(0, zero);
    std::string name = zero == std::string::npos ? std::string() : rest.substr(zero + 1);
    name = name.substr(0, name.find('\0'));

    const bool selected = keb::patternSelects(pattern.c_str(), name.c_str(), ignoreCase);
    // The table costs pattern size times name size: beyond a million cells only the fast matcher
    // runs (and the fuzzer's time limit watches it).
    if (pattern.size() * (name.size() + 1) <= (1u << 20) && selected != referenceSelects(pattern, name, ignoreCase)) {
        keb_fuzz::finding("the pattern matcher and the reference disagree");
    }
    // Ignoring case can only add matches; a name, as a pattern, selects itself (unless it is all
    // separators, which select nothing).
    if (selected && !ignoreCase && !keb::patternSelects(pattern.c_str(), name.c_str(), true)) {
        keb_fuzz::finding("ignoring case lost a match");
    }
    if (name.find_first_not_of("\\/") != std::string::npos && !keb::patternSelects(name.c_str(), name.c_str(), ignoreCase)) {
        keb_fuzz::finding("a name does not select itself");
    }

    const keb::NameExclusion exclusion({pattern}, ignoreCase);
    const bool excluded = exclusion.excludes(name);
    if (pattern.size() * (name.size() + 1) <= (1u << 20)) {
        bool expected = referenceSelects(pattern, name, ignoreCase);
        std::size_t start = 0;
        while (!expected && start <= name.size()) {
            std::size_t end = name.find('\\', start);
            if (end == std::string::npos) end = name.size();
            expected = end > start && referenceSelects(pattern, name.substr(start, end - start), ignoreCase);
            start = end + 1;
        }
        if (excluded != expected) keb_fuzz::finding("the exclusion and the reference disagree");
    }
    const std::size_t lastSeparator = name.rfind('\\');
    if (lastSeparator != std::string::npos && !exclusion.excludes(name.substr(0, lastSeparator)) &&
        exclusion.excludesChild(name, name.substr(lastSeparator + 1)) != excluded) {
        keb_fuzz::finding("a child below a directory not excluded is judged two ways");
    }
    return 0;
}
