// What a batch asks of the process's memory, where the system lets it choose; nothing where it
// does not (batch_memory_posix.cpp for glibc, batch_memory_windows.cpp).
#pragma once

namespace tenvora::tools {

// Under a limit on address space (ulimit -v), glibc keeps the stacks of ended threads reserved
// (up to 40 MiB) for threads to come: once a batch's workers are done, the files it runs again
// alone would find no room left for their buffers where one job would. The cache can only be
// turned off as a program starts: a batch under such a limit starts again without it (and goes
// on as it is where it cannot). Call before anything is read or printed.
void StartAgainWithoutStackCache(char** argv);

// The heap and the threads of a batch: what one file frees kept for the next, and under a limit
// on address space as little of it reserved as the threads need.
void TuneMemoryForABatch();

}  // namespace tenvora::tools
