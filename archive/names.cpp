// The rules of entry names (see keb/names.h): the check, and the escapes that show a name.
#include "keb/names.h"

#include <cstring>

#include "keb/ascii.h"
#include "keb/platform/platform.h"

namespace keb {
namespace {

bool isControl(unsigned char c) { return (c >= 0x01 && c <= 0x1F) || c == 0x7F; }

// A C1 control character (U+0080-U+009F) as UTF-8 starts at `p`: 0xC2 and a byte 0x80-0x9F. A
// terminal that reads UTF-8 takes U+009B for the start of a control sequence, as it does ESC [.
bool isC1Control(const char* p) {
    return static_cast<unsigned char>(p[0]) == 0xC2 && static_cast<unsigned char>(p[1]) >= 0x80 &&
           static_cast<unsigned char>(p[1]) <= 0x9F;
}

bool equalsIgnoringCase(const char* part, std::size_t size, const char* word) {
    std::size_t i = 0;
    for (; i < size && word[i] != '\0'; ++i) {
        if (lowerAscii(part[i]) != word[i]) return false;
    }
    return i == size && word[i] == '\0';
}

// Windows opens a device, not a file, for these names whatever extension follows them and
// whatever spaces precede the extension: "nul", "NUL.txt" and "com1 .log" are all devices.
bool isDeviceName(const char* part, std::size_t size) {
    std::size_t base = 0;
    while (base < size && part[base] != '.') ++base;
    while (base > 0 && part[base - 1] == ' ') --base;
    if (base < 3 || base > 7) return false;  // no device name is shorter or longer
    static const char* const kDevices[] = {"con", "prn", "aux", "nul", "conin$", "conout$", "clock$"};
    for (const char* device : kDevices) {
        if (equalsIgnoringCase(part, base, device)) return true;
    }
    if (base == 4 && (equalsIgnoringCase(part, 3, "com") || equalsIgnoringCase(part, 3, "lpt"))) {
        // COM1-9 and LPT1-9, and the superscript digits 1-3 of the ANSI code page. COM0 and LPT0
        // are no devices: files of those names are made like any other.
        const unsigned char digit = static_cast<unsigned char>(part[3]);
        return (digit >= '1' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
    }
    return false;
}

// The bytes that checkEntryName stops at: the end, controls, separators and the colon.
struct NameStops {
    bool at[256] = {};
    constexpr NameStops() {
        for (int c = 0; c < 0x20; ++c) at[c] = true;
        at[0x7F] = true;
        at[static_cast<unsigned char>('\\')] = true;
        at[static_cast<unsigned char>('/')] = true;
        at[static_cast<unsigned char>(':')] = true;
    }
};
constexpr NameStops kNameStops;

// The verdict on one part of a name (`last`: the part after the last separator).
NameVerdict judgePart(const char* part, std::size_t size, bool windowsRules, bool last) {
    if (size == 2 && part[0] == '.' && part[1] == '.') return NameVerdict::ParentDirectory;
    if (windowsRules && size > 0) {
        const bool currentDirectory = size == 1 && part[0] == '.';
        const char end = part[size - 1];
        if (!currentDirectory && (end == '.' || end == ' ')) return NameVerdict::TrailingDotOrSpace;
        if (isDeviceName(part, size)) return NameVerdict::DeviceName;
    }
    // "f\", "." and "e\." name a directory at most: no file can be made under them.
    if (last && (size == 0 || (size == 1 && part[0] == '.'))) return NameVerdict::NoFileName;
    return NameVerdict::Safe;
}

}  // namespace

NameVerdict checkEntryName(const char* name, NameRules rules) {
    if (rules == NameRules::Host) {
        rules = platform::hostFileNaming() == platform::FileNaming::Windows ? NameRules::Windows : NameRules::Posix;
    }
    if (rules == NameRules::Both) {
        const NameVerdict verdict = checkEntryName(name, NameRules::Posix);
        return verdict != NameVerdict::Safe ? verdict : checkEntryName(name, NameRules::Windows);
    }
    const bool windowsRules = rules == NameRules::Windows;
    if (name[0] == '\0') return NameVerdict::Empty;
    // One scan, as every entry of a run is checked: a control byte anywhere comes first, then a
    // leading separator, then a colon anywhere, then the first part from the left that is refused
    // (a last part that names no file among them), so the part verdicts wait for the end.
    bool colon = false;
    NameVerdict partVerdict = NameVerdict::Safe;
    const char* part = name;
    for (const char* p = name;; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (!kNameStops.at[c]) continue;
        if (c == ':') {
            colon = true;
        } else if (c == '\0' || isSeparator(static_cast<char>(c))) {
            if (partVerdict == NameVerdict::Safe) {
                partVerdict = judgePart(part, static_cast<std::size_t>(p - part), windowsRules, c == '\0');
            }
            if (c == '\0') break;
            part = p + 1;
        } else {
            return NameVerdict::ControlCharacter;
        }
    }
    if (isSeparator(name[0])) return NameVerdict::Absolute;
    if (colon) return NameVerdict::Colon;
    return partVerdict;
}

char* writeHexEscape(unsigned char byte, char* out) {
    static const char kHex[] = "0123456789ABCDEF";
    out[0] = '\\';
    out[1] = 'x';
    out[2] = kHex[byte >> 4];
    out[3] = kHex[byte & 0xF];
    return out + 4;
}

std::size_t escapeName(const char* name, char* out) {
    // Nearly every name has nothing to escape, and a listing escapes every name it shows: one scan
    // that stops only at a byte that may start an escape (a C0 control, DEL, or 0xC2, the first byte
    // of a C1 control in UTF-8) or at the end, then one copy.
    struct StopBytes {
        bool at[256] = {};
        constexpr StopBytes() {
            for (int c = 0; c < 0x20; ++c) at[c] = true;
            at[0x7F] = true;
            at[0xC2] = true;
        }
    };
    static constexpr StopBytes kStop;
    const char* scan = name;
    for (;; ++scan) {
        const unsigned char c = static_cast<unsigned char>(*scan);
        if (!kStop.at[c]) continue;
        if (c == '\0' || isControl(c) || isC1Control(scan)) break;
    }
    if (*scan == '\0') {
        const std::size_t size = static_cast<std::size_t>(scan - name);
        std::memcpy(out, name, size + 1);
        return size;
    }
    // This name shows an escape, so each of its own backslashes is shown doubled, so that "\x95" in
    // the name cannot be told from the byte 0x95.
    char* const start = out;
    for (const char* p = name; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        const bool c1 = isC1Control(p);
        if (isControl(c) || c1) {
            for (int k = 0; k < (c1 ? 2 : 1); ++k) out = writeHexEscape(static_cast<unsigned char>(p[k]), out);
            if (c1) ++p;
        } else if (c == '\\') {
            *out++ = '\\';
            *out++ = '\\';
        } else {
            *out++ = static_cast<char>(c);
        }
    }
    *out = '\0';
    return static_cast<std::size_t>(out - start);
}

std::string shownName(const std::string& name) {
    std::string shown(escapedSize(name.size()), '\0');
    shown.resize(escapeName(name.c_str(), &shown[0]));
    return shown;
}

std::size_t escapeForTsv(const char* name, char* out) {
    char* const start = out;
    for (const char* p = name; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '\t' || c == '\n' || c == '\\') {
            *out++ = '\\';
            *out++ = c == '\t' ? 't' : c == '\n' ? 'n' : '\\';
        } else if (c < 0x20 || c >= 0x7F || c == '"') {
            out = writeHexEscape(c, out);
        } else {
            *out++ = static_cast<char>(c);
        }
    }
    *out = '\0';
    return static_cast<std::size_t>(out - start);
}

std::string shownBytes(const char* name, std::size_t size) {
    // As escapeName does: where an escape is shown, the name's own backslashes are doubled.
    bool escapes = false;
    for (std::size_t k = 0; k < size && !escapes; ++k) {
        const unsigned char c = static_cast<unsigned char>(name[k]);
        escapes = c < 0x20 || c >= 0x7F;
    }
    std::string shown;
    for (std::size_t k = 0; k < size; ++k) {
        const unsigned char c = static_cast<unsigned char>(name[k]);
        if (c < 0x20 || c >= 0x7F) {
            char escape[4];
            shown.append(escape, static_cast<std::size_t>(writeHexEscape(c, escape) - escape));
        } else if (c == '\\' && escapes) {
            shown += "\\\\";
        } else {
            shown += static_cast<char>(c);
        }
    }
    return shown;
}

}  // namespace keb
