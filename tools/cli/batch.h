// Many files in one run (tenvora-gate -o DIR IN... or --in-place IN...): each file is a run of
// its own, with its own graph, temporary file and commit, so each has the guarantees of a
// single run; a few run at a time on threads of their own. What a run of one file is, is the
// caller's (a RunFile); this unit plans the outputs, runs the files, draws the progress and
// prints one report line per file and the summary.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tools/cli/options.h"
#include "tools/cli/report.h"

namespace tenvora::tools {

// Runs the one file `options` names (input, output) for the worker `worker` (0 to
// BatchJobs() - 1; a worker runs its files one after another); fills `*report` and sets
// `*reported` when the run got as far as a report, and puts what it has to say (lines of
// stderr) in `*messages`. Answers the run's exit status. Called on several threads at once.
using RunFile = std::function<int(const Options& options, size_t worker, Report* report,
                                  bool* reported, std::string* messages)>;

// Whether a file's messages say it failed for want of memory or of descriptors ("out of
// memory", "too many open files"): a failure of the moment, which the file run alone may not
// meet.
bool ShortOfResources(const std::string& messages);

// How many files of `options.inputs` a batch runs at a time: `options.jobs`, or one per core,
// never more than there are files.
size_t BatchJobs(const Options& options);

// The status of a file of a batch that was never taken (a stop came first).
constexpr int neverStarted = -1;

// What the files came to, for the summary.
struct BatchSummary {
  size_t files = 0;
  size_t done = 0, noSound = 0, failed = 0;  // committed; gate never opened; failed
  size_t abandoned = 0, notStarted = 0;      // by a stop: in flight, or never taken
  int stopSignal = 0;
  int status = 0;  // the batch's exit status
};

// The worse of two exit statuses: a stop, then a failure, then an unusable input, then bad
// usage, then no sound, then done.
int WorseStatus(int a, int b);

// What the files of a batch came to, from each file's exit status (neverStarted for one never
// taken): the counts, and the batch's status, the worst of them, a failure where not even one
// worker could be started (`noWorkers`), and at least 128 + `stopSignal` after a stop by it
// (0: none).
BatchSummary TallyBatch(const std::vector<int>& statuses, bool noWorkers, int stopSignal);

// The summary's line, with its newline ("tenvora-gate: 3 files: 2 trimmed, 1 failed\n");
// empty under --quiet (`quiet`) for a batch that simply succeeded.
std::string BatchSummaryLine(const BatchSummary& summary, bool quiet);

// The line of one file, without a newline: text or, with `json`, a JSON object. `report` is
// the file's run's report, null when the run got not as far; `outputThere` whether its output
// is there, which the line of a file that failed or was stopped says.
std::string BatchFileLine(bool json, const std::string& input, const std::string& output,
                          int status, const Report* report, bool outputThere);

// Runs every file of `options.inputs` into its output (DIR/its name, or itself in place),
// `options.jobs` at a time (0: one per core), each through `run`; a file that failed short of
// resources is run again once the others are done, alone, as it would be with -j 1. Prints a line
// per file as it ends to `out` (text, or a JSON object per line with --json; nothing with --quiet),
// a progress line on `progress` when it is not null (a terminal), and the summary on `summaryOut`.
// Answers the worst of the files' statuses (128 + N when a stop ended the run). `othersEnded`,
// when given, is called once every worker has ended and before any file is run again alone: it
// frees what the workers other than worker 0 held, so that those files have what -j 1 leaves.
int RunBatch(const Options& options, const RunFile& run, std::FILE* out, std::FILE* progress,
             std::FILE* summaryOut, BatchSummary* summary = nullptr,
             const std::function<void()>& othersEnded = nullptr);

}  // namespace tenvora::tools
