// Conversion of names between a code page and UTF-8 (see keb/code_page.h).
#include "keb/code_page.h"

#include <utility>

#include "keb/names.h"

namespace keb {
namespace {

// Whether a converted piece holds a character that the name check looks for: ASCII (and so perhaps a
// separator, colon, dot, NUL or control character) or a control character of the range
// U+0080-U+009F. Every character of the piece counts: some code pages turn one byte into several
// characters.
bool holdsReserved(const std::string& utf8) {
    for (std::size_t k = 0; k < utf8.size(); ++k) {
        const unsigned char c = static_cast<unsigned char>(utf8[k]);
        if (c < 0x80) return true;
        if (c == 0xC2 && k + 1 < utf8.size() && static_cast<unsigned char>(utf8[k + 1]) < 0xA0) return true;
    }
    return false;
}

}  // namespace

CodePageChoice CodePage::open(const char* name, CodePage& codePage) {
    platform::CodeConverter converter;
    const CodePageChoice choice = converter.open(name);
    if (choice != CodePageChoice::Chosen) return choice;
    codePage.converter_ = std::move(converter);
    codePage.name_ = name;
    return choice;
}

NameConversion CodePage::storedToUtf8(const char* stored, std::size_t size, std::string& out) const {
    const std::size_t start = out.size();
    std::string character;
    std::size_t k = 0;
    while (k < size) {
        // The shortest run of bytes that makes a character is the next character.
        std::size_t length = 1;
        for (; length <= 4 && k + length <= size; ++length) {
            character.clear();
            if (converter_.toUtf8(stored + k, length, character) == platform::CharacterOutcome::Converted &&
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
            if (holdsReserved(character) && !(length == 1 && character.size() == 1 && character[0] == stored[k])) {
                return NameConversion::Disguised;
            }
            out += character;
        }
        if (out.size() - start > kMaxLocalName) return NameConversion::TooLong;
        k += length;
    }
    return NameConversion::Done;
}

NameConversion CodePage::utf8ToStored(const std::string& name, std::string& out) const {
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
        if (converter_.fromUtf8(name.data() + k, length, converted) != platform::CharacterOutcome::Converted ||
            converted.empty()) {
            return NameConversion::Unheld;
        }
        // A character that the code page writes as an ASCII byte must be that very byte: a yen sign
        // stored as 0x5C would be read back as a separator.
        const bool itself = length == 1 && converted.size() == 1 && converted[0] == name[k];
        if (static_cast<unsigned char>(converted[0]) < 0x80 && !itself) {
            return NameConversion::Disguised;
        }
        // A zero byte would end the stored name there.
        if (converted.find('\0') != std::string::npos) return NameConversion::Disguised;
        out += converted;
        k += length;
    }
    return NameConversion::Done;
}

NameConversion localName(const CodePage* codePage, const char* stored, std::size_t size, std::string& out) {
    if (codePage == nullptr) {
        out.append(stored, size);
        return NameConversion::Done;
    }
    return codePage->storedToUtf8(stored, size, out);
}

std::string shownStoredName(const CodePage* codePage, const std::string& name) {
    std::string text;
    if (localName(codePage, name.data(), name.size(), text) != NameConversion::Done) text = name;
    return shownName(text);
}

}  // namespace keb
