# Writes a Ninja file that checks every source of the engine and the bridge
# with `-fsyntax-only`, using the compile commands of a build configured with
# clang and libc++ (the C++ library of the Android NDK). scripts/test runs it:
# it catches a missing include or code that only libstdc++ accepts before an
# Android build does. Run as
#   cmake -DBUILD_DIR=<libc++ build> -DSOURCE_DIR=<checkout> -P libcxx_syntax_check.cmake
#   ninja -f <libc++ build>/syntax_check.ninja
file(READ ${BUILD_DIR}/compile_commands.json commands)
string(JSON count LENGTH "${commands}")
math(EXPR last "${count} - 1")

set(ninja "builddir = ${BUILD_DIR}\n\nrule syntax\n  command = $check -MD -MF $out.d && touch $out\n  depfile = $out.d\n  deps = gcc\n  description = syntax $in\n\n")
set(stamps "")
foreach(i RANGE ${last})
  string(JSON file GET "${commands}" ${i} file)
  if(NOT file MATCHES "^${SOURCE_DIR}/(engine/src|bridge/src)/")
    continue()
  endif()
  string(JSON command GET "${commands}" ${i} command)
  string(JSON directory GET "${commands}" ${i} directory)
  string(REPLACE "$" "$$" command "${command}")
  string(MD5 id "${file}")
  set(stamp ${BUILD_DIR}/syntax_check/${id}.ok)
  string(APPEND ninja "build ${stamp}: syntax ${file}\n"
         "  check = cd ${directory} && ${command} -fsyntax-only\n\n")
  list(APPEND stamps ${stamp})
endforeach()
list(LENGTH stamps checked)
if(checked EQUAL 0)
  message(FATAL_ERROR "no engine or bridge sources in ${BUILD_DIR}/compile_commands.json")
endif()
file(MAKE_DIRECTORY ${BUILD_DIR}/syntax_check)
file(WRITE ${BUILD_DIR}/syntax_check.ninja "${ninja}")
message(STATUS "libc++ syntax check: ${checked} sources")
