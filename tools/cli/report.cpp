/*
 * Turns the finished record of a run into text for people or one line of JSON for programs.
 * PrintText calls one helper for most parts, in the order the lines appear, while PrintJson first
 * builds the nested objects as strings and then places them in a single fprintf. Neither changes
 * the record, so its byte counts must be final before the call: the lead-in is derived from read,
 * written and tail on each use. Lengths are held in bytes and become seconds only here, through
 * bytesPerSecond. File names and warnings pass through Printable in the text and through
 * JsonString in the JSON.
 */
#include "tools/cli/report.h"

#include <cmath>

#include "gate/levels.h"
#include "tools/io/printable.h"

namespace tenvora::tools {

namespace {

// A length in the text report: its seconds and their unit.
std::string Timed(uint64_t bytes, uint64_t perSecond) { return Seconds(bytes, perSecond) + " s"; }

// JSON has no way to write infinity or NaN, so a value that is not finite becomes null. Six
// significant digits are kept: 3725.4567 comes out as 3725.46, which is why the byte counts stand
// beside the seconds wherever precision matters.
std::string JsonNumber(double value) {
  if (!std::isfinite(value)) return "null";
  char text[40];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

// The length of the well-formed UTF-8 sequence at `p` (of at most `left` bytes), 0 if none.
size_t Utf8Length(const unsigned char* p, size_t left) {
  // Reads p[0] unchecked, so the caller must have at least one byte left.
  const unsigned char c = p[0];
  // The lead byte alone gives the length. 0x80 to 0xBF can only continue a sequence, 0xC0 and 0xC1
  // could only begin overlong forms, and 0xF5 and up would pass U+10FFFF, so all of these count as
  // no sequence.
  const size_t length = c < 0x80                 ? 1
                        : c >= 0xC2 && c <= 0xDF ? 2
                        : c >= 0xE0 && c <= 0xEF ? 3
                        : c >= 0xF0 && c <= 0xF4 ? 4
                                                 : 0;
  // Must come before the loop: a sequence cut off by the end of the text would otherwise be read
  // past its last byte.
  if (length == 0 || length > left) return 0;
  for (size_t i = 1; i < length; ++i) {
    // Each byte after the lead must have the form 10xxxxxx.
    if ((p[i] & 0xC0) != 0x80) return 0;
  }
  // No overlong forms, no surrogates, nothing past U+10FFFF.
  if ((c == 0xE0 && p[1] < 0xA0) || (c == 0xED && p[1] > 0x9F) || (c == 0xF0 && p[1] < 0x90) ||
      (c == 0xF4 && p[1] > 0x8F)) {
    // The second byte decides these cases. ED A0 80, for example, has the right shape but would
    // decode to the surrogate U+D800.
    return 0;
  }
  return length;
}

}  // namespace

std::string Seconds(uint64_t bytes, uint64_t perSecond) {
  char text[32];
  // Both counts become double before the division, so the fraction survives: 88200 bytes at 176400
  // per second give "0.500". Even the largest 64-bit count at one byte per second takes 24
  // characters, which fits the buffer.
  std::snprintf(text, sizeof text, "%.3f", perSecond > 0 ? double(bytes) / double(perSecond) : 0);
  return text;
}

// A JSON string: valid UTF-8 whatever the bytes (a file name may hold any), each byte that is
// not part of a well-formed sequence as U+FFFD.
std::string JsonString(const std::string& text) {
  std::string out = "\"";
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  // Goes forward a whole sequence at a time, so the tests below see only lead bytes or bytes that
  // belong to no sequence.
  for (size_t at = 0; at < text.size();) {
    const unsigned char c = p[at];
    const size_t length = Utf8Length(p + at, text.size() - at);
    // Only one byte is given up, so that reading finds its place again at the next good one: E2 82
    // 41 becomes two replacement escapes followed by the letter A, which is not swallowed.
    if (length == 0) {
      out += "\\ufffd";
      ++at;
      continue;
    }
    // Both characters are single bytes below 0x80, and no byte of a longer sequence can equal
    // them, so the escape never splits a character.
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out.append(text, at, length);
    }
    at += length;
  }
  return out + "\"";
}

namespace {

// The options beside the threshold that the suggestion asks for, as a command line has them.
std::string TrimOptions(const ThresholdSuggestion& s) {
  // Each option brings its own leading space, so the result can be put straight after the
  // threshold: a keepMs of 200 with no minSoundMs gives " --keep 200". A value of 0 is left out,
  // and an empty result means the threshold is enough by itself.
  std::string options;
  if (s.keepMs > 0) options += " --keep " + std::to_string(s.keepMs);
  if (s.minSoundMs > 0) options += " --min-sound " + std::to_string(s.minSoundMs);
  return options;
}

// fullScale must be that of the audio the gate measured, in whose sample units the peak is. A
// level that is not finite appears as null beside the peak.
std::string JsonPeak(int32_t peak, double fullScale) {
  return "{\"peak\": " + std::to_string(peak) +
         ", \"dbfs\": " + JsonNumber(DbfsOf(peak, fullScale)) + "}";
}

// The text report's parts, in the order it prints them.

// Which file goes where, its format, the threshold and the warnings.
void PrintHeading(const Report& r, std::FILE* out) {
  // The output name is empty in an analysis-only run, so dryRun is tested before it is used.
  const std::string target = r.dryRun ? "(analysis only, nothing written)" : Printable(r.output);
  std::fprintf(out, "tenvora-gate: %s -> %s\n", Printable(r.input).c_str(), target.c_str());
  std::fprintf(out, "  format:     %s, %u Hz\n", r.formatName.c_str(), unsigned(r.sampleRate));
  if (!r.standIn.empty()) {
    std::fprintf(out, "  measured:   %s, a stand-in (the output is the input's own audio)\n",
                 r.standIn.c_str());
  }
  // The threshold is the one applied, already resolved to sample units, not the text the user
  // gave.
  std::fprintf(out, "  threshold:  %ld (%s)\n", long(r.threshold),
               DbfsText(DbfsOf(r.threshold, r.fullScale)).c_str());
  for (const std::string& warning : r.warnings) {
    std::fprintf(out, "  warning:    %s\n", Printable(warning).c_str());
  }
}

// Where the gate opened and on what peaks, or that it never did.
void PrintOpening(const Report& r, std::FILE* out) {
  // The analysis-only case is tested first because it has no output file to name. The other two
  // differ in whether an existing file was spared or a file without audio was written.
  if (!r.opened) {
    const std::string result =
        r.dryRun ? "the output would hold no audio"
        : r.outputLeftAsItWas
            ? Printable(r.output) + " is left as it was (--allow-empty replaces it)"
            : Printable(r.output) + " holds no audio";
    std::fprintf(out, "  the audio never reached the threshold: %s\n", result.c_str());
    return;
  }
  // Returns before the pre-roll and the peaks, which describe a buffer that reached the threshold.
  if (r.openFromStart) {
    std::fprintf(out,
                 "  lead-in:    none (0.000 s): at threshold 0 the gate is open from the "
                 "first buffer\n");
    return;
  }
  std::fprintf(out, "  lead-in:    ended at %s (byte %llu of the audio data)\n",
               Timed(r.Dropped(), r.bytesPerSecond).c_str(), (unsigned long long)r.Dropped());
  // The pre-roll is part of the output, so the lead-in ends where it begins. With read 1000000,
  // written 700000, tail 100000 and preRoll 20000, Dropped() is 200000 and OpenedAt() is 220000;
  // at 100000 bytes per second the lines say 2.000 s and 2.200 s.
  if (r.keepMs > 0) {
    std::fprintf(out,
                 "  pre-roll:   %s (%llu bytes) kept before the buffer that opened the gate at "
                 "%s (--keep %u)\n",
                 Timed(r.preRoll, r.bytesPerSecond).c_str(), (unsigned long long)r.preRoll,
                 Timed(r.OpenedAt(), r.bytesPerSecond).c_str(), unsigned(r.keepMs));
  }
  if (r.channels == 2) {
    std::fprintf(out,
                 "  peaks:      left %ld (%s), right %ld (%s) in the buffer that opened "
                 "the gate\n",
                 long(r.firstPeak), DbfsText(DbfsOf(r.firstPeak, r.fullScale)).c_str(),
                 long(r.secondPeak), DbfsText(DbfsOf(r.secondPeak, r.fullScale)).c_str());
  } else {
    std::fprintf(out, "  peak:       %ld (%s) in the buffer that opened the gate\n",
                 long(r.firstPeak), DbfsText(DbfsOf(r.firstPeak, r.fullScale)).c_str());
  }
}

// The bursts --min-sound dropped with the lead-in.
void PrintSkipped(const Report& r, std::FILE* out) {
  if (r.minSoundMs == 0) return;
  std::string bursts;
  for (const SkippedBurst& burst : r.skipped) {
    // Builds a list such as "1.200 s (0.030 s), 3.500 s (0.010 s)": where each burst began, then
    // how long it lasted.
    bursts += (bursts.empty() ? "" : ", ") + Timed(burst.position, r.bytesPerSecond) + " (" +
              Timed(burst.length, r.bytesPerSecond) + ")";
  }
  // The list may hold fewer bursts than were counted. With 3 listed of 8 the line ends in "and 5
  // more"; the comparison also keeps the unsigned subtraction from wrapping.
  if (r.skippedCount > r.skipped.size()) {
    bursts += " and " + std::to_string(r.skippedCount - r.skipped.size()) + " more";
  }
  // The temporary string behind c_str() lives until the call returns, so the pointer may be passed
  // here but not stored first.
  std::fprintf(out, "  skipped:    %s shorter than %u ms%s%s\n",
               r.skippedCount == 0   ? "no sound"
               : r.skippedCount == 1 ? "1 sound"
                                     : (std::to_string(r.skippedCount) + " sounds").c_str(),
               unsigned(r.minSoundMs), bursts.empty() ? "" : ": at ", bursts.c_str());
}

// What was dropped at the start and (--end) at the end, and the markers that moved with it.
void PrintDropped(const Report& r, std::FILE* out) {
  std::fprintf(out, "  dropped:    %s of quiet lead-in (%llu bytes)\n",
               Timed(r.Dropped(), r.bytesPerSecond).c_str(), (unsigned long long)r.Dropped());
  if (r.trimEnd) {
    // A tail of 0 still gets a line, so that a user who gave --end learns that nothing was cut.
    if (r.tail > 0) {
      std::fprintf(out, "  tail:       %s of quiet tail dropped from %s on (%llu bytes)\n",
                   Timed(r.tail, r.bytesPerSecond).c_str(),
                   Timed(r.tailAt, r.bytesPerSecond).c_str(), (unsigned long long)r.tail);
    } else {
      std::fprintf(out, "  tail:       none dropped: the audio does not end quiet\n");
    }
  }
  const MarkerCounts& m = r.markers;
  // Clipped markers are mentioned only as an addition to this line; they do not bring it about on
  // their own.
  if (m.moved + m.dropped > 0) {
    std::fprintf(out, "  markers:    %llu moved with the audio, %llu dropped with it%s\n",
                 (unsigned long long)m.moved, (unsigned long long)m.dropped,
                 m.clipped > 0
                     ? (" (" + std::to_string(m.clipped) + " clipped to the audio kept)").c_str()
                     : "");
  }
}

// The threshold suggested (or applied, -t auto), or why there is none.
void PrintSuggestion(const Report& r, std::FILE* out) {
  if (!r.suggests) return;
  const ThresholdSuggestion& s = r.suggestion;
  if (s.found) {
    const std::string options = TrimOptions(s);
    // The two labels are padded to the same width to keep the column.
    std::fprintf(out, "  %s  %ld (%s)%s: %s\n",
                 r.automatic ? "auto:     " : "suggested:", long(s.threshold),
                 DbfsText(s.thresholdDbfs).c_str(),
                 options.empty() ? "" : (" with" + options).c_str(), s.reason.c_str());
    // With -t auto the suggestion has already been applied, so there is no command to offer.
    // Otherwise the options go before the input, as in "tenvora-gate -t 300 --keep 200 in.wav
    // OUT.wav".
    if (!r.automatic) {
      std::fprintf(out, "              trim with: tenvora-gate -t %ld%s %s OUT.wav\n",
                   long(s.threshold), options.c_str(), Printable(r.input).c_str());
    }
  } else if (r.automatic) {
    // Reached for a file of a batch that had nothing to trim: the run went on with a default
    // threshold, whose text thresholdAsked now holds.
    std::fprintf(out, "  auto:       nothing to trim (%s): %s; run as without -t auto (%s)\n",
                 s.code.c_str(), s.reason.c_str(), r.thresholdAsked.c_str());
  } else {
    std::fprintf(out, "  suggested:  none (%s): %s\n", s.code.c_str(), s.reason.c_str());
  }
}

}  // namespace

void PrintText(const Report& r, std::FILE* out) {
  PrintHeading(r, out);
  PrintOpening(r, out);
  PrintSkipped(r, out);
  PrintDropped(r, out);
  std::fprintf(out, "  kept:       %s of audio (%llu bytes) %swritten%s\n",
               Timed(r.written, r.bytesPerSecond).c_str(), (unsigned long long)r.written,
               r.dryRun ? "would be " : "", r.rf64 ? " as RF64" : "");
  PrintSuggestion(r, out);
  if (!r.plot.empty()) std::fprintf(out, "  picture:    %s\n", Printable(r.plot).c_str());
}

namespace {

// Gives null when no suggestion was sought, a null threshold with code and reason when none was
// found, and the full object otherwise.
std::string JsonSuggestion(const Report& r) {
  const ThresholdSuggestion& s = r.suggestion;
  if (!r.suggests) return "null";
  // Carries the closing brace of the object, so both returns below must end with it.
  const std::string code =
      "\"code\": " + JsonString(s.code) + ", \"reason\": " + JsonString(s.reason) + "}";
  // Leaves before fullScale and sampleRate are used; PrintAutoRefusal relies on this, as its
  // record has neither filled in.
  if (!s.found) return "{\"threshold\": null, " + code;
  return "{\"threshold\": " + JsonPeak(s.threshold, r.fullScale) +
         ", \"keep_ms\": " + std::to_string(s.keepMs) +
         ", \"min_sound_ms\": " + std::to_string(s.minSoundMs) +
         // The floor the text names: the level the lead-in holds; its highest peak apart.
         ", \"floor\": " + JsonPeak(s.floorLevel, r.fullScale) +
         ", \"lead_in_peak\": " + JsonPeak(s.floorPeak, r.fullScale) +
         ", \"sound\": " + JsonPeak(s.soundPeak, r.fullScale) +
         ", \"onset_seconds\": " + JsonNumber(double(s.onsetFrame) / r.sampleRate) +
         ", \"sound_start_seconds\": " + JsonNumber(s.soundStartSeconds) +
         ", \"applied\": " + (r.automatic ? "true" : "false") + ", " + code;
}

}  // namespace

void PrintJson(const Report& r, std::FILE* out) {
  std::string warnings;
  for (const std::string& warning : r.warnings) {
    warnings += (warnings.empty() ? "" : ", ") + JsonString(warning);
  }
  const double perSecond = double(r.bytesPerSecond);
  // Takes the position first and the length second: span(176400, 88200) at 176400 bytes per second
  // gives 0.5 seconds, 88200 bytes, at 1 second.
  auto span = [&](uint64_t at, uint64_t bytes) {
    return "{\"seconds\": " + JsonNumber(double(bytes) / perSecond) +
           ", \"bytes\": " + std::to_string(bytes) +
           ", \"at_seconds\": " + JsonNumber(double(at) / perSecond) + "}";
  };
  // The pre-roll begins at Dropped(), the output's first byte, and not at the buffer that opened
  // the gate.
  const std::string preRoll = r.keepMs > 0 && r.opened ? span(r.Dropped(), r.preRoll) : "null";
  // Stays null when --min-sound was not in use, which a reader can tell from a count of 0 with an
  // empty list.
  std::string skipped = "null";
  if (r.minSoundMs > 0) {
    std::string list;
    for (const SkippedBurst& burst : r.skipped) {
      list += (list.empty() ? "" : ", ") + span(burst.position, burst.length);
    }
    skipped = "{\"count\": " + std::to_string(r.skippedCount) + ", \"first\": [" + list + "]}";
  }
  // Null means --end was not given; a tail of 0 bytes means it was given and nothing was cut.
  const std::string tail = r.trimEnd ? span(r.tailAt, r.tail) : "null";
  const std::string markers = "{\"moved\": " + std::to_string(r.markers.moved) +
                              ", \"dropped\": " + std::to_string(r.markers.dropped) +
                              ", \"clipped\": " + std::to_string(r.markers.clipped) + "}";
  // Both peaks are written whatever the channel count, unlike in the text, which names the second
  // only for two channels.
  const std::string peaks = r.opened && !r.openFromStart
                                ? "{\"first\": " + JsonPeak(r.firstPeak, r.fullScale) +
                                      ", \"second\": " + JsonPeak(r.secondPeak, r.fullScale) + "}"
                                : "null";
  // What the gate measured where it was not the input itself.
  const std::string standIn = r.standIn.empty()
                                  ? "null"
                                  : "{\"bits\": " + std::to_string(r.bits) +
                                        ", \"channels\": " + std::to_string(r.channels) +
                                        ", \"name\": " + JsonString(r.standIn) + "}";
  // The arguments must keep the order and types of the format string. The format object describes
  // the input itself, and stand_in what was measured instead. The lead-in and dropped bytes are
  // the same number, but the lead-in's seconds are null if the gate never opened. whole_seconds is
  // an integer division that rounds down, 264600 at 176400 giving 1, so bytesPerSecond must not be
  // 0.
  std::fprintf(
      out,
      "{\"input\": %s, \"output\": %s, \"dry_run\": %s, \"format\": {\"bits\": %u, "
      "\"channels\": %u, \"sample_rate\": %u, \"encoding\": %s, \"stand_in\": %s}, \"threshold\": "
      "{\"peak\": %ld, \"dbfs\": %s, "
      "\"asked\": %s}, \"gate_opened\": %s, \"open_from_start\": %s, \"lead_in\": "
      "{\"seconds\": %s, \"bytes\": %llu}, \"opening_peaks\": %s, \"dropped\": {\"bytes\": "
      "%llu, \"seconds\": %s}, \"passed\": {\"bytes\": %llu, \"seconds\": %s, \"whole_seconds\": "
      "%llu}, \"pre_roll\": %s, \"skipped\": %s, \"tail\": %s, \"markers\": %s, \"rf64\": %s, "
      "\"output_left_as_it_was\": %s, \"warnings\": [%s], \"suggestion\": %s, \"plot\": %s}\n",
      JsonString(r.input).c_str(), r.output.empty() ? "null" : JsonString(r.output).c_str(),
      r.dryRun ? "true" : "false", unsigned(r.inputBits), unsigned(r.inputChannels),
      unsigned(r.sampleRate), JsonString(r.encoding).c_str(), standIn.c_str(), long(r.threshold),
      JsonNumber(DbfsOf(r.threshold, r.fullScale)).c_str(), JsonString(r.thresholdAsked).c_str(),
      r.opened ? "true" : "false", r.openFromStart ? "true" : "false",
      r.opened ? JsonNumber(double(r.Dropped()) / perSecond).c_str() : "null",
      (unsigned long long)r.Dropped(), peaks.c_str(), (unsigned long long)r.Dropped(),
      JsonNumber(double(r.Dropped()) / perSecond).c_str(), (unsigned long long)r.written,
      JsonNumber(double(r.written) / perSecond).c_str(),
      (unsigned long long)(r.written / r.bytesPerSecond), preRoll.c_str(), skipped.c_str(),
      tail.c_str(), markers.c_str(), r.rf64 ? "true" : "false",
      r.outputLeftAsItWas ? "true" : "false", warnings.c_str(), JsonSuggestion(r).c_str(),
      r.plot.empty() ? "null" : JsonString(r.plot).c_str());
}

// Needs only the input, the suggestion and suggests set to true, without which the suggestion
// would print as null. The asked threshold is written as a literal because such a record does not
// carry its text.
void PrintAutoRefusal(const Report& r, std::FILE* out) {
  std::fprintf(out, "{\"input\": %s, \"threshold\": {\"asked\": \"auto\"}, \"suggestion\": %s}\n",
               JsonString(r.input).c_str(), JsonSuggestion(r).c_str());
}

}  // namespace tenvora::tools
