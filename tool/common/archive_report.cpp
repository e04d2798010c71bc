/*
 * Builds and prints the lines that report a failed archive open or a walk that ended early, and
 * the program name that usage texts show. Each report gets its text from a library function and
 * prints it with a newline, but only when that text is not empty. The system's reason for a
 * CantOpen failure goes to its own stream, after all output has been flushed.
 */
#include "tool/common/archive_report.h"

#include <cstring>
#include <string>

#include "keb/names.h"
#include "keb/platform/platform.h"
#include "tool/common/shared_messages.h"

namespace keb {

// The cast selects to_string's unsigned long long overload, which holds any 64-bit value, such as
// 18446744073709551615.
std::string decimal(std::uint64_t value) { return std::to_string(static_cast<unsigned long long>(value)); }

const char* programPathOf(int argc, char** argv, const char* fallback) {
    // An argc of 0 or a null argv[0] gives `fallback`.
    return argc > 0 && argv[0] != nullptr ? argv[0] : fallback;
}

const char* programName(const char* programPath) {
    const char* name = programPath;
    // With Windows naming only the backslash counts: "C:\tools\kebunpack.exe" gives
    // "kebunpack.exe". Elsewhere '/' counts too: "/usr/bin/kebpack" gives "kebpack".
    const bool slashSeparates = platform::hostFileNaming() != platform::FileNaming::Windows;
    for (const char* p = programPath; *p != '\0'; ++p) {
        if (*p == '\\' || (slashSeparates && *p == '/')) name = p + 1;
    }
    return name;
}

std::string shownProgramName(const char* programPath) { return shownName(programName(programPath)); }

void reportOpenFailure(std::FILE* out, OpenFailure failure, const char* shownPath, const char* reason) {
    const std::string text = openFailureText(failure, shownPath, reason);
    if (!text.empty()) std::fprintf(out, "%s\n", text.c_str());
}

void reportOpenFailureReason(std::FILE* err, OpenFailure failure, const char* shownPath, const char* reason) {
    // Only CantOpen is reported here, and only when there is a stream to write to.
    if (failure != OpenFailure::CantOpen || err == nullptr) return;
    const std::string text = openFailureReasonText(shownPath, reason);
    if (text.empty()) return;
    std::fflush(nullptr);  // after what standard output holds, where both reach one terminal
    std::fprintf(err, "%s\n", text.c_str());
}

void reportWalkEnd(std::FILE* out, EntryStatus status, const char* shownPath, std::uint32_t index,
                   std::uint32_t count, const char* reason) {
    const std::string text = walkEndText(status, shownPath, index, count, reason);
    if (!text.empty()) std::fprintf(out, "%s\n", text.c_str());
}

}  // namespace keb
