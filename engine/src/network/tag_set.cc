/*
 * Makes the shared empty tag set once, on first call; never destroyed.
 */
#include "network/tag_set.h"

namespace veltrosia {

const TagSet& EMPTY_TAG_SET() {
  static const TagSet* const kEmpty = new TagSet();
  return *kEmpty;
}

}  // namespace veltrosia
