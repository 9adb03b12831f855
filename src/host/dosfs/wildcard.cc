// DOS wildcard matching by the 11-character template, as the directory search of DOS does it.
#include "host/dosfs/wildcard.h"

namespace dosfs {
namespace {

constexpr std::size_t kNameField = 8;
constexpr std::size_t kExtField = 3;

char UpperAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

// Fills `field` (blank padded to `width`) from `part`; "*" makes the rest "?".
void FillField(std::string_view part, std::size_t width, std::string& out) {
  std::size_t used = 0;
  for (const char c : part) {
    if (used == width) break;
    if (c == '*') {
      out.append(width - used, '?');
      used = width;
      break;
    }
    out.push_back(UpperAscii(c));
    ++used;
  }
  out.append(width - used, ' ');
}

// "." and ".." fill the name field whole; other names split at their first dot.
std::string TemplateOf(std::string_view text) {
  std::string out;
  out.reserve(kNameField + kExtField);
  if (text == "." || text == "..") {
    FillField(text, kNameField, out);
    out.append(kExtField, ' ');
    return out;
  }
  const auto dot = text.find('.');
  FillField(text.substr(0, dot), kNameField, out);
  FillField(dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1), kExtField,
            out);
  return out;
}

}  // namespace

std::string WildcardTemplate(std::string_view pattern) {
  return TemplateOf(pattern);
}

bool MatchesTemplate(std::string_view template_11, std::string_view name) {
  const std::string target = TemplateOf(name);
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
