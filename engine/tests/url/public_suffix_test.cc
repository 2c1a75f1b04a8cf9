// Differential test: registrable_domain_range against libpsl, over names made
// from every rule of the same Public Suffix List file the engine's table is
// compiled from, and over generated names.
#include <cctype>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <libpsl.h>

#include "base/unicode.h"
#include "url/parser.h"
#include "url/public_suffix_table.h"

namespace veltrosia {
namespace {

// Real hostnames, beside this file.
const std::string kRealHostsFile =
    std::string(__FILE__).substr(0, std::string(__FILE__).rfind('/') + 1) +
    "fixtures/real_hosts.txt";

std::string read_file(const char* path) {
  std::string text;
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return text;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  std::fclose(file);
  return text;
}

// The lines of a list up to their first white space, without "//" comments.
std::vector<std::string> read_rules(const std::string& list) {
  std::vector<std::string> rules;
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find('\n', start);
    if (end == std::string::npos) end = list.size();
    std::string line = list.substr(start, end - start);
    start = end + 1;
    line = line.substr(0, line.find_first_of(" \t\r"));
    if (!line.empty() && line.rfind("//", 0) != 0) rules.push_back(line);
  }
  return rules;
}

// Names that exercise one rule: the rule's name and names below and above it,
// in the list's form and, for a Unicode rule, in IDNA ASCII form too.
void add_names_of_rule(const std::string& rule, std::vector<std::string>* names) {
  std::string base = rule;
  if (base[0] == '!') base = base.substr(1);
  if (base.rfind("*.", 0) == 0) base = base.substr(2);
  std::vector<std::string> forms = {base};
  if (std::optional<std::string> ascii = idna_to_ascii(base); ascii && *ascii != base) {
    forms.push_back(*ascii);
  }
  for (const std::string& form : forms) {
    for (const char* prefix : {"", "x.", "a.x.", "b.a.x.", "www."}) names->push_back(prefix + form);
    const size_t dot = form.find('.');
    if (dot != std::string::npos) names->push_back("y." + form.substr(dot + 1));
  }
}

std::vector<std::string> generated_names(const std::vector<std::string>& rules, size_t count) {
  std::vector<std::string> labels = {
      "com",    "uk",  "co",        "jp",       "kawasaki", "city",    "ck",  "www", "blogspot",
      "github", "io",  "amazonaws", "compute",  "s3",       "example", "Com", "CO",  "UK",
      "a1",     "x-y", "123",       "xn--p1ai", "1e",       "e1",      "0"};
  for (size_t i = 0; i < rules.size(); i += 7) {
    std::string rule = rules[i];
    size_t start = 0;
    while (start <= rule.size()) {
      const size_t dot = std::min(rule.find('.', start), rule.size());
      const std::string label = rule.substr(start, dot - start);
      if (label != "*" && label[0] != '!' && idna_to_ascii(label) == label) labels.push_back(label);
      start = dot + 1;
    }
  }
  std::mt19937 random(20230209);
  std::vector<std::string> names;
  for (size_t i = 0; i < count; ++i) {
    const size_t depth = 1 + random() % 6;
    std::string name;
    for (size_t d = 0; d < depth; ++d) {
      if (d > 0) name += '.';
      name += labels[random() % labels.size()];
    }
    if (random() % 8 == 0) name += '.';
    names.push_back(name);
  }
  return names;
}

// libpsl's registrable domain start for a name that is a valid domain name,
// or the whole name when it has none. libpsl keeps a trailing '.' in its
// lookups, so the '.' is set aside here as the engine sets it aside.
size_t libpsl_start(const psl_ctx_t* psl, const std::string& hostname) {
  std::string name = hostname;
  if (!name.empty() && name.back() == '.') name.pop_back();
  const char* domain = psl_registrable_domain(psl, name.c_str());
  return domain == nullptr ? 0 : static_cast<size_t>(domain - name.c_str());
}

// The engine's own checks, restated for the short names made here: labels
// of letters, digits, '-' and non-ASCII bytes, no '-' at either end, and a
// last label that is not a number. Names failing them are no question for
// the list: the engine answers them with the whole name.
bool is_valid_short_name(std::string name) {
  if (!name.empty() && name.back() == '.') name.pop_back();
  size_t start = 0;
  std::string label;
  while (start <= name.size()) {
    const size_t dot = std::min(name.find('.', start), name.size());
    label = name.substr(start, dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
      return false;
    for (unsigned char c : label) {
      if (!(std::isalnum(c) || c == '-' || c >= 0x80)) return false;
    }
    start = dot + 1;
  }
  const bool digits = label.find_first_not_of("0123456789") == std::string::npos;
  return !digits && label != "inf" && label != "nan" && label != "infinity";
}

TEST(PublicSuffixList, AgreesWithLibpsl) {
  const std::string list = read_file(public_suffix_table::kSourceFile);
  ASSERT_FALSE(list.empty()) << public_suffix_table::kSourceFile;
  // The same file, so both sides use one snapshot of the list.
  psl_ctx_t* psl = psl_load_file(public_suffix_table::kSourceFile);
  ASSERT_NE(psl, nullptr);

  const std::vector<std::string> rules = read_rules(list);
  ASSERT_GT(rules.size(), 5000u);
  std::vector<std::string> names;
  for (const std::string& rule : rules) add_names_of_rule(rule, &names);
  for (std::string& name : generated_names(rules, 20000)) names.push_back(std::move(name));
  const std::string real_hosts = read_file(kRealHostsFile.c_str());
  ASSERT_FALSE(real_hosts.empty()) << kRealHostsFile;
  for (const std::string& host : read_rules(real_hosts)) {
    names.push_back(host);
    names.push_back(host + ".");
  }

  size_t compared = 0;
  size_t with_domain = 0;
  for (const std::string& name : names) {
    if (!is_valid_short_name(name)) continue;
    ++compared;
    const TextRange range = registrable_domain_range(name);
    const size_t expected = libpsl_start(psl, name);
    with_domain += expected > 0;
    ASSERT_EQ(range.start, expected) << name;
    ASSERT_EQ(range.end, name.size()) << name;
  }
  psl_free(psl);
  EXPECT_GT(compared, 50000u);
  EXPECT_GT(with_domain, 20000u);
}

}  // namespace
}  // namespace veltrosia
