# The engine's layers: one line per folder of src/, naming the folders its
# files may include and the outside libraries it links. This is the one
# declaration of the graph: CMake links veltrosia_<folder> to exactly these
# folders' libraries, each folder's test program links only these folders'
# test support, and the engine_layers test refuses any include outside it.
# `engine` is the top of src/ (Engine and the lists it is built from).
include(${CMAKE_CURRENT_LIST_DIR}/tools/layer_graph.cmake)

engine_layer_uses(base
  LIBRARIES ICU::uc absl::synchronization absl::hash Threads::Threads)
engine_layer_uses(url base
  LIBRARIES absl::inlined_vector)
engine_layer_uses(image base
  LIBRARIES flatbuffers::flatbuffers absl::flat_hash_map)
engine_layer_uses(filters base image)
engine_layer_uses(resources base
  LIBRARIES absl::flat_hash_map absl::flat_hash_set)
engine_layer_uses(regex base filters
  LIBRARIES PkgConfig::RE2 absl::flat_hash_map absl::flat_hash_set absl::function_ref)
engine_layer_uses(network base url image filters resources regex
  LIBRARIES PkgConfig::RE2 flatbuffers::flatbuffers absl::flat_hash_map absl::flat_hash_set
            absl::inlined_vector absl::function_ref)
engine_layer_uses(cosmetic base url image filters resources
  LIBRARIES ICU::uc absl::flat_hash_map absl::flat_hash_set absl::inlined_vector)
engine_layer_uses(engine base url image filters resources regex network cosmetic
  LIBRARIES flatbuffers::flatbuffers absl::flat_hash_set)
