// Small text helpers shared by the modules.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace utils {

// Removes leading and trailing white space in the Unicode sense (UTF-8 input).
std::string TrimSpace(std::string_view text);
// The same without a copy: text itself is trimmed.
void TrimSpaceInPlace(std::string& text);

// Splits at every occurrence of sep; "a  b" split at " " gives "a", "", "b".
std::vector<std::string> Split(std::string_view text, std::string_view sep);

// The words of text as bash splits an unquoted list: runs of blanks, tabs and newlines
// separate them; there are no empty words.
std::vector<std::string> Fields(std::string_view text);

// text with every occurrence of from (not empty) replaced by to.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);

// Lower- and upper-cases UTF-8 text by Unicode's simple case mappings (ÄBC gives äbc,
// Зорв gives зорв), independent of the process locale. Bytes that are no well-formed
// UTF-8 are kept unchanged.
std::string ToLower(std::string_view text);
std::string ToUpper(std::string_view text);

// "[a b c]": the form in which lists appear in log records.
std::string ListText(const std::vector<std::string>& items);

// Quotes a value for bash inside double quotes: a backslash before ", $, ` and \.
std::string EscapeDoubleQuoted(std::string_view text);

// Quotes a value as one literal bash word (single quotes).
std::string ShellQuote(std::string_view text);

// An argument list as bash would take it back: each argument ShellQuote'd, blank-separated.
std::string ShellWords(const std::vector<std::string>& argv);

}  // namespace utils
