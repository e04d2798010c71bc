// What kebmount says, on standard error (the mount itself is its output). The texts about opening
// an archive and about its directory are the tools' own words, so that a script that knows them
// from kebunpack knows them here; what a mount leaves out is said in its own words.
#pragma once

namespace kebmount {
namespace msg {

constexpr const char kUsage[] = "Usage: %s [options] <KEBFileName> <mountpoint>\n";
constexpr const char kHelp[] =
    "\nShows the KEB file as a read-only folder: what 'kebunpack e' writes into an empty directory.\n"
    "Unmount with 'fusermount3 -u <mountpoint>'.\n\n"
    "Options:\n\n"
    "\t-f                 stay in the foreground\n"
    "\t-d                 stay in the foreground and show every request (FUSE's debug output)\n"
    "\t-s                 answer one request at a time\n"
    "\t-o OPTION[,...]    mount options: umask=OCTAL (0444 files, 0555 directories otherwise),\n"
    "\t                   allow_other, and the others of FUSE\n"
    "\t--charset NAME     the names in the archive are in code page NAME (CP1252, CP932, ...)\n"
    "\t-h, --help         this text; -V, --version the version\n";
constexpr const char kUnknownOption[] = "Unknown option '%s'.\n";
constexpr const char kMissingValue[] = "Option '%s' needs a value.\n";
constexpr const char kExtraOperand[] = "Unexpected operand '%s': give the KEB file and the mountpoint only.\n";
constexpr const char kBadUmask[] = "Option '%s' needs an octal mask of at most 0777.\n";
constexpr const char kUnknownCodePage[] = "Unknown code page '%s'.\n";
constexpr const char kUnsuitedCodePage[] =
    "Code page '%s' can't hold names: it writes ASCII characters as other bytes, or shifts between character sets.\n";

// An archive that does not open, or whose directory ends early, is told in the tools' words, which
// the library gives (keb::openFailureText, keb::runProblemLine).

// Entries the folder leaves out, as extraction would refuse them, each with the library's reason
// (keb::problemText of keb/failure_text.h). A file cut short is shown (extraction writes the bytes
// there are) and said in extraction's words (keb::problemLine); reading past those bytes fails.
constexpr const char kLeavingOutEntry[] = "Leaving out entry %u of %u: %s.\n";
constexpr const char kLeavingOut[] = "Leaving out '%s': %s.\n";

}  // namespace msg
}  // namespace kebmount
