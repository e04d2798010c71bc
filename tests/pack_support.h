// The built kebpack and kebunpack, as the pack tests run them: as processes, their standard output
// captured (see runExecutable).
#pragma once

#include <string>

#include "test_support.h"

namespace keb_test {

// Made absolute at start-up, while the working directory is still the one the tests start in.
inline const std::string kPackExe = absoluteExecutable(KEBPACK_EXE);
inline const std::string kUnpackExe = absoluteExecutable(KEBUNPACK_EXE);

inline RunResult pack(const std::string& args) { return runExecutable(kPackExe, args); }
inline RunResult unpack(const std::string& args) { return runExecutable(kUnpackExe, args); }

}  // namespace keb_test
