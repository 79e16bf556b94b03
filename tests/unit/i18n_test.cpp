/*
 * Checks lookup through tr() against a small Russian catalogue that the fixture compiles anew for
 * each test. SetUp writes the .po source and turns it into a .mo file under a temporary directory,
 * and each test points utils::SetupCatalogue there before it looks anything up. tr() takes no
 * catalogue argument, so the choice is shared state and TearDown resets it.
 */
#include "utils/i18n.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/capture.h"

namespace {

// Builds ru_RU catalogue files with msgfmt; the machine need not have generated that locale.
class Catalogue : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir.File("ru/LC_MESSAGES"));
    testing_support::WriteFile(dir.File("ru.po"),
                               "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
                               "msgid \"Terminated by user\"\nmsgstr \"Прервано пользователем\"\n\n"
                               "msgid \"untranslated\"\nmsgstr \"\"\n");
    std::string cmd = "msgfmt -o " + dir.File("ru/LC_MESSAGES/Setup.run.mo") + " " + dir.File("ru.po");
    ASSERT_EQ(std::system(cmd.c_str()), 0) << "msgfmt is needed (gettext)";
  }
  void TearDown() override { utils::ResetCatalogue(); }
  testing_support::TempDir dir;
};

TEST_F(Catalogue, FindsTranslationFromFileAlone) {
  utils::SetupCatalogue(dir.path(), "ru_RU.UTF-8", "Setup.run");
  EXPECT_EQ(tr("Terminated by user"), "Прервано пользователем");
  // An empty msgstr counts as no translation in gettext, so the id itself comes back.
  EXPECT_EQ(tr("untranslated"), "untranslated");
  EXPECT_EQ(tr("not in catalogue"), "not in catalogue");
}

TEST_F(Catalogue, OtherLanguageOrDomainKeepsIds) {
  utils::SetupCatalogue(dir.path(), "en_US", "Setup.run");
  EXPECT_EQ(tr("Terminated by user"), "Terminated by user");
  // The locale fits now, but the file is Setup.run.mo, so the domain "setup" finds nothing.
  utils::SetupCatalogue(dir.path(), "ru_RU.UTF-8", "setup");
  EXPECT_EQ(tr("Terminated by user"), "Terminated by user");
}

}  // namespace
