# The image schema: flatc turns engine/src/image/image.fbs into
# generated/image/image_generated.h in the build tree (that generated/
# directory is on veltrosia_image's public include path, so the header is
# included as "image/image_generated.h").
# Generated code is never committed.
if(TARGET flatbuffers::flatc)
  set(VELTROSIA_FLATC flatbuffers::flatc)
else()
  find_program(VELTROSIA_FLATC flatc REQUIRED)
endif()

set(VELTROSIA_SCHEMA ${ENGINE_SRC}/image/image.fbs)
set(VELTROSIA_SCHEMA_OUT_DIR ${CMAKE_CURRENT_BINARY_DIR}/generated/image)
set(VELTROSIA_SCHEMA_HEADER ${VELTROSIA_SCHEMA_OUT_DIR}/image_generated.h)

add_custom_command(
  OUTPUT ${VELTROSIA_SCHEMA_HEADER}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VELTROSIA_SCHEMA_OUT_DIR}
  COMMAND ${VELTROSIA_FLATC} --cpp -o ${VELTROSIA_SCHEMA_OUT_DIR} ${VELTROSIA_SCHEMA}
  DEPENDS ${VELTROSIA_SCHEMA}
  COMMENT "Generating the image schema header"
  VERBATIM)
add_custom_target(veltrosia_schema DEPENDS ${VELTROSIA_SCHEMA_HEADER})
# Every folder from image up includes the generated header.
foreach(layer image network cosmetic engine)
  add_dependencies(veltrosia_${layer} veltrosia_schema)
endforeach()
