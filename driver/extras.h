// The input side of the optional features: long options, abundances read
// from size annotations in the headers, gzip-compressed FASTA input, and the
// read names that the optional outputs show.
#pragma once
#include <getopt.h>

#include <string>
#include <vector>

#include "driver/driver.h"

// Long options, as getopt_long takes them (ends with a zero entry); their
// codes lie above every short option character.
extern const struct option kLongOptions[];

// The usage lines of the long options, printed after the usage line.
extern const char* const kLongUsage;

// Applies the long option with getopt_long's return code `code` and its
// argument; false when `code` is no long option.
bool ParseLongOption(int code, const char* arg, Options& opt);

// The message for a refused combination of the long options, or an empty
// string. Needs valid level options.
std::string CheckExtraOptions(const Options& opt);

// The labels ("%.3f") of the levels written with these level options: the
// level accumulated in single precision from levelMin while levelMax >= level.
std::vector<std::string> LevelLabels(float levelMin, float levelStep, float levelMax);

// The written level labels chosen with --otus, in the order given, each once.
// An argument that is not a number or matches no written level makes `err`
// non-empty.
std::vector<std::string> OtuLabels(const Options& opt, std::string* err);

// Base name of the outputs: the -o value, or the input path without a
// trailing ".gz".
std::string OutputBase(const Options& opt);

// ---- Read names and size annotations ----

// The name of a read: its header up to the first space or tab.
std::string ReadName(const char* label);
size_t ReadNameLength(const char* label);

// The abundance annotated in a header: ";size=N" in the read name (ended by
// ';' or the end of the name), else a trailing "_N". Returns 1 with *size
// set, 0 without an annotation, -1 when the number is not an integer of 1 to
// INT_MAX.
int SizeAnnotation(const char* label, int* size);

// Every rank: sets Freq (file order, before the read order is decided) from
// the size annotations of LabelStrs. A read without a valid annotation ends
// the run with status 1, naming the read.
void LoadSizes();

// ---- Compressed input ----

// True when `path` ends in ".gz" or the file starts with the gzip magic bytes.
bool IsGzipInput(const char* path);

// Reads a gzip-compressed FASTA file on this rank alone, with the record
// parser of the plain reader; the same checks and the same result as
// MPI_READ_FASTA on the uncompressed file. A file that cannot be opened, a
// truncated or damaged stream end the run with status 1, naming the file.
int ReadGzipFasta(const char* path, char**& labels, char**& seqs);
