# The Public Suffix List, compiled at build time into a constant lookup table
# (url_parser/public_suffix_table.cc in the build tree) by a small host program.
# The engine reads no list file at run time.
set(PUBLIC_SUFFIX_LIST_FILE /usr/share/publicsuffix/public_suffix_list.dat
    CACHE FILEPATH "Public Suffix List (Debian package publicsuffix) compiled into the engine")
if(NOT EXISTS ${PUBLIC_SUFFIX_LIST_FILE})
  message(FATAL_ERROR "Public Suffix List not found at ${PUBLIC_SUFFIX_LIST_FILE}; install the publicsuffix package")
endif()

add_executable(public_suffix_table_gen ${CMAKE_CURRENT_SOURCE_DIR}/tools/public_suffix_table_gen.cc)
target_include_directories(public_suffix_table_gen PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(public_suffix_table_gen PRIVATE ICU::uc)

set(PUBLIC_SUFFIX_TABLE_SOURCE ${CMAKE_CURRENT_BINARY_DIR}/generated/url_parser/public_suffix_table.cc)
add_custom_command(
  OUTPUT ${PUBLIC_SUFFIX_TABLE_SOURCE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/generated/url_parser
  COMMAND public_suffix_table_gen ${PUBLIC_SUFFIX_LIST_FILE} ${PUBLIC_SUFFIX_TABLE_SOURCE}
  DEPENDS public_suffix_table_gen ${PUBLIC_SUFFIX_LIST_FILE}
  COMMENT "Compiling the Public Suffix List into a lookup table"
  VERBATIM)
target_sources(veltrosia_engine PRIVATE ${PUBLIC_SUFFIX_TABLE_SOURCE})
