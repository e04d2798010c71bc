#include <cstdio>

#include "tool/main_flow.h"

int main(int argc, char** argv) {
    const int status = keb::runMain(argc, argv, stdout);
    std::fflush(stdout);
    return status;
}
