# Builds 32-bit Linux programs (Debian: g++-multilib), linked statically so that qemu-i386-static
# (Debian: qemu-user-static) runs them on a kernel that runs no 32-bit programs itself. This build
# only exists to run the tests with a 32-bit size_t and long there; see scripts/test.sh.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32 -static")
# The programs are static: OpenSSL's libcrypto (Debian: libssl-dev:i386) is linked from its archive,
# found among the 32-bit libraries.
set(OPENSSL_USE_STATIC_LIBS TRUE)
set(OPENSSL_CRYPTO_LIBRARY /usr/lib/i386-linux-gnu/libcrypto.a)
set(OPENSSL_INCLUDE_DIR /usr/include)
