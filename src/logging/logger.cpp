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
// Command output left a line open on the destination: the next record starts a new one.
bool gTermOpenLine = false;  // guarded by gTermMutex
bool gFileOpenLine = false;  // guarded by gFileMutex

bool EndsOpen(std::string_view chunk, bool before) { return chunk.empty() ? before : chunk.back() != '\n'; }

// The length of the UTF-8 sequence at s[i], 0 when the bytes there are not one.
size_t Utf8Length(std::string_view s, size_t i) {
  const unsigned char c = s[i];
  const size_t len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
  if (len == 0 || i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  return len;
}

// A record's text with every control character shown as an escape (\n, \r, \t, \xHH,
// \uHHHH for U+0080..U+009F), so that a value in it can neither start a log line of its
// own nor send the terminal a control sequence. Line feeds that end a message are the
// record's own and stay.
std::string Printable(std::string_view text, bool keepFinalNewlines) {
  size_t end = text.size();
  if (keepFinalNewlines)
    while (end > 0 && text[end - 1] == '\n') --end;
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < end; ++i) {
    const unsigned char c = text[i];
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\x{:02x}", c);
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (size_t len = Utf8Length(text.substr(0, end), i); len == 0) {
      out += fmt::format("\\x{:02x}", c);  // not UTF-8: a byte that a terminal may take as a control
    } else if (c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned char>(text[i + 1]));  // C1 control
      ++i;
    } else {
      out.append(text.substr(i, len));
      i += len - 1;
    }
  }
  out.append(text.substr(end));
  return out;
}

void WriteRecordTerm(const std::string& line) {
  std::lock_guard lock(gTermMutex);
  if (gTermOpenLine) utils::WriteAll(STDOUT_FILENO, "\n");
  utils::WriteAll(STDOUT_FILENO, line);
  gTermOpenLine = false;
}

void WriteRecordFile(const std::string& line) {
  std::lock_guard lock(gFileMutex);
  if (!gInit || gInit->Fd < 0) return;
  utils::WriteAll(gInit->Fd, gFileOpenLine ? "\n" + line : line);
  gFileOpenLine = false;
}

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
  gTermOpenLine = gFileOpenLine = false;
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

  const std::string msg = Printable(record.Msg, true);
  std::string termMsg = msg, fileMsg = msg;
  if (record.Err && level != "notset" && it->first != "notset") {
    const std::string err = Printable(record.Err->text, false);
    termMsg = fmt::format("{} [ {}{}{} ]\n", msg, "\033[33m", err, "\033[0m");
    fileMsg = fmt::format("{} [ {} ]\n", msg, err);
  }
  if (gInit->Verbose) WriteRecordTerm(Line(d.Term, termMsg));
  WriteRecordFile(Line(d.File, fileMsg));
}

bool WriteFile(std::string_view chunk) {
  std::lock_guard lock(gFileMutex);
  if (!gInit || gInit->Fd < 0) return true;
  if (!utils::WriteAll(gInit->Fd, chunk)) return false;
  gFileOpenLine = EndsOpen(chunk, gFileOpenLine);
  return true;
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
  gTermOpenLine = false;  // the installer's own text keeps its own layout
}

void WriteTermOutput(std::string_view chunk) {
  std::lock_guard lock(gTermMutex);
  utils::WriteAll(STDOUT_FILENO, chunk);
  gTermOpenLine = EndsOpen(chunk, gTermOpenLine);
}

void WriteTermErrOutput(std::string_view chunk) {
  std::lock_guard lock(gTermMutex);
  utils::WriteAll(STDERR_FILENO, chunk);
  gTermOpenLine = EndsOpen(chunk, gTermOpenLine);
}

}  // namespace logging
