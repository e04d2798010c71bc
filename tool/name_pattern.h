// Chooses entries by name, as users type them on a command line: an entry name, or a pattern with
// `*` (any run of characters within one part of a name) and `?` (any one character but a
// separator). Both '\' and '/' separate parts, in the pattern and in the name, whichever the user
// typed. A pattern also selects every entry below what it names: `maps` selects `maps\one.bin`.
// Pure functions: no disk access.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace keb {

// Whether `pattern` selects `name`. With `ignoreCase`, ASCII letters match either case (as the
// Windows file system treats names); other bytes match only themselves. Separators at the end of the
// pattern are ignored. Time grows at most with the length of each part of the name times that of
// the pattern's part against it, however many stars the pattern holds: a star is never tried again
// once a later one has been reached.
bool patternSelects(const char* pattern, const char* name, bool ignoreCase);

// The NAMEs of one command line. Remembers which of them selected something, so that a NAME that
// selected nothing can be reported at the end of the run.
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

}  // namespace keb
