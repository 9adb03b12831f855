// The printed form of a number: a sign position, at most 7 significant digits rounded half
// up, fixed notation where it fits, otherwise scientific with a two-digit exponent.
#include <cmath>
#include <cstdio>
#include <string>

#include "console/text_screen.h"

namespace console {
namespace {

constexpr int kSignificantDigits = 7;

// Splits |value| into significant digits (no trailing zeros) and exponent e so that
// value = 0.d1d2d3... * 10^(e + n) with n digits, i.e. value = digits * 10^e.
// Example: 1234.5678f is exactly 1234.5677490234375; rounded to 7 digits "1234568", e = -3.
void Decompose(double magnitude, std::string& digits, int& exponent) {
  // Every float is exact in a double, and 150 digits hold every float's expansion exactly.
  char buffer[200];
  std::snprintf(buffer, sizeof buffer, "%.150e", magnitude);
  const std::string text(buffer);
  const auto e_at = text.find('e');
  std::string all;
  for (std::size_t i = 0; i < e_at; ++i) {
    if (text[i] != '.') all.push_back(text[i]);
  }
  int decimal_exponent = std::stoi(text.substr(e_at + 1));  // value = d.ddd * 10^decimal_exponent

  std::string kept = all.substr(0, kSignificantDigits);
  if (all[kSignificantDigits] >= '5') {  // half up on the exact expansion
    int i = kSignificantDigits - 1;
    while (i >= 0 && kept[static_cast<std::size_t>(i)] == '9') {
      kept[static_cast<std::size_t>(i)] = '0';
      --i;
    }
    if (i < 0) {
      kept.insert(kept.begin(), '1');
      kept.pop_back();
      ++decimal_exponent;
    } else {
      ++kept[static_cast<std::size_t>(i)];
    }
  }
  while (kept.size() > 1 && kept.back() == '0') kept.pop_back();
  digits = kept;
  exponent = decimal_exponent - static_cast<int>(kept.size()) + 1;
}

}  // namespace

std::string NumberText(float value) {
  std::string text = (value < 0) ? "-" : " ";
  if (value == 0 || std::isnan(value)) return text + "0 ";
  if (std::isinf(value)) return text + "INF ";

  std::string digits;
  int e = 0;
  Decompose(std::fabs(static_cast<double>(value)), digits, e);
  const int n = static_cast<int>(digits.size());

  if (e >= -kSignificantDigits && e <= kSignificantDigits && e + n <= kSignificantDigits) {
    if (e >= 0) {
      text += digits + std::string(static_cast<std::size_t>(e), '0');
    } else if (-e < n) {
      text += digits.substr(0, static_cast<std::size_t>(n + e)) + "." +
              digits.substr(static_cast<std::size_t>(n + e));
    } else {
      text += "." + std::string(static_cast<std::size_t>(-e - n), '0') + digits;
    }
  } else {
    const int exponent = e + n - 1;
    text += digits.substr(0, 1);
    if (n > 1) text += "." + digits.substr(1);
    char exp_text[16];
    std::snprintf(exp_text, sizeof exp_text, "E%c%02d", exponent < 0 ? '-' : '+',
                  exponent < 0 ? -exponent : exponent);
    text += exp_text;
  }
  return text + " ";
}

}  // namespace console
