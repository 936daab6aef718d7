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
    case kOk: return 0;
    case kNoSound: return 1;
    case kUsage: return 2;
    case kBadInput: return 3;
    case kFailed: return 4;
    default: return 5;  // stopped (128 + N), or anything unknown
  }
}

// The line of one file: text, or a JSON object.
std::string FileLine(const Options& options, const std::string& input, const std::string& output,
                     int status, const Report* report) {
  const bool opened = report != nullptr && report->opened;
  const bool left = report != nullptr && report->outputLeftAsItWas;
  if (options.json) {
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
  if (status == kOk && report != nullptr) {
    return name + " -> " + Printable(output) + ": " +
           (report->nothingToTrim ? "nothing to trim (-t auto: " + report->suggestion.code + "); "
                                  : "") +
           "dropped " + Seconds(report->Dropped(), report->bytesPerSecond) + " s, kept " +
           Seconds(report->written, report->bytesPerSecond) + " s";
  }
  if (status == kNoSound) {
    return name + ": never reaches the threshold; " +
           (left ? Printable(output) + " is left as it was" : Printable(output) + " has no audio");
  }
  // An output that is not there was never written: the line names only files that are.
  FileFacts facts;
  const bool there = SystemFiles().Inspect(output, &facts) == 0 && facts.exists;
  const std::string outcome = there ? Printable(output) + " as it was" : "nothing written";
  if (status >= 128) return name + ": abandoned by the stop; " + outcome;
  return name + ": failed (status " + std::to_string(status) + "); " + outcome;
}

// Says that memory was refused for `input`; without its name when even that is refused.
void ReportOutOfMemory(std::FILE* to, const std::string& input) {
  try {
    std::fprintf(to, "tenvora-gate: %s: out of memory\n", Printable(input).c_str());
  } catch (const std::bad_alloc&) {
    std::fputs("tenvora-gate: out of memory\n", to);
  }
}

}  // namespace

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

int RunBatch(const Options& options, const RunFile& run, std::FILE* out, std::FILE* progress,
             std::FILE* summaryOut, BatchSummary* result) {
  const std::vector<std::string>& inputs = options.inputs;
  const size_t count = inputs.size();
  const size_t jobs = BatchJobs(options);
  std::vector<int> statuses(count, -1);  // -1: not started
  std::atomic<size_t> next{0};
  std::mutex lock;  // the statuses, the counts and the output
  size_t finished = 0;
  BatchSummary summary;
  // What every file's run starts from: without the list of inputs, which copied for each
  // file made a long batch quadratic.
  Options single = options;
  single.inputs.clear();

  auto drawProgress = [&] {
    if (progress == nullptr) return;
    std::fprintf(progress, "\r%zu of %zu files", finished, count);
    std::fflush(progress);
  };
  std::vector<size_t> again;  // failed short of resources among the others: run alone later
  again.reserve(count);       // so that no limit on memory refuses it a place later
  bool alone = false;         // the files of `again` are being run
  auto runOne = [&](size_t i, size_t worker) {
    Options one = single;
    one.input = inputs[i];
    one.output = BatchOutput(options, inputs[i]);
    one.inBatch = true;
    Report report;
    bool reported = false;
    std::string messages;
    int status = kFailed;
    // Memory the system refuses (ulimit -v) fails this file, not the run: its output is
    // abandoned as the run unwinds.
    try {
      status = run(one, worker, &report, &reported, &messages);
    } catch (const std::bad_alloc&) {
      reported = false;
      messages += "tenvora-gate: " + Printable(one.input) + ": out of memory\n";
    }
    std::lock_guard<std::mutex> guard(lock);
    const bool failed = status != kOk && status != kNoSound && status < 128;
    if (!alone && failed && ShortOfResources(messages)) {
      again.push_back(i);
      return;
    }
    if (progress != nullptr && !messages.empty()) std::fprintf(progress, "\r%40s\r", "");
    std::fputs(messages.c_str(), summaryOut);
    std::fflush(summaryOut);
    statuses[i] = status;
    ++finished;
    if (!options.quiet) {
      if (progress != nullptr) std::fprintf(progress, "\r%40s\r", "");
      std::fprintf(
          out, "%s\n",
          FileLine(options, one.input, one.output, status, reported ? &report : nullptr).c_str());
      std::fflush(out);
    }
    drawProgress();
  };
  // Memory refused where runOne itself asks for it (its options, its line) fails the file
  // too, or has it run again alone, said in words that need none.
  auto runSafely = [&](size_t i, size_t worker) {
    try {
      runOne(i, worker);
    } catch (const std::bad_alloc&) {
      std::lock_guard<std::mutex> guard(lock);
      if (statuses[i] >= 0) return;  // it ended, and only its line had no room
      if (!alone) {
        again.push_back(i);
        return;
      }
      statuses[i] = kFailed;
      ++finished;
      ReportOutOfMemory(summaryOut, inputs[i]);
    }
  };
  auto work = [&](size_t worker) {
    for (;;) {
      if (StopRequested() != 0) return;
      const size_t i = next.fetch_add(1);
      if (i >= count) return;
      runSafely(i, worker);
    }
  };
  std::string refused;  // why not even one worker could be started
  {
    // The workers take no stop signal: the main thread, which only waits for them, takes
    // them, and the workers see them through StopRequested().
    std::vector<std::thread> threads;
    {
      StopSignalsHeld held;
      // As many workers as the system gives: a limit on the process's threads or memory
      // (ulimit -u, ulimit -v) leaves the run fewer of them, and none fails it.
      try {
        for (size_t t = 0; t < jobs; ++t) threads.emplace_back(work, t);
      } catch (const std::system_error& error) {
        if (threads.empty()) refused = SystemMessage(error.code().value());
      } catch (const std::bad_alloc&) {
        if (threads.empty()) refused = SystemMessage(ENOMEM);
      }
    }
    for (std::thread& thread : threads) thread.join();
    // The files that met a limit of memory or descriptors among the others, each alone now,
    // in their order, on a worker of their own as the others were (or here when the system
    // gives none).
    std::sort(again.begin(), again.end());
    alone = true;
    auto runAgain = [&] {
      for (const size_t i : again) {
        if (StopRequested() == 0) runSafely(i, 0);
      }
    };
    if (!again.empty()) {
      StopSignalsHeld held;
      try {
        std::thread(runAgain).join();
      } catch (const std::system_error&) {
        runAgain();
      }
    }
  }
  if (!refused.empty()) {
    std::fprintf(summaryOut, "tenvora-gate: cannot start a thread to trim the files: %s\n",
                 refused.c_str());
  }
  if (progress != nullptr) std::fprintf(progress, "\r%40s\r", "");

  int worst = kOk;
  for (const int status : statuses) {
    if (status < 0) {
      ++summary.notStarted;
      continue;
    }
    worst = WorseStatus(worst, status);
    if (status == kOk)
      ++summary.done;
    else if (status == kNoSound)
      ++summary.noSound;
    else if (status >= 128)
      ++summary.abandoned;
    else
      ++summary.failed;
  }
  if (!refused.empty()) worst = kFailed;
  summary.stopSignal = StopRequested();
  if (summary.stopSignal != 0) worst = WorseStatus(worst, 128 + summary.stopSignal);
  std::string line = std::to_string(count) + (count == 1 ? " file: " : " files: ") +
                     std::to_string(summary.done) + " trimmed";
  if (summary.noSound > 0) line += ", " + std::to_string(summary.noSound) + " without sound";
  if (summary.failed > 0) line += ", " + std::to_string(summary.failed) + " failed";
  if (summary.stopSignal != 0) {
    line += "; stopped: " + std::to_string(summary.abandoned) +
            " abandoned in flight (as they were), " + std::to_string(summary.notStarted) +
            " not started";
  }
  // Quiet: only a run that did not simply succeed says so.
  if (!options.quiet || worst != kOk) {
    std::fprintf(summaryOut, "tenvora-gate: %s\n", line.c_str());
    std::fflush(summaryOut);
  }
  if (result != nullptr) *result = summary;
  return worst;
}

}  // namespace tenvora::tools
