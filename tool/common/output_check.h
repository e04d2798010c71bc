// Standard output, checked at the end of a run by both programs: a line that did not reach its
// reader is a failure like any other.
#pragma once

#include <cstdio>

#include "tool/common/exit_status.h"

namespace keb {

// Keeps the system's reason (`error`, or EIO for 0) for the first write to standard output that
// failed during a run, for finishOutput: by the time the output is flushed at the end, errno no
// longer holds it. Later failures keep the first reason.
void noteOutputError(int error);

// Writes out what `out` (standard output) still buffers. When any of the run's output could not be
// written (a full disk, a pipe whose reader has gone while SIGPIPE is ignored, or standard output
// closed when the program started), says so in one line on standard error and returns
// kExitStopped; otherwise returns `status`. With SIGPIPE at its default, the system ends the run at
// the first write into a pipe without a reader, as it does for every program.
int finishOutput(std::FILE* out, bool outputWasClosed, int status);

}  // namespace keb
