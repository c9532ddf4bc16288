// Abundances read from size annotations in the read names (--sizein).
#pragma once

// The abundance annotated in a header: ";size=N" in the read name (ended by
// ';' or the end of the name), else a trailing "_N". Returns 1 with *size
// set, 0 without an annotation, -1 when the number is not an integer of 1 to
// INT_MAX.
int SizeAnnotation(const char* label, int* size);

// Every rank: sets Freq (file order, before the read order is decided) from
// the size annotations of LabelStrs. A read without a valid annotation ends
// the run with status 1, naming the read.
void LoadSizes();
