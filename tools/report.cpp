/*
 * Writes a finished Report to an open stream, as lines for a person (PrintText) or as one JSON
 * object on a single line (PrintJson). Both take their numbers from the same fields and share
 * Dbfs, so they differ only in form: silence reads "-inf dBFS" in the text and null in JSON. Byte
 * counts become seconds by dividing by bytesPerSecond, which must not be 0.
 */
#include "tools/report.h"

#include <cmath>

namespace tenvora::tools {

namespace {

// A peak of 0 has no logarithm and gives minus infinity, which DbText and JsonNumber each handle.
// With a full scale of 32768, a peak of 328 gives -39.99, shown as -40.0 dBFS.
double Dbfs(int32_t peak, double fullScale) {
  return peak > 0 ? 20.0 * std::log10(peak / fullScale) : -INFINITY;
}

std::string DbText(double db) {
  if (std::isinf(db)) return "-inf dBFS";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f dBFS", db);
  return text;
}

// At 176400 bytes per second, 88200 bytes give "0.500 s".
std::string Seconds(uint64_t bytes, uint64_t perSecond) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", double(bytes) / double(perSecond));
  return text;
}

// JSON has no infinity or NaN, so they become null; other values keep six significant digits.
std::string JsonNumber(double value) {
  if (!std::isfinite(value)) return "null";
  char text[40];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

// The loop variable must be unsigned: as a signed char, a byte from 0x80 up would be negative,
// count as a control character and be escaped. Such bytes are copied as they are, so UTF-8 text
// stays whole.
std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

std::string JsonPeak(int32_t peak, double fullScale) {
  return "{\"peak\": " + std::to_string(peak) + ", \"dbfs\": " + JsonNumber(Dbfs(peak, fullScale)) +
         "}";
}

}  // namespace

void PrintText(const Report& r, std::FILE* out) {
  const std::string target = r.dryRun ? "(analysis only, nothing written)" : r.output;
  std::fprintf(out, "tenvora-gate: %s -> %s\n", r.input.c_str(), target.c_str());
  std::fprintf(out, "  format:     %u-bit %s, %u Hz\n", unsigned(r.bits),
               r.channels == 2 ? "stereo" : "mono", unsigned(r.sampleRate));
  std::fprintf(out, "  threshold:  %ld (%s)\n", long(r.threshold),
               DbText(Dbfs(r.threshold, r.fullScale)).c_str());
  for (const std::string& warning : r.warnings) {
    std::fprintf(out, "  warning:    %s\n", warning.c_str());
  }
  // Goes in front of "written" in the kept line, so that a dry run does not claim to have written
  // anything.
  const char* would = r.dryRun ? "would be " : "";
  // Three outcomes: the gate never opened, it was open from the first buffer, or it opened after a
  // lead-in. Only the last has an opening buffer whose peaks can be shown; the dropped and kept
  // lines follow in all three.
  if (!r.opened) {
    // The dry run is tested first because it touches no output, whatever the other flags say.
    const std::string result = r.dryRun ? "the output would hold no audio"
                               : r.outputLeftAsItWas
                                   ? r.output + " is left as it was (--allow-empty replaces it)"
                                   : r.output + " holds no audio";
    std::fprintf(out, "  the audio never reached the threshold: %s\n", result.c_str());
  } else if (r.openFromStart) {
    std::fprintf(out,
                 "  lead-in:    none (0.000 s): at threshold 0 the gate is open from the "
                 "first buffer\n");
  } else {
    std::fprintf(out, "  lead-in:    ended at %s (byte %llu of the audio data)\n",
                 Seconds(r.Dropped(), r.bytesPerSecond).c_str(), (unsigned long long)r.Dropped());
    // In a mono file only firstPeak is shown.
    if (r.channels == 2) {
      std::fprintf(out,
                   "  peaks:      left %ld (%s), right %ld (%s) in the buffer that opened "
                   "the gate\n",
                   long(r.firstPeak), DbText(Dbfs(r.firstPeak, r.fullScale)).c_str(),
                   long(r.secondPeak), DbText(Dbfs(r.secondPeak, r.fullScale)).c_str());
    } else {
      std::fprintf(out, "  peak:       %ld (%s) in the buffer that opened the gate\n",
                   long(r.firstPeak), DbText(Dbfs(r.firstPeak, r.fullScale)).c_str());
    }
  }
  std::fprintf(out, "  dropped:    %s of quiet lead-in (%llu bytes)\n",
               Seconds(r.Dropped(), r.bytesPerSecond).c_str(), (unsigned long long)r.Dropped());
  std::fprintf(out, "  kept:       %s of audio (%llu bytes) %swritten%s\n",
               Seconds(r.written, r.bytesPerSecond).c_str(), (unsigned long long)r.written, would,
               r.rf64 ? " as RF64" : "");
  if (r.suggests) {
    const ThresholdSuggestion& s = r.suggestion;
    if (s.found) {
      std::fprintf(out, "  suggested:  %ld (%s): %s\n", long(s.threshold),
                   DbText(s.thresholdDbfs).c_str(), s.reason.c_str());
      std::fprintf(out, "              trim with: tenvora-gate -t %ld %s OUT.wav\n",
                   long(s.threshold), r.input.c_str());
    } else {
      std::fprintf(out, "  suggested:  none: %s\n", s.reason.c_str());
    }
  }
  if (!r.plot.empty()) std::fprintf(out, "  picture:    %s\n", r.plot.c_str());
}

namespace {

// Tells two cases apart for a reader of the JSON: a plain null when the report carries no
// suggestion, and an object with a null threshold and the reason when a search found none.
std::string JsonSuggestion(const Report& r) {
  const ThresholdSuggestion& s = r.suggestion;
  if (!r.suggests) return "null";
  if (!s.found) return "{\"threshold\": null, \"reason\": " + JsonString(s.reason) + "}";
  return "{\"threshold\": " + JsonPeak(s.threshold, r.fullScale) +
         ", \"floor\": " + JsonPeak(s.floorPeak, r.fullScale) +
         ", \"sound\": " + JsonPeak(s.soundPeak, r.fullScale) +
         ", \"sound_start_seconds\": " + JsonNumber(s.soundStartSeconds) +
         ", \"reason\": " + JsonString(s.reason) + "}";
}

}  // namespace

void PrintJson(const Report& r, std::FILE* out) {
  std::string warnings;
  for (const std::string& warning : r.warnings) {
    // The separator goes before each warning but the first, so no warnings give an empty list.
    warnings += (warnings.empty() ? "" : ", ") + JsonString(warning);
  }
  const double perSecond = double(r.bytesPerSecond);
  // Null unless a lead-in ended, since otherwise no buffer opened the gate by its peak.
  const std::string peaks = r.opened && !r.openFromStart
                                ? "{\"first\": " + JsonPeak(r.firstPeak, r.fullScale) +
                                      ", \"second\": " + JsonPeak(r.secondPeak, r.fullScale) + "}"
                                : "null";
  // The arguments must stay in the order of the format's fields, and the casts give each integer
  // the type its conversion expects on all platforms. The temporary strings behind c_str() live
  // until the call ends. When the gate never opened, the lead-in's seconds are null while its
  // bytes are still a number; whole_seconds is an integer division, so 2.9 seconds count as 2.
  std::fprintf(
      out,
      "{\"input\": %s, \"output\": %s, \"dry_run\": %s, \"format\": {\"bits\": %u, "
      "\"channels\": %u, \"sample_rate\": %u}, \"threshold\": {\"peak\": %ld, \"dbfs\": %s, "
      "\"asked\": %s}, \"gate_opened\": %s, \"open_from_start\": %s, \"lead_in\": "
      "{\"seconds\": %s, \"bytes\": %llu}, \"opening_peaks\": %s, \"dropped\": {\"bytes\": "
      "%llu, \"seconds\": %s}, \"passed\": {\"bytes\": %llu, \"seconds\": %s, \"whole_seconds\": "
      "%llu}, \"rf64\": %s, \"output_left_as_it_was\": %s, \"warnings\": [%s], \"suggestion\": "
      "%s, \"plot\": %s}\n",
      JsonString(r.input).c_str(), r.output.empty() ? "null" : JsonString(r.output).c_str(),
      r.dryRun ? "true" : "false", unsigned(r.bits), unsigned(r.channels), unsigned(r.sampleRate),
      long(r.threshold), JsonNumber(Dbfs(r.threshold, r.fullScale)).c_str(),
      JsonString(r.thresholdAsked).c_str(), r.opened ? "true" : "false",
      r.openFromStart ? "true" : "false",
      r.opened ? JsonNumber(double(r.Dropped()) / perSecond).c_str() : "null",
      (unsigned long long)r.Dropped(), peaks.c_str(), (unsigned long long)r.Dropped(),
      JsonNumber(double(r.Dropped()) / perSecond).c_str(), (unsigned long long)r.written,
      JsonNumber(double(r.written) / perSecond).c_str(),
      (unsigned long long)(r.written / r.bytesPerSecond), r.rf64 ? "true" : "false",
      r.outputLeftAsItWas ? "true" : "false", warnings.c_str(), JsonSuggestion(r).c_str(),
      r.plot.empty() ? "null" : JsonString(r.plot).c_str());
}

}  // namespace tenvora::tools
