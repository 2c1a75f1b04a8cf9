# Cross build for 64-bit ARM Linux with Debian's cross compiler
# (g++-aarch64-linux-gnu) against the arm64 multiarch -dev packages
# (`dpkg --add-architecture arm64`; `ENGINE_CROSS=aarch64 scripts/setup`
# installs them). Test programs run under qemu-user, so CTest and
# gtest_discover_tests work as in a native build.
#
#   cmake -S . -B build/aarch64 -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake \
#     -DENGINE_HOST_TOOLS_DIR=<native build>/host_tools -DENGINE_BENCH=OFF
#
# Build-time generators cannot run for the target: they come from a native
# build of this project (ENGINE_HOST_TOOLS_DIR, see cmake/host_tools.cmake);
# flatc is the build machine's own (Debian's flatbuffers-compiler).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(ENGINE_CROSS_TRIPLET aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${ENGINE_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${ENGINE_CROSS_TRIPLET}-g++)
# Debian multiarch: target libraries and their CMake packages live in
# /usr/lib/aarch64-linux-gnu, architecture-independent headers in /usr/include
# (which the cross compiler searches after /usr/include/aarch64-linux-gnu).
set(CMAKE_LIBRARY_ARCHITECTURE ${ENGINE_CROSS_TRIPLET})

# pkg-config must read the arm64 .pc files only.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${ENGINE_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Run target programs (tests, test discovery) under user-mode emulation. The
# arm64 dynamic loader, C library and C++ runtime are the multiarch ones
# (libc6:arm64, libstdc++6:arm64, pulled in by the -dev packages), so the
# prefix is / and not the cross toolchain's /usr/aarch64-linux-gnu: that one
# holds an older ld.so that, paired with the newer multiarch libc.so.6, hangs
# every thread join.
find_program(ENGINE_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${ENGINE_QEMU_AARCH64} -L /)
