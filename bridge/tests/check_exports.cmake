# Checks that the dynamic symbol table of LIBRARY defines exactly the eight
# native methods of FilterEngine and nothing else. Run with cmake -P.
execute_process(COMMAND nm -D --defined-only ${LIBRARY}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
set(names "")
foreach(line ${lines})
  string(REGEX REPLACE "^.* " "" name "${line}")
  list(APPEND names ${name})
endforeach()
list(SORT names)
set(expected
  Java_com_vuz_veltrosia_web_FilterEngine_nativeCheck
  Java_com_vuz_veltrosia_web_FilterEngine_nativeCosmetic
  Java_com_vuz_veltrosia_web_FilterEngine_nativeCreate
  Java_com_vuz_veltrosia_web_FilterEngine_nativeDeserialize
  Java_com_vuz_veltrosia_web_FilterEngine_nativeFree
  Java_com_vuz_veltrosia_web_FilterEngine_nativeHidden
  Java_com_vuz_veltrosia_web_FilterEngine_nativeRedirect
  Java_com_vuz_veltrosia_web_FilterEngine_nativeSerialize)
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "exported symbols differ.\n  expected: ${expected}\n  actual:   ${names}")
endif()
message(STATUS "exactly the eight native methods are exported")
