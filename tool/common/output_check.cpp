#include "tool/common/output_check.h"

#include <cerrno>
#include <cstring>

#include "tool/common/shared_messages.h"

namespace keb {
namespace {

int firstOutputError = 0;

}  // namespace

void noteOutputError(int error) {
    if (firstOutputError == 0) firstOutputError = error != 0 ? error : EIO;
}

int finishOutput(std::FILE* out, bool outputWasClosed, int status) {
    errno = 0;
    const bool flushed = std::fflush(out) == 0;
    int error = errno;
    if (outputWasClosed) {
        error = EBADF;
    } else if (flushed && !std::ferror(out)) {
        return status;
    }
    // A reader that has gone away (with SIGPIPE ignored; otherwise the system has ended the run
    // already) took only part of the output: a failure like any other, as p reports it.
    if (error == 0) error = firstOutputError;
    firstOutputError = 0;
    std::fprintf(stderr, msg::kCantWriteOutput, std::strerror(error != 0 ? error : EIO));
    return kExitStopped;
}

}  // namespace keb
