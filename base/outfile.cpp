#include "base/outfile.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Temporary files not yet committed, readable from a signal handler: a slot
// holds a strdup'ed name, or null.
constexpr int kSlots = 16;
std::atomic<char*> gTemp[kSlots];
struct sigaction gOldTerm, gOldInt;

void OnSignal(int sig) {
  RemoveTempOutputs();
  sigaction(sig, sig == SIGTERM ? &gOldTerm : &gOldInt, nullptr);
  raise(sig);
}

void InstallCleanup() {
  static bool done = false;
  if (done) return;
  done = true;
  atexit(RemoveTempOutputs);
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, &gOldTerm);
  sigaction(SIGINT, &sa, &gOldInt);
}

}  // namespace

void RemoveTempOutputs() {
  for (std::atomic<char*>& slot : gTemp) {
    char* name = slot.load();
    if (name) unlink(name);
  }
}

OutFile::~OutFile() { Discard(); }

bool OutFile::Open(const std::string& name) {
  Discard();
  InstallCleanup();
  const std::string temp = name + ".partial." + std::to_string(getpid());
  for (int i = 0; i < kSlots && slot_ < 0; ++i) {
    char* expected = nullptr;
    char* copy = strdup(temp.c_str());
    if (copy && gTemp[i].compare_exchange_strong(expected, copy))
      slot_ = i;
    else
      free(copy);
  }
  if (slot_ < 0) return false;
  name_ = name;
  stream_.open(temp, std::ios::out | std::ios::trunc);
  if (stream_.fail()) {
    Release();
    return false;
  }
  return true;
}

bool OutFile::Commit() {
  if (slot_ < 0) return false;
  errno = 0;
  stream_.flush();
  bool ok = stream_.good();
  stream_.close();
  ok = ok && !stream_.fail();
  if (ok && rename(gTemp[slot_].load(), name_.c_str()) == 0) {
    free(gTemp[slot_].exchange(nullptr));
    slot_ = -1;
    return true;
  }
  const int why = errno ? errno : EIO;
  Release();
  errno = why;
  return false;
}

void OutFile::Discard() {
  if (slot_ < 0) return;
  stream_.close();
  Release();
}

void OutFile::Release() {
  char* temp = gTemp[slot_].exchange(nullptr);
  unlink(temp);
  free(temp);
  slot_ = -1;
}
