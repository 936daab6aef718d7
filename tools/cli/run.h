// One run of the tool over one file: IN into OUT, or analysed, as a pipeline of named steps
// (run.cpp). What it says goes to standard error, or to a batch's messages.
#pragma once

#include <string>

#include "framework/thread_pool.h"
#include "tools/cli/options.h"
#include "tools/cli/report.h"

namespace tenvora::tools {

// One file: IN into OUT (or analysed), answering the exit status. `*batchReport` set: a file of
// a batch run, whose report goes there (and `*reported` says whether there is one) instead of
// being printed, and whose graph streams on one of `streamThreads`. The options are its own:
// -t auto puts the threshold it finds in them.
int RunOne(Options options, Report* batchReport = nullptr, bool* reported = nullptr,
           ThreadPool* streamThreads = nullptr);

// What this thread's runs say from now on goes into `*messages` (with the line of a batch's
// file, and not at all when the file is run again); null: to standard error at once.
void SendMessagesTo(std::string* messages);

}  // namespace tenvora::tools
