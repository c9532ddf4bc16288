// The nucleotide codes shared by the k-mer tables and the aligner.
#pragma once
#include <cstdint>

// Code of every byte: A 0, G 1, C 2, T 3, N 4 (either case), else -1.
struct NucleotideCodes {
  int8_t code[256];
  constexpr NucleotideCodes() : code() {
    for (int c = 0; c < 256; ++c) code[c] = -1;
    const char letters[] = "AGCTN";
    for (int k = 0; k < 5; ++k) {
      code[static_cast<uint8_t>(letters[k])] = static_cast<int8_t>(k);
      code[static_cast<uint8_t>(letters[k] + ('a' - 'A'))] = static_cast<int8_t>(k);
    }
  }
};
inline constexpr NucleotideCodes kNucleotideCodes{};

// Code of a base: 0 to 3 for A, G, C, T; 4 for N; -1 for anything else.
inline int NucleotideCode(char c) { return kNucleotideCodes.code[static_cast<uint8_t>(c)]; }
