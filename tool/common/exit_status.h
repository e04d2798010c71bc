// The exit statuses of kebunpack and kebpack, the same for both programs.
#pragma once

namespace keb {

constexpr int kExitSuccess = 0;        // everything asked was done
constexpr int kExitEntriesFailed = 1;  // the run finished, but some entries were not listed, extracted or written
constexpr int kExitStopped = 2;        // the run could not go on; an edited archive is exactly as it was

}  // namespace keb
