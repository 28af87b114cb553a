# Linux i386: the shipped product's 32-bit data model (4-byte size_t, long and pointers) on Linux,
# with g++ -m32 (gcc-multilib) and zlib from lib32z1-dev. Linked statically (KWV_STATIC, applied
# by the project), so that the programs need no 32-bit loader or libraries; this kernel runs no
# 32-bit programs, so the tests run them under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
# 64-bit file offsets come from the project itself (_FILE_OFFSET_BITS), for every 32-bit Linux build.
set(CMAKE_C_FLAGS_INIT "-m32")
set(CMAKE_CXX_FLAGS_INIT "-m32")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(KWV_STATIC ON)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_LIBRARY_PATH /usr/lib32)
set(ZLIB_USE_STATIC_LIBS ON)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-i386-static)
