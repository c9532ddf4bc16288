#include "base/outfile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// One temporary file of the process-wide list, readable from a signal
// handler: entries are only ever added at the head and never freed, so a
// handler walking the list meets complete entries only.
struct TempEntry {
  char* path;
  std::atomic<bool> live;
  TempEntry* next;
};

namespace {

std::atomic<TempEntry*> gTemps{nullptr};
std::atomic<unsigned> gTempCount{0};

const int kSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGXCPU};
struct sigaction gOld[sizeof kSignals / sizeof kSignals[0]];

void OnSignal(int sig) {
  RemoveTempOutputs();
  for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i)
    if (kSignals[i] == sig) sigaction(sig, &gOld[i], nullptr);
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
  for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i)
    sigaction(kSignals[i], &sa, &gOld[i]);
}

// The temporary name of `name`: in the same folder, with a file name short
// enough for any folder that takes the final name.
std::string TempName(const std::string& name) {
  const size_t sep = name.rfind('/');
  const size_t at = sep == std::string::npos ? 0 : sep + 1;
  std::string file = name.substr(at);
  if (file.size() > 160) file.resize(160);
  return name.substr(0, at) + file + ".partial." + std::to_string(getpid()) + "." +
         std::to_string(gTempCount.fetch_add(1));
}

// Why `name` cannot be a final output name even though its folder can be
// written: 0 when it can.
int NameFault(const std::string& name) {
  struct stat st;
  if (stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return EISDIR;
  const size_t sep = name.rfind('/');
  const std::string folder = sep == std::string::npos ? "." : name.substr(0, sep + 1);
  const long max = pathconf(folder.c_str(), _PC_NAME_MAX);
  const size_t len = name.size() - (sep == std::string::npos ? 0 : sep + 1);
  if (max > 0 && len > static_cast<size_t>(max)) return ENAMETOOLONG;
  return 0;
}

}  // namespace

void RemoveTempOutputs() {
  for (TempEntry* e = gTemps.load(); e; e = e->next)
    if (e->live.load()) unlink(e->path);
}

FdBuf::FdBuf() : buf_(1 << 16) { setp(buf_.data(), buf_.data() + buf_.size()); }

FdBuf::~FdBuf() {
  if (fd_ >= 0) close(fd_);
}

bool FdBuf::Open(const char* path) {
  fd_ = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  err_ = 0;
  setp(buf_.data(), buf_.data() + buf_.size());
  return fd_ >= 0;
}

bool FdBuf::Drain() {
  const char* p = pbase();
  size_t n = static_cast<size_t>(pptr() - pbase());
  setp(buf_.data(), buf_.data() + buf_.size());
  if (err_ || fd_ < 0) return false;
  while (n > 0) {
    const ssize_t w = write(fd_, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      err_ = w < 0 ? errno : EIO;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

int FdBuf::overflow(int c) {
  if (!Drain()) return traits_type::eof();
  if (c != traits_type::eof()) {
    *pptr() = static_cast<char>(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

int FdBuf::sync() { return Drain() ? 0 : -1; }

bool FdBuf::Close() {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  Drain();
  if (close(fd_) != 0 && !err_) err_ = errno;
  fd_ = -1;
  if (err_) errno = err_;
  return err_ == 0;
}

OutFile::OutFile() : stream_(&buf_) {}

OutFile::~OutFile() { Discard(); }

bool OutFile::Open(const std::string& name) {
  Discard();
  InstallCleanup();
  if (const int fault = NameFault(name)) {
    errno = fault;
    return false;
  }
  const std::string temp = TempName(name);
  TempEntry* e = new TempEntry{strdup(temp.c_str()), {true}, gTemps.load()};
  if (!e->path) {
    delete e;
    errno = ENOMEM;
    return false;
  }
  // Listed before the file exists, so that no signal can leave it behind.
  gTemps.store(e);
  if (!buf_.Open(temp.c_str())) {
    e->live.store(false);
    return false;
  }
  temp_ = e;
  name_ = name;
  closed_ = false;
  stream_.clear();
  return true;
}

bool OutFile::Close() {
  if (!temp_) {
    errno = EBADF;
    return false;
  }
  if (closed_) return true;
  closed_ = true;
  return buf_.Close();
}

bool OutFile::Rename() {
  if (!temp_ || !closed_) {
    errno = EBADF;
    return false;
  }
  if (rename(temp_->path, name_.c_str()) != 0) return false;
  temp_->live.store(false);
  temp_ = nullptr;
  return true;
}

bool OutFile::Commit() {
  if (Close() && Rename()) return true;
  const int why = errno;
  Discard();
  errno = why;
  return false;
}

void OutFile::Discard() {
  if (!temp_) return;
  const int why = errno;
  if (!closed_) buf_.Close();
  closed_ = true;
  unlink(temp_->path);
  temp_->live.store(false);
  temp_ = nullptr;
  errno = why;
}

std::string CommitAll(const std::vector<OutFile*>& files) {
  const OutFile* failed = nullptr;
  int why = 0;
  for (OutFile* f : files) {
    if (!f->Close() && !failed) {
      why = errno;
      failed = f;
    }
  }
  // A final name that became a folder during the run would fail its rename
  // after others were renamed.
  for (OutFile* f : files) {
    if (failed) break;
    if ((why = NameFault(f->name())) != 0) failed = f;
  }
  for (OutFile* f : files) {
    if (failed) break;
    if (!f->Rename()) {
      why = errno;
      failed = f;
    }
  }
  if (!failed) return "";
  const std::string name = failed->name();
  for (OutFile* f : files) f->Discard();
  errno = why;
  return name;
}
