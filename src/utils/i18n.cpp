/*
 * Holds one process-wide table of translations, filled from a gettext MO file and read by tr.
 * SetupCatalogue tries the language variants in turn, parses the first usable file into a local
 * table and then swaps it in. A shared mutex lets many tr calls read at once while loading and
 * resetting take it exclusively.
 */
#include "utils/i18n.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

namespace utils {
namespace {

std::shared_mutex gMutex;
std::unordered_map<std::string, std::string> gCatalogue;

uint32_t Word(const std::string& data, size_t off, bool swap) {
  // A read past the end yields 0 instead of touching memory outside the data.
  if (off + 4 > data.size()) return 0;
  uint32_t v;
  std::memcpy(&v, data.data() + off, 4);
  return swap ? __builtin_bswap32(v) : v;
}

// Parses a GNU MO file; returns false when it is not one.
bool ParseMo(const std::string& data, std::unordered_map<std::string, std::string>& out) {
  // 28 bytes is the size of the MO header, seven 32-bit words.
  if (data.size() < 28) return false;
  uint32_t magic;
  std::memcpy(&magic, data.data(), 4);
  bool swap;
  if (magic == 0x950412deU)
    swap = false;
  else if (magic == 0xde120495U)
    swap = true;
  else
    return false;
  // The header gives the number of strings and the offsets of two tables, whose 8-byte entries
  // hold a length and an offset.
  uint32_t n = Word(data, 8, swap), orig = Word(data, 12, swap), trans = Word(data, 16, swap);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t olen = Word(data, orig + 8 * i, swap), ooff = Word(data, orig + 8 * i + 4, swap);
    uint32_t tlen = Word(data, trans + 8 * i, swap), toff = Word(data, trans + 8 * i + 4, swap);
    // The sum is widened to 64 bits so that it cannot wrap and pass the check.
    if (uint64_t(ooff) + olen > data.size() || uint64_t(toff) + tlen > data.size()) return false;
    std::string id = data.substr(ooff, olen);
    std::string text = data.substr(toff, tlen);
    if (id.empty()) continue;  // the header entry
    // Plural entries hold "singular\0plural"; a singular lookup uses the first form.
    id = id.substr(0, id.find('\0'));
    text = text.substr(0, text.find('\0'));
    // An empty translation is left out, so tr falls back to the id. For a repeated id the first
    // entry stays.
    if (!text.empty()) out.emplace(std::move(id), std::move(text));
  }
  return true;
}

std::vector<std::string> LanguageVariants(const std::string& lang) {
  std::vector<std::string> v{lang};
  std::string base = lang.substr(0, lang.find_first_of(".@"));
  if (base != lang) v.push_back(base);
  std::string language = base.substr(0, base.find('_'));
  if (language != base) v.push_back(language);
  return v;
}

}  // namespace

void SetupCatalogue(const std::string& dir, const std::string& lang, const std::string& domain) {
  std::unordered_map<std::string, std::string> table;
  for (const auto& variant : LanguageVariants(lang)) {
    std::ifstream in(dir + "/" + variant + "/LC_MESSAGES/" + domain + ".mo", std::ios::binary);
    if (!in) continue;
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (ParseMo(data, table)) break;
    // ParseMo may have added entries before it failed; they must not mix with the next variant's.
    table.clear();
  }
  // The file is read before locking, so tr waits only for the move. If nothing was loaded, the
  // empty table replaces the previous catalogue.
  std::unique_lock lock(gMutex);
  gCatalogue = std::move(table);
}

void ResetCatalogue() {
  std::unique_lock lock(gMutex);
  gCatalogue.clear();
}

}  // namespace utils

// Returns a copy made under the lock, so the text outlives a later change of catalogue.
std::string tr(const std::string& id) {
  std::shared_lock lock(utils::gMutex);
  auto it = utils::gCatalogue.find(id);
  return it == utils::gCatalogue.end() ? id : it->second;
}
