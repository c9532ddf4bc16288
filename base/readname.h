// The name of a read: the first word of its FASTA header.
#pragma once
#include <cstddef>
#include <string>

// The name of a read: its header up to the first space or tab.
std::string ReadName(const char* label);
size_t ReadNameLength(const char* label);
