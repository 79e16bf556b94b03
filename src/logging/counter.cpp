#include "logging/counter.h"

#include <fmt/format.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "logging/logger.h"

namespace logging {
namespace {

using namespace std::chrono_literals;

constexpr int kPollsPerSecond = 10;
constexpr auto kPollTick = 100ms;
constexpr auto kClosePause = 150ms;

// A channel without buffer: a send completes only when a receiver has taken the value.
// Closing wakes everyone; a send that meets a closed channel does nothing, so a late
// stop signal can never race with the close.
template <typename T>
class Chan {
 public:
  // False when the channel was closed before a receiver took the value.
  bool Send(T value) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return closed_ || !slot_; });
    if (closed_) return false;
    slot_ = std::move(value);
    const uint64_t ticket = ++sent_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return closed_ || taken_ >= ticket; });
    if (taken_ >= ticket) return true;
    slot_.reset();
    return false;
  }

  // Waits for a value; none when the channel is closed.
  std::optional<T> Receive() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return closed_ || slot_; });
    return TakeLocked();
  }

  // Without waiting: true when a value was there or the channel is closed.
  bool TryReceive() {
    std::lock_guard lock(mu_);
    if (closed_) return true;
    return TakeLocked().has_value();
  }

  // A value waits to be taken, or the channel is closed.
  bool Ready() const {
    std::lock_guard lock(mu_);
    return closed_ || slot_.has_value();
  }

  void Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }

 private:
  std::optional<T> TakeLocked() {
    if (closed_ || !slot_) return std::nullopt;
    std::optional<T> v = std::move(slot_);
    slot_.reset();
    ++taken_;
    cv_.notify_all();
    return v;
  }

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::optional<T> slot_;
  uint64_t sent_ = 0, taken_ = 0;
  bool closed_ = false;
};

}  // namespace

void RealSleep(std::chrono::milliseconds d, const std::function<bool()>&) { std::this_thread::sleep_for(d); }

utils::KeyEvent Countdown(int count, const std::function<void(int)>& show, const std::function<void()>& done,
                   const CountdownOptions& options) {
  const Sleeper sleep = options.sleep ? options.sleep : Sleeper(RealSleep);
  std::unique_ptr<utils::RawKeyboard> keyboard =
      options.keyboard ? options.keyboard() : std::make_unique<utils::RawKeyboard>(STDIN_FILENO);
  Chan<bool> quit;
  Chan<utils::KeyEvent> channel;
  int ticks = 0;  // slept by the printer; read once it has ended

  std::thread printer([&] {
    const std::function<bool()> stopWaiting = [&quit] { return quit.Ready(); };
    for (int n = count; n >= 1; --n) {
      show(n);
      for (int poll = 0; poll < kPollsPerSecond; ++poll) {
        if (quit.TryReceive()) {
          if (done) done();
          return;
        }
        sleep(kPollTick, stopWaiting);
        ++ticks;
      }
    }
    if (done) done();
    keyboard->Close();  // ends the key reader's wait with the empty event
  });

  std::thread reader([&] {
    utils::KeyEvent ev = keyboard->Read();
    const bool key = ev.code != 0 || ev.ch != 0;
    channel.Send(ev);
    // The keyboard stays open (the terminal raw) until the printer has ended: a box
    // still being drawn would put back, when its dialog exits, the raw mode it found.
    if (key) quit.Send(true);  // taken by the printer within one tick, or dropped once closed
  });

  std::optional<utils::KeyEvent> ev = channel.Receive();
  sleep(kClosePause, [] { return false; });
  quit.Close();
  channel.Close();
  printer.join();
  keyboard->Close();  // the terminal is back to normal whatever the reader got
  reader.join();
  // The countdown's fixed waits, as the disk and clock phases log theirs.
  logging::Alert({std::nullopt, "trace",
                  fmt::format("pause {} ms (countdown)", ticks * kPollTick.count() + kClosePause.count())});
  return ev.value_or(utils::KeyEvent{});
}

utils::KeyEvent Counter(int count) { return Counter(count, {}); }

utils::KeyEvent Counter(int count, const CountdownOptions& options) {
  return Countdown(
      count, [](int n) { logging::WriteTerm(fmt::format("{}..", n)); }, [] { logging::WriteTerm("0\n"); }, options);
}

}  // namespace logging
