#include "platform/temporary_name.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "keb/platform/platform.h"

namespace keb::platform {

void nextTemporaryName(char* name, unsigned long process) {
    static std::atomic<unsigned> counter{0};
    std::snprintf(name, kTemporaryNameSize, ".keb-%lx-%x.tmp", process, counter++);
}

bool isTemporaryName(const char* name) {
    // .keb-<hex>-<hex>.tmp
    if (std::strncmp(name, ".keb-", 5) != 0) return false;
    const char* p = name + 5;
    for (int field = 0; field < 2; ++field) {
        const char* start = p;
        while ((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f')) ++p;
        if (p == start) return false;
        if (field == 0 && *p++ != '-') return false;
    }
    return std::strcmp(p, ".tmp") == 0;
}

}  // namespace keb::platform
