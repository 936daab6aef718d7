// tenvora-gate: strips the quiet lead-in of a WAV file by running it through the Tenvora
// Filter in a real filter graph (the runtime's on Linux, the platform's on Windows):
//
//   WAV source  ->  Tenvora Filter  ->  WAV writer
//
// main alone: one file is one run (cli/run.h, a pipeline of named steps); many files are a
// batch of such runs (cli/batch.h), each streaming on threads kept for the whole batch.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

#include "framework/thread_pool.h"
#include "tools/cli/batch.h"
#include "tools/cli/options.h"
#include "tools/cli/report.h"
#include "tools/cli/run.h"
#include "tools/graph/gate_graph.h"
#include "tools/system/batch_memory.h"
#include "tools/system/stop_signals.h"

namespace tenvora::tools {
namespace {

int Main(int argc, char** argv) {
  Options options;
  const int early = ParseArguments(argc, argv, &options);
  if (early >= 0) return early;
  if (options.ManyFiles()) StartAgainWithoutStackCache(argv);
  InstallStopHandlers();
#if defined(_WIN32)
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  if (!options.ManyFiles()) return RunOne(options);
  // Many files: the module and the graph manager stay loaded for all of them, their graphs
  // stream on threads kept for the whole run (starting one per file costs more than a short
  // take), and a stop lets the files in place stay while those in flight are abandoned.
  LoadGraphServices();
  DeferStops();
  TuneMemoryForABatch();
  // Each worker its own: its files stream on the thread that streamed its last one, woken by
  // it alone, not on whichever thread of all the workers was idle.
  std::vector<std::unique_ptr<ThreadPool>> streamThreads(BatchJobs(options));
  for (std::unique_ptr<ThreadPool>& pool : streamThreads) pool = std::make_unique<ThreadPool>();
  return RunBatch(
      options,
      [&streamThreads](const Options& one, size_t worker, Report* report, bool* reported,
                       std::string* messages) {
        SendMessagesTo(messages);
        const int status = RunOne(one, report, reported, streamThreads[worker].get());
        SendMessagesTo(nullptr);
        return status;
      },
      stdout, isatty(fileno(stderr)) && !options.quiet ? stderr : nullptr, stderr, nullptr,
      // The files run again alone stream on worker 0's threads, as with -j 1: the others'
      // idle threads would hold address space those files need.
      [&streamThreads] {
        for (size_t worker = 1; worker < streamThreads.size(); ++worker) {
          streamThreads[worker].reset();
        }
      });
}

}  // namespace
}  // namespace tenvora::tools

int main(int argc, char** argv) {
  // With memory for almost nothing (ulimit -v just above what loading the program takes) the
  // C++ library went without its reserve for exceptions, made before main, and the first one
  // thrown would end the process: such a run ends here, in words.
  void* room = std::malloc(96 << 10);
  if (room == nullptr) {
    std::fputs("tenvora-gate: out of memory\n", stderr);
    return tenvora::tools::exitFailed;
  }
  std::free(room);
  // Memory the system refuses where the tool does not ask for it without throwing (ulimit -v)
  // ends the run with a message; the output, abandoned as the run unwinds, is as it was.
  try {
    return tenvora::tools::Main(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("tenvora-gate: out of memory\n", stderr);
    return tenvora::tools::exitFailed;
  }
}
