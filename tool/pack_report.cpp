#include "tool/pack_report.h"

#include "tool/main_flow.h"
#include "tool/name_charset.h"
#include "tool/pack_messages.h"
#include "tool/pack_tree.h"

namespace keb {

std::string decimal(std::uint64_t value) { return std::to_string(static_cast<unsigned long long>(value)); }

bool reportLayout(std::FILE* out, const LayoutCheck& check, const ArchiveLayout& layout) {
    switch (check.problem) {
        case LayoutProblem::None: return true;
        case LayoutProblem::TooManyEntries:
            std::fprintf(out, packmsg::kTooManyFiles, decimal(layout.entryCount()).c_str());
            break;
        case LayoutProblem::NameTooLong:
            std::fprintf(out, packmsg::kRefused, shownStoredName(layout.entry(check.entry).name).c_str(),
                         packmsg::kNameTooLong);
            break;
        case LayoutProblem::BeyondOffsets:
            std::fprintf(out, packmsg::kRefused, shownStoredName(layout.entry(check.entry).name).c_str(),
                         packmsg::kBeyondOffsets);
            break;
    }
    return false;
}

int notWritten(std::FILE* out, const char* shownPath) {
    std::fprintf(out, packmsg::kNotWritten, shownPath);
    return kExitStopped;
}

}  // namespace keb
