// Test helpers that write complete engine image payloads through the image
// writers, and read every part of an image back through the views.
#ifndef VELTROSIA_TESTS_TEST_SUPPORT_IMAGE_BUILDER_H_
#define VELTROSIA_TESTS_TEST_SUPPORT_IMAGE_BUILDER_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "image/containers/hash_index.h"
#include "image/containers/sorted_map.h"
#include "image/image_generated.h"

namespace veltrosia::test_support {

// A network list: writes its two sorted maps and the list table.
flatbuffers::Offset<flat::NetworkFilterList> write_network_list(
    flatbuffers::FlatBufferBuilder& builder, TokenFilterMultimapBuilder filter_map = {},
    TokenFilterMultimapBuilder opt_domains_map = {});

// `first` and seven empty network lists.
std::vector<flatbuffers::Offset<flat::NetworkFilterList>> eight_lists(
    flatbuffers::FlatBufferBuilder& builder, flatbuffers::Offset<flat::NetworkFilterList> first);

// The parts of a cosmetic table, written in slot order.
struct CosmeticParts {
  HashIndexBuilder simple_class = HashIndexBuilder::new_set();
  HashIndexBuilder simple_id = HashIndexBuilder::new_set();
  std::vector<std::string> misc_generic;
  HashIndexBuilder complex_class = HashIndexBuilder::new_map();
  HashIndexBuilder complex_id = HashIndexBuilder::new_map();
  HashStringMultimapBuilder hostname_hide;
  HashStringMultimapBuilder hostname_inject_script;
  // Ascending unique hashes with their tables.
  std::vector<std::pair<uint64_t, flatbuffers::Offset<flat::HostnameSpecificRules>>> hostname_rules;
};
flatbuffers::Offset<flat::CosmeticFilterTable> write_cosmetic_table(
    flatbuffers::FlatBufferBuilder& builder, CosmeticParts parts);

struct RootParts {
  std::vector<flatbuffers::Offset<flat::NetworkFilterList>> lists;
  std::vector<uint64_t> domain_hashes;
  flatbuffers::Offset<flat::CosmeticFilterTable> cosmetic;
  bool debug = false;
  std::vector<flatbuffers::Offset<flat::SourceInfo>> sources;
};
// Writes the root and finishes the buffer; returns the payload bytes.
std::vector<uint8_t> finish_image(flatbuffers::FlatBufferBuilder& builder, const RootParts& parts);

// An image of no lists: eight empty network lists, an empty cosmetic table.
std::vector<uint8_t> empty_image(bool debug = false);

// An image that fills every table and field of the schema (debug data
// included): two network lists with shared rule tables, cosmetic sets, maps
// and per-hostname tables, two source lists.
std::vector<uint8_t> full_image();

// Reads every table, field and index entry of `payload` through the
// accessors and views (sorted maps and hash indexes searched for their own
// keys and a few absent ones) and returns a digest of what it read.
// Internal errors propagate. REQUIRES: `payload` verified or self-built and
// 8-byte aligned in memory.
uint64_t read_everything(std::span<const uint8_t> payload);

}  // namespace veltrosia::test_support

#endif  // VELTROSIA_TESTS_TEST_SUPPORT_IMAGE_BUILDER_H_
