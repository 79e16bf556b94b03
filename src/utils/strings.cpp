/*
 * Text helpers that work on UTF-8 bytes and keep no state except one cached locale. Trimming first
 * measures the white space at both ends and then cuts. Case mapping decodes a character, maps it
 * and encodes it again, while malformed bytes pass through unchanged. The rest splits, joins,
 * replaces and quotes plain bytes, which suits UTF-8 because an ASCII byte never occurs inside a
 * multi-byte character.
 */
#include "utils/strings.h"

#include <locale.h>
#include <wctype.h>

#include <cctype>

namespace utils {
namespace {

// Length of the white-space character starting at text[i], 0 when there is none.
size_t SpaceAt(std::string_view s, size_t i) {
  unsigned char c = s[i];
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  // Past the end this reads as 0, which matches none of the bytes looked for, so a character cut
  // off by the end is no white space.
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
  // Tries lengths backwards from the end; the match must fill the whole distance. For C2 A0 the
  // lone A0 gives 0, then the two bytes give 2.
  for (size_t len = 1; len <= 3 && len <= end; ++len)
    if (SpaceAt(s, end - len) == len) return len;
  return 0;
}

// The character classes and case mappings of Unicode, whatever the process locale is.
locale_t UnicodeCtype() {
  // Made on the first call and kept for the life of the process; the first name the system knows
  // wins. It is zero when none is known, and MapCase then falls back to ASCII.
  static const locale_t loc = [] {
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"})
      if (locale_t l = ::newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(0))) return l;
    return static_cast<locale_t>(0);
  }();
  return loc;
}

// Decodes the UTF-8 character at s[i]: its code point and length, or length 0 when the
// bytes there are no well-formed character.
size_t DecodeAt(std::string_view s, size_t i, char32_t& cp) {
  const unsigned char c = s[i];
  size_t len;
  char32_t min;
  if (c < 0x80) return cp = c, 1;
  if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F, min = 0x80;
  else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F, min = 0x800;
  else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07, min = 0x10000;
  else return 0;
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    const unsigned char d = s[i + k];
    if ((d & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: C3 84 starts with 3 and becomes 3 * 64 + 4 = 0xC4.
    cp = (cp << 6) | (d & 0x3F);
  }
  // Rejects overlong forms, such as C0 80 for 0, values beyond Unicode and the surrogates.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// The reverse of DecodeAt; cp must be a valid code point, since nothing is checked here. 0xE4
// gives C3 A4.
void Encode(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Maps every character of UTF-8 text through a wide-character case mapping; bytes that
// are no well-formed character are kept as they are.
std::string MapCase(std::string_view text, wint_t (*map)(wint_t, locale_t)) {
  const locale_t loc = UnicodeCtype();
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const size_t len = DecodeAt(text, i, cp);
    if (len == 0) {
      out += text[i++];
      continue;
    }
    if (loc != static_cast<locale_t>(0)) {
      cp = static_cast<char32_t>(map(static_cast<wint_t>(cp), loc));
    } else if (cp < 0x80) {  // no Unicode tables on this system: ASCII at least
      cp = static_cast<char32_t>(map == towlower_l ? std::tolower(static_cast<int>(cp))
                                                   : std::toupper(static_cast<int>(cp)));
    }
    // The mapped character may take another number of bytes than the original, so i moves by the
    // decoded length.
    Encode(cp, out);
    i += len;
  }
  return out;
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
  // The tail goes first: erasing the front would shift the text and make e wrong.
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

std::string ToLower(std::string_view text) { return MapCase(text, towlower_l); }

std::string ToUpper(std::string_view text) { return MapCase(text, towupper_l); }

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

std::vector<std::string> Fields(std::string_view text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    i = text.find_first_not_of(" \t\n", i);
    if (i == std::string_view::npos) break;
    size_t end = text.find_first_of(" \t\n", i);
    if (end == std::string_view::npos) end = text.size();
    words.emplace_back(text.substr(i, end - i));
    i = end;
  }
  return words;
}

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  size_t i = 0;
  // The search goes on behind each match and ignores the inserted text, so "aaa" with "aa"
  // replaced by "b" gives "ba". An empty from skips the loop and leaves text as it is.
  for (size_t at; !from.empty() && (at = text.find(from, i)) != std::string_view::npos; i = at + from.size()) {
    out += text.substr(i, at - i);
    out += to;
  }
  out += text.substr(i);
  return out;
}

std::string ShellQuote(std::string_view text) {
  std::string s = "'";
  for (char c : text) {
    // A single quote cannot be escaped inside single quotes, so the quoting is closed, an escaped
    // quote added and the quoting reopened: it's becomes 'it'\''s'.
    if (c == '\'')
      s += "'\\''";
    else
      s += c;
  }
  return s + "'";
}

std::string ShellWords(const std::vector<std::string>& argv) {
  std::string text;
  // Even an empty argument adds '' to text, so text.empty() holds for the first argument alone.
  for (const std::string& a : argv) text += (text.empty() ? "" : " ") + ShellQuote(a);
  return text;
}

}  // namespace utils
