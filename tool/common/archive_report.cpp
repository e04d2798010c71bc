#include "tool/common/archive_report.h"

#include <cstring>

#include "keb/names.h"
#include "keb/platform/platform.h"
#include "tool/common/shared_messages.h"

namespace keb {

std::string decimal(std::uint64_t value) { return std::to_string(static_cast<unsigned long long>(value)); }

const char* programPathOf(int argc, char** argv, const char* fallback) {
    return argc > 0 && argv[0] != nullptr ? argv[0] : fallback;
}

const char* programName(const char* programPath) {
    const char* name = programPath;
    const bool slashSeparates = platform::hostFileNaming() != platform::FileNaming::Windows;
    for (const char* p = programPath; *p != '\0'; ++p) {
        if (*p == '\\' || (slashSeparates && *p == '/')) name = p + 1;
    }
    return name;
}

std::string shownProgramName(const char* programPath) { return shownName(programName(programPath)); }

void reportOpenFailure(std::FILE* out, OpenFailure failure, const char* shownPath, const char* reason) {
    switch (failure) {
        case OpenFailure::None: break;
        case OpenFailure::CantOpen: std::fprintf(out, msg::kCantOpen, shownPath); break;
        case OpenFailure::ReadFailed: std::fprintf(out, msg::kCantRead, shownPath, reason); break;
        case OpenFailure::NotKeb: std::fprintf(out, msg::kNotKeb, shownPath); break;
    }
}

void reportWalkEnd(std::FILE* out, EntryStatus status, const char* shownPath, std::uint32_t index,
                   std::uint32_t count, const char* reason) {
    if (status == EntryStatus::DirectoryTruncated) {
        std::fprintf(out, msg::kDirectoryTruncated, shownPath, index + 1, count);
    } else if (status == EntryStatus::ReadFailed) {
        std::fprintf(out, msg::kCantRead, shownPath, reason);
    }
}

}  // namespace keb
