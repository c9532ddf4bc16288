// A helper thread rewrites the current line a few times a second, so the
// elapsed time moves even while a phase runs without reporting counts; the
// phase and counts are published to it under one mutex.
#include "base/progress.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace {

struct State {
  std::mutex mu;
  std::condition_variable wake;
  bool on = false;
  bool ended = false;
  std::chrono::steady_clock::time_point start;
  std::string phase;
  int64_t done = -1, total = 0;
  std::string what;
};

State& S() {
  // Never destroyed: the helper thread may still run while the process
  // exits.
  static State* s = new State;
  return *s;
}

// The line of the running phase; the caller holds the mutex.
void Draw(State& s) {
  if (s.phase.empty()) return;
  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - s.start).count();
  std::string line = "\r" + std::to_string(static_cast<long>(secs)) + "." +
                     std::to_string(static_cast<long>(secs * 10) % 10) + " s  " + s.phase;
  if (s.done >= 0 && s.total > 0) {
    char buf[160];
    snprintf(buf, sizeof buf, ": %lld of %lld %s (%.0f%%)", static_cast<long long>(s.done),
             static_cast<long long>(s.total), s.what.c_str(),
             100.0 * static_cast<double>(s.done) / static_cast<double>(s.total));
    line += buf;
  }
  line += "\033[K";
  // One write per line: the line stays whole beside other messages.
  if (write(STDERR_FILENO, line.data(), line.size()) < 0) s.on = false;
}

void Ticker() {
  State& s = S();
  std::unique_lock<std::mutex> lock(s.mu);
  while (s.on && !s.ended) {
    Draw(s);
    s.wake.wait_for(lock, std::chrono::milliseconds(250));
  }
}

// Draws the current phase's line a last time and ends it.
void EndLine(State& s) {
  if (s.phase.empty()) return;
  Draw(s);
  if (write(STDERR_FILENO, "\n", 1) < 0) s.on = false;
}

}  // namespace

void ProgressEnable() {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  if (s.on || s.ended) return;
  s.on = true;
  s.start = std::chrono::steady_clock::now();
  std::thread(Ticker).detach();
}

void ProgressPhase(const char* name) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  if (!s.on || s.ended) return;
  EndLine(s);
  s.phase = name;
  s.done = -1;
  Draw(s);
}

void ProgressCount(int64_t done, int64_t total, const char* what) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  if (!s.on) return;
  s.done = done;
  s.total = total;
  s.what = what;
}

void ProgressEnd() {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  if (!s.on || s.ended) return;
  EndLine(s);
  s.ended = true;
  s.wake.notify_all();
}
