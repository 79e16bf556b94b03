#include "logging/logger.h"

#include <unistd.h>

#include <ctime>
#include <fmt/format.h>
#include <mutex>

#include "utils/fdio.h"
#include "utils/i18n.h"
#include "utils/strings.h"

namespace logging {

// The names are message ids: the terminal shows them translated.
const std::map<std::string, int> LevelMap = {
    {N_("notset"), 0}, {N_("error"), 1},    {N_("warn"), 2},  {N_("info"), 3},
    {N_("debug"), 4},  {N_("debugext"), 5}, {N_("trace"), 6}, {N_("skip"), 99},
};

int LevelNumber(const std::string& name) {
  auto it = LevelMap.find(name);
  return it == LevelMap.end() ? 0 : it->second;
}

namespace {

const std::map<std::string, std::string> ColourMap = {
    {"error", "\033[31m"}, {"warn", "\033[33m"},     {"info", "\033[32m"}, {"debug", "\033[36m"},
    {"debugext", "\033[35m"}, {"trace", "\033[34m"}, {"skip", ""},
};

struct Writer {
  std::string prefix;
  bool header = true;  // local time HH:MM:SS and a blank before the prefix
};

struct TlogDist {
  Writer Term;
  Writer File;
};

std::mutex gTermMutex;
std::mutex gFileMutex;
TlogInit* gInit = nullptr;
std::map<std::string, TlogDist> gDist;

std::string Line(const Writer& w, const std::string& msg) {
  std::string line;
  if (w.header) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    line = fmt::format("{:02d}:{:02d}:{:02d} ", tm.tm_hour, tm.tm_min, tm.tm_sec);
  }
  line += w.prefix;
  line += msg;
  if (line.empty() || line.back() != '\n') line += '\n';
  return line;
}

}  // namespace

void New(TlogInit& init) {
  std::map<std::string, TlogDist> dist;
  for (const auto& [name, number] : LevelMap) {
    TlogDist d;
    if (name == "notset") {
      d.Term = {fmt::format("[ {}..{} ] ", "\033[32m", "\033[0m"), false};
      d.File = {"[ .. ] ", false};
    } else {
      d.Term = {fmt::format("[ {}{}{}{} ] - ", ColourMap.at(name), "\033[1m", utils::ToUpper(tr(name)), "\033[0m")};
      d.File = {fmt::format("[ {} ] - ", utils::ToUpper(name))};
    }
    dist.emplace(name, d);
  }
  std::scoped_lock lock(gTermMutex, gFileMutex);
  gDist = std::move(dist);
  gInit = &init;
}

void Reset() {
  std::scoped_lock lock(gTermMutex, gFileMutex);
  gInit = nullptr;
  gDist.clear();
}

const TlogInit* Config() { return gInit; }

void Alert(const TlogRecord& record) {
  if (!gInit) return;
  std::string level = record.Level;
  if (level.empty()) level = record.Err ? "warn" : "info";
  if (LevelNumber(level) > LevelNumber(gInit->LogLevel)) return;
  auto it = gDist.find(level);
  if (it == gDist.end()) it = gDist.find("notset");  // a name outside the table logs like "notset"
  const TlogDist& d = it->second;

  std::string termMsg = record.Msg, fileMsg = record.Msg;
  if (record.Err && level != "notset" && it->first != "notset") {
    termMsg = fmt::format("{} [ {}{}{} ]\n", record.Msg, "\033[33m", record.Err->text, "\033[0m");
    fileMsg = fmt::format("{} [ {} ]\n", record.Msg, record.Err->text);
  }
  if (gInit->Verbose) WriteTerm(Line(d.Term, termMsg));
  WriteFile(Line(d.File, fileMsg));
}

bool WriteFile(std::string_view chunk) {
  std::lock_guard lock(gFileMutex);
  if (!gInit || gInit->Fd < 0) return true;
  return utils::WriteAll(gInit->Fd, chunk);
}

void CloseFile() {
  std::lock_guard lock(gFileMutex);
  if (!gInit || gInit->Fd < 0) return;
  ::close(gInit->Fd);
  gInit->Fd = -1;
}

void WriteTerm(std::string_view chunk) {
  std::lock_guard lock(gTermMutex);
  utils::WriteAll(STDOUT_FILENO, chunk);
}

void WriteTermErr(std::string_view chunk) {
  std::lock_guard lock(gTermMutex);
  utils::WriteAll(STDERR_FILENO, chunk);
}

}  // namespace logging
