// Sample information of the reads and the checks of their names: the
// sample of each read from ";sample=NAME" in its name or from a group file,
// and abundances with samples from a count table. Run on rank 0 once the
// reads are read, with the abundances still in FASTA order (before the read
// order is sorted).
#pragma once
#include <string>

#include "output/samples.h"

// The sample annotation of a read name: the value of "sample=" (or
// "barcodelabel=") at the start of the name or after a ';', up to the next
// ';'. False when the name has none.
bool SampleAnnotation(const char* label, std::string* sample);

// The samples of ";sample=NAME" in the names labels[0..n); freq[p] is the
// abundance of record p. An empty table when no name carries one; false with
// the message in *err when some do and others do not, or a value is empty.
bool SamplesFromNames(char* const* labels, const int* freq, int n, SampleTable* st,
                      std::string* err);

// A mothur group file: one "name<TAB>group" line per read (white space
// between the two). Every read must be named once and every name must be a
// read; false with the message (file, line, what is wrong) otherwise.
bool ReadGroupFile(const char* path, char* const* labels, const int* freq, int n, SampleTable* st,
                   std::string* err);

// A mothur count_table ("Representative_Sequence", "total", then one column
// per group, or the compressed form with "index,count" pairs after its '#'
// lines): sets freq[p] to the total of record p's name and, when the table
// has group columns, fills *st. Every read must be listed once and every row
// must name a read; totals are 1 to 2147483647 and equal the sum of their
// group counts.
bool ReadCountTable(const char* path, char* const* labels, int* freq, int n, SampleTable* st,
                    std::string* err);

// The first read name that repeats an earlier one, or that holds a comma
// when `commas` is set (they would make the member lists ambiguous); an empty
// message when there is none.
std::string CheckReadNames(char* const* labels, int n, bool commas);
