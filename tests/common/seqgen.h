// Random reads for tests: uniform bases, copies with substitutions, and
// copies with random drops, insertions and changes.
#pragma once
#include <random>
#include <string>

// len bases drawn uniformly from A, C, G, T.
std::string RandomSeq(int len, std::mt19937& rng);
// `base` with `subs` substitutions at distinct positions.
std::string Mutate(const std::string& base, int subs, std::mt19937& rng);
// `a` with each position, one in `oneIn`, dropped, preceded by a random
// insertion or changed to a random base (which may be the same).
std::string Edited(const std::string& a, unsigned oneIn, std::mt19937& rng);
