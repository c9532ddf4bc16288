/*
 * Measures a label's first word and copies it; a label without space or tab is kept whole.
 */
#include "base/readname.h"

#include <cstring>

size_t ReadNameLength(const char* label) { return strcspn(label, " \t"); }

std::string ReadName(const char* label) { return std::string(label, ReadNameLength(label)); }
