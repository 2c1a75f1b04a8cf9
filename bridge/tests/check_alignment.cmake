# Checks that every LOAD segment of LIBRARY is aligned to at least 16 KiB, so
# that it loads on devices with 16 KiB pages (Android 15 and later may use
# them; Google Play requires it of 64-bit libraries). Run with cmake -P
# (READELF: see read_elf.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/read_elf.cmake)
read_elf(-lW headers)
# A segment line: Type Offset VirtAddr PhysAddr FileSiz MemSiz Flg Align, the
# flags being one to three words ("R", "R E", "RW").
string(REGEX MATCHALL "\n *LOAD [^\n]*" segments "${headers}")
if(NOT segments)
  message(FATAL_ERROR "no LOAD segment read from ${LIBRARY}:\n${headers}")
endif()
set(misaligned "")
foreach(segment ${segments})
  string(REGEX MATCH "0x[0-9a-fA-F]+$" align "${segment}")
  if(NOT align)
    message(FATAL_ERROR "no alignment read from: ${segment}")
  endif()
  math(EXPR align_value "${align}")
  if(align_value LESS 16384)
    string(STRIP "${segment}" segment)
    list(APPEND misaligned "${segment}")
  endif()
endforeach()
if(misaligned)
  list(JOIN misaligned "\n  " misaligned)
  message(FATAL_ERROR "${LIBRARY} has LOAD segments aligned below 16 KiB (16384 = 0x4000):\n"
                      "  ${misaligned}")
endif()
message(STATUS "every LOAD segment of ${LIBRARY} is aligned to at least 16 KiB")
