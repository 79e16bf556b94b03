#include "utils/strings.h"

#include <cctype>

namespace utils {
namespace {

// Length of the white-space character starting at text[i], 0 when there is none.
size_t SpaceAt(std::string_view s, size_t i) {
  unsigned char c = s[i];
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  auto at = [&](size_t k) -> unsigned char { return i + k < s.size() ? s[i + k] : 0; };
  if (c == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;                  // U+0085, U+00A0
  if (c == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;                    // U+1680
  if (c == 0xE2 && at(1) == 0x80) {                                             // U+2000..200A, 2028, 2029, 202F
    unsigned char d = at(2);
    if ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF) return 3;
  }
  if (c == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;                    // U+205F
  if (c == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;                    // U+3000
  return 0;
}

// Length of a white-space character that ends exactly at position end (exclusive).
size_t SpaceBefore(std::string_view s, size_t end) {
  for (size_t len = 1; len <= 3 && len <= end; ++len)
    if (SpaceAt(s, end - len) == len) return len;
  return 0;
}

// The part of text between its leading and its trailing white space: [b, e).
void TrimBounds(std::string_view text, size_t& b, size_t& e) {
  b = 0, e = text.size();
  while (b < e) {
    size_t n = SpaceAt(text, b);
    if (n == 0) break;
    b += n;
  }
  while (e > b) {
    size_t n = SpaceBefore(text, e);
    if (n == 0) break;
    e -= n;
  }
}

}  // namespace

std::string TrimSpace(std::string_view text) {
  size_t b, e;
  TrimBounds(text, b, e);
  return std::string(text.substr(b, e - b));
}

void TrimSpaceInPlace(std::string& text) {
  size_t b, e;
  TrimBounds(text, b, e);
  text.erase(e);
  text.erase(0, b);
}

std::vector<std::string> Split(std::string_view text, std::string_view sep) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (true) {
    size_t next = text.find(sep, pos);
    if (next == std::string_view::npos) {
      out.emplace_back(text.substr(pos));
      return out;
    }
    out.emplace_back(text.substr(pos, next - pos));
    pos = next + sep.size();
  }
}

std::string ToLower(std::string_view text) {
  std::string s(text);
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string ToUpper(std::string_view text) {
  std::string s(text);
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string ListText(const std::vector<std::string>& items) {
  std::string s = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) s += ' ';
    s += items[i];
  }
  return s + "]";
}

std::string EscapeDoubleQuoted(std::string_view text) {
  std::string s;
  s.reserve(text.size());
  for (char c : text) {
    if (c == '"' || c == '$' || c == '`' || c == '\\') s += '\\';
    s += c;
  }
  return s;
}

std::string ShellQuote(std::string_view text) {
  std::string s = "'";
  for (char c : text) {
    if (c == '\'')
      s += "'\\''";
    else
      s += c;
  }
  return s + "'";
}

}  // namespace utils
