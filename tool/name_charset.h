// Names in a code page other than the system's: with --charset, both tools work with names in
// UTF-8 and convert them, one character at a time, from and to the bytes the archive stores.
// Separators are found among whole characters, so that the second byte of a double-byte character
// (0x5C in CP932) is never taken for one; and no character of a name may become, in conversion, a
// separator, colon, dot or control character other than the very byte it is.
#pragma once

#include <cstddef>
#include <string>

#include "keb/format.h"

namespace keb {

// The longest name in UTF-8 that a stored name can give: no character takes more than three
// times its bytes.
constexpr std::size_t kMaxLocalName = 3 * kMaxNameField;

enum class NameConversion {
    Done,
    Invalid,    // the stored bytes are no characters of the code page
    Unheld,     // the code page has no character for one in the name
    Disguised,  // a character would turn into a separator, colon, dot or control character
};

// Stored bytes (the chosen code page) to UTF-8, appended to `out`.
NameConversion storedToUtf8(const char* stored, std::size_t size, std::string& out);
// A name in UTF-8 to the bytes to store.
NameConversion utf8ToStored(const std::string& name, std::string& out);

// The code page chosen for the run (as typed, for messages), once platform::selectNameCodePage has
// accepted it; null while names are taken as the bytes they are.
void setNameCodePage(const char* typed);
const char* nameCodePage();

// A name as a line may show it when its bytes are not text: every byte outside printable ASCII as
// \xHH.
std::string shownBytes(const char* name, std::size_t size);
// A stored name as kebpack prints it: in UTF-8 when a code page is chosen, control bytes escaped.
std::string shownStoredName(const std::string& name);

}  // namespace keb
