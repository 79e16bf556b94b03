#include "utils/rawkbd.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace utils {
namespace {

// How long a lone ESC waits for the rest of an escape sequence that a slow line split.
constexpr int kEscTailMs = 50;
// Escape sequences longer than this are not keys; the ESC then stands alone.
constexpr size_t kMaxCsiParams = 16;

// The keyboard that holds the terminal in raw mode, for RestoreTerminal. One at a time:
// gBusy reserves the slot, gRawFd (set last) says that gSaved is valid.
std::atomic<bool> gBusy{false};
std::atomic<int> gRawFd{-1};
termios gSaved{};

// The terminal as the operator had it, for the ways out (KeepTerminalSettings).
std::atomic<int> gKeptFd{-1};
termios gKept{};

constexpr uint16_t FKey(int n) { return static_cast<uint16_t>(kKeyF1 - (n - 1)); }

uint16_t LetterKey(char f) {
  switch (f) {
    case 'A': return kKeyArrowUp;
    case 'B': return kKeyArrowDown;
    case 'C': return kKeyArrowRight;
    case 'D': return kKeyArrowLeft;
    case 'H': return kKeyHome;
    case 'F': return kKeyEnd;
    case 'P': return kKeyF1;
    case 'Q': return kKeyF2;
    case 'R': return kKeyF3;
    case 'S': return kKeyF4;
    default: return kKeyUnknown;
  }
}

// ESC [ <params> ~ : the number before the first ';' names the key.
uint16_t TildeKey(std::string_view params) {
  int n = 0;
  for (char c : params) {
    if (c == ';') break;
    if (c < '0' || c > '9') return kKeyUnknown;
    n = n * 10 + (c - '0');
    if (n > 99) return kKeyUnknown;
  }
  switch (n) {
    case 1: case 7: return kKeyHome;
    case 2: return kKeyInsert;
    case 3: return kKeyDelete;
    case 4: case 8: return kKeyEnd;
    case 5: return kKeyPgUp;
    case 6: return kKeyPgDn;
    case 11: case 12: case 13: case 14: case 15: return FKey(n - 10);
    case 17: case 18: case 19: case 20: case 21: return FKey(n - 11);
    case 23: case 24: return FKey(n - 12);
    default: return kKeyUnknown;
  }
}

size_t DecodeEscape(std::string_view b, bool more, KeyEvent& ev) {
  auto loneEsc = [&ev] {
    ev.code = kKeyEsc;
    return size_t{1};
  };
  if (b.size() == 1) return more ? 0 : loneEsc();
  if (b[1] == 'O') {  // SS3: ESC O <letter>
    if (b.size() < 3) return more ? 0 : loneEsc();
    ev.code = LetterKey(b[2]);
    return 3;
  }
  if (b[1] != '[') return loneEsc();  // ESC, then the next key on its own
  if (b.size() >= 3 && b[2] == '[') {  // Linux console F1..F5: ESC [ [ A..E
    if (b.size() < 4) return more ? 0 : loneEsc();
    ev.code = (b[3] >= 'A' && b[3] <= 'E') ? FKey(b[3] - 'A' + 1) : static_cast<uint16_t>(kKeyUnknown);
    return 4;
  }
  size_t i = 2;  // parameter and intermediate bytes, then one final byte
  while (i < b.size() && static_cast<unsigned char>(b[i]) >= 0x20 && static_cast<unsigned char>(b[i]) <= 0x3f) ++i;
  if (i - 2 > kMaxCsiParams) return loneEsc();
  if (i >= b.size()) return more ? 0 : loneEsc();
  unsigned char f = static_cast<unsigned char>(b[i]);
  if (f < 0x40 || f > 0x7e) return loneEsc();
  ev.code = f == '~' ? TildeKey(b.substr(2, i - 2)) : LetterKey(static_cast<char>(f));
  return i + 1;
}

size_t DecodeUtf8(std::string_view b, bool more, KeyEvent& ev) {
  unsigned char c = static_cast<unsigned char>(b[0]);
  size_t len;
  uint32_t cp;
  if ((c & 0xE0) == 0xC0) {
    len = 2, cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, cp = c & 0x07;
  } else {
    ev.ch = 0xFFFD;
    return 1;
  }
  for (size_t i = 1; i < len; ++i) {
    if (i >= b.size()) {
      if (more) return 0;
      ev.ch = 0xFFFD;
      return i;
    }
    unsigned char k = static_cast<unsigned char>(b[i]);
    if ((k & 0xC0) != 0x80) {
      ev.ch = 0xFFFD;
      return i;
    }
    cp = (cp << 6) | (k & 0x3F);
  }
  ev.ch = cp;
  return len;
}

KeyEvent ErrorEvent(const std::string& what, int err) { return {0, 0, MakeErr(what + ": " + std::strerror(err))}; }

}  // namespace

size_t DecodeKey(std::string_view b, bool more, KeyEvent& ev) {
  ev = {};
  if (b.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(b[0]);
  if (c == 0x1b) return DecodeEscape(b, more, ev);
  if (c == 0) {  // Ctrl-Space: a key, not the empty event
    ev.code = kKeyUnknown;
    return 1;
  }
  if (c < 0x20 || c == 0x7f) {
    ev.code = c;
    return 1;
  }
  if (c == ' ') {
    ev.code = kKeySpace;
    return 1;
  }
  if (c < 0x80) {
    ev.ch = c;
    return 1;
  }
  return DecodeUtf8(b, more, ev);
}

RawKeyboard::RawKeyboard(int fd) : fd_(fd) {
  if (!::isatty(fd_)) {
    openError_ = MakeErr("cannot open: not a terminal");
    return;
  }
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    openError_ = MakeErr(std::string("cannot open: pipe: ") + std::strerror(errno));
    wake_[0] = wake_[1] = -1;
    return;
  }
  if (::tcgetattr(fd_, &saved_) != 0) {
    openError_ = MakeErr(std::string("cannot open: ") + std::strerror(errno));
    return;
  }
  bool expected = false;
  if (!gBusy.compare_exchange_strong(expected, true)) {
    openError_ = MakeErr("cannot open: the keyboard is already in use");
    return;
  }
  static std::once_flag atExit;
  std::call_once(atExit, [] { std::atexit(RestoreTerminal); });

  termios t = saved_;
  t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  t.c_lflag &= ~(ECHO | ECHONL | ICANON | IEXTEN);  // ISIG stays: Ctrl-C is still SIGINT
  // Ctrl-\ and Ctrl-Z are keys here: they would kill or stop the installer with the
  // terminal left raw.
  t.c_cc[VQUIT] = _POSIX_VDISABLE;
  t.c_cc[VSUSP] = _POSIX_VDISABLE;
  t.c_cflag &= ~(CSIZE | PARENB);
  t.c_cflag |= CS8;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  gSaved = saved_;
  if (::tcsetattr(fd_, TCSANOW, &t) != 0) {
    openError_ = MakeErr(std::string("cannot open: ") + std::strerror(errno));
    gBusy.store(false);
    return;
  }
  gRawFd.store(fd_);
  raw_ = true;
}

RawKeyboard::~RawKeyboard() {
  Close();
  for (int fd : wake_)
    if (fd >= 0) ::close(fd);
}

void RawKeyboard::Close() {
  std::lock_guard lock(mu_);
  if (closed_) return;
  closed_ = true;
  if (raw_) {
    int expected = fd_;
    // RestoreTerminal may have put the settings back already.
    if (gRawFd.compare_exchange_strong(expected, -1)) ::tcsetattr(fd_, TCSANOW, &saved_);
    gBusy.store(false);
  }
  if (wake_[1] >= 0) {
    ssize_t ignored = ::write(wake_[1], "x", 1);
    (void)ignored;
  }
  closedCv_.notify_all();
}

KeyEvent RawKeyboard::Read() {
  char buf[64];
  while (true) {
    {
      std::lock_guard lock(mu_);
      if (closed_) return {};
    }
    if (!pending_.empty()) {
      KeyEvent ev;
      size_t n = DecodeKey(pending_, true, ev);
      if (n > 0) {
        pending_.erase(0, n);
        return ev;
      }
    }
    if (!raw_) {  // no terminal: nothing to read, wait for Close
      std::unique_lock lock(mu_);
      closedCv_.wait(lock, [this] { return closed_; });
      return {};
    }
    pollfd pfds[2] = {{wake_[0], POLLIN, 0}, {fd_, POLLIN, 0}};
    int r = ::poll(pfds, 2, pending_.empty() ? -1 : kEscTailMs);
    if (r < 0) {
      if (errno == EINTR) continue;
      return ErrorEvent("keyboard", errno);
    }
    if (pfds[0].revents) return {};  // closed
    if (r == 0) {  // the rest of a key did not come: take what is there
      KeyEvent ev;
      size_t n = DecodeKey(pending_, false, ev);
      pending_.erase(0, n);
      return ev;
    }
    if (pfds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return ErrorEvent("keyboard", errno);
      }
      if (n == 0) return {0, 0, MakeErr("keyboard: end of input")};
      pending_.append(buf, static_cast<size_t>(n));
    }
  }
}

void KeepTerminalSettings(int fd) {
  if (gKeptFd.load() >= 0 || !::isatty(fd) || ::tcgetattr(fd, &gKept) != 0) return;
  gKeptFd.store(fd);
}

void RestoreTerminal() {
  int fd = gRawFd.exchange(-1);
  if (fd >= 0) ::tcsetattr(fd, TCSANOW, &gSaved);
  fd = gKeptFd.load();
  if (fd < 0) return;
  // A child (dialog) ended without putting the terminal back. SIGTTOU blocked: an
  // installer that runs in the background must not be stopped for this.
  sigset_t ttou, old;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  pthread_sigmask(SIG_BLOCK, &ttou, &old);
  ::tcsetattr(fd, TCSANOW, &gKept);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace utils
