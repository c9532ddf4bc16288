/*
 * Hands the command line to RunDriver and returns its result as the exit status.
 */
#include "driver/driver.h"

int main(int argc, char** argv) { return RunDriver(argc, argv); }
