// Names in a code page other than UTF-8. An archive stores each name as bytes in the code page of
// whoever packed it; a CodePage converts such a name, one character at a time, to UTF-8 and back.
// Separators are found among whole characters, so that the second byte of a double-byte character
// (0x5C in CP932) is never taken for one; and no character of a name may become, in conversion, a
// separator, colon, dot or control character other than the very byte it is, so that the name
// check (keb/names.h) judges in UTF-8 exactly what the stored bytes will make.
//
//   CodePage codePage;
//   if (CodePage::open("CP932", codePage) != CodePageChoice::Chosen) ...   // Unknown or Unsuited
//   std::string local;
//   if (codePage.storedToUtf8(reader.name(), reader.nameSize(), local) != NameConversion::Done) ...
//
// Each object holds its own converter and no state is shared: two readers may use two code pages
// at once. One object converts for one thread at a time.
#pragma once

#include <cstddef>
#include <string>

#include "keb/format.h"
#include "keb/platform/platform.h"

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

// Chosen: the code page is open. Unknown: the system knows no code page of that name. Unsuited: a
// code page that cannot hold names (one with zero bytes for ASCII, or with shift states).
using CodePageChoice = platform::CodePageChoice;

class CodePage {
public:
    // Opens the code page called `name` ("CP1252", "CP932", "SHIFT_JIS", "UTF-8", ...) into
    // `codePage`, replacing what it held. Only Chosen changes `codePage`.
    static CodePageChoice open(const char* name, CodePage& codePage);

    // A code page that is not open: every conversion gives Invalid (or Unheld).
    CodePage() = default;
    CodePage(CodePage&&) noexcept = default;
    CodePage& operator=(CodePage&&) noexcept = default;

    bool isOpen() const { return converter_.isOpen(); }
    // The name it was opened by, as typed (for messages); "" when not open.
    const char* name() const { return name_.c_str(); }

    // Stored bytes (`size` of them, zero bytes included) to UTF-8, appended to `out`. Anything but
    // Done leaves `out` with part of the name: the caller drops it. Never more than kMaxLocalName
    // bytes are appended for one name.
    NameConversion storedToUtf8(const char* stored, std::size_t size, std::string& out) const;
    // A name in UTF-8 to the bytes to store, appended to `out`: Done, Invalid (not UTF-8), Unheld
    // or Disguised. The bytes hold no zero byte.
    NameConversion utf8ToStored(const std::string& name, std::string& out) const;

private:
    platform::CodeConverter converter_;
    std::string name_;
};

// A stored name as a run takes it: with no code page (null), its bytes as they are (appended to
// `out`, Done); with one, as CodePage::storedToUtf8 gives it.
NameConversion localName(const CodePage* codePage, const char* stored, std::size_t size, std::string& out);

// A stored name as a line may show it: in UTF-8 when `codePage` is given and the name converts,
// otherwise its bytes; then escaped as escapeName does (keb/names.h).
std::string shownStoredName(const CodePage* codePage, const std::string& name);

}  // namespace keb
