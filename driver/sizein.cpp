// Read names and the abundances annotated in them: ";size=N" anywhere after
// the name proper, or a trailing "_N".
#include <climits>
#include <cstring>

#include "base/readname.h"
#include "base/readstore.h"
#include "base/util.h"

namespace {

// The decimal number in s[0..n): 1 when it is an integer of 1 to INT_MAX,
// -1 otherwise.
int ParseSize(const char* s, size_t n, int* size) {
  // INT_MAX has 10 digits, and 10 digits always fit a long long, so the loop cannot overflow.
  // Longer strings are refused even if they are only padded with zeros.
  if (n == 0 || n > 10) return -1;
  long long v = 0;
  for (size_t i = 0; i < n; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  if (v < 1 || v > INT_MAX) return -1;
  *size = static_cast<int>(v);
  return 1;
}

}  // namespace

size_t ReadNameLength(const char* label) { return strcspn(label, " \t"); }

std::string ReadName(const char* label) { return std::string(label, ReadNameLength(label)); }

int SizeAnnotation(const char* label, int* size) {
  // Only the name is searched, so a ";size=" in the description after the first blank has no
  // effect.
  const std::string name = ReadName(label);
  const char* key = ";size=";
  const size_t at = name.find(key);
  if (at != std::string::npos) {
    const size_t from = at + strlen(key);
    size_t to = name.find(';', from);
    if (to == std::string::npos) to = name.size();
    // Once ";size=" is present it decides alone: a bad number gives -1 and a trailing "_N" is not
    // tried.
    return ParseSize(name.c_str() + from, to - from, size);
  }
  const size_t us = name.rfind('_');
  // "_5" and "read_" are plain names, and so is "seq_a1" below. "seq_0" does count as annotated
  // and gives -1, as 0 is out of range.
  if (us == std::string::npos || us == 0 || us + 1 == name.size()) return 0;
  const size_t digits = name.size() - us - 1;
  if (strspn(name.c_str() + us + 1, "0123456789") != digits) return 0;
  return ParseSize(name.c_str() + us + 1, digits, size);
}

void LoadSizes() {
  for (int i = 0; i < SeqNum; ++i) {
    // Label and abundance share the index i, which holds only before the reads are reordered.
    const int got = SizeAnnotation(LabelStrs[i], &Freq[i]);
    if (got == 1) continue;
    FatalAll("Option --sizein: read %s (record %d of the FASTA file) %s\n",
             ReadName(LabelStrs[i]).c_str(), i + 1,
             got == 0 ? "has no abundance annotation (;size=N or a trailing _N)"
                      : "has a size annotation that is not a whole number of 1 to 2147483647");
  }
}
