// Cosmetic tables built from rule lines by the real builder, for tests.
#ifndef VELTROSIA_TESTS_TEST_SUPPORT_COSMETIC_TABLES_H_
#define VELTROSIA_TESTS_TEST_SUPPORT_COSMETIC_TABLES_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "image/image_generated.h"
#include "resources/resource_storage.h"

namespace veltrosia::test_support {

// One rule line and the permission of the list it comes from.
struct CosmeticLine {
  std::string_view line;
  PermissionBits permission{};
};

// A finished buffer whose root is one `CosmeticFilterTable`, held in 8-byte
// aligned storage.
class BuiltCosmeticTable {
 public:
  explicit BuiltCosmeticTable(const std::vector<CosmeticLine>& lines);

  const flat::CosmeticFilterTable& table() const;
  // The payload bytes, for comparing two builds.
  std::string_view bytes() const;

 private:
  std::vector<uint64_t> storage_;
  size_t size_ = 0;
};

}  // namespace veltrosia::test_support

#endif  // VELTROSIA_TESTS_TEST_SUPPORT_COSMETIC_TABLES_H_
