#include "tools/wav/wav_file.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "tools/system/stop_signals.h"
#include "tools/wav/riff_bytes.h"

namespace tenvora::tools {

namespace {

// Chunks up to this size are held; larger ones of an input that can be read again are not.
constexpr uint32_t largestHeldChunk = 4096;
// What a chunk costs beyond its bytes, counted against heldMetadataLimit: its place in a
// list that may have twice the room while it grows, and the allocation of its bytes.
constexpr uint64_t chunkBookkeeping = 2 * sizeof(Chunk) + 32;
// Zero bytes up to this many before the end are padding rather than audio.
constexpr size_t longestPadding = 4096;
// The declared audio a pipe is read ahead over at the header (see StartData).
constexpr uint64_t pipeLookAhead = 64 << 10;
constexpr uint32_t streamingSize = 0xFFFFFFFFu;
constexpr size_t ds64Bytes = 28;  // RIFF size, data size, frame count, an empty table

// What a chunk of `size` bytes takes in the file: its header and its pad byte.
uint64_t ChunkBytes(size_t size) { return 8 + uint64_t(size) + size % 2; }

// What the writer lets the system copy at a time once it has taken a first range.
constexpr uint64_t largeCopy = 1ull << 30;
// How far a run of chunks is looked at in one read of a file.
constexpr uint64_t runScan = 1 << 20;
// Metadata from this length on is copied inside the system where it can be.
constexpr uint64_t smallestSystemCopy = 64 << 10;
// A cue point's record, and what the writer's lookup of it by its id costs.
constexpr uint64_t cuePointBytes = 24;
constexpr uint64_t cuePointLookup = 64;

// The sizes and fields of RIFF are little-endian, those of RIFX big-endian.
uint16_t Get16(const uint8_t* p, bool bigEndian) {
  return bigEndian ? uint16_t(p[0] << 8 | p[1]) : Le16(p);
}
uint32_t Get32(const uint8_t* p, bool bigEndian) {
  return bigEndian ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                   : Le32(p);
}
void Put32(uint8_t* p, uint32_t v, bool bigEndian) {
  if (!bigEndian) return PutLe32(p, v);
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
}

// The sizes producers write while they cannot know the length yet (their output is a pipe):
// each means "to the end of the stream".
bool IsPlaceholder(uint64_t size) {
  return size == 0xFFFFFFFFu || size == 0xFFFFFFFEu || size == 0x80000000u || size == 0x7FFFFFFFu ||
         size == 0x7FFFF000u;
}

// The header of a chunk: an id of printable characters and a size that fits the `left` bytes
// after the header (unknownSize: not known).
bool LooksLikeChunk(const uint8_t* header, uint64_t left, bool bigEndian) {
  for (int i = 0; i < 4; ++i) {
    if (header[i] < 0x20 || header[i] > 0x7E) return false;
  }
  return left == unknownSize || Get32(header + 4, bigEndian) <= left;
}

// Whether the chunk of `header` (12 bytes: a list's type too) joins a run of a file's chunks
// carried as they stand: none that the reader reads itself or the writer may change. Compared
// as numbers: a file may hold millions of chunks.
bool JoinsRun(const uint8_t* header, bool bigEndian) {
  switch (Le32(header)) {
    case Tag("data"):
    case Tag("fmt "):
    case Tag("ds64"):
    case Tag("fact"): return false;
    case Tag("JUNK"): return true;  // before the audio, left out of the run when written
    case Tag("LIST"): return Get32(header + 4, bigEndian) >= 4 && Le32(header + 8) != Tag("adtl");
    default: return !HoldsMarkers(reinterpret_cast<const char*>(header));
  }
}

bool AllZero(const uint8_t* bytes, size_t length) {
  return std::all_of(bytes, bytes + length, [](uint8_t b) { return b == 0; });
}

std::string Bytes(uint64_t count) {
  return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

std::string ChunkName(const char id[4]) {
  std::string name;
  for (int i = 0; i < 4; ++i) {
    const unsigned char c = static_cast<unsigned char>(id[i]);
    name += c >= 32 && c < 127 ? char(c) : '?';
  }
  return "\"" + name + "\"";
}

// The GUID tail that extensible PCM formats share; its first two bytes are the format tag.
const uint8_t pcmSubFormat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                  0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// The format tag of an extensible format's sub-format GUID; 0 for one of another family. A
// RIFX file writes the GUID's first three fields big-endian.
uint16_t SubFormatTag(const uint8_t* guid, bool bigEndian) {
  const uint32_t first = Get32(guid, bigEndian);
  const bool ours = first <= 0xFFFF && Get16(guid + 4, bigEndian) == 0 &&
                    Get16(guid + 6, bigEndian) == 0x0010 &&
                    std::memcmp(guid + 8, pcmSubFormat + 8, 8) == 0;
  return ours ? uint16_t(first) : 0;
}

std::string TagName(uint16_t tag) {
  switch (tag) {
    case 1: return "PCM";
    case 2: return "ADPCM";
    case 3: return "IEEE float";
    case 6: return "A-law";
    case 7: return "mu-law";
    case 0x55: return "MP3";
    case 0xFFFE: return "extensible";
    default: return "format tag " + std::to_string(tag);
  }
}

// What a file that is not RIFF WAVE or RF64 is, when it is something people have.
std::string ForeignFormat(const uint8_t* head) {
  static const uint8_t wave64[8] = {'r', 'i', 'f', 'f', 0x2E, 0x91, 0xCF, 0x11};
  if (std::memcmp(head, wave64, 8) == 0) return "a Sony Wave64 file";
  if (IdIs(head, "FORM") && IdIs(head + 8, "AIFF")) return "an AIFF file";
  if (IdIs(head, "FORM") && IdIs(head + 8, "AIFC")) return "an AIFF-C file";
  if (IdIs(head, "fLaC")) return "a FLAC file";
  if (IdIs(head, "OggS")) return "an Ogg file (Vorbis, Opus or FLAC)";
  if (IdIs(head, "caff")) return "a Core Audio (CAF) file";
  // MP3: an ID3v2 tag, or straight away a frame of MPEG audio (its 11-bit sync, layer III).
  if (std::memcmp(head, "ID3", 3) == 0 || (head[0] == 0xFF && (head[1] & 0xE6) == 0xE2))
    return "an MP3 file";
  if (IdIs(head, "RIFF"))
    return "a RIFF file of form " + ChunkName(reinterpret_cast<const char*>(head + 8));
  return "";
}

}  // namespace

uint32_t BufferBytes(const WavFormat& format, uint32_t ms) {
  const uint64_t frames = std::max<uint64_t>(1, uint64_t(format.sampleRate) * ms / 1000);
  return uint32_t(frames * format.blockAlign);
}

int64_t AudioTime(uint64_t bytes, const WavFormat& format) {
  const uint64_t perSecond = format.BytesPerSecond();
  if (perSecond == 0) return 0;
  constexpr uint64_t unitsPerSecond = 10000000;
  return int64_t((bytes / perSecond) * unitsPerSecond +
                 (bytes % perSecond) * unitsPerSecond / perSecond);
}

// WavReader ---------------------------------------------------------------------------------

namespace {

// Reads a file that can be read again (ReadAt) in large steps, for looking at many small
// chunks' headers: one read a step rather than one a header.
class FileWindow {
 public:
  FileWindow(ByteSource& input, uint64_t end) : input(input), end(end) {}
  // The `length` bytes at `offset`; null where the file has them not.
  const uint8_t* See(uint64_t offset, size_t length) {
    if (offset < at || offset + length > at + bytes.size()) {
      at = offset;
      bytes.resize(size_t(std::min<uint64_t>(runScan, end - std::min(end, offset))));
      if (bytes.size() < length || !input.ReadAt(offset, bytes.data(), bytes.size())) {
        bytes.clear();
        return nullptr;
      }
    }
    return bytes.data() + (offset - at);
  }

 private:
  ByteSource& input;
  const uint64_t end;
  std::vector<uint8_t> bytes;
  uint64_t at = 0;
};

}  // namespace

size_t WavReader::ReadInput(void* bytes, size_t length) {
  size_t got = 0;
  if (aheadAt < ahead.size()) {
    got = std::min(length, ahead.size() - aheadAt);
    std::memcpy(bytes, ahead.data() + aheadAt, got);
    aheadAt += got;
    if (aheadAt == ahead.size()) ahead.clear(), aheadAt = 0;
  }
  if (got < length) got += input.Read(static_cast<uint8_t*>(bytes) + got, length - got);
  return got;
}

uint64_t WavReader::SkipInput(uint64_t length) {
  const uint64_t fromAhead = std::min<uint64_t>(length, ahead.size() - aheadAt);
  aheadAt += size_t(fromAhead);
  if (aheadAt == ahead.size()) ahead.clear(), aheadAt = 0;
  return fromAhead + (fromAhead < length ? input.Skip(length - fromAhead) : 0);
}

size_t WavReader::Read(void* bytes, size_t length) {
  const size_t got = ReadInput(bytes, length);
  consumed += got;
  return got;
}

bool WavReader::ReadChunk(Chunk* chunk, uint32_t size, Keep keep, WavError* error) {
  chunk->size = size;
  chunk->bytes.clear();
  chunk->from = consumed - 8;
  const bool hold =
      keep == Keep::hold || (keep == Keep::carry && (size <= largestHeldChunk || !Rereadable()));
  held += keep == Keep::drop ? 0 : chunkBookkeeping;  // a chunk passed over is not kept
  auto tooMuch = [&] {
    error->message = "the metadata passes the " + std::to_string(heldMetadataLimit >> 20) +
                     " MiB that tenvora-gate holds" +
                     (Rereadable() ? "" : " from an input it cannot read again (a pipe)") +
                     ", at chunk " + ChunkName(chunk->id) + " of " + Bytes(size);
    return false;
  };
  if (held > heldMetadataLimit) return tooMuch();
  uint64_t got = 0;
  if (hold) {
    // Read in pieces and counted as they come, so a size that the input does not back costs
    // no memory.
    constexpr size_t piece = 64 << 10;
    // Room for what is declared, up to what the run may still hold, made in few steps: at
    // once up to 1 MiB, then doubled as the bytes come, so that a size the input does not
    // back takes no more than a step (and a growth holds the old room beside the new once).
    const uint64_t room = std::min<uint64_t>(size, heldMetadataLimit - held);
    constexpr uint64_t firstRoom = 1 << 20;
    chunk->bytes.reserve(size_t(std::min(room, firstRoom)));
    while (got < size) {
      const size_t want = std::min<size_t>(piece, size_t(size - got));
      held += want;
      if (held > heldMetadataLimit) return tooMuch();
      if (got + want > chunk->bytes.capacity()) {
        chunk->bytes.reserve(size_t(std::min<uint64_t>(room, 2 * chunk->bytes.capacity())));
      }
      chunk->bytes.resize(size_t(got) + want);
      const size_t read = Read(chunk->bytes.data() + got, want);
      got += read;
      held -= want - read;
      if (read < want) break;
    }
    chunk->bytes.resize(size_t(got));
  } else {
    chunk->offset = consumed;
    got = SkipInput(size);
    consumed += got;
  }
  if (got < size) {
    error->message = "the file ends inside chunk " + ChunkName(chunk->id) + ": it declares " +
                     std::to_string(size) + " bytes, " + std::to_string(got) + " follow";
    return false;
  }
  if (size % 2 != 0) {  // chunks are padded to an even length
    uint8_t pad;
    Read(&pad, 1);
  }
  chunk->to = consumed;
  return true;
}

bool WavReader::CarryChunk(const uint8_t header[8], std::vector<Chunk>* list, bool trailer,
                           WavError* error) {
  Chunk chunk;
  std::memcpy(chunk.id, header, 4);
  const uint32_t size = Get32(header + 4, format.bigEndian);
  const uint64_t from = consumed - 8;
  Chunk* last = list->empty() ? nullptr : &list->back();
  const bool follows = Rereadable() && last != nullptr && last->plain && last->to == from;
  auto joinRun = [&] {
    MakeRun(last);
    last->to = consumed;
    ExtendRun(last, trailer);
  };
  // A chunk that can hold no marker joins the run before it unread; a list holds markers only
  // when its type (the first four bytes) is "adtl".
  if (follows && !IdIs(chunk.id, "fact") && !HoldsMarkers(chunk.id)) {
    const uint64_t got = SkipInput(size);
    consumed += got;
    if (got < size) {
      error->message = "the file ends inside chunk " + ChunkName(chunk.id) + ": it declares " +
                       std::to_string(size) + " bytes, " + std::to_string(got) + " follow";
      return false;
    }
    if (size % 2 != 0) {
      uint8_t pad;
      Read(&pad, 1);
    }
    joinRun();
    return true;
  }
  if (!ReadChunk(&chunk, size, Keep::carry, error)) {
    // What the input ended inside, for the bytes after the audio; taken, not copied.
    if (held <= heldMetadataLimit) {
      cut.swap(chunk.bytes);
      cut.insert(cut.begin(), header, header + 8);
    }
    return false;
  }
  bool plain = !IdIs(chunk.id, "fact") && !HoldsMarkers(chunk.id);
  if (IdIs(chunk.id, "LIST") && size >= 4) {
    uint8_t type[4];
    plain = chunk.Held() ? !IdIs(chunk.bytes.data(), "adtl")
                         : input.ReadAt(chunk.offset, type, 4) && !IdIs(type, "adtl");
  }
  chunk.plain = plain;
  if (plain && follows) {
    held -= chunkBookkeeping + chunk.bytes.size();
    joinRun();
    return true;
  }
  list->push_back(std::move(chunk));
  if (plain && Rereadable()) ExtendRun(&list->back(), trailer);
  return true;
}

void WavReader::MakeRun(Chunk* chunk) {
  if (chunk->run) return;
  held -= chunk->bytes.size();
  std::vector<uint8_t>().swap(chunk->bytes);
  chunk->offset = unknownSize;
  chunk->run = true;
}

void WavReader::ExtendRun(Chunk* last, bool trailer) {
  const uint64_t fileEnd = consumed + input.Remaining();
  uint64_t at = consumed, junk = 0;
  // After the audio, ChunksEnd has walked the same chunks.
  if (trailer && at >= plainFrom && at < plainTo) at = plainTo;
  FileWindow window(input, fileEnd);
  for (;;) {
    const uint8_t* header = fileEnd - at >= 12 ? window.See(at, 12) : nullptr;
    if (header == nullptr) break;
    const uint32_t size = Get32(header + 4, format.bigEndian);
    const uint64_t next = at + 8 + size + size % 2;
    if (!JoinsRun(header, format.bigEndian) || next > fileEnd ||
        (trailer && !LooksLikeChunk(header, fileEnd - at - 8, format.bigEndian))) {
      break;
    }
    // A JUNK chunk after the audio is carried as any other.
    if (!trailer && IdIs(header, "JUNK")) junk += next - at;
    at = next;
  }
  if (at == consumed) return;
  consumed += SkipInput(at - consumed);
  MakeRun(last);
  last->to = consumed;
  last->junk += junk;
}

uint64_t WavReader::ChunksEnd(uint64_t at) {
  const uint64_t end = consumed + input.Remaining();
  FileWindow window(input, end);
  // Noting how far the chunks join one run, so that ExtendRun need not walk them again.
  plainFrom = plainTo = at;
  bool plain = true;
  while (end - at >= 8) {
    const uint8_t* header = window.See(at, end - at >= 12 ? 12 : 8);
    if (header == nullptr || !LooksLikeChunk(header, end - at - 8, format.bigEndian)) break;
    const uint32_t size = Get32(header + 4, format.bigEndian);
    const uint64_t next = at + 8 + size + size % 2;
    plain = plain && end - at >= 12 && next <= end && JoinsRun(header, format.bigEndian);
    if (plain) plainTo = next;
    at = std::min(end, next);
  }
  return at;
}

bool WavReader::ParseFormat(WavError* error) {
  const std::vector<uint8_t>& f = format.fmt;
  if (f.size() < 16) {
    error->message = "malformed \"fmt \" chunk: " + std::to_string(f.size()) +
                     " bytes, a wave format needs at least 16";
    return false;
  }
  const bool be = format.bigEndian;
  format.tag = Get16(&f[0], be);
  format.channels = Get16(&f[2], be);
  format.sampleRate = Get32(&f[4], be);
  format.byteRate = Get32(&f[8], be);
  format.blockAlign = Get16(&f[12], be);
  format.bitsPerSample = Get16(&f[14], be);
  std::string found = TagName(format.tag);
  uint16_t coding = format.tag;
  if (format.tag == 0xFFFE) {
    if (f.size() < 40 || Get16(&f[16], be) < 22) {
      error->message = "malformed extensible format: " + std::to_string(f.size()) +
                       " bytes in \"fmt \", it needs 40 with an extension of 22";
      return false;
    }
    coding = SubFormatTag(&f[24], be);
    if (coding != 1) found = "extensible " + (coding == 0 ? "sub-format" : TagName(coding));
  }
  const uint16_t bits = format.bitsPerSample;
  bool supported = format.channels >= 1 && format.channels <= mostChannels;
  switch (coding) {
    case 1:
      format.encoding = WavEncoding::pcm;
      supported = supported && bits >= 1 && bits <= 64;
      break;
    case 3:
      format.encoding = WavEncoding::floatingPoint;
      supported = supported && (bits == 32 || bits == 64);
      break;
    case 6:
    case 7:
      format.encoding = coding == 6 ? WavEncoding::aLaw : WavEncoding::muLaw;
      supported = supported && bits == 8;
      break;
    default: supported = false;
  }
  if (!supported) {
    error->message = "unsupported audio: " + found + ", " + std::to_string(bits) + " bits, " +
                     std::to_string(format.channels) +
                     (format.channels == 1 ? " channel" : " channels") +
                     "; tenvora-gate takes PCM of 1 to 64 bits, 32- and 64-bit float, A-law "
                     "and mu-law, in 1 to " +
                     std::to_string(mostChannels) + " channels";
    return false;
  }
  const uint32_t frame = format.channels * format.SampleBytes();
  if (format.sampleRate < lowestSampleRate || format.sampleRate > highestSampleRate) {
    error->message = "malformed wave format: sample rate " + std::to_string(format.sampleRate) +
                     " Hz is outside " + std::to_string(lowestSampleRate) + ".." +
                     std::to_string(highestSampleRate) + " Hz";
    return false;
  }
  if (format.blockAlign != frame) {
    error->message = "malformed wave format: block align " + std::to_string(format.blockAlign) +
                     " does not fit " + std::to_string(format.channels) +
                     (format.channels == 1 ? " channel of " : " channels of ") +
                     std::to_string(format.bitsPerSample) + " bits (" + std::to_string(frame) +
                     "-byte frames)";
    return false;
  }
  if (format.byteRate != format.sampleRate * frame) {
    error->message = "malformed wave format: byte rate " + std::to_string(format.byteRate) +
                     " does not fit " + std::to_string(format.sampleRate) + " Hz of " +
                     std::to_string(frame) + "-byte frames (" +
                     std::to_string(format.sampleRate * frame) + ")";
    return false;
  }
  return true;
}

bool WavReader::ParseDs64(const Chunk& chunk, WavError* error) {
  if (chunk.bytes.size() < ds64Bytes) {
    error->message = "malformed RF64 file: \"ds64\" chunk of " +
                     std::to_string(chunk.bytes.size()) + " bytes, it needs 28";
    return false;
  }
  ds64Riff = Le64(&chunk.bytes[0]);
  ds64Data = Le64(&chunk.bytes[8]);
  return true;
}

void WavReader::StartData(uint32_t size) {
  audioOffset = consumed;
  const uint64_t remaining = input.Remaining();
  if (rf64 && size == streamingSize && ds64Data != unknownSize) {
    declared = ds64Data;
  } else if (IsPlaceholder(size)) {  // all ones in ds64 stream the same way
    declared = unknownSize;
    warnings.push_back("data size in the header is a placeholder; read to the end");
  } else {
    declared = size;
  }
  toEnd = declared == unknownSize;
  dataLeft = declared;
  dataPadded = !toEnd && declared % 2 != 0;
  // A header whose RIFF size reaches past the declared audio was finished: what follows the
  // audio is never audio, from a file as from a pipe.
  const uint64_t riffEnd = rf64 ? (ds64Riff >= unknownSize - 8 ? unknownSize : ds64Riff + 8)
                           : IsPlaceholder(riffSize) ? unknownSize
                                                     : riffSize + 8ull;
  finished = !toEnd && declared > 0 && riffEnd != unknownSize && riffEnd >= consumed + declared;
  looked = finished;
  // A recorder that stopped before it wrote its header's final sizes leaves a data size that
  // is too small (often 0, the RIFF size with it or short of it): the audio goes on after it.
  // A file shows at once what follows; a pipe shows it when the declared audio is read: at
  // once when that is little, so that what the input will deliver is known before the
  // output's header goes out.
  if (!toEnd && !finished &&
      ((input.CanReadAt() && remaining != unknownSize) || declared <= pipeLookAhead)) {
    LookPastData();
  }
  const uint64_t available = std::min(toEnd ? unknownSize : declared, remaining);
  expected = available == unknownSize ? unknownSize : available - available % format.blockAlign;
  // What follows the audio: the chunks of a file, else what the RIFF size leaves.
  if (toEnd) return;
  const uint64_t end = consumed + declared + declared % 2;
  const bool file = input.CanReadAt() && remaining != unknownSize;
  uint64_t chunksEnd = riffEnd == unknownSize ? 0 : riffEnd;
  if (file) chunksEnd = end < consumed + remaining ? ChunksEnd(end) : end;
  expectedTrailing = chunksEnd > end ? chunksEnd - end : 0;
}

void WavReader::LookPastData() {
  looked = true;
  const uint64_t remaining = input.Remaining();
  const bool file = input.CanReadAt() && remaining != unknownSize;
  if (file && declared >= remaining) return;  // the file ends inside the audio, or with it
  // A pipe is read ahead from here: the rest of the declared audio (at most a buffer), the
  // pad byte, a chunk header, and on through zeros that may be padding.
  const size_t rest = file ? 0 : size_t(dataLeft);
  const size_t skip = rest + (dataPadded ? 1 : 0);
  std::vector<uint8_t> seen;
  bool ends = false;
  auto see = [&](size_t length) {
    const size_t at = seen.size();
    if (file) {
      const uint64_t left = remaining - declared - at;
      const size_t take = size_t(std::min<uint64_t>(length, left));
      seen.resize(at + take);
      if (take > 0 && !input.ReadAt(consumed + declared + at, seen.data() + at, take)) {
        seen.resize(at);
        ends = true;
      }
      ends = ends || take == left;
    } else {
      seen.resize(at + length);
      const size_t got = ReadInput(seen.data() + at, length);
      seen.resize(at + got);
      ends = got < length;
    }
  };
  see(skip + 8);
  const uint64_t left =
      file ? remaining - declared - std::min<uint64_t>(skip + 8, remaining - declared)
           : unknownSize;
  // A chunk follows where one is there whole: a file shows it at once, a pipe once it is read
  // ahead, which it is for a small one only; a large one is taken for audio from both.
  bool chunk = false;
  if (seen.size() >= skip + 8 && LooksLikeChunk(&seen[skip], left, format.bigEndian)) {
    const uint32_t size = Get32(&seen[skip + 4], format.bigEndian);
    if (size <= pipeLookAhead && !file) see(size);
    chunk = size <= pipeLookAhead && (file || seen.size() >= skip + 8 + size);
  }
  bool audio = false;
  if (seen.size() > skip && !chunk) {
    while (!ends && AllZero(&seen[rest], seen.size() - rest) &&
           seen.size() - rest < longestPadding) {
      see(4096);
    }
    // Zero bytes to the end are padding, a few other bytes stray; anything else is audio.
    audio = !(ends && (AllZero(&seen[rest], seen.size() - rest) || seen.size() < skip + 8));
  }
  if (!file) {  // taken before the input: as audio, or as what follows the audio
    ahead.insert(ahead.begin() + std::ptrdiff_t(aheadAt), seen.begin(), seen.end());
  }
  if (!audio) return;
  const std::string found =
      file ? "the file holds " + Bytes(remaining - remaining % format.blockAlign) : "more follows";
  warnings.push_back("the data chunk declares " + Bytes(declared) + " of audio, " + found +
                     ": a header that was never finished (a recording that stopped); the audio "
                     "is read to the end");
  toEnd = true;
  // Known no longer for a pipe looked past only now; StartData works it out after this.
  expected = unknownSize;
  dataPadded = false;  // the pad byte was audio too
  dataLeft = unknownSize;
  declared = unknownSize;
  // A pipe shows this only once its declared audio is read: how much follows is not known.
  if (!file) expected = unknownSize;
}

bool WavReader::ReadHeader(WavError* error) {
  uint8_t riff[12];
  const size_t got = Read(riff, 12);
  if (got == 0) {
    error->message = "empty input: not a WAV file";
    return false;
  }
  rf64 = got == 12 && (IdIs(riff, "RF64") || IdIs(riff, "BW64")) && IdIs(riff + 8, "WAVE");
  format.bigEndian = got == 12 && IdIs(riff, "RIFX");
  if (got < 12 || !(rf64 || ((IdIs(riff, "RIFF") || format.bigEndian) && IdIs(riff + 8, "WAVE")))) {
    const std::string foreign = got < 12 ? "" : ForeignFormat(riff);
    error->message = foreign.empty() ? "not a WAV file: no RIFF WAVE header"
                                     : "not a WAV file: " + foreign +
                                           "; tenvora-gate reads RIFF WAVE, RIFX and RF64 files";
    return false;
  }
  riffSize = Get32(riff + 4, format.bigEndian);
  bool haveFormat = false, haveDs64 = false;
  for (;;) {
    uint8_t header[8];
    if (Read(header, 8) != 8) {
      error->message = haveFormat ? "no audio: the file ends before a \"data\" chunk"
                                  : "malformed WAV file: the file ends before a \"fmt \" chunk";
      return false;
    }
    Chunk chunk;
    std::memcpy(chunk.id, header, 4);
    const uint32_t size = Get32(header + 4, format.bigEndian);
    if (IdIs(chunk.id, "data")) {
      if (!haveFormat) {
        error->message = "malformed WAV file: the \"data\" chunk comes before the \"fmt \" chunk";
        return false;
      }
      if (rf64 && !haveDs64) {
        error->message = "malformed RF64 file: no \"ds64\" chunk before the \"data\" chunk";
        return false;
      }
      StartData(size);
      return true;
    }
    // The format and the RF64 sizes are read here; other chunks are only carried over.
    // JUNK is RIFF's padding: the writer pads as its own output needs, so an output trimmed
    // again carries one pad, not one per run.
    const bool own = IdIs(chunk.id, "fmt ") || IdIs(chunk.id, "ds64");
    if (!own && !IdIs(chunk.id, "JUNK")) {
      if (!CarryChunk(header, &leading, false, error)) return false;
      continue;
    }
    if (!ReadChunk(&chunk, size, own ? Keep::hold : Keep::drop, error)) return false;
    if (IdIs(chunk.id, "fmt ")) {
      if (haveFormat) {
        error->message = "malformed WAV file: two \"fmt \" chunks";
        return false;
      }
      format.fmt = std::move(chunk.bytes);
      if (!ParseFormat(error)) return false;
      haveFormat = true;
    } else if (IdIs(chunk.id, "ds64")) {
      // The sizes of an RF64 file, from its first ds64 chunk; anywhere else one means
      // nothing, and carried over it would contradict the output's own.
      if (rf64 && !haveDs64 && !ParseDs64(chunk, error)) return false;
      haveDs64 = haveDs64 || rf64;
    }
  }
}

template <typename Take>
size_t WavReader::TakeAudio(size_t capacity, Take take) {
  // A pipe is looked past before the read that ends the declared audio, so that the audio
  // after it, if any, keeps the buffers' places.
  if (!toEnd && !looked && dataLeft <= capacity) LookPastData();
  if (dataLeft == 0) return 0;
  size_t wanted = size_t(std::min<uint64_t>(capacity, dataLeft));
  if (wanted < dataLeft) wanted -= wanted % format.blockAlign;  // whole frames until the end
  if (wanted == 0) return 0;
  size_t got = take(wanted);
  consumed += got;
  const uint64_t found = dataRead + got;
  if (got < wanted) {
    if (!toEnd && !input.Failed()) {
      warnings.push_back("the file ends early: the data chunk declares " +
                         std::to_string(declared) + " bytes of audio, the file holds " +
                         std::to_string(found));
    }
    endedEarly = !toEnd;
    dataLeft = 0;
  } else if (!toEnd) {
    dataLeft -= got;
  }
  if (dataLeft == 0 && got % format.blockAlign != 0) {
    const size_t cut = got % format.blockAlign;
    warnings.push_back("the audio ends inside a frame: its last " + std::to_string(cut) +
                       (cut == 1 ? " byte is" : " bytes are") + " dropped");
    got -= cut;
  }
  dataRead += got;
  return got;
}

size_t WavReader::ReadAudio(uint8_t* buffer, size_t capacity) {
  return TakeAudio(capacity, [&](size_t wanted) { return ReadInput(buffer, wanted); });
}

size_t WavReader::BorrowAudio(size_t capacity, const uint8_t** bytes, MappedView** view) {
  *bytes = nullptr;
  *view = nullptr;
  if (aheadAt < ahead.size()) return 0;  // only a pipe reads ahead, and a pipe lends nothing
  return TakeAudio(capacity, [&](size_t wanted) {
    size_t got = 0;
    *bytes = input.Borrow(wanted, &got, view);
    return got;
  });
}

bool WavReader::Stop(WavError* error) {
  error->message = "stopped";
  return false;
}

bool WavReader::TakeTail(std::vector<uint8_t> seen, WavError* error) {
  const uint64_t from = consumed - seen.size();
  const bool file = Rereadable();
  uint64_t total = seen.size();
  bool zero = AllZero(seen.data(), seen.size());
  // A pipe's are held, zeros only counted until the first other byte; a file's are copied
  // from it when written.
  auto hold = [&](const uint8_t* bytes, size_t length) {
    held += length;
    if (held > heldMetadataLimit) {
      error->message = "the bytes after the audio pass the " +
                       std::to_string(heldMetadataLimit >> 20) +
                       " MiB that tenvora-gate holds from an input it cannot read again (a "
                       "pipe), at " +
                       Bytes(from) + " of it";
      return false;
    }
    tail.bytes.insert(tail.bytes.end(), bytes, bytes + length);
    return true;
  };
  if (!zero && !file && !hold(seen.data(), seen.size())) return false;
  std::vector<uint8_t> piece(64 << 10);
  while (zero || !file) {
    if (StopRequested() != 0) return Stop(error);  // a pipe that keeps coming
    const size_t got = Read(piece.data(), piece.size());
    if (got == 0) break;
    if (zero && !AllZero(piece.data(), got)) {
      zero = false;
      if (!file) {
        const std::vector<uint8_t> zeros(size_t(std::min<uint64_t>(total, 1 << 20)), 0);
        for (uint64_t left = total; left > 0; left -= std::min<uint64_t>(left, zeros.size())) {
          if (!hold(zeros.data(), size_t(std::min<uint64_t>(left, zeros.size())))) return false;
        }
      }
    }
    total += got;
    if (!zero && !file && !hold(piece.data(), got)) return false;
  }
  const uint64_t skipped = SkipInput(unknownSize);
  consumed += skipped;
  total += skipped;
  if (zero) {
    tail = TrailingBytes();
    warnings.push_back(Bytes(total) + " of zero padding after the audio; left out");
    return true;
  }
  if (file) {
    tail.offset = from;
    tail.length = total;
  }
  unaccounted = total;
  warnings.push_back(Bytes(total) +
                     " after the audio are not a chunk; carried over as they stand, after the "
                     "output's RIFF body");
  return true;
}

bool WavReader::ReadTrailer(WavError* error) {
  if (toEnd || endedEarly || input.Failed()) return true;  // the audio ran to the end
  if (dataPadded) {
    uint8_t pad;
    Read(&pad, 1);
  }
  for (;;) {
    if (StopRequested() != 0) return Stop(error);
    uint8_t header[8];
    const size_t got = Read(header, 8);
    if (got == 0) return true;
    // A file shows whether the chunk's size fits; a pipe shows it as the chunk is read.
    const uint64_t left = Rereadable() ? input.Remaining() : unknownSize;
    if (got < 8 || !LooksLikeChunk(header, left, format.bigEndian)) {
      return TakeTail(std::vector<uint8_t>(header, header + got), error);
    }
    if (!CarryChunk(header, &trailing, true, error)) {
      if (held > heldMetadataLimit || cut.empty()) return false;
      // The input ended inside it: no chunk, but bytes to carry over.
      error->message.clear();
      std::vector<uint8_t> seen = std::move(cut);
      return TakeTail(std::move(seen), error);
    }
  }
}

// WavWriter ---------------------------------------------------------------------------------

bool WavWriter::Put(const void* bytes, size_t length) {
  if (failed) return false;
  if (!output.Write(bytes, length)) failed = true;
  written += length;
  return !failed;
}

bool WavWriter::PutChunk(const char id[4], const std::vector<uint8_t>& bytes) {
  uint8_t header[8];
  std::memcpy(header, id, 4);
  Put32(header + 4, uint32_t(bytes.size()), format.bigEndian);
  const uint8_t pad = 0;
  return Put(header, 8) && Put(bytes.data(), bytes.size()) &&
         (bytes.size() % 2 == 0 || Put(&pad, 1));
}

bool WavWriter::PutFromOrigin(uint64_t offset, uint64_t length) {
  if (failed) return false;
  if (origin == nullptr) {
    originFailed = failed = true;
    return false;
  }
  // Inside the system where it takes it (at its own speed, nothing of it in memory).
  const intptr_t file = origin->CopyableFile();
  if (file != -1 && length >= smallestSystemCopy) {
    uint64_t done = 0;
    const ByteSink::Copy result = output.CopyIn(file, offset, length, &done);
    written += done;
    offset += done;
    length -= done;
    if (result == ByteSink::Copy::failed) {
      failed = true;
      return false;
    }
    if (result == ByteSink::Copy::done && length > 0) {  // the input ends sooner
      originFailed = failed = true;
      return false;
    }
  }
  // Else through the process in pieces, so that nothing is ever held whole.
  std::vector<uint8_t> piece(size_t(std::min<uint64_t>(length, 64u << 10)));
  while (length > 0) {
    const size_t step = size_t(std::min<uint64_t>(piece.size(), length));
    if (!origin->ReadAt(offset, piece.data(), step)) {
      originFailed = failed = true;
      return false;
    }
    if (!Put(piece.data(), step)) return false;
    offset += step;
    length -= step;
  }
  return true;
}

bool WavWriter::PutChunk(const Chunk& chunk, const uint32_t* frames) {
  const uint8_t pad = 0;
  if (chunk.run && chunk.junk > 0) return PutRunWithoutJunk(chunk);
  if (chunk.run) {
    const uint64_t length = chunk.to - chunk.from;
    return PutFromOrigin(chunk.from, length) && (length % 2 == 0 || Put(&pad, 1));
  }
  if (chunk.Held() && frames == nullptr) return PutChunk(chunk.id, chunk.bytes);
  uint8_t header[8];
  std::memcpy(header, chunk.id, 4);
  Put32(header + 4, chunk.size, format.bigEndian);
  if (!Put(header, 8)) return false;
  uint32_t done = 0;
  if (frames != nullptr) {  // a fact chunk: its first field is the count
    uint8_t count[4];
    Put32(count, *frames, format.bigEndian);
    done = 4;
    if (!Put(count, 4)) return false;
  }
  if (chunk.Held()) {
    if (!Put(chunk.bytes.data() + done, chunk.size - done)) return false;
  } else if (!PutFromOrigin(chunk.offset + done, chunk.size - done)) {
    return false;
  }
  return chunk.size % 2 == 0 || Put(&pad, 1);
}

bool WavWriter::PutRunWithoutJunk(const Chunk& run) {
  if (origin == nullptr) {
    originFailed = failed = true;
    return false;
  }
  // The stretches between the JUNK chunks, their headers looked at in large steps; small
  // ones gathered, so that millions of them are few writes.
  constexpr size_t gathered = 64 << 10;
  FileWindow window(*origin, run.to);
  std::vector<uint8_t> bytes;
  bytes.reserve(gathered);
  auto put = [&](uint64_t from, uint64_t length) {
    if (length >= gathered || bytes.size() + length > gathered) {
      if (!Put(bytes.data(), bytes.size())) return false;
      bytes.clear();
    }
    if (length >= gathered) return PutFromOrigin(from, length);
    // From the window the headers are seen through: the stretch is behind them, and near.
    const uint8_t* stretch = length > 0 ? window.See(from, size_t(length)) : bytes.data();
    if (stretch == nullptr) {
      originFailed = failed = true;
      return false;
    }
    bytes.insert(bytes.end(), stretch, stretch + length);
    return true;
  };
  uint64_t at = run.from, from = run.from;
  while (at < run.to) {
    const uint8_t* header = run.to - at >= 8 ? window.See(at, 8) : nullptr;
    if (header == nullptr) {
      originFailed = failed = true;
      return false;
    }
    const uint32_t size = Get32(header + 4, format.bigEndian);
    const uint64_t next = std::min(run.to, at + 8 + size + size % 2);
    if (IdIs(header, "JUNK")) {
      if (!put(from, at - from)) return false;
      from = next;
    }
    at = next;
  }
  const uint8_t pad = 0;
  return put(from, at - from) && Put(bytes.data(), bytes.size()) &&
         ((run.to - run.from) % 2 == 0 || Put(&pad, 1));
}

bool WavWriter::Fits(uint64_t riffSize, uint64_t dataSize) const {
  return riffSize <= riffLimit && !IsPlaceholder(riffSize) && !IsPlaceholder(dataSize);
}

void WavWriter::Prepare(const WavFormat& wavFormat, std::vector<Chunk> leadingChunks,
                        uint64_t inputAudioBytes, uint64_t trailing, bool asRf64,
                        ByteSource* input) {
  format = wavFormat;
  leading = std::move(leadingChunks);
  origin = input;
  inputAudio = inputAudioBytes;
  trailingBytes = trailing;
  rf64 = rf64Asked = asRf64;
}

bool WavWriter::HoldChunk(Chunk* chunk) {
  if (!chunk->Held()) {
    chunk->bytes.resize(chunk->size);
    if (origin == nullptr || !origin->ReadAt(chunk->offset, chunk->bytes.data(), chunk->size)) {
      originFailed = failed = true;
      return false;
    }
    chunk->offset = unknownSize;
  }
  return true;
}

bool WavWriter::MayHoldMarkers(const Chunk& chunk) {
  // RIFX's marker chunks are carried as they stand: the markers are read little-endian only.
  if (format.bigEndian) return false;
  if (chunk.run || chunk.plain || !HoldsMarkers(chunk.id)) return false;
  if (!IdIs(chunk.id, "LIST") || chunk.size < 4) return true;
  uint8_t type[4];
  if (chunk.Held()) return IdIs(chunk.bytes.data(), "adtl");
  return !(origin != nullptr && origin->ReadAt(chunk.offset, type, 4)) || IdIs(type, "adtl");
}

uint64_t WavWriter::MarkerCost(const Chunk& chunk, bool points) {
  const uint64_t size = chunk.Held() ? chunk.bytes.size() : chunk.size;
  return (chunk.Held() ? 0 : size) +
         (points && IdIs(chunk.id, "cue ") ? size / cuePointBytes * cuePointLookup : 0);
}

bool WavWriter::Charge(const Chunk& chunk, uint64_t cost) {
  markerBytes += cost;
  if (markerBytes <= heldMetadataLimit) return true;
  metadataError = "the markers to move pass the " + std::to_string(heldMetadataLimit >> 20) +
                  " MiB that tenvora-gate holds to move them, at chunk " + ChunkName(chunk.id) +
                  " of " + Bytes(chunk.size);
  failed = true;
  return false;
}

bool WavWriter::MoveChunkMarkers(Chunk* chunk, const KeptFrames& kept) {
  if (!MayHoldMarkers(*chunk)) return true;
  if (!Charge(*chunk, MarkerCost(*chunk, false)) || !HoldChunk(chunk)) return false;
  MoveMarkers(chunk->id, &chunk->bytes, kept, cuePoints, &markers);
  chunk->size = uint32_t(chunk->bytes.size());
  return true;
}

CuePoints WavWriter::PointsAsWritten() const {
  CuePoints points = cuePoints;
  for (const auto& point : movedPoints) points[point.first] = point.second;
  return points;
}

MarkerCounts WavWriter::MovedAgain(const KeptFrames& kept) const {
  MarkerCounts counts;
  if (markersEnd == kept.end) return counts;
  const CuePoints points = PointsAsWritten();
  for (const MovedChunk& moved : movedChunks) {
    const Chunk& chunk = leading[moved.index];
    std::vector<uint8_t> bytes = chunk.bytes;
    MoveMarkers(chunk.id, &bytes, AgainFrames(chunk, kept), points, &counts);
  }
  return counts;
}

KeptFrames WavWriter::AgainFrames(const Chunk& chunk, const KeptFrames& kept) {
  // The bytes as written count frames from the output's start; a list's texts name the
  // input's points, which count from the input's.
  return IdIs(chunk.id, "LIST") ? kept : KeptFrames{0, kept.end - kept.start};
}

void WavWriter::MoveLeadingAgain(const KeptFrames& kept) {
  const CuePoints points = PointsAsWritten();
  for (MovedChunk& moved : movedChunks) {
    if (!moved.again) continue;
    Chunk& chunk = leading[moved.index];
    std::vector<uint8_t>& bytes = chunk.bytes;
    MarkerCounts counts;
    MoveMarkers(chunk.id, &bytes, AgainFrames(chunk, kept), points, &counts);
    // Markers only go at a nearer end, each taking 8 bytes or more: the room they leave is
    // a JUNK chunk of its own.
    const uint64_t room = chunk.size + chunk.size % 2;
    const uint64_t used = bytes.size() + bytes.size() % 2;
    if (used > room || (used < room && room - used < 8)) continue;
    uint8_t size[4];
    PutLe32(size, uint32_t(bytes.size()));
    bytes.resize(size_t(used), 0);
    if (used < room) {
      bytes.insert(bytes.end(), {'J', 'U', 'N', 'K', 0, 0, 0, 0});
      PutLe32(&bytes[bytes.size() - 4], uint32_t(room - used - 8));
      bytes.resize(size_t(room), 0);
    }
    if (!output.Rewrite(moved.at + 4, size, 4) ||
        !output.Rewrite(moved.at + 8, bytes.data(), bytes.size())) {
      failed = true;
      return;
    }
    // What was moved before and is dropped now; a loop or text cut at both ends counts
    // once for each cut.
    markers.moved += counts.moved - moved.counts.moved;
    markers.dropped += counts.dropped;
    markers.clipped += counts.clipped;
  }
}

bool WavWriter::WriteHeader(uint64_t audioLength) {
  headerWritten = true;
  // The markers move with the audio when some of it was dropped at the start.
  if (startFrame > 0 && !MoveLeadingMarkers(audioLength)) return false;
  const uint64_t riff = PlanHeader(audioLength);
  // RF64 has no big-endian form: a RIFX output stops at what its header can declare.
  if (rf64 && format.bigEndian) {
    failed = true;
    return false;
  }
  PutRiffHead(riff, audioLength);
  PutLeadingChunks(audioLength);
  PutDataHead(audioLength);
  return !failed;
}

bool WavWriter::ReadLeadingPoints() {
  for (Chunk& chunk : leading) {
    if (!IdIs(chunk.id, "cue ") || chunk.run) continue;
    if (!Charge(chunk, MarkerCost(chunk, true)) || !HoldChunk(&chunk)) return false;
    ReadCuePoints(chunk.bytes, &cuePoints);
  }
  for (Chunk& chunk : leading) {
    if (!IdIs(chunk.id, "LIST") || !MayHoldMarkers(chunk)) continue;
    if (!Charge(chunk, MarkerCost(chunk, false)) || !HoldChunk(&chunk)) return false;
    ReadRegions(chunk.bytes, &cuePoints);
  }
  return true;
}

bool WavWriter::MoveLeadingMarkers(uint64_t audioLength) {
  if (!ReadLeadingPoints()) return false;
  // The end is known here unless it may still be cut.
  KeptFrames kept;
  kept.start = startFrame;
  if (audioLength != unknownSize && !endMayBeCut) {
    kept.end = startFrame + audioLength / format.blockAlign;
  }
  markersEnd = kept.end;
  for (size_t i = 0; i < leading.size(); ++i) {
    Chunk& chunk = leading[i];
    if (!MayHoldMarkers(chunk)) continue;
    if (!Charge(chunk, MarkerCost(chunk, false)) || !HoldChunk(&chunk)) return false;
    // The end may prove another (an input that ends before its header's length, or a
    // quiet tail cut): then the chunk is moved again, where the output can be rewritten.
    MovedChunk moved;
    moved.index = i;
    moved.again = output.CanRewrite();
    MoveMarkers(chunk.id, &chunk.bytes, kept, cuePoints, &moved.counts);
    chunk.size = uint32_t(chunk.bytes.size());
    markers.moved += moved.counts.moved;
    markers.dropped += moved.counts.dropped;
    markers.clipped += moved.counts.clipped;
    movedChunks.push_back(std::move(moved));
  }
  movedPoints = cuePoints;
  for (auto& point : movedPoints) {
    if (point.second.regionEnd > startFrame) {
      point.second.frame = std::max(point.second.frame, startFrame);
    }
  }
  return true;
}

uint64_t WavWriter::PlanHeader(uint64_t audioLength) {
  const bool known = audioLength != unknownSize;
  uint64_t riff = 4 + ChunkBytes(format.fmt.size()) + 8;
  for (const Chunk& chunk : leading) riff += chunk.Length();
  ChooseSizeFields(riff, audioLength);
  if (haveDs64) riff += ChunkBytes(ds64Bytes);
  if (blockBytes > 0 && firstAudio != unknownSize) riff += ChoosePad(riff, audioLength);
  riff += known ? audioLength + audioLength % 2 + trailingBytes : 0;
  promisedRiff = known ? riff : unknownSize;
  return riff;
}

void WavWriter::ChooseSizeFields(uint64_t riff, uint64_t audioLength) {
  // Where only the chunks after the audio would take the output past what RIFF can declare,
  // and the sizes are written at the end, the end decides: a pipe's input tells their length
  // only by its RIFF size, which may promise more than follows.
  const bool known = audioLength != unknownSize;
  bool endDecides = !known;
  if (known) {
    const uint64_t audioEnd = riff + audioLength + audioLength % 2;
    if (!Fits(audioEnd + trailingBytes, audioLength)) {
      endDecides = Fits(audioEnd + ChunkBytes(ds64Bytes), audioLength);
      rf64 = rf64 || !(endDecides && output.CanRewrite());
    }
  }
  // Room for a ds64 chunk: always in RF64; in RIFF when the end decides and the sizes can be
  // written later, so the output can still become RF64.
  haveDs64 = rf64 || (endDecides && output.CanRewrite());
}

uint64_t WavWriter::ChoosePad(uint64_t riff, uint64_t audioLength) {
  // The audio would start at 8 + riff; the pad moves it onto the input's offset within a
  // block. Left out where it would take a RIFF output past what its header can declare.
  padBytes = AlignmentPad(8 + riff, audioOffset + firstAudio, blockBytes);
  if (audioLength != unknownSize && !rf64 &&
      !Fits(riff + padBytes + audioLength + audioLength % 2 + trailingBytes, audioLength)) {
    padBytes = 0;
  }
  return padBytes;
}

void WavWriter::PutRiffHead(uint64_t riff, uint64_t audioLength) {
  const bool known = audioLength != unknownSize;
  uint8_t head[12];
  std::memcpy(head, rf64 ? "RF64" : format.bigEndian ? "RIFX" : "RIFF", 4);
  Put32(head + 4, rf64 || !known ? streamingSize : uint32_t(riff), format.bigEndian);
  std::memcpy(head + 8, "WAVE", 4);
  Put(head, 12);
  if (!haveDs64) return;
  // Sizes not known yet are all ones, the streaming size of ds64.
  std::vector<uint8_t> ds64(ds64Bytes, 0);
  if (rf64) {
    PutLe64(&ds64[0], known ? riff : unknownSize);
    PutLe64(&ds64[8], known ? audioLength : unknownSize);
    PutLe64(&ds64[16], known ? audioLength / format.blockAlign : unknownSize);
  }
  PutChunk(rf64 ? "ds64" : "JUNK", ds64);
  ds64At = written - ds64Bytes;
}

void WavWriter::PutLeadingChunks(uint64_t audioLength) {
  const bool known = audioLength != unknownSize;
  PutChunk("fmt ", format.fmt);
  size_t nextMoved = 0;
  for (size_t i = 0; i < leading.size(); ++i) {
    const Chunk& chunk = leading[i];
    if (nextMoved < movedChunks.size() && movedChunks[nextMoved].index == i) {
      movedChunks[nextMoved++].at = written;
    }
    if (IdIs(chunk.id, "fact") && chunk.size >= 4 && !chunk.run) {
      const uint32_t count =
          known && !rf64 ? uint32_t(audioLength / format.blockAlign) : streamingSize;
      factsAt.push_back(written + 8);
      PutChunk(chunk, &count);
    } else {
      PutChunk(chunk);
    }
  }
  if (padBytes > 0) PutChunk("JUNK", std::vector<uint8_t>(size_t(padBytes - 8), 0));
}

void WavWriter::PutDataHead(uint64_t audioLength) {
  uint8_t data[8];
  std::memcpy(data, "data", 4);
  const bool known = audioLength != unknownSize;
  Put32(data + 4, rf64 || !known ? streamingSize : uint32_t(audioLength), format.bigEndian);
  Put(data, 8);
  dataSizeAt = written - 4;
  promisedAudio = audioLength;
}

uint64_t AlignmentPad(uint64_t outputOffset, uint64_t inputOffset, uint32_t blockBytes) {
  if (blockBytes == 0) return 0;
  const uint64_t gap =
      (inputOffset % blockBytes + blockBytes - outputOffset % blockBytes) % blockBytes;
  if (gap == 0 || gap % 2 != 0) return 0;
  return gap >= 8 ? gap : gap + blockBytes;
}

void WavWriter::CopyAudioFrom(uint64_t offset) {
  copyAsked = origin != nullptr && origin->CopyableFile() != -1;
  audioOffset = offset;
}

bool WavWriter::WriteAudio(const uint8_t* bytes, size_t length, uint64_t position) {
  if (!headerWritten) {
    if (position != unknownSize) startFrame = position / format.blockAlign;
    const uint64_t rest = inputAudio == unknownSize || position == unknownSize || endMayBeCut
                              ? unknownSize
                              : inputAudio - std::min(position, inputAudio);
    if (copyAsked && position != unknownSize) {
      copying = true;
      firstAudio = heldAt = position;
      blockBytes = output.SharedBlockBytes(origin->CopyableFile());
    }
    if (!WriteHeader(rest)) return false;
  }
  if (copying && position == heldAt + heldLength) {
    heldLength += length;
    audioBytes += length;
    // The first range at once, which shows whether the system takes it; after that in large
    // steps, for few calls (each one costs the file system a lookup of its extents).
    if (copiedBytes > 0 && heldLength < largeCopy) return true;
    return CopyHeld(blockBytes == 0, bytes, position);
  }
  // Audio that does not follow the held range (never from the tool's source) goes the
  // ordinary way from here on.
  if (copying && !CopyHeld(true)) return false;
  copying = false;
  if (bytes == nullptr) {  // the origin's, read from it
    heldAt = position;
    heldLength = length;
    if (!PutHeld(nullptr, position)) return false;
  } else if (!Put(bytes, length)) {
    return false;
  }
  audioBytes += length;
  return true;
}

bool WavWriter::CopyHeld(bool all, const uint8_t* bytes, uint64_t position) {
  uint64_t length = heldLength;
  if (!all) {
    // Up to a block edge of the output, so that no block is written in two steps and each
    // whole one can be shared; the rest waits for the audio that follows.
    const uint64_t past = (written + length) % blockBytes;
    length = length > past ? length - past : 0;
  }
  while (copying && length > 0) {
    uint64_t done = 0;
    const ByteSink::Copy result =
        output.CopyIn(origin->CopyableFile(), audioOffset + heldAt, length, &done);
    written += done;
    copiedBytes += done;
    heldAt += done;
    heldLength -= done;
    length -= done;
    if (result == ByteSink::Copy::failed) {
      failed = true;
      return false;
    }
    // Refused, or the input ended sooner: the rest the ordinary way, which tells which.
    if (result == ByteSink::Copy::refused || length > 0) copying = false;
  }
  return copying || PutHeld(bytes, position);
}

bool WavWriter::PutHeld(const uint8_t* bytes, uint64_t position) {
  std::vector<uint8_t> piece;
  while (heldLength > 0) {
    if (bytes != nullptr && heldAt >= position) {
      // The audio just given is at hand: straight from it.
      if (!Put(bytes + (heldAt - position), size_t(heldLength))) return false;
      heldAt += heldLength;
      heldLength = 0;
      break;
    }
    // Given before and let go: read again from the input.
    uint64_t length = heldLength;
    if (bytes != nullptr) length = std::min(length, position - heldAt);
    piece.resize(size_t(std::min<uint64_t>(length, 1u << 20)));
    if (!origin->ReadAt(audioOffset + heldAt, piece.data(), piece.size())) {
      originFailed = failed = true;
      return false;
    }
    if (!Put(piece.data(), piece.size())) return false;
    heldAt += piece.size();
    heldLength -= piece.size();
  }
  return !failed;
}

bool WavWriter::Finish(std::vector<Chunk> trailing, std::vector<std::string>* warnings,
                       const TrailingBytes* tail) {
  const bool hasTail = tail != nullptr && tail->Length() > 0;
  if (copying && !CopyHeld(true)) return false;
  copying = false;
  if (!headerWritten) WriteHeader(audioBytes);
  const bool rewrite = output.CanRewrite();
  // The pad byte only where the data size will be true: a reader that reads a streamed or
  // short data chunk to the end would take it for audio.
  const uint8_t pad = 0;
  if (audioBytes % 2 != 0 && (rewrite || promisedAudio == audioBytes)) Put(&pad, 1);
  if (promisedAudio != audioBytes && !rewrite) {
    // A pipe's header is out: chunks after the audio would be read as audio.
    WarnPipedEnd(!trailing.empty() || hasTail, warnings);
    return !failed;
  }
  const KeptFrames kept{startFrame, startFrame + audioBytes / format.blockAlign};
  if (!PutTrailingChunks(&trailing, kept, warnings)) return false;
  if (rewrite && markersEnd != kept.end) MoveLeadingAgain(kept);
  // The bytes that were no chunk follow the RIFF body, as they followed the input's.
  const uint64_t riff = written - 8;
  if (hasTail) PutTail(*tail);
  if (rewrite && !failed) RewriteSizes(riff);
  return !failed;
}

void WavWriter::WarnPipedEnd(bool leftAfter, std::vector<std::string>* warnings) const {
  if (promisedAudio != unknownSize) {
    warnings->push_back("the output's header declares " + std::to_string(promisedAudio) +
                        " bytes of audio, " + std::to_string(audioBytes) +
                        " followed (the input ended early)");
  }
  if (leftAfter) {
    warnings->push_back("the chunks and bytes after the audio are left out of the piped output");
  }
  const MarkerCounts past =
      MovedAgain(KeptFrames{startFrame, startFrame + audioBytes / format.blockAlign});
  if (past.dropped + past.clipped > 0) {
    warnings->push_back(std::to_string(past.dropped + past.clipped) +
                        (past.dropped + past.clipped == 1 ? " marker" : " markers") +
                        " before the audio may point past its end: the piped output's "
                        "header went out before the end was known (" +
                        std::to_string(past.dropped) + " past it, " + std::to_string(past.clipped) +
                        " reaching past it)");
  }
}

bool WavWriter::PutTrailingChunks(std::vector<Chunk>* trailing, const KeptFrames& kept,
                                  std::vector<std::string>* warnings) {
  // The markers after the audio move as those before it did, and the end is known now.
  const bool moves = startFrame > 0 || endMayBeCut;
  if (moves) {
    for (const Chunk& chunk : *trailing) {
      if (IdIs(chunk.id, "cue ") && chunk.Held() && !chunk.plain) {
        if (!Charge(chunk, MarkerCost(chunk, true))) return false;
        ReadCuePoints(chunk.bytes, &cuePoints);
      }
    }
  }
  for (Chunk& chunk : *trailing) {
    if (!PutTrailingChunk(&chunk, moves ? &kept : nullptr, warnings)) return false;
  }
  return true;
}

bool WavWriter::PutTrailingChunk(Chunk* chunk, const KeptFrames* kept,
                                 std::vector<std::string>* warnings) {
  const bool rewrite = output.CanRewrite();
  const uint64_t given = chunk->Length();
  const bool marked = kept != nullptr && MayHoldMarkers(*chunk);
  // Moved one at a time, in place; what was read for it is let go once it is written.
  const uint64_t cost = marked ? MarkerCost(*chunk, false) : 0;
  if (marked && !MoveChunkMarkers(chunk, *kept)) return false;
  struct Release {
    Chunk& chunk;
    uint64_t cost;
    uint64_t& markerBytes;
    ~Release() {
      if (cost > 0) std::vector<uint8_t>().swap(chunk.bytes);
      markerBytes -= cost;
    }
  } release{*chunk, cost, markerBytes};
  const std::string leftOut = WhyLeftOut(*chunk);
  if (!leftOut.empty()) {
    warnings->push_back("chunk " + ChunkName(chunk->id) + " is left out: " + leftOut);
    return true;
  }
  if (IdIs(chunk->id, "fact") && chunk->size >= 4 && !chunk->run) {
    const uint32_t count = rf64 ? streamingSize : uint32_t(audioBytes / format.blockAlign);
    factsAt.push_back(written + 8);
    PutChunk(*chunk, &count);
  } else {
    PutChunk(*chunk);
  }
  // A piped header promised the chunk's old size: what it lost is filled with a JUNK chunk.
  const uint64_t freed = given - chunk->Length();
  if (!rewrite && freed >= 8) PutChunk("JUNK", std::vector<uint8_t>(size_t(freed - 8), 0));
  return true;
}

std::string WavWriter::WhyLeftOut(const Chunk& chunk) const {
  const bool rewrite = output.CanRewrite();
  if (!rewrite && written - 8 + chunk.Length() - chunk.Length() % 2 > promisedRiff) {
    return "the piped output's header has no room for it";
  }
  const uint64_t after = written - 8 + chunk.Length();
  if (!rf64 && !Fits(after, audioBytes) && !(rewrite && haveDs64)) {
    return "it would take the output past the size a RIFF file can declare";
  }
  return std::string();
}

void WavWriter::PutTail(const TrailingBytes& tail) {
  if (tail.offset == unknownSize) {
    Put(tail.bytes.data(), tail.bytes.size());
  } else {
    PutFromOrigin(tail.offset, tail.length);
  }
}

void WavWriter::RewriteSizes(uint64_t riff) {
  const uint64_t frames = audioBytes / format.blockAlign;
  if (!rf64 && !Fits(riff, audioBytes)) {
    if (!haveDs64) return;  // cannot happen: what would not fit was left out
    rf64 = true;            // the reserved JUNK chunk becomes the ds64 chunk
  }
  uint8_t field[ds64Bytes] = {};
  auto rewrite = [&](uint64_t at, const void* bytes, size_t length) {
    if (!failed && !output.Rewrite(at, bytes, length)) failed = true;
  };
  if (rf64 && !rf64Asked && Fits(riff, audioBytes)) {
    // RF64 only for a length promised that did not come: the ds64 chunk becomes a JUNK one.
    rf64 = false;
    rewrite(0, "RIFF", 4);
    rewrite(ds64At - 8, "JUNK", 4);
    rewrite(ds64At, field, ds64Bytes);
  }
  if (rf64) {
    rewrite(0, "RF64", 4);
    PutLe32(field, streamingSize);
    rewrite(4, field, 4);
    rewrite(ds64At - 8, "ds64", 4);
    PutLe64(field, riff);
    PutLe64(field + 8, audioBytes);
    PutLe64(field + 16, frames);
    rewrite(ds64At, field, 24);
    PutLe32(field, streamingSize);
    rewrite(dataSizeAt, field, 4);
    for (const uint64_t at : factsAt) rewrite(at, field, 4);
  } else {
    Put32(field, uint32_t(riff), format.bigEndian);
    rewrite(4, field, 4);
    Put32(field, uint32_t(audioBytes), format.bigEndian);
    rewrite(dataSizeAt, field, 4);
    Put32(field, uint32_t(frames), format.bigEndian);
    for (const uint64_t at : factsAt) rewrite(at, field, 4);
  }
}

}  // namespace tenvora::tools
