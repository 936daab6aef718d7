/*
 * Rewrites the marker chunks of a WAV file for a kept stretch of its frames, so that markers count
 * from the first kept frame. ReadCuePoints must run before ReadRegions, since regions attach only
 * to points already in the table; MoveMarkers then picks the edit by chunk id and works on the
 * bytes in place. The cue and adtl edits both ask PointKept against that table of original frames,
 * so that they judge a point alike.
 */
#include "tools/wav/markers.h"

#include <algorithm>
#include <cstring>

#include "tools/wav/riff_bytes.h"

namespace tenvora::tools {

namespace {

constexpr size_t cuePointBytes = 24;
constexpr size_t smplHeaderBytes = 36;
constexpr size_t smplLoopBytes = 24;
constexpr size_t bextTimeReferenceAt = 338;  // after the description, originator and date

// Moves the bytes from `from` on down to `to`, ending the chunk after them.
void Close(std::vector<uint8_t>* bytes, size_t to, size_t from) {
  // The ranges can overlap, hence memmove; `to` must not lie past `from`, nor `from` past the end.
  std::memmove(bytes->data() + to, bytes->data() + from, bytes->size() - from);
  bytes->resize(bytes->size() - (from - to));
}

bool Inside(uint64_t frame, const KeptFrames& kept) {
  return frame >= kept.start && frame < kept.end;
}

void MoveCue(std::vector<uint8_t>* bytes, const KeptFrames& kept, const CuePoints& regions,
             MarkerCounts* counts) {
  if (bytes->size() < 4) return;
  const size_t count = std::min<size_t>(Le32(bytes->data()), (bytes->size() - 4) / cuePointBytes);
  // Compacted in place: the chunk may be large, and is held once.
  uint8_t* const points = bytes->data() + 4;
  size_t keptCount = 0;
  for (size_t i = 0; i < count; ++i) {
    uint8_t* point = points + i * cuePointBytes;
    const uint64_t offset = Le32(point + 20);
    if (!PointKept(regions, Le32(point), offset, kept)) {
      ++counts->dropped;
      continue;
    }
    const uint32_t position = Le32(point + 4);
    // A point kept only for its region lies before kept.start and lands on frame 0; without the
    // clamp the subtraction would wrap.
    PutLe32(point + 4, uint32_t(position >= kept.start ? position - kept.start : 0));
    PutLe32(point + 20, uint32_t(std::max(offset, kept.start) - kept.start));
    std::memmove(points + keptCount * cuePointBytes, point, cuePointBytes);
    ++keptCount;
    ++counts->moved;
  }
  PutLe32(bytes->data(), uint32_t(keptCount));
  // Bytes after the points (none in a well-formed chunk) stay as they are.
  Close(bytes, 4 + keptCount * cuePointBytes, 4 + count * cuePointBytes);
}

void MoveSmpl(std::vector<uint8_t>* bytes, const KeptFrames& kept, MarkerCounts* counts) {
  if (bytes->size() < smplHeaderBytes) return;
  const size_t count =
      std::min<size_t>(Le32(bytes->data() + 28), (bytes->size() - smplHeaderBytes) / smplLoopBytes);
  uint8_t* const loops = bytes->data() + smplHeaderBytes;
  size_t keptCount = 0;
  for (size_t i = 0; i < count; ++i) {
    uint8_t* loop = loops + i * smplLoopBytes;
    // The loop plays frames start to end, both included.
    const uint64_t start = Le32(loop + 8), end = Le32(loop + 12);
    // kept.end is exclusive, the loop's end inclusive: with 1000 to 5000 kept, a loop from 900 to
    // 6000 is cut to 1000 to 4999 and stored as 0 to 3999.
    const uint64_t last = std::min<uint64_t>(end, kept.end == UINT64_MAX ? end : kept.end - 1);
    const uint64_t first = std::max<uint64_t>(start, kept.start);
    // Inside also catches a kept.end of 0, where kept.end - 1 wraps and limits nothing.
    if (end < start || first > last || !Inside(first, kept)) {
      ++counts->dropped;
      continue;
    }
    if (first != start || last != end) ++counts->clipped;
    PutLe32(loop + 8, uint32_t(first - kept.start));
    PutLe32(loop + 12, uint32_t(last - kept.start));
    std::memmove(loops + keptCount * smplLoopBytes, loop, smplLoopBytes);
    ++keptCount;
    ++counts->moved;
  }
  PutLe32(bytes->data() + 28, uint32_t(keptCount));
  // The sampler's own data after the loops.
  Close(bytes, smplHeaderBytes + keptCount * smplLoopBytes,
        smplHeaderBytes + count * smplLoopBytes);
}

void MoveAdtl(std::vector<uint8_t>* bytes, const KeptFrames& kept, const CuePoints& points,
              MarkerCounts* counts) {
  if (bytes->size() < 4 || !IdIs(bytes->data(), "adtl")) return;
  size_t at = 4, to = 4;
  while (at + 8 <= bytes->size()) {
    uint8_t* sub = bytes->data() + at;
    const uint32_t size = Le32(sub + 4);
    const size_t whole = 8 + size_t(size) + size % 2;
    if (whole > bytes->size() - at) break;  // malformed: the rest stays as it is
    const bool text = IdIs(sub, "labl") || IdIs(sub, "note") || IdIs(sub, "ltxt");
    // Texts whose id is not in the table, and sub-chunks of other kinds, get points.end() and are
    // kept unchanged.
    const auto point = size >= 4 && text ? points.find(Le32(sub + 8)) : points.end();
    if (point != points.end() && !PointKept(points, point->first, point->second.frame, kept)) {
      ++counts->dropped;
      at += whole;
      continue;
    }
    if (point != points.end() && IdIs(sub, "ltxt") && size >= 8) {
      // The text labels the frames from its point on for its length.
      const uint64_t length = Le32(sub + 12), from = point->second.frame;
      const uint64_t first = std::max(from, kept.start);
      // For a point at 900 with length 300 and a kept.start of 1000, frames 1000 to 1199 remain:
      // the length becomes 200.
      const uint64_t fit = std::min<uint64_t>(from + length, kept.end) - first;
      if (fit != length) {
        PutLe32(sub + 12, uint32_t(fit));
        ++counts->clipped;
      }
    }
    std::memmove(bytes->data() + to, sub, whole);
    to += whole;
    at += whole;
  }
  Close(bytes, to, at);
}

void MoveBext(std::vector<uint8_t>* bytes, const KeptFrames& kept, MarkerCounts* counts) {
  if (bytes->size() < bextTimeReferenceAt + 8) return;
  uint8_t* field = bytes->data() + bextTimeReferenceAt;
  const uint64_t reference = Le32(field) | uint64_t(Le32(field + 4)) << 32;
  // The first kept sample comes kept.start samples later than the old first one: a reference of
  // 48000 with 1000 frames cut becomes 49000.
  const uint64_t moved = reference + kept.start;
  PutLe32(field, uint32_t(moved));
  PutLe32(field + 4, uint32_t(moved >> 32));
  ++counts->moved;
}

}  // namespace

// LIST passes whatever its list type; ReadRegions and MoveAdtl check for adtl themselves and leave
// other lists alone.
bool HoldsMarkers(const char id[4]) {
  // The first byte rules out nearly every other chunk at once.
  const char c = id[0];
  return (c == 'c' || c == 's' || c == 'L' || c == 'b') &&
         (IdIs(id, "cue ") || IdIs(id, "smpl") || IdIs(id, "LIST") || IdIs(id, "bext"));
}

void ReadCuePoints(const std::vector<uint8_t>& cue, CuePoints* points) {
  if (cue.size() < 4) return;
  const size_t count = std::min<size_t>(Le32(cue.data()), (cue.size() - 4) / cuePointBytes);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* point = cue.data() + 4 + i * cuePointBytes;
    // The region starts empty, its end equal to its frame, until ReadRegions extends it. Of a
    // repeated id the last point read stays.
    const uint64_t frame = Le32(point + 20);
    (*points)[Le32(point)] = CuePoint{frame, frame};
  }
}

void ReadRegions(const std::vector<uint8_t>& list, CuePoints* points) {
  if (list.size() < 4 || !IdIs(list.data(), "adtl")) return;
  for (size_t at = 4; at + 8 <= list.size();) {
    const uint8_t* sub = list.data() + at;
    const uint32_t size = Le32(sub + 4);
    // The pad byte is not counted here, so a last sub-chunk of odd size without one is still read;
    // `at` then passes the end and the loop stops.
    if (size_t(size) > list.size() - at - 8) return;
    const auto point = size >= 8 && IdIs(sub, "ltxt") ? points->find(Le32(sub + 8)) : points->end();
    if (point != points->end()) point->second.regionEnd = point->second.frame + Le32(sub + 12);
    at += 8 + size_t(size) + size % 2;
  }
}

// A point before the kept frames survives when its region reaches into them: with kept.start 1000,
// a point at 900 stays if its region ends at 1200 and goes if it ends at 1000. Comparing the
// frames keeps a repeated id from borrowing the region of a point at another frame.
bool PointKept(const CuePoints& points, uint32_t id, uint64_t frame, const KeptFrames& kept) {
  if (Inside(frame, kept)) return true;
  const auto point = points.find(id);
  return frame < kept.start && kept.start < kept.end && point != points.end() &&
         point->second.frame == frame && point->second.regionEnd > kept.start;
}

void MoveMarkers(const char id[4], std::vector<uint8_t>* bytes, const KeptFrames& kept,
                 const CuePoints& points, MarkerCounts* counts) {
  if (IdIs(id, "cue ")) MoveCue(bytes, kept, points, counts);
  if (IdIs(id, "smpl")) MoveSmpl(bytes, kept, counts);
  if (IdIs(id, "LIST")) MoveAdtl(bytes, kept, points, counts);
  if (IdIs(id, "bext")) MoveBext(bytes, kept, counts);
}

}  // namespace tenvora::tools
