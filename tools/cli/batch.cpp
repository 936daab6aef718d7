#include "tools/cli/batch.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "tools/io/printable.h"
#include "tools/system/file_system.h"
#include "tools/system/stop_signals.h"

namespace tenvora::tools {

namespace {

// How bad a status is; higher is worse.
int Rank(int status) {
  switch (status) {
    case exitOk: return 0;
    case exitNoSound: return 1;
    case exitUsage: return 2;
    case exitBadInput: return 3;
    case exitFailed: return 4;
    default: return 5;  // stopped (128 + N), or anything unknown
  }
}

// Whether the output of a file that failed or was stopped is there, as the system sees it.
bool OutputIsThere(const std::string& output) {
  FileFacts facts;
  return SystemFiles().Inspect(output, &facts) == 0 && facts.exists;
}

// Says that memory was refused for `input`; without its name when even that is refused.
void ReportOutOfMemory(std::FILE* to, const std::string& input) {
  try {
    std::fprintf(to, "tenvora-gate: %s: out of memory\n", Printable(input).c_str());
  } catch (const std::bad_alloc&) {
    std::fputs("tenvora-gate: out of memory\n", to);
  }
}

// One batch's files and what became of them, run by workers on threads of their own: each
// takes the next file not yet taken until none is left or a stop is asked for.
class Batch {
 public:
  Batch(const Options& options, const RunFile& run, std::FILE* out, std::FILE* progress,
        std::FILE* summaryOut, const std::function<void()>& othersEnded)
      : options(options),
        run(run),
        out(out),
        progress(progress),
        summaryOut(summaryOut),
        othersEnded(othersEnded),
        statuses(options.inputs.size(), neverStarted),
        single(options) {
    // What every file's run starts from: without the list of inputs, which copied for each
    // file made a long batch quadratic.
    single.inputs.clear();
    again.reserve(statuses.size());  // so that no limit on memory refuses it a place later
  }

  // Runs the files on up to `jobs` workers, then those that met a limit, alone. Answers why
  // not even one worker could be started (empty when one could), as the system says it.
  std::string RunAll(size_t jobs) {
    std::string refused;
    std::vector<std::thread> threads;
    {
      // The workers take no stop signal: the main thread, which only waits for them, takes
      // them, and the workers see them through StopRequested().
      StopSignalsHeld held;
      // As many workers as the system gives: a limit on the process's threads or memory
      // (ulimit -u, ulimit -v) leaves the run fewer of them, and none fails it.
      try {
        for (size_t t = 0; t < jobs; ++t) threads.emplace_back([this, t] { Work(t); });
      } catch (const std::system_error& error) {
        if (threads.empty()) refused = SystemMessage(error.code().value());
      } catch (const std::bad_alloc&) {
        if (threads.empty()) refused = SystemMessage(ENOMEM);
      }
    }
    for (std::thread& thread : threads) thread.join();
    if (othersEnded) othersEnded();
    RunAgainAlone();
    return refused;
  }

  // Each file's exit status, or neverStarted; read once RunAll has returned.
  const std::vector<int>& Statuses() const { return statuses; }

 private:
  void Work(size_t worker) {
    for (;;) {
      if (StopRequested() != 0) return;
      const size_t i = next.fetch_add(1);
      if (i >= statuses.size()) return;
      RunSafely(i, worker);
    }
  }

  // The files that met a limit of memory or descriptors among the others, each alone now, in
  // their order, on a worker of their own as the others were (or here when the system gives
  // none).
  void RunAgainAlone() {
    std::sort(again.begin(), again.end());
    alone = true;
    if (again.empty()) return;
    const auto runAgain = [this] {
      for (const size_t i : again) {
        if (StopRequested() == 0) RunSafely(i, 0);
      }
    };
    StopSignalsHeld held;
    try {
      std::thread(runAgain).join();
    } catch (const std::system_error&) {
      runAgain();
    }
  }

  // Memory refused where RunOne itself asks for it (its options, its line) fails the file
  // too, or has it run again alone, said in words that need none.
  void RunSafely(size_t i, size_t worker) {
    try {
      RunOne(i, worker);
    } catch (const std::bad_alloc&) {
      std::lock_guard<std::mutex> guard(lock);
      if (statuses[i] != neverStarted) return;  // it ended, and only its line had no room
      if (!alone) {
        again.push_back(i);
        return;
      }
      statuses[i] = exitFailed;
      ++finished;
      ReportOutOfMemory(summaryOut, options.inputs[i]);
    }
  }

  void RunOne(size_t i, size_t worker) {
    Options one = single;
    one.input = options.inputs[i];
    one.output = BatchOutput(options, one.input);
    one.inBatch = true;
    Report report;
    bool reported = false;
    std::string messages;
    int status = exitFailed;
    // Memory the system refuses (ulimit -v) fails this file, not the run: its output is
    // abandoned as the run unwinds.
    try {
      status = run(one, worker, &report, &reported, &messages);
    } catch (const std::bad_alloc&) {
      reported = false;
      messages += "tenvora-gate: " + Printable(one.input) + ": out of memory\n";
    }
    std::lock_guard<std::mutex> guard(lock);
    const bool failed = status != exitOk && status != exitNoSound && status < 128;
    if (!alone && failed && ShortOfResources(messages)) {
      again.push_back(i);
      return;
    }
    if (!messages.empty()) ClearProgress();
    std::fputs(messages.c_str(), summaryOut);
    std::fflush(summaryOut);
    statuses[i] = status;
    ++finished;
    if (!options.quiet) {
      const Report* given = reported ? &report : nullptr;
      const bool named = status == exitNoSound || (status == exitOk && given != nullptr);
      const bool there = !named && OutputIsThere(one.output);
      ClearProgress();
      std::fprintf(
          out, "%s\n",
          BatchFileLine(options.json, one.input, one.output, status, given, there).c_str());
      std::fflush(out);
    }
    if (progress != nullptr) {
      std::fprintf(progress, "\r%zu of %zu files", finished, statuses.size());
      std::fflush(progress);
    }
  }

  void ClearProgress() {
    if (progress != nullptr) std::fprintf(progress, "\r%40s\r", "");
  }

  const Options& options;
  const RunFile& run;
  std::FILE* const out;
  std::FILE* const progress;
  std::FILE* const summaryOut;
  const std::function<void()>& othersEnded;
  std::atomic<size_t> next{0};
  std::mutex lock;  // what follows, and the output
  std::vector<int> statuses;
  size_t finished = 0;
  std::vector<size_t> again;  // failed short of resources among the others: run alone later
  bool alone = false;         // the files of `again` are being run
  Options single;
};

}  // namespace

std::string BatchFileLine(bool json, const std::string& input, const std::string& output,
                          int status, const Report* report, bool outputThere) {
  const bool opened = report != nullptr && report->opened;
  const bool left = report != nullptr && report->outputLeftAsItWas;
  if (json) {
    std::string line = "{\"input\": " + JsonString(input) + ", \"output\": " + JsonString(output) +
                       ", \"status\": " + std::to_string(status) +
                       ", \"gate_opened\": " + (opened ? "true" : "false");
    if (report != nullptr) {
      line += std::string(", \"nothing_to_trim\": ") + (report->nothingToTrim ? "true" : "false");
      line += ", \"dropped_seconds\": " + Seconds(report->Dropped(), report->bytesPerSecond) +
              ", \"kept_seconds\": " + Seconds(report->written, report->bytesPerSecond) +
              ", \"output_left_as_it_was\": " + (left ? "true" : "false");
    }
    return line + "}";
  }
  const std::string name = Printable(input);
  if (status == exitOk && report != nullptr) {
    return name + " -> " + Printable(output) + ": " +
           (report->nothingToTrim ? "nothing to trim (-t auto: " + report->suggestion.code + "); "
                                  : "") +
           "dropped " + Seconds(report->Dropped(), report->bytesPerSecond) + " s, kept " +
           Seconds(report->written, report->bytesPerSecond) + " s";
  }
  if (status == exitNoSound) {
    return name + ": never reaches the threshold; " +
           (left ? Printable(output) + " is left as it was" : Printable(output) + " has no audio");
  }
  // An output that is not there was never written: the line names only files that are.
  const std::string outcome = outputThere ? Printable(output) + " as it was" : "nothing written";
  if (status >= 128) return name + ": abandoned by the stop; " + outcome;
  return name + ": failed (status " + std::to_string(status) + "); " + outcome;
}

int WorseStatus(int a, int b) { return Rank(b) > Rank(a) ? b : a; }

bool ShortOfResources(const std::string& messages) {
  std::string lower = messages;
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  return lower.find("out of memory") != std::string::npos ||
         lower.find("too many open files") != std::string::npos;
}

size_t BatchJobs(const Options& options) {
  const size_t jobs =
      options.jobs != 0 ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
  return std::min(jobs, options.inputs.size());
}

BatchSummary TallyBatch(const std::vector<int>& statuses, bool noWorkers, int stopSignal) {
  BatchSummary summary;
  summary.files = statuses.size();
  summary.status = exitOk;
  for (const int status : statuses) {
    if (status == neverStarted) {
      ++summary.notStarted;
      continue;
    }
    summary.status = WorseStatus(summary.status, status);
    if (status == exitOk)
      ++summary.done;
    else if (status == exitNoSound)
      ++summary.noSound;
    else if (status >= 128)
      ++summary.abandoned;
    else
      ++summary.failed;
  }
  if (noWorkers) summary.status = exitFailed;
  summary.stopSignal = stopSignal;
  if (stopSignal != 0) summary.status = WorseStatus(summary.status, 128 + stopSignal);
  return summary;
}

std::string BatchSummaryLine(const BatchSummary& summary, bool quiet) {
  // Quiet: only a run that did not simply succeed says so.
  if (quiet && summary.status == exitOk) return "";
  std::string line = "tenvora-gate: " + std::to_string(summary.files) +
                     (summary.files == 1 ? " file: " : " files: ") + std::to_string(summary.done) +
                     " trimmed";
  if (summary.noSound > 0) line += ", " + std::to_string(summary.noSound) + " without sound";
  if (summary.failed > 0) line += ", " + std::to_string(summary.failed) + " failed";
  if (summary.stopSignal != 0) {
    line += "; stopped: " + std::to_string(summary.abandoned) +
            " abandoned in flight (as they were), " + std::to_string(summary.notStarted) +
            " not started";
  }
  return line + "\n";
}

int RunBatch(const Options& options, const RunFile& run, std::FILE* out, std::FILE* progress,
             std::FILE* summaryOut, BatchSummary* result,
             const std::function<void()>& othersEnded) {
  Batch batch(options, run, out, progress, summaryOut, othersEnded);
  const std::string refused = batch.RunAll(BatchJobs(options));
  if (!refused.empty()) {
    std::fprintf(summaryOut, "tenvora-gate: cannot start a thread to trim the files: %s\n",
                 refused.c_str());
  }
  if (progress != nullptr) std::fprintf(progress, "\r%40s\r", "");
  const BatchSummary summary = TallyBatch(batch.Statuses(), !refused.empty(), StopRequested());
  const std::string line = BatchSummaryLine(summary, options.quiet);
  if (!line.empty()) {
    std::fputs(line.c_str(), summaryOut);
    std::fflush(summaryOut);
  }
  if (result != nullptr) *result = summary;
  return summary.status;
}

}  // namespace tenvora::tools
