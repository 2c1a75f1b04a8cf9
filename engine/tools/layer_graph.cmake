# The vocabulary of engine/layers.cmake, shared by the build
# (engine/CMakeLists.txt) and the include check (tools/check_layers.cmake).
#
# engine_layer_uses(<folder> [<folder>...] [LIBRARIES <library>...]) declares
# the folder src/<folder> (the name `engine` stands for the files at the top
# of src/), the folders its files may include, and the outside libraries it
# links. A folder may use only folders declared before it, so the graph has no
# cycle and the declaration order is an order to build in. Sets, in the
# calling scope:
#   ENGINE_LAYERS                  every declared folder, in declaration order
#   ENGINE_LAYER_USES_<folder>     the folders it may include
#   ENGINE_LAYER_LIBRARIES_<folder> the outside libraries it links
function(engine_layer_uses folder)
  cmake_parse_arguments(PARSE_ARGV 1 layer "" "" "LIBRARIES")
  if(folder IN_LIST ENGINE_LAYERS)
    message(FATAL_ERROR "engine layer ${folder} is declared twice")
  endif()
  foreach(used IN LISTS layer_UNPARSED_ARGUMENTS)
    if(NOT used IN_LIST ENGINE_LAYERS)
      message(FATAL_ERROR "engine layer ${folder} uses ${used}, which is not declared before it")
    endif()
  endforeach()
  set(ENGINE_LAYERS ${ENGINE_LAYERS} ${folder} PARENT_SCOPE)
  set(ENGINE_LAYER_USES_${folder} ${layer_UNPARSED_ARGUMENTS} PARENT_SCOPE)
  set(ENGINE_LAYER_LIBRARIES_${folder} ${layer_LIBRARIES} PARENT_SCOPE)
endfunction()
