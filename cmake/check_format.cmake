# Fails when a C++ source of the project is not in the format of
# .clang-format, and names the files. Run as
#   cmake -DCLANG_FORMAT=<clang-format> -DSOURCE_DIR=<checkout> -P check_format.cmake
# To format them: clang-format -i <files>.
set(globs)
foreach(folder engine/src engine/tests engine/tools bridge/src bridge/tests bench fuzz stress)
  list(APPEND globs ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cc)
endforeach()
file(GLOB_RECURSE files ${globs})
list(FILTER files EXCLUDE REGEX "/bench/data/")
execute_process(COMMAND ${CLANG_FORMAT} --dry-run --Werror ${files}
                RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE report)
if(NOT result EQUAL 0)
  # Each finding starts with "<file>:<line>:<column>: error:".
  string(REGEX MATCHALL "[^\n]+:[0-9]+:[0-9]+: error:" findings "${report}")
  set(unformatted "")
  foreach(finding ${findings})
    string(REGEX REPLACE ":[0-9]+:[0-9]+: error:$" "" file "${finding}")
    list(APPEND unformatted ${file})
  endforeach()
  list(REMOVE_DUPLICATES unformatted)
  list(JOIN unformatted "\n  " named)
  message(FATAL_ERROR "Not in the format of .clang-format (clang-format -i fixes it):\n  ${named}")
endif()
