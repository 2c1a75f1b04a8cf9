// Compiles the Public Suffix List (public_suffix_list.dat, ICANN and private
// sections) into the C++ table described in url/public_suffix_table.h.
//
// Usage: public_suffix_table_gen <public_suffix_list.dat> <output.cc>
//
// Every rule is stored as written (UTF-8) and, when it holds a non-ASCII
// character, also in its IDNA ASCII ("xn--") form, since url hosts reach the
// lookup in that form. A rule that cannot be read or converted stops the build.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/uidna.h>

#include "url/public_suffix_table.h"

namespace {

namespace table = veltrosia::public_suffix_table;

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "public_suffix_table_gen: %s\n", message.c_str());
  std::exit(1);
}

std::string read_file(const char* path) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) fail(std::string("cannot open ") + path);
  std::string text;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  std::fclose(file);
  return text;
}

bool is_ascii(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

// UTS #46 non-transitional to-ASCII, as the engine converts url hosts.
std::string to_ascii(const UIDNA* idna, const std::string& name) {
  char out[1024];
  UErrorCode status = U_ZERO_ERROR;
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  const int32_t length = uidna_nameToASCII_UTF8(
      idna, name.data(), static_cast<int32_t>(name.size()), out, sizeof out, &info, &status);
  if (U_FAILURE(status) || info.errors != 0) fail("no ASCII form for rule " + name);
  return std::string(out, static_cast<size_t>(length));
}

unsigned count_labels(std::string_view rule) {
  unsigned labels = 1;
  for (char c : rule) labels += c == '.';
  return labels;
}

uint64_t hash_of(std::string_view suffix) {
  uint64_t hash = table::kHashSeed;
  for (size_t i = suffix.size(); i > 0; --i) {
    hash = table::suffix_hash_step(hash, static_cast<unsigned char>(suffix[i - 1]));
  }
  return table::suffix_mix(hash);
}

struct Rules {
  std::map<std::string, uint8_t> flags_by_suffix;  // sorted: the output is deterministic
  unsigned max_labels = 0;
  size_t rule_count = 0;
};

// Adds `flag` to the entry of `suffix`, and entries without flags for its
// parent suffixes, so a lookup can stop at the first suffix without entry.
void add_suffix(Rules& rules, const std::string& suffix, uint8_t flag) {
  rules.flags_by_suffix[suffix] |= flag;
  for (size_t dot = suffix.find('.'); dot != std::string::npos; dot = suffix.find('.', dot + 1)) {
    rules.flags_by_suffix[suffix.substr(dot + 1)] |= 0;
  }
}

void add_rule(Rules& rules, const UIDNA* idna, std::string_view line) {
  uint8_t flag = table::kPlainRule;
  std::string_view suffix = line;
  if (suffix.front() == '!') {
    flag = table::kExceptionRule;
    suffix.remove_prefix(1);
  } else if (suffix.substr(0, 2) == "*.") {
    flag = table::kWildcardRule;
    suffix.remove_prefix(2);
  }
  if (suffix.empty() || suffix.find('*') != std::string_view::npos || suffix.front() == '.' ||
      suffix.back() == '.' || suffix.find("..") != std::string_view::npos) {
    fail("unsupported rule " + std::string(line));
  }
  ++rules.rule_count;
  const unsigned labels = count_labels(line);
  if (labels > rules.max_labels) rules.max_labels = labels;
  const std::string text(suffix);
  add_suffix(rules, text, flag);
  if (!is_ascii(text)) add_suffix(rules, to_ascii(idna, text), flag);
}

Rules read_rules(const std::string& list) {
  UErrorCode status = U_ZERO_ERROR;
  UIDNA* idna = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
  if (U_FAILURE(status)) fail("cannot open the IDNA converter");
  Rules rules;
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find('\n', start);
    if (end == std::string::npos) end = list.size();
    std::string_view line(list.data() + start, end - start);
    start = end + 1;
    // A rule is the line up to its first white space; "//" starts a comment.
    const size_t space = line.find_first_of(" \t\r");
    if (space != std::string_view::npos) line = line.substr(0, space);
    if (line.empty() || line.substr(0, 2) == "//") continue;
    add_rule(rules, idna, line);
  }
  uidna_close(idna);
  if (rules.rule_count < 1000) fail("the list holds too few rules");
  return rules;
}

void write_text_literal(std::string& out, std::string_view text) {
  out += '"';
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out += static_cast<char>(c);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\%03o", c);
      out += escape;
    }
  }
  out += '"';
}

// The text of every label, each stored once: longest first, a label found
// inside the text so far points there. Returns each label's offset.
std::map<std::string, uint32_t> pack_labels(const std::vector<std::string>& node_labels,
                                            std::string* text) {
  std::vector<std::string> labels(node_labels);
  std::sort(labels.begin(), labels.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
  std::map<std::string, uint32_t> offsets;
  for (const std::string& label : labels) {
    size_t offset = text->find(label);
    if (offset == std::string::npos) {
      offset = text->size();
      *text += label;
    }
    if (offset > table::kMaxLabelOffset) fail("too much label text");
    offsets[label] = static_cast<uint32_t>(offset);
  }
  return offsets;
}

template <typename Number>
void write_numbers(std::string& out, const char* declaration, const std::vector<Number>& numbers,
                   size_t per_line) {
  out += declaration;
  out += " = {";
  for (size_t i = 0; i < numbers.size(); ++i) {
    out += (i % per_line == 0) ? "\n    " : " ";
    out += std::to_string(numbers[i]) + ",";
  }
  out += "\n};\n\n";
}

std::string generate(const Rules& rules, const char* source_path) {
  // Nodes in the map's order; a suffix's parent is the suffix after its
  // first '.', whose node add_suffix made.
  std::map<std::string, uint32_t> index_of;
  std::vector<std::string> labels;
  for (const auto& entry : rules.flags_by_suffix) {
    const std::string& suffix = entry.first;
    index_of[suffix] = static_cast<uint32_t>(labels.size());
    labels.push_back(suffix.substr(0, suffix.find('.')));
    if (labels.back().size() > table::kMaxLabelLength) fail("label too long in " + suffix);
  }
  if (labels.size() >= 0xffff) fail("too many rules for 16-bit node numbers");
  std::string text;
  const std::map<std::string, uint32_t> offsets = pack_labels(labels, &text);

  std::vector<uint64_t> nodes;
  std::vector<uint64_t> hashes;
  size_t node = 0;
  for (const auto& [suffix, flags] : rules.flags_by_suffix) {
    const std::string& label = labels[node++];
    const size_t dot = suffix.find('.');
    const uint32_t parent = dot == std::string::npos ? 0 : index_of.at(suffix.substr(dot + 1)) + 1;
    nodes.push_back(table::make_node(
        table::pack_label(offsets.at(label), static_cast<uint32_t>(label.size()), flags), parent));
    hashes.push_back(hash_of(suffix));
  }
  // At most two thirds full: probes stay short.
  unsigned slot_bits = 4;
  while ((size_t{1} << slot_bits) < nodes.size() + nodes.size() / 2) ++slot_bits;
  std::vector<uint32_t> slots(size_t{1} << slot_bits, 0);
  for (size_t i = 0; i < nodes.size(); ++i) {
    size_t slot = table::suffix_slot(hashes[i], slot_bits);
    while (slots[slot] != 0) slot = (slot + 1) & (slots.size() - 1);
    slots[slot] = table::make_slot(table::slot_tag(hashes[i]), static_cast<uint32_t>(i + 1));
  }

  std::string out;
  out += "// Generated by public_suffix_table_gen from " + std::string(source_path) +
         ". Do not edit.\n";
  out += "#include \"url/public_suffix_table.h\"\n\n";
  out += "namespace veltrosia::public_suffix_table {\n\n";
  out += "const char kSourceFile[] = ";
  write_text_literal(out, source_path);
  out += ";\n";
  out += "const unsigned kMaxRuleLabels = " + std::to_string(rules.max_labels) + ";\n";
  out += "const unsigned kSlotBits = " + std::to_string(slot_bits) + ";\n";
  out += "const size_t kNodeCount = " + std::to_string(nodes.size()) + ";\n\n";
  out += "const char kLabels[] =\n";
  for (size_t i = 0; i < text.size(); i += 96) {
    out += "    ";
    write_text_literal(out, std::string_view(text).substr(i, 96));
    out += '\n';
  }
  out += "    ;\n\n";
  write_numbers(out, "const uint64_t kNodes[]", nodes, 6);
  write_numbers(out, "const uint32_t kSlots[]", slots, 8);
  out += "}  // namespace veltrosia::public_suffix_table\n";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) fail("usage: public_suffix_table_gen <public_suffix_list.dat> <output.cc>");
  const std::string source = generate(read_rules(read_file(argv[1])), argv[1]);
  std::FILE* file = std::fopen(argv[2], "wb");
  if (file == nullptr) fail(std::string("cannot write ") + argv[2]);
  const bool written = std::fwrite(source.data(), 1, source.size(), file) == source.size();
  if (std::fclose(file) != 0 || !written) fail(std::string("cannot write ") + argv[2]);
  return 0;
}
