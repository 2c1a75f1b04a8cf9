# Programs that run on the build machine while building (code and table
# generators). In a native build they are built here, into
# ${CMAKE_BINARY_DIR}/host_tools; the target engine_host_tools builds them all.
# A cross build (Android, aarch64) cannot run what it compiles, so it imports
# them from ENGINE_HOST_TOOLS_DIR: the host_tools directory of a native build
# of the same sources.
#
#   engine_host_tool(<name> SOURCES <files...> [INCLUDES <dirs...>] [LIBRARIES <targets...>])
#
# defines the executable target <name> in both cases, so add_custom_command
# can name it in COMMAND and DEPENDS.
set(ENGINE_HOST_TOOLS_DIR "" CACHE PATH
    "Cross builds only: the host_tools directory of a native build of this project")
add_custom_target(engine_host_tools)

function(engine_host_tool name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;INCLUDES;LIBRARIES")
  if(NOT CMAKE_CROSSCOMPILING)
    add_executable(${name} ${arg_SOURCES})
    target_include_directories(${name} PRIVATE ${arg_INCLUDES})
    target_link_libraries(${name} PRIVATE ${arg_LIBRARIES})
    set_target_properties(${name} PROPERTIES
      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/host_tools)
    add_dependencies(engine_host_tools ${name})
    return()
  endif()
  if(NOT ENGINE_HOST_TOOLS_DIR)
    message(FATAL_ERROR "A cross build runs ${name} on the build machine: build it natively "
      "(cmake -S . -B build/host -G Ninja -DENGINE_TESTS=OFF -DENGINE_BENCH=OFF && "
      "cmake --build build/host --target engine_host_tools) and pass "
      "-DENGINE_HOST_TOOLS_DIR=<that build>/host_tools")
  endif()
  set(location ${ENGINE_HOST_TOOLS_DIR}/${name})
  if(NOT EXISTS ${location})
    message(FATAL_ERROR "${location} not found: build the target engine_host_tools "
      "in the native build that ENGINE_HOST_TOOLS_DIR points into")
  endif()
  add_executable(${name} IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES IMPORTED_LOCATION ${location})
endfunction()
