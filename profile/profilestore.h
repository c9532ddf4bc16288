// The profile store: the profile of every cluster that is not a read, by
// cluster id. Present on every rank; written by one thread at a time (the
// ordered sections of pre-clustering or the control thread), read by
// parallel searches.
#pragma once
#include "profile/ProbModel.h"

extern ProbString* ProbSeqs;  // SeqNum profiles; cluster c uses ProbSeqs[c - SeqNum]
