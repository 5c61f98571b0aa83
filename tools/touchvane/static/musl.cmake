# Toolchain for a fully static touchvane against musl, for boards whose user
# space is not Debian's (or has no C library at all):
#
#   cmake -S . -B build/musl -DCMAKE_TOOLCHAIN_FILE=tools/touchvane/static/musl.cmake
#   cmake --build build/musl --target touchvane
#
# Debian's musl-tools and musl-dev give the C side for the machine's own
# architecture: on i386 (natively, as in the package script's 32-bit
# chroot) the result is the board's binary.  The daemon uses no C++ runtime,
# so g++ compiles it against musl's headers with only the header-only parts
# of libstdc++, and musl-gcc links it.
set(CMAKE_SYSTEM_NAME Linux)
set(TT_MUSL ON CACHE BOOL "touchvane alone, static, against musl" FORCE)
# The unit tests need GoogleTest, which is built for glibc.
set(BUILD_TESTING OFF CACHE BOOL "Build the tests and their tools" FORCE)

execute_process(COMMAND gcc -print-multiarch OUTPUT_VARIABLE gnu_triplet OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND gcc -dumpversion OUTPUT_VARIABLE gcc_major OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND gcc -print-file-name=include OUTPUT_VARIABLE gcc_include OUTPUT_STRIP_TRAILING_WHITESPACE)
# Debian's multiarch names: i386-linux-gnu beside i386-linux-musl.
string(REPLACE "-linux-gnu" "-linux-musl" musl_triplet "${gnu_triplet}")
if(NOT EXISTS /usr/include/${musl_triplet}/stdio.h)
  message(FATAL_ERROR "no musl headers in /usr/include/${musl_triplet}: install musl-dev")
endif()

# The kernel's headers (<linux/input.h>, <linux/uinput.h>) from
# linux-libc-dev, without glibc's beside them.
set(kernel_headers ${CMAKE_BINARY_DIR}/musl-kernel-headers)
file(MAKE_DIRECTORY ${kernel_headers})
foreach(dir linux asm-generic)
  file(CREATE_LINK /usr/include/${dir} ${kernel_headers}/${dir} SYMBOLIC)
endforeach()
file(CREATE_LINK /usr/include/${gnu_triplet}/asm ${kernel_headers}/asm SYMBOLIC)

set(CMAKE_C_COMPILER musl-gcc)
set(CMAKE_CXX_COMPILER g++)
# libstdc++'s wrappers (<cstdio> ...) include the C headers with
# #include_next, so their directories come first.  Its configuration asks
# __GLIBC_PREREQ about glibc's extensions: musl has none of them.
set(CMAKE_CXX_FLAGS_INIT
    "-nostdinc -isystem /usr/include/c++/${gcc_major} -isystem /usr/include/${gnu_triplet}/c++/${gcc_major} -isystem /usr/include/${musl_triplet} -isystem ${kernel_headers} -isystem ${gcc_include} '-D__GLIBC_PREREQ(major,minor)=0'")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
