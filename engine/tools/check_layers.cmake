# Refuses an include outside the graph declared in engine/layers.cmake: a
# file under src/<folder> may include headers of its own folder and of the
# folders its line names, and only the files at the top of src/ (the layer
# `engine`) the top-level headers. A folder nobody declared is refused too.
# With ENGINE_TESTS_DIR, the tests are held to the same graph: tests/<folder>
# is the folder's test program, tests/ and tests/test_support the top's; they
# may also include test support ("test_support/..."), which only the support
# libraries a program links can resolve. Run as
#   cmake -DENGINE_SRC=<engine/src> [-DENGINE_TESTS_DIR=<engine/tests>]
#         [-DENGINE_LAYERS_FILE=<engine/layers.cmake>] -P check_layers.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT ENGINE_LAYERS_FILE)
  set(ENGINE_LAYERS_FILE ${CMAKE_CURRENT_LIST_DIR}/../layers.cmake)
endif()
cmake_path(NORMAL_PATH ENGINE_LAYERS_FILE)
include(${ENGINE_LAYERS_FILE})

# check_includes(<root> <file> <layer> <faults variable>): appends to the
# faults every include of <root>/<file> that <layer> may not make.
function(check_includes root file layer faults_var)
  set(faults "${${faults_var}}")
  file(STRINGS ${root}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*([<\"])([^>\"]*).*" "\\1;\\2" parts "${line}")
    list(GET parts 0 quote)
    list(GET parts 1 header)
    if(NOT header MATCHES "/")
      if(quote STREQUAL "\"" AND NOT layer STREQUAL "engine")
        string(APPEND faults "${file}: includes the top-level header ${header}, but ${layer} does not use engine\n")
      endif()
      continue()  # a top-level header from the top, or a standard header
    endif()
    string(REGEX REPLACE "/.*" "" used "${header}")
    if(used STREQUAL layer OR used IN_LIST ENGINE_LAYER_USES_${layer})
      continue()
    endif()
    if(used STREQUAL "test_support")
      if(NOT checking_tests)
        string(APPEND faults "${file}: includes the test support ${header} outside the tests\n")
      endif()
    elseif(used IN_LIST ENGINE_LAYERS OR IS_DIRECTORY ${ENGINE_SRC}/${used})
      string(APPEND faults "${file}: includes ${header}, but ${layer} does not use ${used}\n")
    endif()  # otherwise a library's own header, such as absl/...
  endforeach()
  set(${faults_var} "${faults}" PARENT_SCOPE)
endfunction()

# check_tree(<root> <faults variable> <top folder>...): checks every source under <root>; a file
# at the top of <root>, or under one of the <top folder>s, belongs to the
# layer `engine`, any other to the layer of its first folder.
function(check_tree root faults_var)
  set(faults "${${faults_var}}")
  file(GLOB_RECURSE files RELATIVE ${root} ${root}/*.h ${root}/*.cc)
  foreach(file IN LISTS files)
    string(REGEX MATCH "^[^/]+/" folder "${file}")
    string(REPLACE "/" "" folder "${folder}")
    if(folder STREQUAL "" OR folder IN_LIST ARGN)
      set(layer engine)
    elseif(folder IN_LIST ENGINE_LAYERS AND NOT folder STREQUAL "engine")
      set(layer ${folder})
    else()
      string(APPEND faults "${file}: folder ${folder} is not declared in layers.cmake\n")
      continue()
    endif()
    check_includes(${root} ${file} ${layer} faults)
  endforeach()
  set(${faults_var} "${faults}" PARENT_SCOPE)
endfunction()

set(faults "")
check_tree(${ENGINE_SRC} faults)
if(ENGINE_TESTS_DIR)
  set(checking_tests TRUE)  # seen by check_includes
  check_tree(${ENGINE_TESTS_DIR} faults test_support)
endif()
if(NOT faults STREQUAL "")
  message(FATAL_ERROR "Includes outside the layers declared in ${ENGINE_LAYERS_FILE}:\n${faults}")
endif()
