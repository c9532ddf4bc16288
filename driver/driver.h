// The run driver: start-up, the command line, reading and ordering of the
// reads, the output files, the hand-over to the clustering phase and the
// commit of the outputs.
#pragma once

// Runs the whole program; returns the exit status of a complete run.
int RunDriver(int argc, char** argv);
