// Counts the heap allocations of the whole process while counting is on: this program
// replaces malloc and its kin (and operator new, which the sanitizers would otherwise take
// themselves) by forwarders that count and then call the allocator underneath (the sanitizer's
// when there is one, else the C library's). The plug-in, loaded with dlopen, binds to these
// definitions, since the program's own symbols come first.
// Thread: any; the count is kept atomically, so a test reads it after its calls have returned.
#pragma once
#include <stddef.h>

// Starts counting from zero.
void startCountingAllocations();
// Stops counting and returns the number of allocations made since the start.
size_t stopCountingAllocations();
// The bytes asked for by the allocations of the last count.
size_t countedAllocationBytes();
