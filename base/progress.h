// Progress of a run for a person watching it: on standard error, one line
// per phase (with the seconds since the run started), rewritten in place
// while the phase runs. Shown only when enabled, which the driver does on
// rank 0 when standard error is a terminal and --quiet is not given; every
// call is cheap and does nothing otherwise.
#pragma once
#include <cstdint>

// Starts showing progress; the clock starts now.
void ProgressEnable();
// Ends the line of the running phase and starts the line of the next one.
void ProgressPhase(const char* name);
// The work of the running phase: done out of total items of what `what`
// names ("clusters merged or isolated"); shown with its share.
void ProgressCount(int64_t done, int64_t total, const char* what);
// Ends the line of the last phase; no more progress is shown.
void ProgressEnd();
