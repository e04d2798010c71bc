// Chooses entries by name, as users type them: an entry name, or a pattern with `*` (any run of
// characters within one part of a name) and `?` (any one character but a separator). Both '\' and
// '/' separate parts, in the pattern and in the name, whichever was typed. A pattern also selects
// every entry below what it names: `maps` selects `maps\one.bin`. Pure: no disk access, no state
// beyond the objects below.
//
//   NameSelection selection(/*ignoreCase=*/false);
//   selection.add("maps\\*.bin");
//   if (selection.selectsAll() || selection.selects(name)) extract(name);
//   for (const std::string& pattern : selection.unused()) reportNothingSelected(pattern);
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace keb {

// Whether `pattern` selects `name` (both NUL-terminated). With `ignoreCase`, ASCII letters match
// either case (as the Windows file system treats names); other bytes match only themselves.
// Separators at the end of the pattern are ignored; an empty pattern selects nothing. Time grows at
// most with the length of each part of the name times that of the pattern's part against it,
// however many stars the pattern holds.
bool patternSelects(const char* pattern, const char* name, bool ignoreCase);

// The NAMEs of one run. Remembers which of them selected something, so that a NAME that selected
// nothing can be reported at the end of the run.
class NameSelection {
public:
    explicit NameSelection(bool ignoreCase) : ignoreCase_(ignoreCase) {}

    void add(std::string pattern) { patterns_.push_back({std::move(pattern), false}); }
    // No NAME given: every entry is selected.
    bool selectsAll() const { return patterns_.empty(); }

    // Whether any NAME selects `name`; every NAME that does is marked as used.
    bool selects(const char* name);

    // The NAMEs that have selected nothing so far, in the order given.
    std::vector<std::string> unused() const;

private:
    struct Pattern {
        std::string text;
        bool used;
    };
    std::vector<Pattern> patterns_;
    bool ignoreCase_;
};

// Patterns that leave names out (kebpack's --exclude): a pattern excludes a name when it selects
// the name itself or any one of its parts (`*.tmp` excludes `logs\a.tmp`, `logs` excludes
// `logs\a.tmp` and `old\logs`), and what it excludes goes with everything below it.
class NameExclusion {
public:
    NameExclusion() = default;
    NameExclusion(std::vector<std::string> patterns, bool ignoreCase)
        : patterns_(std::move(patterns)), ignoreCase_(ignoreCase) {}

    bool empty() const { return patterns_.empty(); }
    // Whether a pattern excludes `name` (parts separated by '\'): the name itself or any part.
    bool excludes(const std::string& name) const;
    // The same for a walk that has already asked about the directory holding `name` and found it
    // not excluded: only the whole name and its last part `lastPart` are left to try.
    bool excludesChild(const std::string& name, const std::string& lastPart) const;

private:
    bool selectedByAny(const char* text) const;

    std::vector<std::string> patterns_;
    bool ignoreCase_ = false;
};

}  // namespace keb
