// -t auto: a first run over the input that only measures its levels (as the analyse-only run
// does, writing nothing) and takes the threshold, the --keep and the --min-sound the
// suggestion gives; the trimming run then follows with them. The input is read twice, so it
// must be a file.
#pragma once

#include <string>

#include "tools/levels/threshold_advice.h"

namespace tenvora::tools {

// The suggestion for the file `path` at `bufferMs` buffers; false with `error` set when the
// file cannot be read as the trimming run would read it (the message the tool prints). Called
// on the main thread, outside CoInitialize.
bool SuggestForFile(const std::string& path, uint32_t bufferMs, ThresholdSuggestion* suggestion,
                    std::string* error);

}  // namespace tenvora::tools
