// An option with a value, as both tools' command lines take it: "-C DIR", "--directory DIR" or
// "--directory=DIR".
#pragma once

#include <cstring>

namespace keb {

// Whether `arg` is `a`, or `b` where one is given: an option's short and long forms.
inline bool isAny(const char* arg, const char* a, const char* b = nullptr) {
    return std::strcmp(arg, a) == 0 || (b != nullptr && std::strcmp(arg, b) == 0);
}

// Whether argv[i] is the option `longForm` (or `shortForm`, which may be null) with its value.
// Returns 0 when argv[i] is not this option, -1 when its value is missing, and 1 with `value` set
// and `i` moved past the value.
int optionValue(int argc, char** argv, int& i, const char* shortForm, const char* longForm, const char*& value);

}  // namespace keb
