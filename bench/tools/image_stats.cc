// Where the bytes of an engine image go.
//
//   image_stats IMAGE [TOP]
//
// IMAGE is a file written by `bench_tool write-image` (29-byte header, then
// the payload). The engine's verifier walks the payload and reports each
// table, field, vector and string it meets (verification_observer.h); every
// byte that an object covers is claimed by one category:
//   table <Type>      the table's own bytes (vtable offset and fields)
//   vtable <Type>     a vtable, counted once however many tables share it
//                     (named after the first table that used it)
//   string <field>    4-byte length, text and NUL
//   vector <field>    4-byte count and elements
// The bytes no object claims are padding (runs of fewer than 8 zero bytes,
// reported by the pair of categories around them) or unreachable objects
// (written but referred to from nowhere, such as cancelled rules).
// It also reports distinct against total vtables, strings and scalar
// vectors stored more than once with the same bytes, and rule tables
// that repeat another rule's content. TOP (default 10) bounds the lists of
// most repeated texts and padding pairs.
#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "image/data_format.h"
#include "image/verification.h"
#include "image/verification_observer.h"
#include "support/bench_data.h"

namespace veltrosia {
namespace {

struct Tally {
  uint64_t objects = 0;
  uint64_t bytes = 0;
};

// Bytes of one stored object with its padding to the 4-byte grid, as a
// second copy of it would cost.
uint64_t padded(uint64_t bytes) { return (bytes + 3) & ~uint64_t{3}; }

// The tables whose fields are reported by their bare names: there is one of
// each (eight lists), so the type adds nothing.
bool is_singleton_table(std::string_view type) {
  return type == "ImageRoot" || type == "NetworkFilterList" || type == "CosmeticFilterTable";
}

// Tallies the bytes of the objects that the verifier's walk reports. Every
// object is counted once, by the first reference that reaches it; an
// object reached again (a shared string or rule) and everything below it
// are not counted again.
class ImageWalker final : public VerificationObserver {
 public:
  explicit ImageWalker(std::span<const uint8_t> payload)
      : data_(payload.data()), size_(payload.size()), owner_(payload.size(), 0) {
    category_names_.push_back("(none)");
    claim(0, 4, "root offset");
  }

  void report(size_t top) const;

  void enter_table(std::string_view type, uint64_t position, uint64_t vtable,
                   uint64_t vtable_size) override;
  void leave_table() override;
  void field(std::string_view name, uint64_t position, uint64_t size, bool reference) override;
  void enter_vector(uint64_t position, uint64_t count, uint64_t element_size,
                    VectorElements elements) override;
  void leave_vector() override;
  void string(uint64_t position, uint64_t length) override;

 private:
  // A table or vector being walked.
  struct Frame {
    bool is_table = false;
    // Reached before: nothing below it is claimed.
    bool skipped = false;
    // Tables: the type, the current field, the bytes of the fields present
    // so far and the table's own size.
    std::string_view type;
    std::string_view field;
    uint64_t field_bytes = 0;
    uint64_t inline_size = 0;
    // Vectors: the name they are reported under and what they hold.
    std::string label;
    VectorElements elements = VectorElements::scalars;
  };

  // ---- raw reads (the verifier checked the positions it reports) ----
  uint32_t u32(size_t pos) const {
    uint32_t v;
    std::memcpy(&v, data_ + pos, 4);
    return v;
  }
  uint16_t u16(size_t pos) const {
    uint16_t v;
    std::memcpy(&v, data_ + pos, 2);
    return v;
  }
  std::string_view bytes_at(size_t pos, size_t len) const {
    return {reinterpret_cast<const char*>(data_ + pos), len};
  }

  // ---- byte accounting ----
  uint16_t category(const std::string& name) {
    auto [it, added] =
        category_ids_.try_emplace(name, static_cast<uint16_t>(category_names_.size()));
    if (added) category_names_.push_back(name);
    return it->second;
  }
  // Claims [pos, pos + len) (cut at the payload's end) for `name`; false
  // when already claimed (a shared object), which is then not counted again.
  bool claim(size_t pos, size_t len, const std::string& name) {
    if (owner_[pos] != 0) {
      ++shared_refs_[category_names_[owner_[pos]]];
      return false;
    }
    const uint16_t id = category(name);
    for (size_t i = pos; i < std::min(pos + len, size_); ++i) {
      if (owner_[i] != 0) ++overlaps_;
      owner_[i] = id;
    }
    tallies_[name].objects += 1;
    tallies_[name].bytes += len;
    return true;
  }

  // Opens `frame`, skipped when inside a skipped frame or when `claimed`
  // (run only outside skipped frames) finds its bytes already claimed.
  template <typename Claim>
  Frame& open(Frame frame, Claim claimed) {
    frame.skipped = skipping_ > 0 || !claimed();
    if (frame.skipped) ++skipping_;
    frames_.push_back(std::move(frame));
    return frames_.back();
  }
  void close() {
    if (frames_.back().skipped) --skipping_;
    frames_.pop_back();
  }
  // The name the current field is reported under: "Type.field", the bare
  // field of a singleton table, and for the `data` of a `StringVector` the
  // field that holds it without "_values" ("complex_class_rules.data").
  std::string field_label() const;
  // Adds a length-prefixed text to the content of the rule being walked.
  void add_rule_text(std::string_view text) {
    rule_content_ += std::to_string(text.size());
    rule_content_ += ':';
    rule_content_ += text;
  }

  const uint8_t* data_;
  size_t size_;
  std::vector<uint16_t> owner_;  // category id per payload byte, 0 = unclaimed
  std::vector<std::string> category_names_;
  std::unordered_map<std::string, uint16_t> category_ids_;
  std::map<std::string, Tally> tallies_;
  std::map<std::string, uint64_t> shared_refs_;  // references to already claimed objects
  std::map<std::string, uint64_t> tables_;       // distinct tables per type
  std::map<std::string, uint64_t> table_padding_;
  std::map<size_t, uint64_t> vtable_refs_;  // vtable position -> tables using it
  std::map<std::string, uint64_t> vtable_contents_;
  std::unordered_map<std::string, std::vector<uint16_t>> strings_;  // text -> field of each copy
  std::map<std::string, std::unordered_map<std::string, uint64_t>> scalar_vectors_;
  std::unordered_map<std::string, uint64_t> rule_contents_;  // NetworkFilter content -> copies
  std::unordered_map<std::string, uint64_t> rule_sizes_;
  uint64_t overlaps_ = 0;
  // Text bytes of all strings, their length fields and NULs (5 bytes each),
  // and the zero bytes that the 4-byte grid adds after each string.
  uint64_t string_text_bytes_ = 0;
  uint64_t string_frame_bytes_ = 0;
  uint64_t string_grid_padding_ = 0;

  std::vector<Frame> frames_;
  size_t skipping_ = 0;  // open skipped frames
  // The rule table being walked, when counted: its content, independent of
  // where its parts lie (to find rules stored twice), and its bytes with
  // its strings and vectors.
  bool in_rule_ = false;
  std::string rule_content_;
  uint64_t rule_bytes_ = 0;
};

std::string ImageWalker::field_label() const {
  const Frame* table = nullptr;
  const Frame* parent = nullptr;
  for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) {
    if (!it->is_table) continue;
    if (table == nullptr) {
      table = &*it;
    } else {
      parent = &*it;
      break;
    }
  }
  if (table == nullptr) return "";
  if (is_singleton_table(table->type)) return std::string(table->field);
  if (table->type == "StringVector" && parent != nullptr) {
    std::string_view holder = parent->field;
    if (holder.ends_with("_values")) holder.remove_suffix(7);
    return std::string(holder) + "." + std::string(table->field);
  }
  return std::string(table->type) + "." + std::string(table->field);
}

void ImageWalker::enter_table(std::string_view type, uint64_t position, uint64_t vtable,
                              uint64_t vtable_size) {
  // The table's own size, from the vtable's second entry.
  const uint64_t inline_size = vtable_size >= 4 ? u16(vtable + 2) : 0;
  Frame frame;
  frame.is_table = true;
  frame.type = type;
  frame.inline_size = inline_size;
  const Frame& opened = open(std::move(frame), [&] {
    const std::string name(type);
    if (!claim(position, inline_size, "table " + name)) return false;
    ++tables_[name];
    vtable_refs_[vtable] += 1;
    if (owner_[vtable] == 0) {
      claim(vtable, vtable_size, "vtable " + name);
      vtable_contents_[std::string(bytes_at(vtable, vtable_size))] += 1;
    }
    return true;
  });
  if (type == "NetworkFilter" && !opened.skipped) {
    in_rule_ = true;
    rule_content_.clear();
    rule_bytes_ = opened.inline_size;
  }
}

void ImageWalker::leave_table() {
  const Frame& table = frames_.back();
  if (!table.skipped) {
    table_padding_[std::string(table.type)] += table.inline_size - 4 - table.field_bytes;
    if (table.type == "NetworkFilter") {
      rule_contents_[rule_content_] += 1;
      rule_sizes_[rule_content_] = rule_bytes_;
      in_rule_ = false;
    }
  }
  close();
}

void ImageWalker::field(std::string_view name, uint64_t position, uint64_t size, bool reference) {
  Frame& table = frames_.back();
  table.field = name;
  table.field_bytes += size;
  if (in_rule_) {
    rule_content_ += '|';
    rule_content_ += name;
    if (!reference) add_rule_text(std::to_string(u32(position)));
  }
}

void ImageWalker::enter_vector(uint64_t position, uint64_t count, uint64_t element_size,
                               VectorElements elements) {
  const uint64_t bytes = 4 + count * element_size;
  std::string label = field_label();
  if (in_rule_) {
    if (elements == VectorElements::scalars) {
      add_rule_text(bytes_at(position, bytes));
      rule_bytes_ += padded(bytes);
    } else {
      rule_bytes_ += bytes;
    }
  }
  Frame frame;
  frame.label = label;
  frame.elements = elements;
  open(std::move(frame), [&] {
    if (!claim(position, bytes, "vector " + label)) return false;
    if (elements == VectorElements::scalars) {
      scalar_vectors_[label][std::string(bytes_at(position, bytes))] += 1;
    }
    return true;
  });
}

void ImageWalker::leave_vector() { close(); }

void ImageWalker::string(uint64_t position, uint64_t length) {
  const std::string_view text = bytes_at(position + 4, length);
  const uint64_t bytes = 4 + length + 1;
  if (in_rule_) {
    add_rule_text(text);
    rule_bytes_ += padded(bytes);
  }
  if (skipping_ > 0) return;
  const Frame& holder = frames_.back();
  const std::string field_name = holder.is_table ? field_label() : holder.label + "[]";
  if (!claim(position, bytes, "string " + field_name)) return;
  string_text_bytes_ += length;
  string_frame_bytes_ += 5;
  string_grid_padding_ += padded(bytes) - bytes;
  strings_[std::string(text)].push_back(category(field_name));
}

void print_row(const std::string& name, uint64_t objects, uint64_t bytes, uint64_t total) {
  std::printf("  %-48s %9" PRIu64 " %10" PRIu64 " %6.2f%%\n", name.c_str(), objects, bytes,
              total == 0 ? 0.0 : 100.0 * static_cast<double>(bytes) / static_cast<double>(total));
}

void ImageWalker::report(size_t top) const {
  const uint64_t total = size_;
  std::printf("payload %zu bytes (image %zu with the header)\n", size_, size_ + kImageHeaderSize);
  if (overlaps_ != 0) std::printf("WARNING: %" PRIu64 " bytes claimed twice\n", overlaps_);

  // Unclaimed runs: padding or unreachable objects.
  uint64_t padding = 0, padding_runs = 0, unreachable = 0, unreachable_runs = 0;
  std::map<std::pair<uint16_t, uint16_t>, Tally> padding_pairs;  // (below, above) -> bytes
  for (size_t i = 0; i < size_;) {
    if (owner_[i] != 0) {
      ++i;
      continue;
    }
    size_t end = i;
    bool zero = true;
    while (end < size_ && owner_[end] == 0) zero &= data_[end++] == 0;
    const size_t len = end - i;
    if (zero && len < 8) {
      padding += len;
      ++padding_runs;
      const uint16_t below = i == 0 ? 0 : owner_[i - 1];
      const uint16_t above = end == size_ ? 0 : owner_[end];
      Tally& pair = padding_pairs[{below, above}];
      pair.objects += 1;
      pair.bytes += len;
    } else {
      unreachable += len;
      ++unreachable_runs;
    }
    i = end;
  }

  std::printf("\nbytes by object kind%38s %10s\n", "objects", "bytes");
  std::vector<std::pair<std::string, Tally>> rows(tallies_.begin(), tallies_.end());
  std::sort(rows.begin(), rows.end(),
            [](const auto& a, const auto& b) { return a.second.bytes > b.second.bytes; });
  uint64_t claimed = 0;
  for (const auto& [name, tally] : rows) {
    print_row(name, tally.objects, tally.bytes, total);
    claimed += tally.bytes;
  }
  print_row("padding between objects (zero runs < 8)", padding_runs, padding, total);
  print_row("unreachable (written, referred to from nowhere)", unreachable_runs, unreachable,
            total);
  std::printf("  %-48s %9s %10" PRIu64 "\n", "sum", "", claimed + padding + unreachable);

  std::printf("\nstrings: %" PRIu64 " bytes of text, %" PRIu64
              " of length fields and NULs, %" PRIu64 " of padding to the 4-byte grid after them\n",
              string_text_bytes_, string_frame_bytes_, string_grid_padding_);
  std::printf("padding not explained by the string grid: %" PRId64 " bytes\n",
              static_cast<int64_t>(padding) - static_cast<int64_t>(string_grid_padding_));
  std::map<uint16_t, Tally> padding_below;
  for (const auto& [pair, tally] : padding_pairs) {
    padding_below[pair.first].objects += tally.objects;
    padding_below[pair.first].bytes += tally.bytes;
  }
  std::printf("padding by the object below it (a run follows the object it pads)\n");
  for (const auto& [below, tally] : padding_below) {
    if (category_names_[below].rfind("string ", 0) != 0)
      print_row(category_names_[below], tally.objects, tally.bytes, total);
  }
  uint64_t after_strings = 0;
  for (const auto& [below, tally] : padding_below) {
    if (category_names_[below].rfind("string ", 0) == 0) after_strings += tally.bytes;
  }
  print_row("(after any string)", 0, after_strings, total);

  std::printf("\nbytes by group\n");
  std::map<std::string, uint64_t> groups;
  for (const auto& [name, tally] : tallies_) groups[name.substr(0, name.find(' '))] += tally.bytes;
  groups["padding"] = padding;
  groups["unreachable"] = unreachable;
  for (const auto& [name, bytes] : groups) print_row(name, 0, bytes, total);

  std::printf("\ntables and vtables\n");
  for (const auto& [type, count] : tables_) {
    std::printf("  %-24s %9" PRIu64 " tables, %" PRIu64 " bytes of padding inside them\n",
                type.c_str(), count, table_padding_.at(type));
  }
  uint64_t table_count = 0;
  for (const auto& [type, count] : tables_) table_count += count;
  std::printf("  vtables: %zu stored for %" PRIu64 " tables; %zu distinct contents%s\n",
              vtable_refs_.size(), table_count, vtable_contents_.size(),
              vtable_refs_.size() == vtable_contents_.size() ? " (every equal vtable is shared)"
                                                             : " (EQUAL VTABLES STORED TWICE)");
  for (const auto& [name, refs] : shared_refs_) {
    std::printf("  references to an object already counted, by its kind: %-28s %" PRIu64 "\n",
                name.c_str(), refs);
  }

  std::printf("\nstrings stored more than once (same bytes)\n");
  uint64_t distinct = 0, copies = 0, extra_bytes = 0;
  std::map<uint16_t, Tally> extra_by_field;  // field of each extra copy
  std::vector<std::pair<uint64_t, const std::string*>> repeated;
  for (const auto& [text, fields] : strings_) {
    ++distinct;
    copies += fields.size();
    if (fields.size() < 2) continue;
    const uint64_t each = padded(4 + text.size() + 1);
    extra_bytes += each * (fields.size() - 1);
    for (size_t k = 1; k < fields.size(); ++k) {
      extra_by_field[fields[k]].objects += 1;
      extra_by_field[fields[k]].bytes += each;
    }
    repeated.emplace_back(each * (fields.size() - 1), &text);
  }
  std::printf("  %" PRIu64 " strings, %" PRIu64 " distinct texts; the %" PRIu64
              " extra copies take %" PRIu64 " bytes (%.2f%% of the payload)\n",
              copies, distinct, copies - distinct, extra_bytes,
              100.0 * static_cast<double>(extra_bytes) / static_cast<double>(total));
  std::printf("  extra copies by the field that holds them:\n");
  for (const auto& [field_id, tally] : extra_by_field)
    print_row(category_names_[field_id], tally.objects, tally.bytes, total);
  std::sort(repeated.begin(), repeated.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });
  std::printf("  most costly repeated texts:\n");
  for (size_t k = 0; k < repeated.size() && k < top; ++k) {
    const std::string& text = *repeated[k].second;
    std::printf("    %8" PRIu64 " bytes  x%zu  \"%.60s\"%s\n", repeated[k].first,
                strings_.at(text).size(), text.c_str(), text.size() > 60 ? "..." : "");
  }

  std::printf("\nscalar vectors stored more than once (same bytes)\n");
  for (const auto& [name, contents] : scalar_vectors_) {
    uint64_t n = 0, extra = 0, extra_bytes_v = 0;
    for (const auto& [bytes, count] : contents) {
      n += count;
      if (count > 1) {
        extra += count - 1;
        extra_bytes_v += padded(bytes.size()) * (count - 1);
      }
    }
    std::printf("  %-40s %9" PRIu64 " vectors, %9zu distinct, %8" PRIu64 " extra copies, %9" PRIu64
                " bytes\n",
                name.c_str(), n, contents.size(), extra, extra_bytes_v);
  }

  uint64_t rules = 0, rule_extra = 0, rule_extra_bytes = 0;
  for (const auto& [content, count] : rule_contents_) {
    rules += count;
    if (count > 1) {
      rule_extra += count - 1;
      rule_extra_bytes += rule_sizes_.at(content) * (count - 1);
    }
  }
  std::printf("\nreachable NetworkFilter tables: %" PRIu64 ", %zu distinct contents; the %" PRIu64
              " repeats take about %" PRIu64 " bytes with their strings and vectors\n",
              rules, rule_contents_.size(), rule_extra, rule_extra_bytes);

  std::printf("\npadding runs by neighbours (object below / object above)\n");
  std::vector<std::pair<std::pair<uint16_t, uint16_t>, Tally>> pairs(padding_pairs.begin(),
                                                                     padding_pairs.end());
  std::sort(pairs.begin(), pairs.end(),
            [](const auto& a, const auto& b) { return a.second.bytes > b.second.bytes; });
  for (size_t k = 0; k < pairs.size() && k < top; ++k) {
    print_row(
        category_names_[pairs[k].first.first] + " / " + category_names_[pairs[k].first.second],
        pairs[k].second.objects, pairs[k].second.bytes, total);
  }
}

int run(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: image_stats IMAGE [TOP]\n");
    return 2;
  }
  const std::string bytes = bench::read_file(argv[1]);
  if (bytes.size() < kImageHeaderSize + 4) {
    std::fprintf(stderr, "not an image: %zu bytes\n", bytes.size());
    return 1;
  }
  // An aligned copy of the payload, as the engine reads it.
  std::vector<uint64_t> aligned((bytes.size() - kImageHeaderSize + 7) / 8);
  std::memcpy(aligned.data(), bytes.data() + kImageHeaderSize, bytes.size() - kImageHeaderSize);
  const std::string_view payload(reinterpret_cast<const char*>(aligned.data()),
                                 bytes.size() - kImageHeaderSize);
  ImageWalker walker(std::span(reinterpret_cast<const uint8_t*>(payload.data()), payload.size()));
  if (verify_image_root(std::span(reinterpret_cast<const uint8_t*>(payload.data()), payload.size()),
                        walker)) {
    std::fprintf(stderr, "the payload fails verification\n");
    return 1;
  }
  walker.report(argc == 3 ? static_cast<size_t>(std::strtoul(argv[2], nullptr, 10)) : 10);
  return 0;
}

}  // namespace
}  // namespace veltrosia

int main(int argc, char** argv) { return veltrosia::run(argc, argv); }
