// A libFuzzer target; TARNWICK_FUZZ_TARGET names its entry in
// fuzz/entries.h. A broken check aborts, so the fuzzer keeps the input.
#include <cstdio>
#include <cstdlib>

#include "fuzz/entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const FuzzEntry entry = FuzzEntryByName(TARNWICK_FUZZ_TARGET);
  const std::string fault = entry(data, size);
  if (!fault.empty()) {
    fprintf(stderr, "fuzz check failed: %s\n", fault.c_str());
    abort();
  }
  return 0;
}
