// Message catalogue: translates English message ids through a gettext MO file.
//
// The catalogue file is read directly, so a translation is found even when the
// machine has not generated the locale of LANG (the C library's gettext would
// then silently return the English id).
#pragma once

#include <string>

namespace utils {

// Loads <dir>/<language>/LC_MESSAGES/<domain>.mo, trying the language as given
// (ru_RU.UTF-8), without its codeset (ru_RU) and without its territory (ru).
// Without a catalogue every id translates to itself.
void SetupCatalogue(const std::string& dir, const std::string& lang, const std::string& domain);

// Forgets the loaded catalogue.
void ResetCatalogue();

}  // namespace utils

// The translation of a message id (the id itself when the catalogue lacks it).
std::string tr(const std::string& id);

// Marks a message id that is translated later, from a table, for the catalogue tools.
#define N_(id) id
