# The Public Suffix List, compiled at build time into a constant lookup table
# (url/public_suffix_table.cc in the build tree) by a small program
# that runs on the build machine (cmake/host_tools.cmake: cross builds import
# it from a native build).
# The engine reads no list file at run time.
set(PUBLIC_SUFFIX_LIST_FILE /usr/share/publicsuffix/public_suffix_list.dat
    CACHE FILEPATH "Public Suffix List (Debian package publicsuffix) compiled into the engine")
if(NOT EXISTS ${PUBLIC_SUFFIX_LIST_FILE})
  message(FATAL_ERROR "Public Suffix List not found at ${PUBLIC_SUFFIX_LIST_FILE}; install the publicsuffix package")
endif()

engine_host_tool(public_suffix_table_gen
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tools/public_suffix_table_gen.cc
  INCLUDES ${CMAKE_CURRENT_SOURCE_DIR}/src
  LIBRARIES ICU::uc)

set(PUBLIC_SUFFIX_TABLE_SOURCE ${CMAKE_CURRENT_BINARY_DIR}/generated/url/public_suffix_table.cc)
add_custom_command(
  OUTPUT ${PUBLIC_SUFFIX_TABLE_SOURCE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/generated/url
  COMMAND public_suffix_table_gen ${PUBLIC_SUFFIX_LIST_FILE} ${PUBLIC_SUFFIX_TABLE_SOURCE}
  DEPENDS public_suffix_table_gen ${PUBLIC_SUFFIX_LIST_FILE}
  COMMENT "Compiling the Public Suffix List into a lookup table"
  VERBATIM)
target_sources(veltrosia_url PRIVATE ${PUBLIC_SUFFIX_TABLE_SOURCE})
