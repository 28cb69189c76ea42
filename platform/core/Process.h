// Starting another program. Its arguments reach it as they are, one by one, never
// through a shell, so no byte of a file name is read as syntax.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <sys/types.h>

// The processors this process may run on (at least 1).
int UsableProcessors();
// File descriptors this process may still open under its limit (RLIMIT_NOFILE).
int FreeDescriptors();
// Bytes of address space this process may still map under its limit (RLIMIT_AS);
// INT64_MAX without one.
std::int64_t FreeAddressSpace();
// Why a new descriptor cannot be had now (EMFILE: this process's limit, ENFILE: the
// system's), or 0 when one can.
int DescriptorRefusal();
// Whether `count` more threads can run at once now: tried with threads that end at once.
bool ThreadsAvailable(int count);
// Threads that could not be started so far: a work that failed while this count grew
// lacked a thread, and may succeed once one has ended.
void NoteThreadRefused();
unsigned long ThreadsRefused();

// Starts program (a path) with args after argv[0]; the environment is inherited. False
// when it cannot be started. The child is the caller's to reap: child receives its id.
bool StartProcess(const std::string& program, const std::vector<std::string>& args, pid_t* child = nullptr);
