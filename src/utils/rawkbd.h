// The raw keyboard: single key presses from the terminal, without waiting for Enter and
// without echo, for the reboot countdown. Ctrl-C still reaches the program as SIGINT;
// Ctrl-\ and Ctrl-Z are plain keys (no SIGQUIT, no SIGTSTP) while the keyboard is raw.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <termios.h>
#include <unistd.h>

#include "utils/error.h"

namespace utils {

// One key press. Printable characters come as ch with code 0; control keys, ESC and the
// special keys as a non-zero code with ch 0. The empty event (all zero, no error) means
// that no key was pressed (the keyboard was closed).
struct KeyEvent {
  uint16_t code = 0;
  uint32_t ch = 0;
  Err err;
};

inline bool IsEmptyEvent(const KeyEvent& ev) { return ev.code == 0 && ev.ch == 0 && !ev.err; }

// Key codes. The control keys carry their byte value (Ctrl-A 1 .. Ctrl-Z 26, Tab 9,
// Enter 13, ESC 27, Space 32, Backspace 127); the special keys count down from 0xFFFF.
enum Key : uint16_t {
  kKeyTab = 9,
  kKeyEnter = 13,
  kKeyEsc = 27,
  kKeySpace = 32,
  kKeyBackspace = 127,
  kKeyF1 = 0xFFFF,
  kKeyF2 = 0xFFFE,
  kKeyF3 = 0xFFFD,
  kKeyF4 = 0xFFFC,
  kKeyF5 = 0xFFFB,
  kKeyF6 = 0xFFFA,
  kKeyF7 = 0xFFF9,
  kKeyF8 = 0xFFF8,
  kKeyF9 = 0xFFF7,
  kKeyF10 = 0xFFF6,
  kKeyF11 = 0xFFF5,
  kKeyF12 = 0xFFF4,
  kKeyInsert = 0xFFF3,
  kKeyDelete = 0xFFF2,
  kKeyHome = 0xFFF1,
  kKeyEnd = 0xFFF0,
  kKeyPgUp = 0xFFEF,
  kKeyPgDn = 0xFFEE,
  kKeyArrowUp = 0xFFED,
  kKeyArrowDown = 0xFFEC,
  kKeyArrowLeft = 0xFFEB,
  kKeyArrowRight = 0xFFEA,
  kKeyUnknown = 0xFFE0,  // a complete escape sequence of a key this reader does not name
};

// Decodes the first key of bytes into ev and returns how many bytes it took. Returns 0
// when bytes hold only the start of a key and more bytes may follow (more == true);
// with more == false whatever is there is decoded (a lone ESC is the ESC key).
size_t DecodeKey(std::string_view bytes, bool more, KeyEvent& ev);

class RawKeyboard {
 public:
  // Takes the terminal on fd (standard input by default) into raw mode. When fd is not
  // a terminal the keyboard does not open: OpenError() tells why, and Read() then only
  // returns, with the empty event, once the keyboard is closed.
  explicit RawKeyboard(int fd = STDIN_FILENO);
  ~RawKeyboard();  // closes
  RawKeyboard(const RawKeyboard&) = delete;
  RawKeyboard& operator=(const RawKeyboard&) = delete;

  const Err& OpenError() const { return openError_; }

  // Waits for the next key. After Close (also from another thread, which wakes a
  // blocked Read) it returns the empty event.
  KeyEvent Read();

  // Restores the terminal and ends any wait in Read. Safe from any thread, idempotent.
  void Close();

 private:
  int fd_;
  bool raw_ = false;  // the terminal is in raw mode and Read polls it
  termios saved_{};
  int wake_[2] = {-1, -1};  // self-pipe: Close writes, Read polls
  std::mutex mu_;
  std::condition_variable closedCv_;  // wakes a Read that has no terminal to poll
  bool closed_ = false;
  std::string pending_;  // bytes read but not yet decoded (one read may hold several keys)
  Err openError_;
};

// Keeps the settings of the terminal on fd (when it is one) as they are now, the
// operator's own, for RestoreTerminal. The first call counts.
void KeepTerminalSettings(int fd = STDIN_FILENO);

// Puts back the terminal settings of a keyboard that is still in raw mode, then those
// kept by KeepTerminalSettings. For the program's other ways out (the signal task,
// exit); also runs at exit. Uses only async-signal-safe calls.
void RestoreTerminal();

}  // namespace utils
