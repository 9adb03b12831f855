// DOS wildcard matching by the 11-character template, as the directory search of DOS does it.
#include "dosfs/wildcard.h"

#include <algorithm>
#include <array>

namespace dosfs {
namespace {

constexpr std::size_t kNameField = 8;
constexpr std::size_t kExtField = 3;

char UpperAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

using Template = std::array<char, kNameField + kExtField>;

// Fills `width` characters of `out` from `at` with `part`, blank padded; "*" makes the rest "?".
void FillField(std::string_view part, std::size_t width, char* at) {
  std::size_t used = 0;
  for (const char c : part) {
    if (used == width) break;
    if (c == '*') {
      std::fill(at + used, at + width, '?');
      return;
    }
    at[used++] = UpperAscii(c);
  }
  std::fill(at + used, at + width, ' ');
}

// "." and ".." fill the name field whole; other names split at their first dot. In a fixed
// buffer: every entry of every listing passes through here.
Template TemplateOf(std::string_view text) {
  Template out{};
  if (text == "." || text == "..") {
    FillField(text, kNameField, out.data());
    FillField({}, kExtField, out.data() + kNameField);
    return out;
  }
  const auto dot = text.find('.');
  FillField(text.substr(0, dot), kNameField, out.data());
  FillField(dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1), kExtField,
            out.data() + kNameField);
  return out;
}

}  // namespace

std::string WildcardTemplate(std::string_view pattern) {
  const Template out = TemplateOf(pattern);
  return std::string(out.data(), out.size());
}

bool MatchesTemplate(std::string_view template_11, std::string_view name) {
  const Template target = TemplateOf(name);
  if (template_11.size() != target.size()) return false;
  for (std::size_t i = 0; i < target.size(); ++i) {
    if (template_11[i] != '?' && template_11[i] != target[i]) return false;
  }
  return true;
}

bool WildcardMatch(std::string_view pattern, std::string_view name) {
  return MatchesTemplate(WildcardTemplate(pattern), name);
}

}  // namespace dosfs
