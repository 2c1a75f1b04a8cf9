# Included by the library checks run with cmake -P: read_elf(<option> <out>)
# sets <out> to what `readelf <option> LIBRARY` prints, and fails the check
# when readelf fails. READELF names a readelf that reads the library's
# architecture (the toolchain's), default readelf.
if(NOT READELF)
  set(READELF readelf)
endif()
function(read_elf option out)
  execute_process(COMMAND ${READELF} ${option} ${LIBRARY} OUTPUT_VARIABLE text RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${READELF} ${option} failed on ${LIBRARY}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
