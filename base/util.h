// Small helpers used across the system: allocation that never returns null,
// output-name derivation, and the one path for fatal errors.
#pragma once
#include <cstddef>
#include <cstdio>
#include <string>

// Allocates size bytes; never returns null. On exhaustion prints
// "Out of Memory Size requested!" on standard error and ends the process
// with status 1. Release with free().
void* Malloc(size_t size);

// Grows an array obtained from Malloc to size bytes (same failure rule).
void* Realloc(void* p, size_t size);

// The stop of an exhausted memory, from any thread: Malloc's message, the
// temporary outputs removed, status 1 (under several ranks the job is
// aborted).
[[noreturn]] void OutOfMemory();

// Makes a failed operator new (a container growing, in any thread) stop the
// run through OutOfMemory instead of throwing std::bad_alloc.
void InstallOutOfMemoryStop();

// Replaces the extension of the last path component of `path` with `ext`
// ("reads.fa" -> "reads.OTU", "old.run/reads" -> "old.run/reads.OTU").
// A leading run of '.', '/' and '\\', and a leading dot of the last component,
// never start an extension.
void RepExt(std::string& path, const char* ext);

// `path` without the extension RepExt would replace ("data/reads.fa" ->
// "data/reads"; unchanged when it has none).
std::string DropExt(const std::string& path);

// `in` with `suffix` inserted before its last '.' ("reads.fa", "_x" ->
// "reads_x.fa"); `in` + `suffix` when it holds no '.'.
std::string AddSuff(const std::string& in, const std::string& suffix);

// Reads the next white-space delimited word of f into word; false at the
// end of the file.
bool ReadWord(FILE* f, std::string& word);

// Prints the formatted message on standard error and ends the run with
// status 1. Under several MPI ranks the whole job is aborted so that no rank
// waits forever in a collective call.
[[noreturn]] void Fatal(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Ends the run with status 1 after the caller has printed its own message.
[[noreturn]] void FatalExit();

// Like Fatal, for faults that every rank detects alike at the same point
// (bad options, unreadable input): MPI is shut down in order instead of
// aborting the job.
[[noreturn]] void FatalAll(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Flushes the standard streams, shuts MPI down when it is running and ends
// the process with `status`; every rank must call it together.
[[noreturn]] void ExitAll(int status);
