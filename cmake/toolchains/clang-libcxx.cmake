# Native build with clang 16 and LLVM's C++ library, libc++ (the C++ library
# of the Android NDK), linked statically as the NDK's c++_static is: every
# program and libfilterengine.so carry their own copy of libc++ and libc++abi,
# and the unwinder comes from libgcc's static archive, so no C++ runtime is a
# dynamic dependency. Debian packages: clang-16, libc++-16-dev,
# libc++abi-16-dev (scripts/setup installs them).
#
#   scripts/build-deps --toolchain cmake/toolchains/clang-libcxx.cmake
#   cmake -S . -B build/libcxx -G Ninja -DCMAKE_BUILD_TYPE=Release \
#     -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/clang-libcxx.cmake \
#     -DENGINE_DEPS_PREFIX=$PWD/build/deps/clang-libcxx/prefix
#
# (the flags of the app's library, as scripts/test builds it; see
# bench/README.md, "The library as it ships". Without a build type the
# library is unoptimized.)
#
# No C++ library of the system may be mixed in: every C++ dependency comes
# from scripts/build-deps, built with this same file.
set(CMAKE_C_COMPILER clang-16)
set(CMAKE_CXX_COMPILER clang++-16)
# Sections per function and object, dropped when unused at link time, as the
# NDK's toolchain file does.
set(CMAKE_C_FLAGS_INIT "-ffunction-sections -fdata-sections")
set(CMAKE_CXX_FLAGS_INIT "-stdlib=libc++ -ffunction-sections -fdata-sections")
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-stdlib=libc++ -static-libstdc++ -static-libgcc -Wl,--gc-sections")
endforeach()
