# Checks that LIBRARY, built against the static dependencies of
# scripts/build-deps, needs no shared library but the C library's own: libc,
# libm, libdl, libpthread and the dynamic loader (glibc or Bionic names). No
# C++ runtime, unwinder, Abseil, RE2 or ICU may be a dynamic dependency.
# Run with cmake -P (READELF: see read_elf.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/read_elf.cmake)
read_elf(-d dynamic)
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]+\\]" entries "${dynamic}")
set(needed "")
set(unexpected "")
foreach(entry ${entries})
  string(REGEX REPLACE ".*\\[(.*)\\]" "\\1" name "${entry}")
  list(APPEND needed ${name})
  if(NOT name MATCHES "^(libc|libm|libdl|libpthread)\\.so(\\.[0-9]+)?$|^ld-linux[-a-z0-9_.]*\\.so\\.[0-9]+$")
    list(APPEND unexpected ${name})
  endif()
endforeach()
if(NOT needed)
  message(FATAL_ERROR "no NEEDED entries read from ${LIBRARY}:\n${dynamic}")
endif()
if(unexpected)
  message(FATAL_ERROR "${LIBRARY} needs shared libraries a device does not have: ${unexpected}\n"
                      "  all NEEDED: ${needed}")
endif()
message(STATUS "NEEDED only the C library's: ${needed}")
