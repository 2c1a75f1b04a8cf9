# Cross build for 64-bit ARM Linux with clang 16 and LLVM's C++ library,
# libc++, linked statically as in clang-libcxx.cmake (the Android NDK's
# c++_static): the aarch64 counterpart of that file, and the configuration
# whose test programs and JVM tests scripts/test runs under qemu-user.
#
#   scripts/build-deps --toolchain cmake/toolchains/aarch64-clang-libcxx.cmake \
#     --name aarch64-libcxx
#   cmake -S . -B build/aarch64-libcxx -G Ninja -DCMAKE_BUILD_TYPE=Release \
#     -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-clang-libcxx.cmake \
#     -DENGINE_DEPS_PREFIX=$PWD/build/deps/aarch64-libcxx/prefix \
#     -DENGINE_HOST_TOOLS_DIR=<native build>/host_tools -DENGINE_BENCH=OFF
#
# (-O2 without debug information: the flags of the app's library, see
# bench/README.md, "The library as it ships". Without a build type the library
# is unoptimized. `--no-test-deps` and -DENGINE_TESTS=OFF build the library
# alone.)
#
# Debian packages: clang-16 and libc++-16-dev (the headers, the same for every
# architecture), and from `scripts/setup --cross` LLVM's linker (lld-16), the
# cross binutils and GCC runtime objects (g++-aarch64-linux-gnu: crtbegin,
# libgcc, libgcc_eh) and the arm64 C library (libc6-dev:arm64).
# libc++-16-dev:arm64 cannot be installed beside the build machine's
# libc++-16-dev (both own /usr/lib/llvm-16/lib/libc++.a), so its static
# archive is taken from the arm64 package itself: `apt-get download` of the
# version matching the installed headers, unpacked once into
# build/deps/libcxx-arm64.
#
# Linked by lld as the Android NDK links: LOAD segments aligned for 16 KiB
# pages (Android 15 devices may use them; Google Play requires it), identical
# code folded (--icf=all) and relative relocations packed (DT_RELR, which
# glibc 2.36 and Android's loader from API level 30 read).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(ENGINE_CROSS_TRIPLET aarch64-linux-gnu)
set(CMAKE_C_COMPILER clang-16)
set(CMAKE_CXX_COMPILER clang++-16)
set(CMAKE_C_COMPILER_TARGET ${ENGINE_CROSS_TRIPLET})
set(CMAKE_CXX_COMPILER_TARGET ${ENGINE_CROSS_TRIPLET})
set(CMAKE_LIBRARY_ARCHITECTURE ${ENGINE_CROSS_TRIPLET})
set(CMAKE_AR /usr/bin/${ENGINE_CROSS_TRIPLET}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB /usr/bin/${ENGINE_CROSS_TRIPLET}-ranlib CACHE FILEPATH "")
set(CMAKE_STRIP /usr/bin/${ENGINE_CROSS_TRIPLET}-strip CACHE FILEPATH "")

# pkg-config must read no .pc file of the build machine (the prefix's come
# first, see cmake/deps_prefix.cmake).
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${ENGINE_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# The arm64 libc++.a (which holds libc++abi too), unpacked from Debian's
# package; a stamp names the version, so a new clang-16 fetches it again.
get_filename_component(engine_libcxx_arm64 ${CMAKE_CURRENT_LIST_DIR}/../../build/deps/libcxx-arm64 ABSOLUTE)
execute_process(COMMAND dpkg-query -W -f=\${Version} libc++-16-dev OUTPUT_VARIABLE engine_libcxx_version
                RESULT_VARIABLE engine_libcxx_query)
if(NOT engine_libcxx_query EQUAL 0)
  message(FATAL_ERROR "libc++-16-dev is not installed (scripts/setup installs it)")
endif()
set(engine_libcxx_lib ${engine_libcxx_arm64}/usr/lib/llvm-16/lib)
if(NOT EXISTS ${engine_libcxx_arm64}/stamp OR NOT EXISTS ${engine_libcxx_lib}/libc++.a)
  set(engine_libcxx_stamp "")
else()
  file(READ ${engine_libcxx_arm64}/stamp engine_libcxx_stamp)
endif()
if(NOT engine_libcxx_stamp STREQUAL engine_libcxx_version)
  file(REMOVE_RECURSE ${engine_libcxx_arm64})
  file(MAKE_DIRECTORY ${engine_libcxx_arm64}/debs)
  execute_process(COMMAND apt-get download -q "libc++-16-dev:arm64=${engine_libcxx_version}"
                  WORKING_DIRECTORY ${engine_libcxx_arm64}/debs RESULT_VARIABLE engine_libcxx_fetch)
  file(GLOB engine_libcxx_debs ${engine_libcxx_arm64}/debs/*.deb)
  if(NOT engine_libcxx_fetch EQUAL 0 OR NOT engine_libcxx_debs)
    message(FATAL_ERROR "apt-get download libc++-16-dev:arm64=${engine_libcxx_version} failed "
                        "(the arm64 architecture must be added: scripts/setup --cross)")
  endif()
  foreach(deb ${engine_libcxx_debs})
    execute_process(COMMAND dpkg-deb -x ${deb} ${engine_libcxx_arm64} COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  file(WRITE ${engine_libcxx_arm64}/stamp ${engine_libcxx_version})
endif()

# Sections per function and object, dropped when unused at link time, as the
# NDK's toolchain file does. The arm64 libc++ is searched before the build
# machine's (/usr/lib/llvm-16/lib, which clang adds).
set(CMAKE_C_FLAGS_INIT "-ffunction-sections -fdata-sections")
set(CMAKE_CXX_FLAGS_INIT "-stdlib=libc++ -ffunction-sections -fdata-sections")
# LLD 16 by name: the build machine's default ld.lld may be an older one that
# knows no -z pack-relative-relocs.
find_program(ENGINE_LLD ld.lld-16 REQUIRED)
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT
      "-L${engine_libcxx_lib} -stdlib=libc++ -static-libstdc++ -static-libgcc --ld-path=${ENGINE_LLD} \
-Wl,--gc-sections -Wl,-z,max-page-size=16384 -Wl,--icf=all -Wl,-z,pack-relative-relocs")
endforeach()

# Test programs run under user-mode emulation with the multiarch arm64 C
# library (QEMU_PAGESIZE=16384 in the environment runs them with 16 KiB pages).
find_program(ENGINE_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static)
if(ENGINE_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ENGINE_QEMU_AARCH64} -L /)
endif()
