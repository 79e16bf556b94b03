/*
 * Drives the countdown and the raw keyboard under it without real waiting or a real terminal. A
 * pseudo-terminal or a pipe stands in for standard input, and a fake sleeper replaces the timed
 * waits, so a key can be made to arrive at a chosen tick. The countdown tests pass both in through
 * the options, then compare the printed text or the dialog commands, the returned key event and
 * the number of waits. The keyboard tests work on the same pseudo-terminal directly and check
 * decoding, the switch to raw mode and back, closing from another thread, and the limit of one
 * open keyboard at a time.
 */
#include "logging/counter.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "frame/dialog_counter.h"
#include "frame/globals.h"
#include "logging/logger.h"
#include "support/capture.h"
#include "support/scripted_runner.h"
#include "utils/rawkbd.h"

namespace {

using namespace std::chrono_literals;
using testing_support::CaptureFd;
using testing_support::ScriptedRunner;
using testing_support::TempLog;

// A pseudo-terminal: the keyboard reads the slave, the test types into the master.
struct Pty {
  // -1 marks an end that is not open, so the destructor closes just what was really opened.
  int master = -1, slave = -1;
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // After a failure here slave stays -1. The tests check that with ASSERT_GE before they use the
    // terminal.
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    slave = ::open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  }
  ~Pty() {
    if (slave >= 0) ::close(slave);
    if (master >= 0) ::close(master);
  }
  // The ASSERT leaves only Type, not the calling test, so a test goes on after a failed write and
  // fails at its end.
  void Type(const std::string& bytes) const { ASSERT_EQ(::write(master, bytes.data(), bytes.size()), (ssize_t)bytes.size()); }
  void Hangup() {
    ::close(master);
    // Without this the destructor would close the same number again, by which time it could belong
    // to another descriptor.
    master = -1;
  }
};

// A pipe: a standard input that is not a terminal.
struct Pipe {
  int fds[2] = {-1, -1};
  // Both ends stay open for the life of the object. A reader therefore sees a silent pipe and not
  // an end of file.
  Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
  ~Pipe() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
};

// Waits (bounded) for cond; a hang guard, not a timing check.
bool WaitUntil(const std::function<bool()>& cond) {
  // 10000 rounds of 1 ms give up after roughly ten seconds. The condition is tried once more after
  // the last sleep.
  for (int i = 0; i < 10000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return cond();
}

// A sleeper that does not sleep. It counts the printer's 100 ms ticks and the caller's
// 150 ms pause; at tick keyAtTick it runs onKey and then waits until the printer's stop
// is there to take, so the count stops exactly in that second.
struct FakeClock {
  // The counters are atomic because the printer and the caller sleep on different threads, and a
  // test may read pauses while the count is still running.
  std::atomic<int> ticks{0};
  std::atomic<int> pauses{0};
  std::atomic<int> other{0};
  // ticks is incremented before the comparison and so starts at 1. The default -1 never matches,
  // and onKey may then stay empty.
  int keyAtTick = -1;
  std::function<void()> onKey;

  // The returned function holds a pointer to this clock, so the clock must outlive the options and
  // the countdown using them.
  logging::Sleeper Sleeper() {
    return [this](std::chrono::milliseconds d, const std::function<bool()>& wake) {
      // The duration tells the two callers apart. Changing either wait in the countdown means
      // changing it here too, or the calls land in other.
      if (d == 150ms) {
        ++pauses;
        return;
      }
      if (d != 100ms) {
        ++other;
        return;
      }
      // With ten ticks to a second, tick 11 is the first one of the second step. The tick does not
      // return until wake holds, so no further number can be printed between the key and the stop.
      if (++ticks == keyAtTick) {
        onKey();
        EXPECT_TRUE(WaitUntil(wake)) << "the key reader never asked the printer to stop";
      }
    };
  }
};

logging::CountdownOptions Options(FakeClock& clock, int keyboardFd) {
  logging::CountdownOptions o;
  o.sleep = clock.Sleeper();
  // A factory, not a keyboard: nothing is opened and no terminal setting changes until the
  // countdown calls it.
  o.keyboard = [keyboardFd] { return std::make_unique<utils::RawKeyboard>(keyboardFd); };
  return o;
}

void ExpectEmpty(const utils::KeyEvent& ev) {
  EXPECT_EQ(ev.code, 0);
  EXPECT_EQ(ev.ch, 0u);
  // The message is evaluated only when the check fails, that is when err is set, so the
  // dereference is valid.
  EXPECT_FALSE(ev.err) << ev.err->text;
}

// ---- Counter ----

TEST(Counter, WithoutTerminalRunsToTheEnd) {
  Pipe in;
  FakeClock clock;
  CaptureFd out(1);
  utils::KeyEvent ev = logging::Counter(3, Options(clock, in.fds[0]));
  EXPECT_EQ(out.Take(), "3..2..1..0\n");
  ExpectEmpty(ev);
  EXPECT_EQ(clock.ticks, 30);  // ten 100 ms looks at the stop signal per second
  EXPECT_EQ(clock.pauses, 1);  // then the 150 ms pause before the channels close
  EXPECT_EQ(clock.other, 0);
}

TEST(Counter, InputOnANonTerminalIsNotAKey) {
  Pipe in;
  // The bytes are waiting before the count starts, so a keyboard that read from a pipe would end
  // the count at once.
  ASSERT_EQ(::write(in.fds[1], "x\n", 2), 2);
  FakeClock clock;
  CaptureFd out(1);
  utils::KeyEvent ev = logging::Counter(2, Options(clock, in.fds[0]));
  EXPECT_EQ(out.Take(), "2..1..0\n");
  // The keyboard cannot open on a pipe, yet that is not reported as an error in the event.
  ExpectEmpty(ev);
}

TEST(Counter, ZeroCountEndsAtOnce) {
  Pipe in;
  FakeClock clock;
  CaptureFd out(1);
  utils::KeyEvent ev = logging::Counter(0, Options(clock, in.fds[0]));
  // With no step to count, only the closing 0 and the newline are printed.
  EXPECT_EQ(out.Take(), "0\n");
  ExpectEmpty(ev);
}

// A key fills either code or ch and leaves the other 0: a letter comes as ch, a named or control
// key as code.
struct KeyCase {
  const char* name;
  std::string bytes;
  uint16_t code;
  uint32_t ch;
};

class CounterKeyTest : public testing::TestWithParam<KeyCase> {};

TEST_P(CounterKeyTest, AKeyInTheSecondStepStopsTheCount) {
  Pty pty;
  ASSERT_GE(pty.slave, 0);
  FakeClock clock;
  clock.keyAtTick = 11;  // the first tick after "14.." was printed
  clock.onKey = [&] { pty.Type(GetParam().bytes); };
  CaptureFd out(1);
  utils::KeyEvent ev = logging::Counter(15, Options(clock, pty.slave));
  // Ticks 1 to 10 pass under "15..", then "14.." is printed and tick 11 brings the key. A stopped
  // count still ends its line with the 0.
  EXPECT_EQ(out.Take(), "15..14..0\n");
  EXPECT_EQ(ev.code, GetParam().code);
  EXPECT_EQ(ev.ch, GetParam().ch);
  EXPECT_FALSE(ev.err);
  EXPECT_EQ(clock.pauses, 1);
}

// The last argument turns the name field into the test's suffix, so names must be unique and hold
// only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Keys, CounterKeyTest,
                         testing::Values(KeyCase{"Letter", "x", 0, 'x'}, KeyCase{"Esc", "\x1b", 27, 0},
                                         KeyCase{"Enter", "\r", 13, 0}, KeyCase{"ArrowUp", "\x1b[A", utils::kKeyArrowUp, 0}),
                         [](const testing::TestParamInfo<KeyCase>& i) { return std::string(i.param.name); });

TEST(Counter, RestoresTheTerminal) {
  Pty pty;
  ASSERT_GE(pty.slave, 0);
  termios before{};
  ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
  // Line mode must be on at the start, or the comparison at the end would hold even if nothing had
  // been restored.
  ASSERT_TRUE(before.c_lflag & ICANON);
  FakeClock clock;
  // Tick 3 is still within the first second, so "14.." never appears.
  clock.keyAtTick = 3;
  clock.onKey = [&] { pty.Type("q"); };
  CaptureFd out(1);
  utils::KeyEvent ev = logging::Counter(15, Options(clock, pty.slave));
  EXPECT_EQ(out.Take(), "15..0\n");
  EXPECT_EQ(ev.ch, 'q');
  termios after{};
  ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
}

TEST(Countdown, TheTerminalIsRestoredAfterTheBoxBeingDrawnWhenTheKeyCame) {
  Pty pty;
  ASSERT_GE(pty.slave, 0);
  termios before{};
  ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
  FakeClock clock;
  // Like dialog, the box keeps the terminal settings it found and puts them back when it
  // exits. The key comes while the box of the second step is being drawn.
  auto show = [&](int n) {
    if (n != 14) return;
    // The keyboard is open at this point, so these are the raw settings. Writing them back below
    // would undo a restore that had already been made.
    termios found{};
    ASSERT_EQ(tcgetattr(pty.slave, &found), 0);
    pty.Type("k");
    // The pause counter is raised by the caller once the key has ended its wait, while this box
    // still holds up the printer.
    EXPECT_TRUE(WaitUntil([&] { return clock.pauses == 1; }));  // the caller has the key
    // Give a restore that comes too early the chance to happen while the box is up.
    for (int i = 0; i < 300; ++i) {
      termios now{};
      // Line mode coming back means the terminal was restored too early. The loop then ends at
      // once, and the raw settings written below make the final comparison fail.
      if (tcgetattr(pty.slave, &now) == 0 && (now.c_lflag & ICANON)) break;
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &found), 0);
  };
  utils::KeyEvent ev = logging::Countdown(15, show, nullptr, Options(clock, pty.slave));
  EXPECT_EQ(ev.ch, 'k');
  termios after{};
  ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  // Raw mode also changes control characters, so comparing the flags alone would miss a partial
  // restore.
  EXPECT_EQ(0, memcmp(after.c_cc, before.c_cc, sizeof before.c_cc));
}

TEST(Counter, AKeyboardErrorEndsTheCountAndIsReturned) {
  Pty pty;
  ASSERT_GE(pty.slave, 0);
  FakeClock clock;
  clock.keyAtTick = 11;
  // Closing the master makes the slave fail for its reader, which has to stop the count just as a
  // key does.
  clock.onKey = [&] { pty.Hangup(); };
  CaptureFd out(1);
  utils::KeyEvent ev = logging::Counter(15, Options(clock, pty.slave));
  EXPECT_EQ(out.Take(), "15..14..0\n");
  EXPECT_EQ(ev.code, 0);
  EXPECT_EQ(ev.ch, 0u);
  ASSERT_TRUE(ev.err);
  EXPECT_NE(ev.err->text.find("keyboard"), std::string::npos) << ev.err->text;
}

// ---- DialogCounter ----

class DialogCounterTest : public testing::Test {
 protected:
  void SetUp() override {
    // The back title is global state shared with other tests, so it is saved here and put back in
    // TearDown.
    savedBackTitle_ = frame::G().backTitle;
    frame::G().backTitle = "Press any key to continue or ESC to cancel";
  }
  void TearDown() override {
    frame::G().backTitle = savedBackTitle_;
    logging::Reset();
  }
  std::string savedBackTitle_;
  // A new fixture is built for each test, so the recorded commands start empty.
  ScriptedRunner runner;
};

TEST_F(DialogCounterTest, RedrawsTheBoxEverySecondUntilTheEnd) {
  runner.On("dialog .*");
  Pipe in;
  FakeClock clock;
  utils::KeyEvent ev = frame::DialogCounter("reboot after", "", 15, Options(clock, in.fds[0]));
  ExpectEmpty(ev);
  auto cmds = runner.commands();
  // The boxes run from 15 down to 1; there is none for 0.
  ASSERT_EQ(cmds.size(), 15u);
  EXPECT_EQ(cmds[0],
            R"(dialog --stdout --backtitle "Press any key to continue or ESC to cancel" --title "reboot after 15.." --infobox "" 10 70)");
  EXPECT_EQ(cmds[1],
            R"(dialog --stdout --backtitle "Press any key to continue or ESC to cancel" --title "reboot after 14.." --infobox "" 10 70)");
  EXPECT_EQ(cmds[14],
            R"(dialog --stdout --backtitle "Press any key to continue or ESC to cancel" --title "reboot after 1.." --infobox "" 10 70)");
  EXPECT_EQ(clock.ticks, 150);
}

TEST_F(DialogCounterTest, EscInTheSecondStepCancels) {
  runner.On("dialog .*");
  Pty pty;
  ASSERT_GE(pty.slave, 0);
  FakeClock clock;
  clock.keyAtTick = 11;
  clock.onKey = [&] { pty.Type("\x1b"); };
  // The quotes and the dollar sign check the escaping: the expected command has a backslash before
  // each, so a shell would pass the text on unchanged.
  utils::KeyEvent ev = frame::DialogCounter("reboot after", "text \"$x\"", 15, Options(clock, pty.slave));
  EXPECT_EQ(ev.code, utils::kKeyEsc);
  auto cmds = runner.commands();
  ASSERT_EQ(cmds.size(), 2u);
  EXPECT_EQ(cmds[1],
            R"(dialog --stdout --backtitle "Press any key to continue or ESC to cancel" --title "reboot after 14.." --infobox "text \"\$x\"" 10 70)");
}

TEST_F(DialogCounterTest, ABoxThatFailsDoesNotStopTheCount) {
  runner.On("dialog .*", "", 1);
  Pipe in;
  FakeClock clock;
  // The failing boxes must not show up as an error in the returned event either.
  ExpectEmpty(frame::DialogCounter("reboot after", "", 3, Options(clock, in.fds[0])));
  EXPECT_EQ(runner.commands().size(), 3u);
}

TEST_F(DialogCounterTest, LogsItsEntry) {
  TempLog log("trace");
  runner.On("dialog .*");
  Pipe in;
  FakeClock clock;
  (void)frame::DialogCounter("reboot after", "", 1, Options(clock, in.fds[0]));
  const std::string text = log.Text();
  EXPECT_NE(text.find("[ TRACE ] - entering to function: frame::DialogCounter\n"), std::string::npos) << text;
}

TEST_F(DialogCounterTest, LogsTheFixedWaitsOfAWholeCount) {
  TempLog log("trace");
  runner.On("dialog .*");
  Pipe in;
  FakeClock clock;
  (void)frame::DialogCounter("reboot after", "", 2, Options(clock, in.fds[0]));
  // Two seconds of ten 100 ms ticks, then the 150 ms closing pause.
  const std::string text = log.Text();
  // Hardly any time passes under the fake clock, so the logged figure is the sum of the requested
  // waits and not a measured one.
  EXPECT_NE(text.find("[ TRACE ] - pause 2150 ms (countdown)\n"), std::string::npos) << text;
}

// ---- the raw keyboard ----

struct DecodeCase {
  const char* name;
  std::string bytes;
  std::vector<std::pair<uint16_t, uint32_t>> keys;  // (code, ch) in order
};

class RawKeyboardDecodeTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(RawKeyboardDecodeTest, TypedBytesGiveKeys) {
  Pty pty;
  ASSERT_GE(pty.slave, 0);
  // Opened before typing, so the bytes arrive with raw mode already on and not through line
  // editing.
  utils::RawKeyboard kbd(pty.slave);
  ASSERT_FALSE(kbd.OpenError()) << kbd.OpenError()->text;
  pty.Type(GetParam().bytes);
  // Each Read gives one key. Bytes left over from the same write, as in "ab", must be kept for the
  // next call.
  for (const auto& [code, ch] : GetParam().keys) {
    utils::KeyEvent ev = kbd.Read();
    EXPECT_EQ(ev.code, code);
    EXPECT_EQ(ev.ch, ch);
    EXPECT_FALSE(ev.err);
  }
}

// Some rows fix less obvious rules. Ctrl with an arrow gives the plain arrow, a complete but
// unknown sequence gives one kKeyUnknown, and a space comes as a code, not as ch. UTF-8 is decoded
// to the code point: c3 a9 gives 3 * 64 + 0x29 = 0xE9. The literal "\x1b" "a" is split because the
// a would otherwise be read as another hex digit.
INSTANTIATE_TEST_SUITE_P(
    Keys, RawKeyboardDecodeTest,
    testing::Values(
        DecodeCase{"Letter", "a", {{0, 'a'}}}, DecodeCase{"Digit", "7", {{0, '7'}}},
        DecodeCase{"LoneEsc", "\x1b", {{27, 0}}}, DecodeCase{"CsiUp", "\x1b[A", {{utils::kKeyArrowUp, 0}}},
        DecodeCase{"CsiDown", "\x1b[B", {{utils::kKeyArrowDown, 0}}},
        DecodeCase{"CsiRight", "\x1b[C", {{utils::kKeyArrowRight, 0}}},
        DecodeCase{"CsiLeft", "\x1b[D", {{utils::kKeyArrowLeft, 0}}},
        DecodeCase{"Ss3Up", "\x1bOA", {{utils::kKeyArrowUp, 0}}}, DecodeCase{"Ss3F1", "\x1bOP", {{utils::kKeyF1, 0}}},
        DecodeCase{"ConsoleF1", "\x1b[[A", {{utils::kKeyF1, 0}}},
        DecodeCase{"F5", "\x1b[15~", {{utils::kKeyF5, 0}}}, DecodeCase{"F12", "\x1b[24~", {{utils::kKeyF12, 0}}},
        DecodeCase{"Delete", "\x1b[3~", {{utils::kKeyDelete, 0}}},
        DecodeCase{"CtrlUp", "\x1b[1;5A", {{utils::kKeyArrowUp, 0}}},
        DecodeCase{"UnknownSequence", "\x1b[99~", {{utils::kKeyUnknown, 0}}},
        DecodeCase{"Enter", "\r", {{13, 0}}}, DecodeCase{"Tab", "\t", {{9, 0}}},
        DecodeCase{"Backspace", "\x7f", {{127, 0}}}, DecodeCase{"Space", " ", {{utils::kKeySpace, 0}}},
        DecodeCase{"CtrlA", "\x01", {{1, 0}}}, DecodeCase{"Utf8", "\xc3\xa9", {{0, 0xE9}}},
        DecodeCase{"Utf8Cyrillic", "\xd0\x96", {{0, 0x416}}},
        DecodeCase{"TwoLetters", "ab", {{0, 'a'}, {0, 'b'}}},
        DecodeCase{"EscThenLetter", "\x1b" "a", {{27, 0}, {0, 'a'}}},
        DecodeCase{"ArrowThenEsc", "\x1b[B\x1b", {{utils::kKeyArrowDown, 0}, {27, 0}}}),
    [](const testing::TestParamInfo<DecodeCase>& i) { return std::string(i.param.name); });

TEST(RawKeyboard, AnEscSequenceSplitByTheLineIsOneKey) {
  // a slow line may deliver the rest of a sequence a moment later: still one key
  utils::KeyEvent ev;
  // DecodeKey returns the number of bytes it used. With true as second argument more input may
  // follow, so an unfinished sequence gives 0, meaning wait.
  EXPECT_EQ(utils::DecodeKey("\x1b", true, ev), 0u);
  EXPECT_EQ(utils::DecodeKey("\x1b[", true, ev), 0u);
  EXPECT_EQ(utils::DecodeKey("\x1b[1;5", true, ev), 0u);
  EXPECT_EQ(utils::DecodeKey("\xc3", true, ev), 0u);
  // All six bytes, ESC [ 1 ; 5 A, are used up as one key.
  EXPECT_EQ(utils::DecodeKey("\x1b[1;5A", true, ev), 6u);
  EXPECT_EQ(ev.code, utils::kKeyArrowUp);
  // when nothing more comes, the ESC stands alone and the rest follows as keys
  EXPECT_EQ(utils::DecodeKey("\x1b[", false, ev), 1u);
  // Only the ESC was used, so the "[" is left to be decoded as a key of its own.
  EXPECT_EQ(ev.code, utils::kKeyEsc);
  EXPECT_EQ(utils::DecodeKey("\xc3", false, ev), 1u);
  // A cut-off UTF-8 character becomes the replacement character and uses one byte, so decoding
  // moves on.
  EXPECT_EQ(ev.ch, 0xFFFDu);
  EXPECT_EQ(utils::DecodeKey("", false, ev), 0u);
}

TEST(RawKeyboard, RawModeKeepsCtrlCAsSignalAndIsUndoneOnClose) {
  Pty pty;
  ASSERT_GE(pty.slave, 0);
  termios before{};
  ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
  {
    utils::RawKeyboard kbd(pty.slave);
    ASSERT_FALSE(kbd.OpenError());
    // The flags are read back from the terminal itself, which shows what the keyboard really set.
    termios raw{};
    ASSERT_EQ(tcgetattr(pty.slave, &raw), 0);
    EXPECT_FALSE(raw.c_lflag & ICANON);
    EXPECT_FALSE(raw.c_lflag & ECHO);
    EXPECT_TRUE(raw.c_lflag & ISIG);
    EXPECT_TRUE(raw.c_oflag & OPOST) << "the countdown's newline must still return the carriage";
    // Ctrl-C stays the interrupt; Ctrl-\ and Ctrl-Z neither kill nor stop the installer.
    for (auto [index, kept] : {std::pair{VINTR, true}, {VQUIT, false}, {VSUSP, false}})
      EXPECT_EQ(raw.c_cc[index], kept ? before.c_cc[index] : _POSIX_VDISABLE) << "c_cc[" << index << "]";
    // An explicit Close comes before the destructor at the end of the block, so closing must
    // tolerate being followed by destruction.
    kbd.Close();
    termios closed{};
    ASSERT_EQ(tcgetattr(pty.slave, &closed), 0);
    EXPECT_EQ(closed.c_lflag, before.c_lflag);
    EXPECT_EQ(closed.c_iflag, before.c_iflag);
    EXPECT_EQ(0, memcmp(closed.c_cc, before.c_cc, sizeof before.c_cc));
    ExpectEmpty(kbd.Read());  // a closed keyboard reads the empty event, even with input waiting
    pty.Type("z");
    ExpectEmpty(kbd.Read());
  }
  {
    utils::RawKeyboard kbd(pty.slave);  // destruction restores too
  }
  termios after{};
  ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
}

TEST(RawKeyboard, RestoreTerminalPutsBackTheSettingsOfAnOpenKeyboard) {
  Pty pty;
  ASSERT_GE(pty.slave, 0);
  termios before{};
  ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
  utils::RawKeyboard kbd(pty.slave);
  ASSERT_FALSE(kbd.OpenError());
  // The call takes no argument: it finds the open keyboard's saved settings by itself, which fits
  // the rule of one keyboard at a time.
  utils::RestoreTerminal();
  termios now{};
  ASSERT_EQ(tcgetattr(pty.slave, &now), 0);
  EXPECT_EQ(now.c_lflag, before.c_lflag);
  // Closing after the restore must leave the settings as they were, not bring raw mode back.
  kbd.Close();
  ASSERT_EQ(tcgetattr(pty.slave, &now), 0);
  EXPECT_EQ(now.c_lflag, before.c_lflag);
  utils::RestoreTerminal();  // nothing left to restore: harmless
}

TEST(RawKeyboard, CloseFromAnotherThreadWakesABlockedRead) {
  Pty pty;
  ASSERT_GE(pty.slave, 0);
  utils::RawKeyboard kbd(pty.slave);
  ASSERT_FALSE(kbd.OpenError());
  std::atomic<bool> returned{false};
  // Starting from non-zero values proves that the empty event was written by Read and was not
  // there before.
  utils::KeyEvent ev{1, 1, std::nullopt};
  std::thread t([&] {
    ev = kbd.Read();
    returned = true;
  });
  std::this_thread::sleep_for(20ms);  // let it block (the result does not depend on it)
  // If Close comes before Read has started, Read still returns the empty event, so both orders
  // pass.
  kbd.Close();
  // A Read that was not woken would hang the test here. After the join, ev can be read without a
  // race.
  t.join();
  EXPECT_TRUE(returned);
  ExpectEmpty(ev);
}

TEST(RawKeyboard, WithoutTerminalItCannotOpenAndReadsOnlyTheClose) {
  Pipe in;
  // Waiting input must not come out of Read: a keyboard that did not open blocks until Close and
  // then gives the empty event.
  ASSERT_EQ(::write(in.fds[1], "abc", 3), 3);
  utils::RawKeyboard kbd(in.fds[0]);
  ASSERT_TRUE(kbd.OpenError());
  EXPECT_NE(kbd.OpenError()->text.find("cannot open"), std::string::npos);
  utils::KeyEvent ev{1, 1, std::nullopt};
  std::thread t([&] { ev = kbd.Read(); });
  kbd.Close();
  t.join();
  ExpectEmpty(ev);
}

TEST(RawKeyboard, OnlyOneKeyboardAtATime) {
  // Declared before the keyboards and so destroyed after them, which keeps the descriptors open
  // while the keyboards close.
  Pty a, b;
  ASSERT_GE(a.slave, 0);
  ASSERT_GE(b.slave, 0);
  utils::RawKeyboard first(a.slave);
  ASSERT_FALSE(first.OpenError());
  utils::RawKeyboard second(b.slave);
  ASSERT_TRUE(second.OpenError());
  termios t{};
  ASSERT_EQ(tcgetattr(b.slave, &t), 0);
  EXPECT_TRUE(t.c_lflag & ICANON) << "a keyboard that did not open leaves its terminal alone";
  first.Close();
  // The same terminal that was refused above opens now, so Close on the first keyboard frees the
  // single place.
  utils::RawKeyboard third(b.slave);
  EXPECT_FALSE(third.OpenError());
}

}  // namespace
