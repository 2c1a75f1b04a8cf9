# Included by the top CMakeLists.txt when ENGINE_DEPS_PREFIX names the prefix
# that scripts/build-deps filled (with the same toolchain file): every C++
# library is found there first, as a static library, and so are the RapidJSON
# headers. The test-only C library (libpsl) comes from the system (the
# target's), jni.h from the JDK or the NDK.
if(NOT EXISTS ${ENGINE_DEPS_PREFIX}/stamps/icu)
  message(FATAL_ERROR "${ENGINE_DEPS_PREFIX} holds no dependency build: run scripts/build-deps "
                      "with this build's toolchain file first")
endif()
list(PREPEND CMAKE_PREFIX_PATH ${ENGINE_DEPS_PREFIX})
# Cross toolchains (the NDK's) search packages and libraries under their root
# paths only.
list(APPEND CMAKE_FIND_ROOT_PATH ${ENGINE_DEPS_PREFIX})
# pkg-config (RE2) reads the prefix's .pc files first; a cross build, which
# must not see the build machine's, keeps only the toolchain's own beside it.
if(CMAKE_CROSSCOMPILING)
  set(ENV{PKG_CONFIG_LIBDIR} "${ENGINE_DEPS_PREFIX}/lib/pkgconfig:$ENV{PKG_CONFIG_LIBDIR}")
else()
  set(ENV{PKG_CONFIG_PATH} "${ENGINE_DEPS_PREFIX}/lib/pkgconfig:$ENV{PKG_CONFIG_PATH}")
endif()

# ICU's common library with the trimmed static data library
# (cmake/deps/icu): ICU::uc links ICU::data, which it needs when static.
macro(engine_find_static_icu)
  set(ICU_ROOT ${ENGINE_DEPS_PREFIX})
  find_package(ICU REQUIRED COMPONENTS uc data)
  get_target_property(engine_icu_uc ICU::uc IMPORTED_LOCATION)
  cmake_path(IS_PREFIX ENGINE_DEPS_PREFIX "${engine_icu_uc}" engine_icu_in_prefix)
  if(NOT engine_icu_in_prefix OR NOT engine_icu_uc MATCHES "\\.a$")
    message(FATAL_ERROR "ICU found at ${engine_icu_uc}, not the static one of ${ENGINE_DEPS_PREFIX}")
  endif()
  set_property(TARGET ICU::uc APPEND PROPERTY INTERFACE_LINK_LIBRARIES ICU::data Threads::Threads
                                                                       ${CMAKE_DL_LIBS})
endmacro()
