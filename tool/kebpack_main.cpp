#include <cstdio>

#include "tool/pack_main.h"

int main(int argc, char** argv) {
    const int status = keb::runPack(argc, argv, stdout);
    std::fflush(stdout);
    return status;
}
