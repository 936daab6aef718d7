/*
 * Streams a WAV file through the gate graph with nothing kept, and turns the levels measured on
 * the way into a suggestion. A mapped source feeds the reader, the graph pulls from the reader
 * into a trim stage, and that stage's writer ends in a sink that discards its bytes. Each failure
 * returns false with a message in `error` and leaves `suggestion` untouched.
 */
#include "tools/cli/auto_threshold.h"

#include <memory>
#include <new>

#include "platform/com.h"
#include "tools/graph/gate_graph.h"
#include "tools/levels/level_watch.h"
#include "tools/system/mapped_source.h"
#include "tools/trim/audio_recall.h"
#include "tools/trim/trim_stage.h"
#include "tools/wav/wav_file.h"

namespace tenvora::tools {

bool SuggestForFile(const std::string& path, uint32_t bufferMs, ThresholdSuggestion* suggestion,
                    std::string* error) {
  MappedFileSource source;
  if (!source.Open(path)) {
    *error = "cannot read " + path + " for -t auto: " + SystemMessage(source.ErrorCode());
    return false;
  }
  WavReader reader(source);
  WavError wavError;
  if (!reader.ReadHeader(&wavError)) {
    *error = path + ": " + wavError.message;
    return false;
  }
  const WavFormat& format = reader.Format();
  NullSink nothing;
  WavWriter writer(nothing);
  writer.Prepare(format, reader.TakeLeading(), reader.ExpectedAudioBytes(),
                 reader.ExpectedTrailingBytes(), reader.Rf64(), &source);
  StandIn standIn(format);
  const WavFormat& gate = standIn.Gate();
  TrimSettings trim;
  trim.bitsPerSample = gate.bitsPerSample;
  trim.channels = gate.channels;
  if (NeedsStandIn(format)) trim.standIn = &standIn;
  // Taken from the file's own format, whereas the sample width and channels above are the gate's.
  trim.blockAlign = format.blockAlign;
  trim.bufferBytes = BufferBytes(format, bufferMs);
  TrimStage stage(writer, trim, nullptr, nullptr);
  // A refused allocation gives null here, so it ends as a message instead of an exception.
  std::unique_ptr<LevelWatch> levels(new (std::nothrow) LevelWatch(
      gate.bitsPerSample, gate.channels, gate.sampleRate, gate.blockAlign));
  if (levels == nullptr) {
    *error = "out of memory";
    return false;
  }
  GraphSettings settings;
  settings.bufferBytes = trim.bufferBytes;
  // Closed for good: every buffer of the input is measured in the source, none is written.
  settings.threshold = INT32_MAX;
  settings.levels = levels.get();
  if (NeedsStandIn(format)) settings.standIn = &standIn;
  // No return lies between this call and CoUninitialize, so the two stay paired even when the
  // graph fails.
  CoInitialize(nullptr);
  const GraphOutcome outcome = RunGateGraph(reader, stage, settings);
  CoUninitialize();
  // Tested before the graph's own failure, so a file that changed is reported as such even if the
  // graph failed too.
  if (source.Changed() || reader.ReadFailed()) {
    *error = "cannot read " + path + ": " + path + " changed while it was read";
    return false;
  }
  if (!outcome.failure.empty()) {
    *error = outcome.failure;
    return false;
  }
  *suggestion = levels->Suggest();
  return true;
}

}  // namespace tenvora::tools
