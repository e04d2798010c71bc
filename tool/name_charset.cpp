#include "tool/name_charset.h"

#include <cstring>

#include "keb/platform/platform.h"
#include "tool/entry_name.h"

namespace keb {
namespace {

const char* chosenCodePage = nullptr;

// Whether a converted character is one of those the name check looks for (ASCII, and so perhaps a
// separator, colon or dot) or a control character of the range U+0080-U+009F.
bool reserved(const std::string& utf8) {
    const unsigned char first = static_cast<unsigned char>(utf8[0]);
    if (first < 0x80) return true;
    return first == 0xC2 && utf8.size() >= 2 && static_cast<unsigned char>(utf8[1]) < 0xA0;
}

}  // namespace

NameConversion storedToUtf8(const char* stored, std::size_t size, std::string& out) {
    std::string character;
    std::size_t k = 0;
    while (k < size) {
        // The shortest run of bytes that makes a character is the next character.
        std::size_t length = 1;
        for (; length <= 4 && k + length <= size; ++length) {
            character.clear();
            if (platform::codePageToUtf8(stored + k, length, character) == platform::CharacterOutcome::Converted &&
                !character.empty()) {
                break;
            }
        }
        if (length > 4 || k + length > size) return NameConversion::Invalid;
        if (length == 1 && isSeparator(stored[k])) {
            // A separator byte that is a character of its own separates, whatever the code page
            // draws for it (a yen sign in some tables of Shift JIS).
            out += stored[k];
        } else {
            if (reserved(character) && !(length == 1 && character.size() == 1 && character[0] == stored[k])) {
                return NameConversion::Disguised;
            }
            out += character;
        }
        k += length;
    }
    return NameConversion::Done;
}

NameConversion utf8ToStored(const std::string& name, std::string& out) {
    std::string converted;
    std::size_t k = 0;
    while (k < name.size()) {
        const unsigned char lead = static_cast<unsigned char>(name[k]);
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
        if (length == 0 || k + length > name.size()) return NameConversion::Invalid;
        if (length == 1 && isSeparator(name[k])) {
            out += name[k];
            k += 1;
            continue;
        }
        converted.clear();
        if (platform::utf8ToCodePage(name.data() + k, length, converted) != platform::CharacterOutcome::Converted ||
            converted.empty()) {
            return NameConversion::Unheld;
        }
        // A character that the code page writes as an ASCII byte must be that very byte: a yen sign
        // stored as 0x5C would be read back as a separator.
        const bool itself = length == 1 && converted.size() == 1 && converted[0] == name[k];
        if (static_cast<unsigned char>(converted[0]) < 0x80 && !itself) {
            return NameConversion::Disguised;
        }
        out += converted;
        k += length;
    }
    return NameConversion::Done;
}

void setNameCodePage(const char* typed) { chosenCodePage = typed; }

const char* nameCodePage() { return chosenCodePage; }

std::string shownStoredName(const std::string& name) {
    std::string text;
    if (chosenCodePage == nullptr || storedToUtf8(name.data(), name.size(), text) != NameConversion::Done) text = name;
    return shownName(text);
}

std::string shownBytes(const char* name, std::size_t size) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string shown;
    for (std::size_t k = 0; k < size; ++k) {
        const unsigned char c = static_cast<unsigned char>(name[k]);
        if (c < 0x20 || c >= 0x7F) {
            shown += "\\x";
            shown += kHex[c >> 4];
            shown += kHex[c & 0xF];
        } else {
            shown += static_cast<char>(c);
        }
    }
    return shown;
}

}  // namespace keb
