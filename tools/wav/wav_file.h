// WAV files for tenvora-gate: RIFF WAVE, RIFX (its big-endian form) and RF64 with PCM of 1 to
// 64 bits, 32- or 64-bit float, A-law or mu-law audio (plain or extensible) in 1 to 32 channels.
// Read and written in one pass, so they may be pipes; memory stays bounded whatever the length of
// the audio and of the metadata (a file's chunks stay in it, a pipe's are held up to
// heldMetadataLimit).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/io/byte_stream.h"
#include "tools/wav/markers.h"

namespace tenvora::tools {

// A chunk other than "fmt ", "data" and "ds64", carried over as it stands ("fact" gets the
// output's frame count, marker chunks move with the audio). Every chunk of an input that cannot
// be read again (a pipe) is held, and a lone small one of a file; the others stay in the input
// and are copied from it when written. Consecutive chunks of a file that the writer changes
// nothing of become one run, however many they are.
struct Chunk {
  char id[4];
  uint32_t size = 0;
  std::vector<uint8_t> bytes;     // when held
  uint64_t offset = unknownSize;  // where the bytes are in the input when not held
  // Where the chunk starts (its header) and ends (after its pad byte) in the input.
  uint64_t from = 0, to = 0;
  bool plain = false;  // the writer changes nothing of it: neither "fact" nor markers
  // The whole chunks from `from` to `to` of the input, headers included; `id` and `size` are
  // the first one's.
  bool run = false;
  // Before the audio, the bytes of the JUNK chunks inside the run: left out when it is
  // written (RIFF's padding; the writer pads as its own output needs).
  uint64_t junk = 0;
  bool Held() const { return offset == unknownSize && !run; }
  // What it takes in a file.
  uint64_t Length() const {
    return run ? to - from + (to - from) % 2 - junk : 8 + uint64_t(size) + size % 2;
  }
};

// What follows the chunks after the audio and is no chunk (a tag of another format, stray
// bytes): carried over as it stands after the output's RIFF body. Held from a pipe; from a
// file, `length` bytes at `offset` of the input.
struct TrailingBytes {
  std::vector<uint8_t> bytes;
  uint64_t offset = unknownSize;
  uint64_t length = 0;
  uint64_t Length() const { return offset == unknownSize ? bytes.size() : length; }
};

// How the samples are coded, whether the format is plain or extensible.
enum class WavEncoding { pcm, floatingPoint, aLaw, muLaw };

struct WavFormat {
  std::vector<uint8_t> fmt;  // the "fmt " chunk as found (16 or more bytes)
  uint16_t tag = 0;          // 1 PCM, 3 float, 6 A-law, 7 mu-law, 0xFFFE extensible
  WavEncoding encoding = WavEncoding::pcm;
  uint16_t channels = 0;
  uint32_t sampleRate = 0;
  uint32_t byteRate = 0;
  uint16_t blockAlign = 0;
  uint16_t bitsPerSample = 0;  // PCM may hold fewer bits than its container (20 in 24)
  bool bigEndian = false;      // a RIFX file: sizes, fields and samples big-endian

  // The bytes of one sample: the container, the valid bits at its top.
  unsigned SampleBytes() const { return (bitsPerSample + 7u) / 8u; }
  // Checked against the header by the reader: at most 768 kHz of 128-byte frames.
  uint32_t BytesPerSecond() const { return sampleRate * uint32_t(blockAlign); }
  // The largest magnitude a PCM sample can have: 128, 32768 or 8388608.
  double FullScale() const { return double(1u << (bitsPerSample - 1)); }
};

// Limits the reader holds every header to.
// What a run may hold of the metadata, each chunk counted with its bookkeeping.
constexpr uint64_t heldMetadataLimit = 64u << 20;
constexpr uint32_t lowestSampleRate = 1;
constexpr uint32_t highestSampleRate = 768000;
constexpr uint16_t mostChannels = 32;
constexpr uint32_t shortestBufferMs = 1;
constexpr uint32_t longestBufferMs = 2000;

// The length in bytes of buffers of `ms` milliseconds: whole frames, at least one.
// `format` has passed the reader's checks and `ms` lies within the limits above, so the
// result is at most 768000 * 128 * 2 bytes.
uint32_t BufferBytes(const WavFormat& format, uint32_t ms);
// The playing time of `bytes` bytes of audio in 100 ns units, without overflow for any size.
int64_t AudioTime(uint64_t bytes, const WavFormat& format);

// A failure with the message the tool prints.
struct WavError {
  std::string message;
};

class WavReader {
 public:
  explicit WavReader(ByteSource& input) : input(input) {}

  // Reads up to the audio data: the format and the chunks before the data. False with `error`
  // set when the input is not a WAV file the tool can handle.
  bool ReadHeader(WavError* error);
  // Reads up to `capacity` bytes of audio, whole frames only; 0 at the end of the data.
  // The end of the input before the declared end, or a frame cut in half, is noted in
  // Warnings() and ends the data.
  size_t ReadAudio(uint8_t* buffer, size_t capacity);
  // ReadAudio without the copy where the input lends its bytes (ByteSource::Borrow): `*bytes`
  // points at them and `*view` holds them; 0 with `*bytes` null where it cannot (read with
  // ReadAudio then) as at the end of the data.
  size_t BorrowAudio(size_t capacity, const uint8_t** bytes, MappedView** view);
  bool CanBorrow() const { return input.CanLend(); }
  // After the audio: the chunks that follow it. What is not a chunk is zero padding, noted and
  // left out, or bytes that are carried over (TrailingBytes()) and named. False with `error`
  // set when a pipe's chunks pass what the run may hold (heldMetadataLimit), or at a stop
  // (StopRequested()).
  bool ReadTrailer(WavError* error);

  const WavFormat& Format() const { return format; }
  const std::vector<Chunk>& Leading() const { return leading; }
  // The leading chunks, moved out for the writer (Leading() is empty after).
  std::vector<Chunk> TakeLeading() { return std::move(leading); }
  const std::vector<Chunk>& Trailing() const { return trailing; }
  // The trailing chunks, moved out for the writer (Trailing() is empty after).
  std::vector<Chunk> TakeTrailing() { return std::move(trailing); }
  const TrailingBytes& Tail() const { return tail; }
  bool Rf64() const { return rf64; }
  // The audio bytes the input will deliver when that is known before reading them: the
  // declared size, or what a file holds when its size is a placeholder; else unknownSize.
  uint64_t ExpectedAudioBytes() const { return expected; }
  // The bytes of chunks after the audio as far as the header or the file's size tells; 0
  // when nothing does.
  uint64_t ExpectedTrailingBytes() const { return expectedTrailing; }
  uint64_t AudioBytesRead() const { return dataRead; }
  // Where the audio starts in the input (the byte after the data chunk's header).
  uint64_t AudioOffset() const { return audioOffset; }
  bool ReadFailed() const { return input.Failed(); }
  // Bytes after the audio that are neither a chunk nor zero padding (Tail()).
  uint64_t UnaccountedBytes() const { return unaccounted; }
  // Lines for the report: placeholder sizes, a header that was never finished, an early end,
  // a cut frame, padding and stray bytes after the audio.
  const std::vector<std::string>& Warnings() const { return warnings; }

 private:
  // ReadAudio's and BorrowAudio's bookkeeping around `take`, which reads `wanted` bytes.
  template <typename Take>
  size_t TakeAudio(size_t capacity, Take take);
  // The chunk whose header was just read: hold keeps its bytes whatever the input (the chunks
  // the reader itself reads), drop passes them over, carry holds them where the input cannot
  // be read again or the chunk is small.
  enum class Keep { hold, carry, drop };
  bool ReadChunk(Chunk* chunk, uint32_t size, Keep keep, WavError* error);
  // A chunk carried over, its header just read: into `list`, as part of the run before it
  // where it follows one directly (`trailer`: after the audio). False with `error` set as
  // ReadChunk.
  bool CarryChunk(const uint8_t header[8], std::vector<Chunk>* list, bool trailer, WavError* error);
  // Adds to the run `last` of a file the chunks that follow it and that the writer changes
  // nothing of, reading their headers only, in large steps.
  void ExtendRun(Chunk* last, bool trailer);
  // Turns a plain chunk of a file into a run of one: nothing of it held.
  void MakeRun(Chunk* chunk);
  // Whether the input can be read again and its length is known (a file).
  bool Rereadable() const { return input.CanReadAt() && input.Remaining() != unknownSize; }
  // Where the chunks of a file that start at `at` stop: at the first that is not whole.
  uint64_t ChunksEnd(uint64_t at);
  bool ParseFormat(WavError* error);
  bool ParseDs64(const Chunk& chunk, WavError* error);
  void StartData(uint32_t size);
  // Looks at what follows the declared audio (a file through ReadAt, a pipe by reading ahead
  // into `ahead` once at most a buffer of it is left) and, where that is no chunk but more
  // audio, reads the audio to the end.
  void LookPastData();
  // Reads to the end what follows the audio or the chunks and is not a chunk, `seen` the
  // first of it: zero padding, left out, or bytes carried over; said so. False with `error`
  // set where a pipe's pass what the run may hold.
  bool TakeTail(std::vector<uint8_t> seen, WavError* error);
  // The reading ends at a stop: false, with `error` saying so.
  bool Stop(WavError* error);
  size_t Read(void* bytes, size_t length);
  // Read and Skip without counting `consumed`: what was read ahead first, then the input.
  size_t ReadInput(void* bytes, size_t length);
  uint64_t SkipInput(uint64_t length);

  ByteSource& input;
  WavFormat format;
  std::vector<Chunk> leading, trailing;
  TrailingBytes tail;
  std::vector<uint8_t> cut;  // a chunk the input ended inside: its header and what followed
  std::vector<std::string> warnings;
  std::vector<uint8_t> ahead;  // read from a pipe past the declared audio, not yet taken
  size_t aheadAt = 0;
  uint64_t held = 0;  // what the chunks hold, against heldMetadataLimit
  bool rf64 = false;
  uint64_t ds64Data = 0, ds64Riff = 0;
  uint32_t riffSize = 0;
  uint64_t consumed = 0;  // bytes read from the input
  uint64_t audioOffset = 0;
  uint64_t expectedTrailing = 0;
  uint64_t plainFrom = 0, plainTo = 0;  // after the audio: chunks that join one run
  uint64_t declared = 0;                // the data size the header gives (unknownSize: to the end)
  uint64_t expected = unknownSize;
  uint64_t dataLeft = 0;
  uint64_t dataRead = 0;
  uint64_t unaccounted = 0;
  bool looked = false;    // what follows the declared audio has been looked at
  bool finished = false;  // the RIFF size accounts for the data chunk
  bool toEnd = false;
  bool dataPadded = false;
  bool endedEarly = false;
};

// Writes a WAV file as audio arrives. The header waits for the first audio (or the end): then
// the output's audio length is known whenever the input's is, because the gate drops only the
// buffers before it opens, and the header goes out with the true sizes even to a pipe. Outputs
// whose RIFF sizes would pass `riffLimit` (4 GiB) become RF64.
class WavWriter {
 public:
  explicit WavWriter(ByteSink& output, uint64_t riffLimit = 0xFFFFFFFFu)
      : output(output), riffLimit(riffLimit) {}

  // What goes before the audio. `inputAudioBytes` and `trailingBytes` are the reader's
  // ExpectedAudioBytes() and ExpectedTrailingBytes(); `rf64` asks for RF64 whatever the size
  // (the input was RF64). `origin` is the input the chunks that are not held are copied from.
  void Prepare(const WavFormat& format, std::vector<Chunk> leading, uint64_t inputAudioBytes,
               uint64_t trailingBytes, bool rf64, ByteSource* origin = nullptr);
  // The output ends before the input's audio does (its quiet tail is trimmed): the header
  // cannot tell the output's length from the input's. Called before the first audio.
  void EndMayBeCut() { endMayBeCut = true; }
  // Moves the audio inside the system where the output can take it from the origin's file
  // (ByteSink::CopyIn, ByteSource::CopyableFile): its bytes then need not pass through the
  // process. `audioOffset` is where the input's audio starts in that file. Where the output
  // can share the input's blocks, the header
  // gets a JUNK chunk that puts the audio at the input's offset modulo the block size (see
  // AlignmentPad), and the audio goes over in whole blocks. Where the system refuses, the
  // audio is written as it comes, the same bytes. Call before the first audio.
  void CopyAudioFrom(uint64_t audioOffset);
  // Whether CopyAudioFrom was asked for and can be tried: audio may then be given by its
  // place alone (WriteAudio with null bytes).
  bool CopiesAudio() const { return copyAsked; }
  // Appends audio that starts at byte `position` of the input's audio (unknownSize: not
  // known, and then neither is the output's length). Null `bytes` where CopiesAudio: the
  // origin's own, copied inside the system or, where it refuses, read from the origin.
  bool WriteAudio(const uint8_t* bytes, size_t length, uint64_t position);
  // Ends the data (padding it to an even length), appends the trailing chunks that fit and,
  // where the output can be rewritten, writes the final sizes; then `tail`, after the RIFF
  // body as in the input. Notes what it had to leave out in `warnings`. The chunks are taken
  // (their markers move in place).
  bool Finish(std::vector<Chunk> trailing, std::vector<std::string>* warnings,
              const TrailingBytes* tail = nullptr);

  uint64_t AudioBytesWritten() const { return audioBytes; }
  // The markers moved with the audio (and dropped with it).
  const MarkerCounts& Markers() const { return markers; }
  // The audio bytes the system copied (or shared) without them passing through the process.
  uint64_t AudioBytesCopied() const { return copiedBytes; }
  // The bytes of the JUNK chunk that aligns the audio with the input's blocks; 0 for none.
  uint64_t PadBytes() const { return padBytes; }
  bool Rf64Written() const { return rf64; }
  bool Failed() const { return failed; }
  // The failure was the input's: a chunk could not be copied from it.
  bool OriginFailed() const { return originFailed; }
  // The failure was the input's metadata: moving its markers would take more memory than
  // the run may hold (heldMetadataLimit). Says so; empty for any other failure.
  const std::string& MetadataError() const { return metadataError; }

 private:
  bool Put(const void* bytes, size_t length);
  bool PutChunk(const char id[4], const std::vector<uint8_t>& bytes);
  // A chunk as the reader found it; a "fact" chunk with `frames` in place of its count.
  bool PutChunk(const Chunk& chunk, const uint32_t* frames = nullptr);
  // A run with JUNK chunks inside: the chunks around them.
  bool PutRunWithoutJunk(const Chunk& run);
  // The header and the chunks before the audio, for `audioLength` bytes of it (unknownSize:
  // not known yet). Its steps: move the markers for a cut start, choose the sizes' fields and
  // the pad, then put the RIFF head (and ds64), the chunks before the audio and the data head.
  bool WriteHeader(uint64_t audioLength);
  // Reads the cue points and the regions the chunks before the audio name.
  bool ReadLeadingPoints();
  bool MoveLeadingMarkers(uint64_t audioLength);
  // The RIFF body's size as the header declares it (sets rf64, haveDs64, padBytes).
  uint64_t PlanHeader(uint64_t audioLength);
  // `riff`: the bytes before the audio. Whether the output is RF64 and has room for ds64.
  void ChooseSizeFields(uint64_t riff, uint64_t audioLength);
  // The JUNK chunk that aligns the audio with the input's blocks, where it fits.
  uint64_t ChoosePad(uint64_t riff, uint64_t audioLength);
  void PutRiffHead(uint64_t riff, uint64_t audioLength);
  void PutLeadingChunks(uint64_t audioLength);
  void PutDataHead(uint64_t audioLength);
  // Finish's steps. What a pipe's output, whose header is out, could not say at its end;
  // `leftAfter`: chunks or bytes after the audio were left out.
  void WarnPipedEnd(bool leftAfter, std::vector<std::string>* warnings) const;
  // The chunks after the audio, their markers moved to `kept`; false on a failure.
  bool PutTrailingChunks(std::vector<Chunk>* trailing, const KeptFrames& kept,
                         std::vector<std::string>* warnings);
  // One of them (`kept` null: its markers stay as they are), or a warning that it is left out.
  bool PutTrailingChunk(Chunk* chunk, const KeptFrames* kept, std::vector<std::string>* warnings);
  // Why a chunk after the audio cannot be written; empty where it can.
  std::string WhyLeftOut(const Chunk& chunk) const;
  void PutTail(const TrailingBytes& tail);
  // Appends `length` bytes of the origin from `offset` on: inside the system where it can.
  bool PutFromOrigin(uint64_t offset, uint64_t length);
  // Whether the writer may have to rewrite `chunk` for the markers in it.
  bool MayHoldMarkers(const Chunk& chunk);
  // Hands the held range of the input's audio to the system: all of it, or (`all` false,
  // while the blocks are shared) up to the output's last whole block. Where the system
  // refuses, the range is written the ordinary way, from `bytes` (the audio of `position`
  // on, just given) and where it lies before them, read from the input.
  bool CopyHeld(bool all, const uint8_t* bytes = nullptr, uint64_t position = unknownSize);
  bool PutHeld(const uint8_t* bytes, uint64_t position);
  bool Fits(uint64_t riffSize, uint64_t dataSize) const;
  // Moves the markers of `chunk` (read into memory when it is kept in the input) to the
  // frames the output keeps; false when the input could not be read.
  bool MoveChunkMarkers(Chunk* chunk, const KeptFrames& kept);
  // Reads a chunk kept in the input into memory; false when the input could not be read.
  bool HoldChunk(Chunk* chunk);
  // Counts `cost` more bytes of memory for the markers of `chunk` against heldMetadataLimit;
  // false, with MetadataError() set, where that passes it.
  bool Charge(const Chunk& chunk, uint64_t cost);
  // What moving the markers of `chunk` adds to memory: the chunk where it is kept in the
  // input, and (`points`) a cue chunk's points looked up by their ids.
  static uint64_t MarkerCost(const Chunk& chunk, bool points);
  // `riff`: the RIFF body's size.
  void RewriteSizes(uint64_t riff);
  // Moves the marker chunks before the audio again for the end that came, from their bytes as
  // written, rewriting them in place (an output that can be rewritten).
  void MoveLeadingAgain(const KeptFrames& kept);
  // What moving them again would do, where the output cannot be rewritten.
  MarkerCounts MovedAgain(const KeptFrames& kept) const;
  // The frames a marker chunk before the audio is moved again for.
  static KeptFrames AgainFrames(const Chunk& chunk, const KeptFrames& kept);
  // The cue points the chunks before the audio name as they were written.
  CuePoints PointsAsWritten() const;

  ByteSink& output;
  const uint64_t riffLimit;
  WavFormat format;
  std::vector<Chunk> leading;
  ByteSource* origin = nullptr;
  uint64_t inputAudio = unknownSize;
  uint64_t trailingBytes = 0;
  bool rf64 = false;
  bool rf64Asked = false;  // the input was RF64
  bool endMayBeCut = false;
  uint64_t startFrame = 0;  // the input's frame the output starts with
  CuePoints cuePoints;      // the input's, for the texts that name them
  // Those known when the header went out, as the chunks before the audio then hold them: a
  // region that started before the audio kept starts with it.
  CuePoints movedPoints;
  MarkerCounts markers;
  // The marker chunks before the audio, moved for `markersEnd` (the end promised then):
  // where in `leading` and in the output each is, whether the end that came may move it
  // again, what the move did.
  struct MovedChunk {
    size_t index = 0;
    uint64_t at = 0;
    bool again = false;
    MarkerCounts counts;
  };
  std::vector<MovedChunk> movedChunks;
  uint64_t markersEnd = UINT64_MAX;
  uint64_t promisedRiff = unknownSize;  // the RIFF size in the header as written
  bool headerWritten = false;
  uint64_t promisedAudio = unknownSize;  // the data size in the header as written
  uint64_t written = 0;                  // every byte given to the sink
  uint64_t audioBytes = 0;
  uint64_t ds64At = 0, dataSizeAt = 0;
  std::vector<uint64_t> factsAt;  // the counts of the "fact" chunks written
  bool haveDs64 = false;          // also when a JUNK chunk stands in for it
  bool failed = false;
  bool originFailed = false;
  std::string metadataError;
  uint64_t markerBytes = 0;  // memory taken for moving markers, against heldMetadataLimit
  // Copying inside the system: asked for, going on, and the range of the input's audio
  // given but not yet copied.
  bool copyAsked = false, copying = false;
  uint64_t audioOffset = 0;
  uint32_t blockBytes = 0;  // the blocks the output shares with the input; 0: none
  uint64_t heldAt = 0, heldLength = 0;
  uint64_t copiedBytes = 0;
  uint64_t padBytes = 0;
  uint64_t firstAudio = unknownSize;  // where the output's audio starts in the input
};

// The bytes of the JUNK chunk that puts audio which would start at `outputOffset` of the
// output at `inputOffset` modulo `blockBytes` instead, so that the two files' blocks can be
// shared: 0 where they agree already, and also where no chunk can do it (chunks are of even
// length, so the offsets must differ by an even number of bytes); else the least count of
// 8 bytes or more (a chunk's header) that does, at most blockBytes + 6.
uint64_t AlignmentPad(uint64_t outputOffset, uint64_t inputOffset, uint32_t blockBytes);

}  // namespace tenvora::tools
