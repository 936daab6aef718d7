// Markers that move with the audio: when the tool drops frames at the start (and the end) of
// the audio, the chunks that point into it are rewritten so that every marker still points at
// the same sound:
//
//   "cue "      each point's position and sample offset, less the frames dropped at the start;
//               a point in a dropped stretch goes;
//   "smpl"      each loop's start and end the same way; a loop that reaches into a dropped
//               stretch is clipped to the audio kept, one wholly in it goes;
//   "LIST"      of type "adtl": the labels, notes and labelled texts of points that went go
//               with them; a labelled text makes its point a region, clipped to the audio
//               kept (one that starts before it keeps its point, moved to the first frame);
//   "bext"      the TimeReference (the first frame's time since midnight, in frames) moves on
//               by the frames dropped at the start.
//
// The writer holds a marker chunk (reading one kept in the input) to rewrite it, once: it is
// rewritten in place.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace tenvora::tools {

struct MarkerCounts {
  uint64_t moved = 0;    // cue points, loops and time references shifted (or left) in place
  uint64_t dropped = 0;  // cue points, loops and their texts that fell in a dropped stretch
  uint64_t clipped = 0;  // loops and labelled texts cut to the audio kept
};

// The frames of the input's audio the output keeps: [start, end); end UINT64_MAX when the
// output's end is not known (yet).
struct KeptFrames {
  uint64_t start = 0;
  uint64_t end = UINT64_MAX;
};

// A cue point of the input: its frame, and where a labelled text ("ltxt") makes it a
// region, the frame past the region (else the point's own frame).
struct CuePoint {
  uint64_t frame = 0;
  uint64_t regionEnd = 0;
};
using CuePoints = std::map<uint32_t, CuePoint>;

// Whether a chunk of this id may hold markers.
bool HoldsMarkers(const char id[4]);
// The cue points of a "cue " chunk, by id. Adds to `points`.
void ReadCuePoints(const std::vector<uint8_t>& cue, CuePoints* points);
// The regions the labelled texts of a LIST chunk of type "adtl" make of `points`.
void ReadRegions(const std::vector<uint8_t>& list, CuePoints* points);
// Whether the point `id` is kept: inside `kept`, or a region that starts before it and
// reaches into it (the point then moves to the first frame kept).
bool PointKept(const CuePoints& points, uint32_t id, uint64_t frame, const KeptFrames& kept);
// Rewrites the bytes of the marker chunk `id` for `kept`; `points` are the input's cue points
// (for regions and the texts of "adtl"). Counts what it did in `counts`.
void MoveMarkers(const char id[4], std::vector<uint8_t>* bytes, const KeptFrames& kept,
                 const CuePoints& points, MarkerCounts* counts);

}  // namespace tenvora::tools
