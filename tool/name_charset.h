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

// The longest name in UTF-8 that a stored name may give. Most code pages need at most three times
// the stored bytes, but some turn one byte into several characters (in TSCII one byte can become
// twelve bytes of UTF-8): a name that grows beyond this is refused as too long (TooLong), never cut,
// so that every buffer of this size holds any name that is taken.
constexpr std::size_t kMaxLocalName = 3 * kMaxNameField;

enum class NameConversion {
    Done,
    Invalid,    // the stored bytes are no characters of the code page
    Unheld,     // the code page has no character for one in the name
    Disguised,  // a character would turn into a separator, colon, dot, NUL or control character
    TooLong,    // the name in UTF-8 would be longer than kMaxLocalName bytes
};

// Stored bytes (the chosen code page) to UTF-8, appended to `out`. Anything but Done leaves `out`
// with part of the name: the caller drops it.
NameConversion storedToUtf8(const char* stored, std::size_t size, std::string& out);
// A name in UTF-8 to the bytes to store.
NameConversion utf8ToStored(const std::string& name, std::string& out);

// The code page chosen for the run (as typed, for messages), once platform::selectNameCodePage has
// accepted it; null while names are taken as the bytes they are.
void setNameCodePage(const char* typed);
const char* nameCodePage();

// A name as a line may show it when its bytes are not text: every byte outside printable ASCII as
// \xHH, and then each backslash of the name as \\.
std::string shownBytes(const char* name, std::size_t size);
// A stored name as kebpack prints it: in UTF-8 when a code page is chosen, control bytes escaped.
std::string shownStoredName(const std::string& name);

}  // namespace keb
