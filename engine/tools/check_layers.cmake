# Refuses an include that runs up the engine's layers: a file under
# src/<folder> may include headers of its own folder and of the folders below
# it, and the files at the top of src/ any of them. Run as
#   cmake -DENGINE_SRC=<engine/src> -P check_layers.cmake
set(layers base url image filters resources network cosmetic)

set(faults "")
file(GLOB_RECURSE files RELATIVE ${ENGINE_SRC} ${ENGINE_SRC}/*.h ${ENGINE_SRC}/*.cc)
foreach(file ${files})
  string(REGEX MATCH "^[^/]+/" folder "${file}")
  if(folder STREQUAL "")
    continue()  # the top may include everything
  endif()
  string(REPLACE "/" "" folder "${folder}")
  list(FIND layers ${folder} own)
  if(own EQUAL -1)
    string(APPEND faults "${file}: folder ${folder} is not a known layer\n")
    continue()
  endif()
  file(STRINGS ${ENGINE_SRC}/${file} includes REGEX "^#include \"")
  foreach(line ${includes})
    string(REGEX REPLACE "^#include \"([^\"]*)\".*" "\\1" header "${line}")
    if(NOT header MATCHES "/")
      string(APPEND faults "${file}: \"${header}\" is a top-level header\n")
      continue()
    endif()
    string(REGEX REPLACE "/.*" "" target "${header}")
    list(FIND layers ${target} level)
    if(level EQUAL -1)
      continue()  # a library's own header, such as absl/...
    endif()
    if(level GREATER own)
      string(APPEND faults "${file}: includes ${header} from the higher layer ${target}\n")
    endif()
  endforeach()
endforeach()
if(NOT faults STREQUAL "")
  message(FATAL_ERROR "Includes against the layer order (${layers}):\n${faults}")
endif()
