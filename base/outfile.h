// Output files that appear under their final names only when complete.
// Each is written under a temporary name in the folder of its final name
// (the final name with ".partial.<process id>" appended) and renamed into
// place by Commit, so an earlier file under the final name stays as it was
// until the new one is ready. A temporary file that is not committed is
// removed by Discard, by the destructor, when the process exits (exit,
// Fatal), and on SIGTERM or SIGINT (after which the signal ends the process
// as it would have).
#pragma once
#include <fstream>
#include <string>

class OutFile {
 public:
  OutFile() = default;
  ~OutFile();
  OutFile(const OutFile&) = delete;
  OutFile& operator=(const OutFile&) = delete;

  // Creates the temporary file of `name` for text output (truncated); false
  // when it cannot be created.
  bool Open(const std::string& name);
  std::fstream& stream() { return stream_; }
  // Closes the stream and renames the file into place. False, with the
  // temporary file removed and the final name untouched, when a write, the
  // close or the rename failed (errno tells why).
  bool Commit();
  // Closes the stream and removes the temporary file.
  void Discard();

 private:
  void Release();

  std::fstream stream_;
  std::string name_;
  int slot_ = -1;  // entry of the process-wide list of temporary files
};

// Removes every temporary output file not yet committed. Safe in a signal
// handler.
void RemoveTempOutputs();
