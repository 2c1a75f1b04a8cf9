# The layer check refuses what it should: copies engine/src and engine/tests
# into WORK_DIR, checks that the copy passes, plants includes outside the
# declared graph, and expects the check to fail naming each of them. Run as
#   cmake -DENGINE_SRC=<engine/src> -DENGINE_TESTS_DIR=<engine/tests>
#         -DWORK_DIR=<scratch directory> -P check_layers_test.cmake
cmake_minimum_required(VERSION 3.25)
set(check ${CMAKE_CURRENT_LIST_DIR}/check_layers.cmake)
set(layers ${CMAKE_CURRENT_LIST_DIR}/../layers.cmake)
set(src ${WORK_DIR}/src)
set(tests ${WORK_DIR}/tests)

file(REMOVE_RECURSE ${WORK_DIR})
file(COPY ${ENGINE_SRC}/ DESTINATION ${src})
file(COPY ${ENGINE_TESTS_DIR}/ DESTINATION ${tests} FILES_MATCHING PATTERN "*.h" PATTERN "*.cc")

# run_check(<result variable> <output variable>)
function(run_check result_var output_var)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DENGINE_SRC=${src} -DENGINE_TESTS_DIR=${tests}
            -DENGINE_LAYERS_FILE=${layers} -P ${check}
    RESULT_VARIABLE result
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
  set(${result_var} ${result} PARENT_SCOPE)
  set(${output_var} "${output}" PARENT_SCOPE)
endfunction()

run_check(result output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the unchanged copy fails the check:\n${output}")
endif()

# plant(<file under WORK_DIR> <line>): appends <line> to the file, creating it.
function(plant file line)
  file(APPEND ${WORK_DIR}/${file} "\n${line}\n")
endfunction()

# Each planted include, with the fault the check must report for it. The
# graph has no edge cosmetic -> network nor filters -> url; only the top
# includes top-level headers; src/extra is declared nowhere; only the tests
# include test support.
plant(src/cosmetic/planted.h "#include \"network/blocker.h\"")
plant(src/filters/planted.cc "#  include <url/request.h>")
plant(src/image/planted.h "#include \"engine.h\"")
plant(src/extra/planted.h "#include \"base/hashes.h\"")
plant(src/base/planted.cc "#include \"extra/planted.h\"")
plant(src/url/planted.cc "#include \"test_support/sorted.h\"")
plant(tests/resources/planted_test.cc "#include \"network/blocker.h\"")
plant(tests/url/planted_test.cc "#include \"lists.h\"")
set(expected
  "cosmetic/planted.h: includes network/blocker.h, but cosmetic does not use network"
  "filters/planted.cc: includes url/request.h, but filters does not use url"
  "image/planted.h: includes the top-level header engine.h, but image does not use engine"
  "extra/planted.h: folder extra is not declared in layers.cmake"
  "base/planted.cc: includes extra/planted.h, but base does not use extra"
  "url/planted.cc: includes the test support test_support/sorted.h outside the tests"
  "resources/planted_test.cc: includes network/blocker.h, but resources does not use network"
  "url/planted_test.cc: includes the top-level header lists.h, but url does not use engine")

run_check(result output)
if(result EQUAL 0)
  message(FATAL_ERROR "the check passed includes planted outside the graph:\n${output}")
endif()
# The check's message wraps long lines; compare with whitespace collapsed.
string(REGEX REPLACE "[ \t\r\n]+" " " flat "${output}")
foreach(fault IN LISTS expected)
  string(FIND "${flat}" "${fault}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the check did not report \"${fault}\":\n${output}")
  endif()
endforeach()
