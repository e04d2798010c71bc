/*
 * Matches one argument against an option's short and long forms and takes its value from the next
 * argument or from after '='.
 */
#include "tool/common/option_value.h"

#include <cstring>

namespace keb {

int optionValue(int argc, char** argv, int& i, const char* shortForm, const char* longForm, const char*& value) {
    const char* arg = argv[i];
    const std::size_t longSize = std::strlen(longForm);
    if ((shortForm != nullptr && std::strcmp(arg, shortForm) == 0) || std::strcmp(arg, longForm) == 0) {
        // A form at the end of argv has no value; `i` stays unchanged.
        if (i + 1 >= argc) return -1;
        value = argv[++i];
        return 1;
    }
    // The '=' must follow the long form directly, so "--directoryX" returns 0 and "--directory="
    // gives an empty value.
    if (std::strncmp(arg, longForm, longSize) == 0 && arg[longSize] == '=') {
        value = arg + longSize + 1;
        return 1;
    }
    return 0;
}

}  // namespace keb
