/*
 * Builds a flatbuffer whose root is a single cosmetic table. Each rule line is parsed with its
 * list permission, added to a CosmeticFilterCacheBuilder, and the finished bytes are copied into
 * uint64_t storage so table() reads them 8-byte aligned.
 */
#include "test_support/cosmetic_tables.h"

#include <cstring>
#include <variant>

#include <gtest/gtest.h>

#include "cosmetic/cosmetic_filter_cache_builder.h"
#include "filters/cosmetic.h"

namespace veltrosia::test_support {

BuiltCosmeticTable::BuiltCosmeticTable(const std::vector<CosmeticLine>& lines) {
  flatbuffers::FlatBufferBuilder image;
  CosmeticFilterCacheBuilder builder;
  for (const CosmeticLine& line : lines) {
    auto parsed = CosmeticFilter::from_rule_text(line.line, false, line.permission);
    if (auto* rule = std::get_if<CosmeticFilter>(&parsed)) {
      builder.add_rule(std::move(*rule), image);
    } else {
      ADD_FAILURE() << "rule does not parse: " << line.line;
    }
  }
  image.Finish(std::move(builder).write(image));
  size_ = image.GetSize();
  // Rounds up to whole 8-byte words: 13 bytes need 2.
  storage_.resize((size_ + 7) / 8);
  std::memcpy(storage_.data(), image.GetBufferPointer(), size_);
}

const flat::CosmeticFilterTable& BuiltCosmeticTable::table() const {
  return *flatbuffers::GetRoot<flat::CosmeticFilterTable>(storage_.data());
}

std::string_view BuiltCosmeticTable::bytes() const {
  return {reinterpret_cast<const char*>(storage_.data()), size_};
}

}  // namespace veltrosia::test_support
