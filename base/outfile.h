// Output files that appear under their final names only when complete.
// Each is written under a temporary name in the folder of its final name
// (the final name, shortened when it is long, with ".partial.<process
// id>.<n>" appended) and renamed into place at the end, so an earlier file
// under the final name stays as it was until the new one is ready. A
// temporary file that is not put in place is removed by Discard, by the
// destructor, when the process exits (exit, Fatal), and on SIGTERM, SIGINT,
// SIGHUP or SIGXCPU (after which the signal ends the process as it would
// have).
#pragma once
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

// A stream buffer over a file descriptor that keeps the errno of the first
// failed write, so that a full disk is reported as such.
class FdBuf : public std::streambuf {
 public:
  FdBuf();
  ~FdBuf() override;
  bool Open(const char* path);  // false with errno
  // Writes what is buffered and closes; false with errno when a write or
  // the close failed, now or before.
  bool Close();
  bool IsOpen() const { return fd_ >= 0; }

 protected:
  int overflow(int c) override;
  int sync() override;

 private:
  bool Drain();
  int fd_ = -1;
  int err_ = 0;
  std::vector<char> buf_;
};

class OutFile {
 public:
  OutFile();
  ~OutFile();
  OutFile(const OutFile&) = delete;
  OutFile& operator=(const OutFile&) = delete;

  // Creates the temporary file of `name` for text output; false with errno
  // when it cannot be created, or when `name` is a folder or too long a name
  // for its folder.
  bool Open(const std::string& name);
  std::ostream& stream() { return stream_; }
  const std::string& name() const { return name_; }
  // Writes out and closes the temporary file; false with errno when a
  // write or the close failed.
  bool Close();
  // Renames the closed file into place; false with errno.
  bool Rename();
  // Close and Rename; on failure the temporary file is removed and the
  // final name untouched.
  bool Commit();
  // Closes the stream and removes the temporary file.
  void Discard();

 private:
  FdBuf buf_;
  std::ostream stream_;
  std::string name_;
  struct TempEntry* temp_ = nullptr;
  bool closed_ = false;
};

// Puts a set of outputs in place together: every file is closed first, and
// only when all have been written and closed without error (and no final
// name is a folder) are they renamed. Returns the final name of a file that
// failed (errno tells why) with every temporary file removed, or an empty
// string.
std::string CommitAll(const std::vector<OutFile*>& files);

// Removes every temporary output file not yet put in place. Safe in a
// signal handler.
void RemoveTempOutputs();
