# Cross-compiles for 64-bit ARM Linux with Debian's cross toolchain
# (g++-aarch64-linux-gnu) and runs the built programs, ctest included,
# under qemu-user:
#   cmake -S . -B build/aarch64 --toolchain cmake/aarch64-linux-gnu.cmake -DKORVANE_BUILD_TESTS=ON
# GoogleTest is then built from source for the target (see cmake/googletest.cmake).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(KORVANE_CROSS_TRIPLE aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${KORVANE_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${KORVANE_CROSS_TRIPLE}-g++)

# Target libraries and headers come only from the cross sysroot; programs
# (cmake's own tools, qemu) from the host.
set(KORVANE_CROSS_SYSROOT /usr/${KORVANE_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH ${KORVANE_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No binfmt_misc registration is assumed (containers rarely have one), so
# test programs are started through qemu explicitly; -L points its dynamic
# loader at the target's C and C++ runtime libraries.
find_program(KORVANE_QEMU_AARCH64 qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${KORVANE_QEMU_AARCH64} -L ${KORVANE_CROSS_SYSROOT})
