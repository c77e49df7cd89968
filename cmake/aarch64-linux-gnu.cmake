# Cross build for 64-bit Arm Linux with Debian's cross compiler and the arm64
# libraries installed through multiarch (/usr/lib/aarch64-linux-gnu). Packages
# that cannot be co-installed with their amd64 twin are unpacked under
# TIX_ARM64_SYSROOT (scripts/test.sh --arm64 does both).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

if(NOT TIX_ARM64_SYSROOT)
  set(TIX_ARM64_SYSROOT "${CMAKE_BINARY_DIR}/sysroot")
endif()
set(TIX_ARM64_SYSROOT "${TIX_ARM64_SYSROOT}" CACHE PATH "Unpacked arm64 packages")

# Libraries and headers: the multiarch tree first, then the unpacked packages.
set(CMAKE_FIND_ROOT_PATH / "${TIX_ARM64_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Linking against the unpacked libraries' own dependencies.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,-rpath-link,/usr/lib/aarch64-linux-gnu")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,-rpath-link,/usr/lib/aarch64-linux-gnu")

# Programs the build or ctest runs go through the user-mode emulator. They load
# the multiarch arm64 C library (libc6:arm64): the loader and the C library must
# come from one package, so the cross toolchain's copy is not given as a prefix.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
