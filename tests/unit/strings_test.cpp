/*
 * Checks the text helpers. The two quoting tests pass awkward values through a real shell and
 * compare what printf received, so they test the shell's reading of the quotes and not a
 * particular quoting style. The remaining tests compare results directly with expected values.
 */
#include "utils/strings.h"

#include <gtest/gtest.h>

#include "logging/logger.h"
#include "logging/shell.h"

namespace {

// Values that must reach a command as one literal word, whatever they hold.
const char* const kHostile[] = {"plain", "two words", "it's", "\"; touch /tmp/zorv-x; \"", "$(reboot)",
                                "`id`", "back\\slash", "new\nline", "", "*", "-n"};

// printf repeats its format for extra arguments, so a badly quoted "two words" would print
// "[two][words]". The brackets also shield blanks and newlines at the ends of a value from the
// runner's trimming.
TEST(Strings, ShellQuoteGivesOneLiteralWord) {
  logging::Reset();
  for (const char* value : kHostile) {
    auto [out, err] = logging::TlogShell{}.ShellExec("printf '[%s]' " + utils::ShellQuote(value));
    EXPECT_FALSE(err) << value;
    EXPECT_EQ(out, std::string("[") + value + "]") << value;
  }
}

TEST(Strings, EscapeDoubleQuotedKeepsTheTextInsideItsQuotes) {
  logging::Reset();
  for (const char* value : kHostile) {
    // The double quotes come from the test; the helper only escapes what stays active between
    // them, such as $, backquotes, quotes and backslashes.
    auto [out, err] = logging::TlogShell{}.ShellExec("printf '[%s]' \"" + utils::EscapeDoubleQuoted(value) + "\"");
    EXPECT_FALSE(err) << value;
    EXPECT_EQ(out, std::string("[") + value + "]") << value;
  }
}

// Two separators in a row enclose an empty field, and an empty text is one empty field, not an
// empty list.
TEST(Strings, SplitKeepsEmptyFields) {
  using V = std::vector<std::string>;
  EXPECT_EQ(utils::Split("a  b", " "), (V{"a", "", "b"}));
  EXPECT_EQ(utils::Split("", " "), (V{""}));
  EXPECT_EQ(utils::Split("05/12/2026", "/"), (V{"05", "12", "2026"}));
  EXPECT_EQ(utils::ListText({"24", "80"}), "[24 80]");
}

// Unlike Split, a run of blanks, tabs and newlines counts as one separator and the ends add no
// fields, so empty or blank text gives no words.
TEST(Strings, FieldsSplitLikeAnUnquotedBashList) {
  using V = std::vector<std::string>;
  struct Case {
    const char* text;
    V words;
  } cases[] = {{"a  b", {"a", "b"}}, {"", {}}, {" \t\n", {}}, {" lead\ttab\nline trail ", {"lead", "tab", "line", "trail"}},
               {"one", {"one"}}};
  for (const Case& c : cases) EXPECT_EQ(utils::Fields(c.text), c.words) << c.text;
}

// Inserted text is not searched again: "aaa" with "a" replaced by "aa" ends at six letters. An
// empty search text changes nothing.
TEST(Strings, ReplaceAllReplacesEveryOccurrence) {
  struct Case {
    const char* text;
    const char* from;
    const char* to;
    const char* want;
  } cases[] = {{"%[1]s/etc %[1]s/x", "%[1]s", "/tmp/t", "/tmp/t/etc /tmp/t/x"},
               {"Install %s pack", "%s", "base", "Install base pack"},
               {"no placeholder", "%s", "x", "no placeholder"},
               {"aaa", "a", "aa", "aaaaaa"},
               {"keep", "", "x", "keep"}};
  for (const Case& c : cases) EXPECT_EQ(utils::ReplaceAll(c.text, c.from, c.to), c.want) << c.text;
}

// The titlecase letter in the "Ǆ ǅ" row must change in both directions. In the malformed row the
// stray bytes stay while the "A" after them is still mapped; that literal is split because "\xC3A"
// would be read as one longer hex escape.
TEST(Strings, CaseMappingCoversUnicodeText) {
  struct Case {
    const char* text;
    const char* lower;
    const char* upper;
  } cases[] = {
      {"ABC def", "abc def", "ABC DEF"},
      {"ÄBC.run", "äbc.run", "ÄBC.RUN"},
      {"Зорв Линукс", "зорв линукс", "ЗОРВ ЛИНУКС"},
      {"ΣΟΦΊΑ", "σοφία", "ΣΟΦΊΑ"},
      {"info", "info", "INFO"},
      {"инфо", "инфо", "ИНФО"},
      {"Ǆ ǅ", "ǆ ǆ", "Ǆ Ǆ"},
      {"1.5-bm1000_X", "1.5-bm1000_x", "1.5-BM1000_X"},
      {"\xff\xC3" "A\xE2\x82", "\xff\xC3" "a\xE2\x82", "\xff\xC3" "A\xE2\x82"},  // malformed bytes stay
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utils::ToLower(c.text), c.lower) << c.text;
    EXPECT_EQ(utils::ToUpper(c.text), c.upper) << c.text;
  }
}

}  // namespace
