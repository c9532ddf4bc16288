// Entry points of the parser fuzz targets. Each takes one raw input, runs
// it through a parser of the system and checks what came out against an
// independent model of the format. They return an empty string when every
// check holds, or a description of the broken one. The libFuzzer targets
// abort on a description; the regression test replays saved inputs through
// the same functions without the fuzzer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// FASTA record parser. The first byte gives the number c (0..7) of explicit
// piece lengths that follow in the next c bytes; the rest is the FASTA text,
// fed in pieces of those lengths (cycled, 0 meaning an empty feed) and
// checked against the records of a one-piece feed and of a plain model.
std::string CheckFastaInput(const uint8_t* data, size_t size);

// Frequency-file loader. The first byte gives the number of reads (0..31);
// the rest is the file.
std::string CheckFreqInput(const uint8_t* data, size_t size);

// k-rate file loader: the whole input is the file. After loading, the
// conversions are evaluated over awkward arguments.
std::string CheckKrateInput(const uint8_t* data, size_t size);

// Profile stream reader: the whole input is the stream. A profile that
// reads back is written out and read again, and must not change.
std::string CheckProfileInput(const uint8_t* data, size_t size);

// The entry of a target by name ("fasta", "freq", "krate", "profile"), or
// null for an unknown name.
using FuzzEntry = std::string (*)(const uint8_t*, size_t);
FuzzEntry FuzzEntryByName(const std::string& name);
