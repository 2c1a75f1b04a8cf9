# Requests keep the hashes of their source host in an inlined vector.
target_link_libraries(veltrosia_engine PUBLIC absl::inlined_vector)
