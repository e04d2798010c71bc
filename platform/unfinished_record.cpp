#include "platform/unfinished_record.h"

#include <cstdio>

#include "platform/temporary_name.h"

namespace keb::platform {

namespace {

// What a record's temporary name is made for: no name of a file in a directory holds a '/', so no
// temporary file that replaces one has this tag by design.
constexpr char kRecordTarget[] = "/new files";

}  // namespace

std::uint32_t recordTag() { return temporaryTag(kRecordTarget); }

const char* recordTarget() { return kRecordTarget; }

void startRecord(std::string& text, const ChangeTime& made) {
    text.assign(record::kMagic, sizeof record::kMagic);
    text += std::to_string(made.seconds < 0 ? 0 : made.seconds);
    text += '\0';
    text += std::to_string(made.nanoseconds);
    text += '\0';
}

void addToRecord(std::string& text, const char* path, std::uint64_t size) {
    char number[24];
    const int length = std::snprintf(number, sizeof number, "%llu", static_cast<unsigned long long>(size));
    text.append(number, static_cast<std::size_t>(length) + 1);  // with its NUL
    text.append(path);
    text += '\0';
}

void addBatchEndToRecord(std::string& text) { text.append("-", 2); }

bool record::readNumber(const char*& p, const char* end, std::uint64_t& value) {
    value = 0;
    const char* start = p;
    while (p < end && *p >= '0' && *p <= '9') {
        if (value > (UINT64_MAX - 9) / 10) return false;
        value = value * 10 + static_cast<std::uint64_t>(*p - '0');
        ++p;
    }
    if (p == start || p == end || *p != '\0') return false;
    ++p;
    return true;
}

}  // namespace keb::platform
