#include "profile/profilestore.h"

ProbString* ProbSeqs = nullptr;
