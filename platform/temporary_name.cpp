/*
 * Builds, parses and recognizes the names of temporary files made beside a file they will replace.
 * nextTemporaryName joins the process number, a process-wide counter and temporaryTag of the
 * target into one name. readTemporaryName parses exactly that form back through readHex, so the
 * two must change together. isTemporaryName also accepts the older two-field form without a tag.
 */
#include "platform/temporary_name.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "keb/platform/platform.h"

namespace keb::platform {

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// One field of lower-case hexadecimal digits at `p`, at least `least` and at most `most` of them,
// without a leading zero unless `zeros`; moves `p` past it.
bool readHex(const char*& p, int least, int most, bool zeros, unsigned long& value) {
    value = 0;
    int count = 0;
    // Stops after `most` digits or at the first non-digit; upper-case letters count as non-digits,
    // matching the %lx and %x output.
    for (int digit; count < most && (digit = hexDigit(p[count])) >= 0; ++count) {
        value = value * 16 + static_cast<unsigned long>(digit);
    }
    // A digit right after the field means it was longer than `most`: nine digits with most 8 fail
    // here instead of being split.
    if (count < least || hexDigit(p[count]) >= 0) return false;
    // A lone "0" passes but "01" fails, so each value has one spelling, as snprintf writes it.
    if (!zeros && count > 1 && p[0] == '0') return false;
    p += count;
    return true;
}

}  // namespace

void nextTemporaryName(char* name, unsigned long process, const char* target) {
    // One counter for every call in the process, so names from concurrent threads differ in this
    // field.
    static std::atomic<unsigned> counter{0};
    // snprintf cuts the result to fit kTemporaryNameSize bytes, NUL included.
    std::snprintf(name, kTemporaryNameSize, ".keb-%lx-%x-%08lx.tmp", process, counter++,
                  static_cast<unsigned long>(temporaryTag(target)));
}

std::uint32_t temporaryTag(const char* target) {
    std::uint32_t hash = 2166136261u;
    for (const char* p = target; *p != '\0'; ++p) {
        unsigned char byte = static_cast<unsigned char>(*p);
        // Only ASCII A to Z are folded; bytes above 0x7F keep their value.
        if (byte >= 'A' && byte <= 'Z') byte = static_cast<unsigned char>(byte - 'A' + 'a');
        hash = (hash ^ byte) * 16777619u;
    }
    return hash;
}

bool readTemporaryName(const char* name, unsigned long& process, std::uint32_t& tag) {
    if (std::strncmp(name, ".keb-", 5) != 0) return false;
    const char* p = name + 5;
    unsigned long counter = 0;
    unsigned long tagValue = 0;
    // `*p++` checks the separator and steps past it in one go.
    if (!readHex(p, 1, 8, false, process) || *p++ != '-') return false;
    if (!readHex(p, 1, 8, false, counter) || *p++ != '-') return false;
    // Exactly eight digits, zeros allowed, because %08lx pads the tag.
    if (!readHex(p, 8, 8, true, tagValue)) return false;
    tag = static_cast<std::uint32_t>(tagValue);
    return std::strcmp(p, ".tmp") == 0;
}

bool isTemporaryName(const char* name) {
    unsigned long process = 0;
    std::uint32_t tag = 0;
    if (readTemporaryName(name, process, tag)) return true;
    // .keb-<hex>-<hex>.tmp: the form before the tag, which an earlier version may have left.
    if (std::strncmp(name, ".keb-", 5) != 0) return false;
    const char* p = name + 5;
    // In the older form both fields may have any length and leading zeros.
    for (int field = 0; field < 2; ++field) {
        const char* start = p;
        while (hexDigit(*p) >= 0) ++p;
        if (p == start) return false;
        if (field == 0 && *p++ != '-') return false;
    }
    return std::strcmp(p, ".tmp") == 0;
}

}  // namespace keb::platform
