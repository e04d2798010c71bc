// The texts that kebunpack and kebpack print, written out once for every test that compares output
// byte for byte. They are typed here rather than taken from the programs' own message tables
// (tool/common/shared_messages.h, tool/kebunpack/messages.h, tool/kebpack/pack_messages.h), so that
// a message changed there shows as a failure; only the version number comes from the build, from
// project() in CMakeLists.txt by way of tool/common/version.h.
#pragma once

#include "keb/platform/platform.h"
#include <cstdint>
#include <cstdio>
#include <string>

#include "tool/common/version.h"

namespace keb_test {

// The first lines of every run of each program.
inline const std::string kUnpackBanner = "\n'Varkhold' KEB Files Unpacker.\tkebunpack " KEB_VERSION "\n";
inline const std::string kPackBanner = "\nKEB Files Packer.\tkebpack " KEB_VERSION "\n";

// kebunpack's usage text, for a program started as `program`.
inline std::string unpackUsage(const std::string& program = "kebunpack") {
    return "Usage: " + program +
           " <operation> <KEBFileName>\n\nWhere operation is:\n\n"
           "\tl - List KEB file\n\te - Extract files from KEB file\n";
}

// kebpack's usage text, for a program started as `program`.
inline std::string packUsage(const std::string& program) {
    return "Usage: " + program +
           " [options] <KEBFileName> <path>...\n\nWhere options are:\n\n"
           "\t-i, --inverted - Store file data inverted\n"
           "\t--template <KEBFileName> - Copy preamble, header and record fields from a KEB file\n";
}

// The failures to open or accept an archive, which end the run.
inline std::string cantOpen(const std::string& path) { return "Can't open KEB file '" + path + "'...\n"; }
// What standard error says beside it of a file that is not there, in the system's words.
inline std::string cantOpenMissing(const std::string& path) {
    keb::platform::NativeHandle handle = keb::platform::kInvalidHandle;
    const keb::Status missing = keb::platform::openForRead("no such file, surely.keb", handle);
    return "The KEB file '" + path + "' cannot be opened: " + missing.message() + ".\n";
}
inline std::string notArchive(const std::string& path) { return "File '" + path + "' is not correct KEB file...\n"; }

// The count line, in both modes, and the closing notice of extract mode.
inline std::string found(unsigned count, const std::string& path) {
    return "\nFind " + std::to_string(count) + " files in '" + path + "' file.\n";
}
inline std::string closing(const std::string& path) {
    return "\nMoving the KEB file '" + path + "' into another directory!\n";
}

// kebpack's closing lines: the archive written, with its length, or left as it was.
inline std::string archiveWritten(const std::string& path, std::uint64_t size) {
    return "\nKEB file '" + path + "' is written: " + std::to_string(size) + " bytes.\n";
}
inline std::string archiveNotWritten(const std::string& path) { return "\nKEB file '" + path + "' is not written.\n"; }

// The listing's column header with the dash rule under it, and one row: the name padded to 57
// columns (never cut), the size in 8 and the absolute data position as 8 hexadecimal digits.
inline const std::string kListHeader =
    "\nname" + std::string(53, ' ') + "     size   offset\n" + std::string(75, '-') + "\n";
inline std::string listRow(const std::string& name, std::uint64_t size, std::uint64_t position) {
    char columns[32];
    std::snprintf(columns, sizeof columns, " %8u %08X\n", static_cast<unsigned>(size), static_cast<unsigned>(position));
    return name + std::string(name.size() < 57 ? 57 - name.size() : 0, ' ') + columns;
}

}  // namespace keb_test
