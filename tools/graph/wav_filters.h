// The filters tenvora-gate builds its graph from, on the framework's source and renderer bases:
//
//   WavSourceFilter  reads the audio data of a WAV file on its streaming thread and delivers
//                    it in buffers of a fixed length (the gate decides per buffer); once
//                    audio reaches the writer the gate is open and decides nothing more, and
//                    a mapped input is then lent in runs of many buffers at a time;
//   WavWriterFilter  a renderer that hands every sample it receives to a TrimStage (and so to
//                    a WavWriter); the base reports EC_COMPLETE at the end of the stream.
//
// Samples carry their place in the audio as media times, in frames from the start of the
// data, so the writer knows how much the gate dropped before the first sample it gets.
//
// Audio the filter cannot take reaches it as a stand-in (tools/wav/stand_in.h): the source keeps
// the original bytes of each buffer in an OriginalAudio, and the writer writes those. Once the
// gate is open and decides nothing more, a mapped input's original bytes are lent in runs as
// PCM's are, and the writer takes them as PCM's.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "framework/renderer_filter.h"
#include "framework/source_filter.h"
#include "tools/graph/mapped_allocator.h"
#include "tools/graph/original_audio.h"
#include "tools/levels/level_watch.h"
#include "tools/trim/audio_recall.h"
#include "tools/trim/trim_stage.h"
#include "tools/wav/stand_in.h"
#include "tools/wav/wav_file.h"

namespace tenvora::tools {

class WavSourceFilter;

class WavSourcePin final : public SourceOutputPin {
 public:
  WavSourcePin(WavSourceFilter* filter, CRITICAL_SECTION* lock);

  HRESULT MediaTypeAt(LONG index, MediaType* type) override;
  HRESULT ValidateMediaType(const AM_MEDIA_TYPE* type) override;
  HRESULT SizeBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  // Over an input that lends its bytes (a mapped file), an allocator of the pin's own whose
  // samples point into the input, offered as not read-only; else (or when downstream refuses
  // it) the framework's choice, and the audio is read into the buffers.
  HRESULT ChooseAllocator(IMemInputPin* downstream, IMemAllocator** allocator) override;
  // The next BufferBytes() of audio (a lent run of them once the gate is open), stamped with
  // its times; S_FALSE once the audio is read.
  HRESULT FillBuffer(IMediaSample* sample) override;
  // Whether the samples point into the input (the agreed allocator is the pin's own).
  bool Lends() const;

 private:
  HRESULT Fill(IMediaSample* sample);

  WavSourceFilter* const source;
  MappedAllocator* lender = nullptr;  // the own allocator when it was agreed; Allocator() holds it
};

class WavSourceFilter final : public SourceFilterBase {
 public:
  // `reader` has read the header; `bufferBytes` is a whole number of frames. The reader is
  // used only by the streaming thread while the filter is not stopped.
  WavSourceFilter(WavReader* reader, uint32_t bufferBytes);

  WavReader& Reader() { return *reader; }
  uint32_t BufferBytes() const { return bufferBytes; }
  const MediaType& Type() const { return type; }
  // Whether its pin and its media type were made (neither is where memory was refused).
  bool Made() const { return typeMade && OutputPin() != nullptr; }
  // The audio bytes delivered so far; any thread may read it (the progress bar does).
  uint64_t BytesDelivered() const { return delivered.load(std::memory_order_relaxed); }
  // Measures every buffer it delivers into `watch` (on the streaming thread); set before the
  // graph runs, read after it has stopped. Null: nothing measured.
  void WatchLevels(LevelWatch* watch) { levels = watch; }
  LevelWatch* Levels() const { return levels; }
  // Feeds what it delivers to `recall` until the gate has opened (the pre-roll of an input
  // that cannot be read again). Set before the graph runs; null: nothing fed.
  void FeedRecall(AudioRecall* target) { recall = target; }
  AudioRecall* Recall() const { return recall; }
  // Tells the source when the gate has opened (the flag is raised once audio passed it), so
  // that a lending source may deliver whole runs. Set before the graph runs.
  void FollowGate(const std::atomic<bool>* opened) { gateOpened = opened; }
  // Tells `input` to leave its pages unread (ByteSource::LeaveUnread) as the gate opens, before
  // the first run past the opening is lent: its pages would otherwise be read in for nothing.
  void LeaveUnreadOnceOpen(ByteSource* input) { unreadOnceOpen = input; }
  // Delivers the stand-in of `standIn` and keeps the original bytes in `originals`. Set
  // before the pin is connected. Once the gate is open and no levels are measured, a mapped
  // input's original bytes are lent instead, as PCM's are (OriginalAudio::LendFrom).
  void MeasureThrough(StandIn* standIn, OriginalAudio* originals);
  // The length of the buffers the pin delivers: BufferBytes() or its stand-in's.
  uint32_t SampleBytes() const {
    return standIn != nullptr ? uint32_t(standIn->GateBytes(bufferBytes)) : bufferBytes;
  }
  bool GateOpened() const {
    return gateOpened != nullptr && gateOpened->load(std::memory_order_acquire);
  }
  // The stream ended because the system refused memory (E_OUTOFMEMORY from FillBuffer).
  bool OutOfMemory() const { return outOfMemory.load(); }

 private:
  friend class WavSourcePin;
  WavReader* const reader;
  const uint32_t bufferBytes;
  LevelWatch* levels = nullptr;
  AudioRecall* recall = nullptr;
  const std::atomic<bool>* gateOpened = nullptr;
  ByteSource* unreadOnceOpen = nullptr;
  StandIn* standIn = nullptr;
  std::atomic<bool> outOfMemory{false};
  OriginalAudio* originals = nullptr;
  bool lendingOriginals = false;  // the stand-in's work is done: the original is lent
  std::vector<uint8_t> original;  // the buffer read, where a stand-in is delivered
  MediaType type;
  bool typeMade = false;
  std::atomic<uint64_t> delivered{0};
};

class WavWriterFilter final : public RendererFilterBase {
 public:
  // `blockAlign` is the length of a frame of the stream's format.
  WavWriterFilter(TrimStage* output, uint16_t blockAlign);

  // Audio of a wave format; the writer takes the format from the input's header.
  HRESULT ValidateInputType(const AM_MEDIA_TYPE* type) override;
  // Appends the sample's audio at the place its media times give; E_FAIL when the writer
  // refuses it (WriteFailed() then, and the writer holds the reason). Samples whose bytes
  // follow each other in memory (a mapped input's) are held and written as one run straight
  // from their buffers, as long as the allocator has buffers to spare for upstream.
  HRESULT RenderSample(IMediaSample* sample) override;
  // Writes the run held.
  void OnEndOfStream() override;
  // A flush or a stop drops the run held: the stream does not end normally.
  void OnFlush(bool beginning) override;
  HRESULT STDMETHODCALLTYPE Stop() override;

  bool WriteFailed() const { return writeFailed.load(); }
  // Raised once audio has arrived and the trim stage has settled: the gate upstream is open
  // for good.
  const std::atomic<bool>& AudioArrived() const { return audioArrived; }
  // Writes the original bytes the source kept for each sample (it delivers a stand-in). Set
  // before the graph runs.
  void TakeOriginals(OriginalAudio* table) { originals = table; }
  // A sample arrived whose original bytes were not kept.
  bool OriginalLost() const { return originalLost.load(); }
  // The system refused memory for a sample (E_OUTOFMEMORY from RenderSample).
  bool OutOfMemory() const { return outOfMemory.load(); }

 private:
  HRESULT Render(IMediaSample* sample);
  // Under runLock: writes the run and releases its samples; false when the write failed.
  bool WriteRun();
  void DropRun();

  TrimStage* const output;
  const uint16_t blockAlign;
  std::atomic<bool> writeFailed{false};
  std::atomic<bool> audioArrived{false};
  std::atomic<bool> originalLost{false};
  std::atomic<bool> outOfMemory{false};
  OriginalAudio* originals = nullptr;
  std::vector<uint8_t> original;   // a copy of the original bytes, where they must be copied
  std::mutex runLock;              // the stream thread writes; Stop and flushes drop
  std::vector<IMediaSample*> run;  // held, each with a reference
  const uint8_t* runBytes = nullptr;
  size_t runLength = 0;
  uint64_t runPosition = 0;
  LONG holdLimit = -1;  // samples the run may hold; -1 until the first sample
};

}  // namespace tenvora::tools
