/*
 * Turns the peaks of successive audio buffers into an SVG chart of level against time.
 * LevelRecorder takes the peaks through Add and keeps a bounded list of columns: when the list is
 * full, neighbours are merged in pairs and later columns cover twice as many buffers. Once the
 * audio has been added, LevelSvg reads the recorder and the PlotMarks, derives one Scale from
 * them, and has the helpers append to a single string through it, so that axes, curves and marks
 * agree. SVG paints in document order, so the order of the appends decides what covers what.
 */
#include "tools/level_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tenvora::tools {

// LevelRecorder ---------------------------------------------------------------------------

LevelRecorder::LevelRecorder(int32_t bitsPerSample, int32_t channels, uint32_t sampleRate,
                             size_t maxColumns)
    : bitsPerSample(bitsPerSample),
      channels(channels),
      sampleRate(sampleRate),
      maxColumns(std::max<size_t>(2, maxColumns + maxColumns % 2)) {
  // The parameter hides the member of the same name, so this-> is needed to reserve the rounded
  // limit: 0 becomes 2 and 1001 becomes 1002. An even limit lets MergePairs pair every column.
  columns.reserve(this->maxColumns);
}

// Files one buffer under the last column, opening a new one when that is full. With a limit of 4,
// the fifth buffer finds four columns of one buffer each; they become two columns of two, and the
// fifth buffer starts a third column that has room for one more.
void LevelRecorder::Add(Peaks peaks, uint32_t bufferLength) {
  // The first buffer's length stands for the usual one in the legend. A different length later,
  // such as a short final buffer, counts towards the frames but leaves this alone.
  if (buffers == 0) bufferFrames = bufferLength;
  // The test for empty comes first because on the first call there is no last column to add to,
  // whatever the counters say.
  if (columns.empty() || buffersInLast == buffersPerColumn) {
    // Merging must come before the push: it makes the room, so the list never outgrows its limit.
    // It also doubles buffersPerColumn, which then applies to the column about to be opened.
    if (columns.size() == maxColumns) MergePairs();
    columns.push_back({frames, Peaks{}});
    buffersInLast = 0;
  }
  // Taken after the push, which may have changed which column is the last. The two channels'
  // maxima are kept apart, so a column's pair may come from different buffers.
  Peaks& highest = columns.back().highest;
  highest.first = std::max(highest.first, peaks.first);
  highest.second = std::max(highest.second, peaks.second);
  ++buffersInLast;
  ++buffers;
  frames += bufferLength;
}

// Only called with a full, even number of full columns, so every merged column is full too.
void LevelRecorder::MergePairs() {
  const size_t half = columns.size() / 2;
  // Works in place: column i is written from 2i and 2i + 1, which no earlier step has overwritten.
  // The new value is complete before it is assigned, so i = 0, which reads and writes the same
  // column, is no exception.
  for (size_t i = 0; i < half; ++i) {
    const LevelColumn& a = columns[2 * i];
    const LevelColumn& b = columns[2 * i + 1];
    columns[i] = {
        a.startFrame,
        {std::max(a.highest.first, b.highest.first), std::max(a.highest.second, b.highest.second)}};
  }
  columns.resize(half);
  buffersPerColumn *= 2;
  // The last merged column is full at the new size. Add resets this count when it opens the column
  // that follows.
  buffersInLast = buffersPerColumn;
}

// The picture -----------------------------------------------------------------------------

namespace {

// Units of the SVG viewBox. The plot's right edge is at 976 and its bottom at 384, which leaves 56
// below it for the time labels and their caption.
constexpr double pageWidth = 1000, pageHeight = 440;
constexpr double plotLeft = 72, plotTop = 56, plotWidth = 904, plotHeight = 328;
constexpr char leftColour[] = "#1f77b4", rightColour[] = "#ff7f0e", thresholdColour[] = "#c00000",
               suggestionColour[] = "#2a9d2a", leadInColour[] = "#808080";

// The format must take exactly one double. A result over 63 characters is cut short, not overrun.
std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string Px(double value) { return Format("%.2f", value); }

std::string DbText(double db) {
  return std::isinf(db) ? std::string("-inf dBFS") : Format("%.1f dBFS", db);
}

// Text for an XML element or attribute: markup characters escaped, bytes that are not UTF-8
// or not allowed in XML replaced, so any file name gives a document a browser can open.
std::string XmlText(const std::string& text) {
  std::string out;
  // Read as unsigned, since where char is signed the bytes from 0x80 up would be negative and pass
  // for ASCII.
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t size = text.size();
  for (size_t i = 0; i < size;) {
    const unsigned char c = bytes[i];
    if (c < 0x80) {
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        // Line breaks become '?' too, so a name holding one stays on one line; a tab is kept.
        default: out += (c < 0x20 && c != '\t') ? '?' : char(c);
      }
      ++i;
      continue;
    }
    // The length of the sequence and the allowed range of its second byte (no overlong
    // forms, no surrogates, nothing above U+10FFFF).
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    // A stray continuation byte, C0, C1 and F5 upwards match no branch and leave the length 0,
    // which marks them invalid.
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      // E0 80 80 would be an overlong form of U+0000, and ED A0 80 the surrogate U+D800; the
      // narrowed ranges refuse both.
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    }
    // The order matters: the size is checked before the second byte is read, so a sequence cut off
    // by the end of the text is refused without reading past it.
    bool valid = length != 0 && i + length <= size && bytes[i + 1] >= low && bytes[i + 1] <= high;
    for (size_t k = 2; valid && k < length; ++k)
      valid = bytes[i + k] >= 0x80 && bytes[i + k] <= 0xBF;
    // U+FFFE and U+FFFF are not characters in XML.
    if (valid && length == 3 && c == 0xEF && bytes[i + 1] == 0xBF && bytes[i + 2] >= 0xBE) {
      valid = false;
    }
    if (valid) {
      out.append(text, i, length);
      i += length;
    } else {
      out += "\xEF\xBF\xBD";  // U+FFFD, the replacement character
      // Moves on by one byte, not by the presumed length, so that a good character after a broken
      // start survives: E2 41 gives the replacement character and then "A".
      ++i;
    }
  }
  return out;
}

// Maps frames and levels to the page.
struct Scale {
  // Zero is allowed: X then puts every frame at the left edge. The other two fields are divisors,
  // so seconds must be positive and bottomDb below 0.
  uint64_t totalFrames;
  double seconds;
  double bottomDb;  // the level at the bottom edge; 0 dBFS is the top edge

  double X(uint64_t frame) const {
    return plotLeft + plotWidth * (totalFrames == 0 ? 0.0 : double(frame) / double(totalFrames));
  }
  double XSeconds(double t) const { return plotLeft + plotWidth * t / seconds; }
  double Y(double db) const {
    // Written as a negation so that NaN also lands on the bottom edge. With the bottom at -60, a
    // level of -30 gives 56 + 328 * 0.5 = 220, and levels above 0 stay on the top edge.
    if (!(db > bottomDb)) db = bottomDb;  // minus infinity included
    return plotTop + plotHeight * std::min(db, 0.0) / bottomDb;
  }
};

// Level ticks every 10 dB, or every 20 dB on a tall range.
double LevelStep(double bottomDb) { return bottomDb >= -60 ? 10 : 20; }

// The lowest level worth showing: a little under the quietest peak and the threshold lines,
// at least 60 dB of range, never below the level of one unit.
double BottomDb(const LevelRecorder& levels, const PlotMarks& marks) {
  // A quietest level of -83 gives -89 with the margin, rounded down to -90, and then to -100 to
  // fall on a 20 dB tick. The final limit outranks the 60 dB minimum: if one unit lies at -42
  // dBFS, the bottom rises from -60 to -50.
  const int32_t bits = levels.BitsPerSample();
  double lowest = 0;
  auto consider = [&](int32_t peak) {
    // A peak of 0 has no finite level and would pull the bottom to minus infinity. With nothing
    // but silence, lowest stays 0 and the 60 dB minimum decides.
    if (peak > 0) lowest = std::min(lowest, PeakDbfs(peak, bits));
  };
  for (const LevelColumn& column : levels.Columns()) {
    consider(column.highest.first);
    if (levels.Channels() == 2) consider(column.highest.second);
  }
  consider(marks.threshold);
  if (marks.hasSuggestion) consider(marks.suggestion);
  double bottom = std::min(std::floor((lowest - 6) / 10) * 10, -60.0);
  bottom = std::floor(bottom / LevelStep(bottom)) * LevelStep(bottom);  // a labelled bottom edge
  return std::max(bottom, std::floor(PeakDbfs(1, bits) / 10) * 10);
}

// A tick step of 1, 2 or 5 times a power of ten giving at most ten intervals.
double TimeStep(double seconds) {
  // The length must be above 0 for the logarithm. 37 s gives 3.7 and magnitude 1, so 5 is the
  // first factor large enough; 70 s gives 7, which none reaches, so the step is 10. The small
  // tolerance keeps an exact fit, such as 2 for 20 s, from being missed through rounding.
  const double raw = seconds / 10;
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  for (double factor : {1.0, 2.0, 5.0}) {
    if (factor * magnitude >= raw * (1 - 1e-9)) return factor * magnitude;
  }
  return 10 * magnitude;
}

void Axes(std::string& svg, const Scale& scale) {
  const double bottom = plotTop + plotHeight;
  svg += "<g id=\"level-axis\" font-size=\"11\" text-anchor=\"end\">\n";
  const double dbStep = LevelStep(scale.bottomDb);
  for (double db = 0; db >= scale.bottomDb - 1e-9; db -= dbStep) {
    const std::string y = Px(scale.Y(db));
    svg += "<line class=\"grid\" x1=\"" + Px(plotLeft) + "\" x2=\"" + Px(plotLeft + plotWidth) +
           "\" y1=\"" + y + "\" y2=\"" + y + "\" stroke=\"#e4e4e4\"/>\n";
    svg += "<text class=\"tick\" x=\"" + Px(plotLeft - 6) + "\" y=\"" + Px(scale.Y(db) + 4) +
           "\" data-value=\"" + Format("%.0f", db) + "\">" + Format("%.0f", db) + "</text>\n";
  }
  svg += "<text transform=\"translate(18 " + Px(plotTop + plotHeight / 2) +
         ") rotate(-90)\" text-anchor=\"middle\" font-size=\"12\">peak (dBFS)</text>\n</g>\n";

  svg += "<g id=\"time-axis\" font-size=\"11\" text-anchor=\"middle\">\n";
  const double step = TimeStep(scale.seconds);
  // As many decimals as the step needs: 0.05 has a logarithm of about -1.3, floored to -2, so two;
  // steps of 1 or more get none. The tiny addition guards powers of ten whose logarithm comes out
  // a hair low.
  const int decimals = std::max(0, int(-std::floor(std::log10(step) + 1e-9)));
  // Each tick is a multiple of the step, not a running sum, so rounding errors do not build up
  // along the axis.
  for (int k = 0; k * step <= scale.seconds * (1 + 1e-9); ++k) {
    const double t = k * step;
    const std::string x = Px(scale.XSeconds(t));
    char label[32];
    std::snprintf(label, sizeof label, "%.*f", decimals, t);
    svg += "<line class=\"grid\" x1=\"" + x + "\" x2=\"" + x + "\" y1=\"" + Px(plotTop) +
           "\" y2=\"" + Px(bottom + 4) + "\" stroke=\"#e4e4e4\"/>\n";
    svg += "<text class=\"tick\" x=\"" + x + "\" y=\"" + Px(bottom + 17) + "\" data-value=\"" +
           label + "\">" + label + "</text>\n";
  }
  svg += "<text x=\"" + Px(plotLeft + plotWidth / 2) + "\" y=\"" + Px(bottom + 38) +
         "\" font-size=\"12\">time (s)</text>\n</g>\n";
}

// One channel as a step line: for each column a horizontal run at its highest peak.
void ChannelPath(std::string& svg, const LevelRecorder& levels, const Scale& scale, bool second,
                 const char* id, const char* colour, const char* width) {
  const std::vector<LevelColumn>& columns = levels.Columns();
  std::string d;
  // An estimate that saves reallocations: a column adds about 16 characters, as in " V200.00
  // H480.00".
  d.reserve(columns.size() * 18);
  for (size_t i = 0; i < columns.size(); ++i) {
    const int32_t peak = second ? columns[i].highest.second : columns[i].highest.first;
    const std::string y = Px(scale.Y(PeakDbfs(peak, levels.BitsPerSample())));
    // A column ends where the next begins, and the last at the total frame count, so the line has
    // no gaps and a partly filled last column is drawn at its true width.
    const uint64_t end = i + 1 < columns.size() ? columns[i + 1].startFrame : levels.Frames();
    // The first column moves the pen to its start; the others first go up or down to their level,
    // which draws the vertical edge of the step.
    d += i == 0 ? "M" + Px(scale.X(columns[i].startFrame)) + " " + y : " V" + y;
    d += " H" + Px(scale.X(end));
  }
  svg += std::string("<path id=\"") + id + "\" class=\"peaks\" fill=\"none\" stroke=\"" + colour +
         "\" stroke-width=\"" + width + "\" d=\"" + d + "\"/>\n";
}

void HorizontalMark(std::string& svg, const Scale& scale, const char* id, const char* colour,
                    const char* dashes, double db, const std::string& label, bool labelBelow) {
  const std::string y = Px(scale.Y(db));
  svg += std::string("<line id=\"") + id + "\" x1=\"" + Px(plotLeft) + "\" x2=\"" +
         Px(plotLeft + plotWidth) + "\" y1=\"" + y + "\" y2=\"" + y + "\" stroke=\"" + colour +
         "\" stroke-width=\"1.5\" stroke-dasharray=\"" + dashes + "\"/>\n";
  // The label sits 5 above the line or 14 below it, but its baseline stays between 68 and 380. A
  // line on the top edge, at 56, would put it at 51, outside the frame, so it moves to 68.
  const double labelY =
      std::clamp(scale.Y(db) + (labelBelow ? 14 : -5), plotTop + 12, plotTop + plotHeight - 4);
  svg += std::string("<text id=\"") + id + "-label\" x=\"" + Px(plotLeft + plotWidth - 4) +
         "\" y=\"" + Px(labelY) + "\" text-anchor=\"end\" fill=\"" + colour + "\">" +
         XmlText(label) + "</text>\n";
}

std::string SecondsText(double seconds) { return Format("%.3f s", seconds); }

std::string ColumnText(const LevelRecorder& levels) {
  const double bufferMs =
      1000.0 * levels.BufferFrames() / std::max<uint32_t>(1, levels.SampleRate());
  // Whole milliseconds are shown without decimals: 441 frames at 44100 Hz read "10", 512 read
  // "11.61".
  const std::string buffer = Format(bufferMs == std::floor(bufferMs) ? "%.0f" : "%.2f", bufferMs);
  if (levels.BuffersPerColumn() == 1) return "peak of each " + buffer + " ms buffer";
  return "highest peak of every " + std::to_string(levels.BuffersPerColumn()) + " buffers of " +
         buffer + " ms";
}

}  // namespace

std::string LevelSvg(const LevelRecorder& levels, const PlotMarks& marks) {
  const uint32_t rate = std::max<uint32_t>(1, levels.SampleRate());
  const uint64_t total = levels.Frames();
  // An empty recording is given a length of one second, since TimeStep and XSeconds cannot work
  // with 0; the axes are then drawn as usual around the "no audio" text.
  const Scale scale{total, total == 0 ? 1.0 : double(total) / rate, BottomDb(levels, marks)};
  const int32_t bits = levels.BitsPerSample();
  const bool stereo = levels.Channels() == 2;

  std::string svg;
  svg.reserve(4096 + levels.Columns().size() * (stereo ? 40 : 20));
  svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Px(pageWidth) + "\" height=\"" +
         Px(pageHeight) + "\" viewBox=\"0 0 " + Px(pageWidth) + " " + Px(pageHeight) +
         "\" font-family=\"sans-serif\" font-size=\"12\">\n";
  svg += "<title>tenvora-gate: levels of " + XmlText(marks.title) + "</title>\n";
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
  svg += "<text x=\"" + Px(plotLeft) + "\" y=\"22\" font-size=\"14\" font-weight=\"bold\">" +
         XmlText(marks.title) + "</text>\n";

  // The legend, on the line under the title.
  const char* dropped = marks.analyseOnly ? "lead-in that would be dropped" : "lead-in dropped";
  svg += "<text x=\"" + Px(plotLeft) + "\" y=\"42\" font-size=\"11\">" + ColumnText(levels) +
         "</text>\n";
  svg += "<text x=\"" + Px(plotLeft + plotWidth) +
         "\" y=\"42\" font-size=\"11\" "
         "text-anchor=\"end\">";
  if (stereo) {
    svg += std::string("<tspan fill=\"") + leftColour + "\">&#8212; left</tspan>  <tspan fill=\"" +
           rightColour + "\">&#8212; right</tspan>";
  } else {
    svg += std::string("<tspan fill=\"") + leftColour + "\">&#8212; peak</tspan>";
  }
  svg += std::string("  <tspan fill=\"") + thresholdColour + "\">- - threshold</tspan>";
  if (marks.hasSuggestion) {
    svg += std::string("  <tspan fill=\"") + suggestionColour +
           "\">&#183;&#183;&#183; suggested</tspan>";
  }
  svg += std::string("  <tspan fill=\"") + leadInColour + "\">&#9632; " + dropped +
         "</tspan></text>\n";

  // The lead-in first, so that the levels are drawn over it.
  const uint64_t leadInEnd = marks.opened ? std::min(marks.cutFrame, total) : total;
  // Without an opening the shading covers the whole recording. A cut at frame 0, or no audio,
  // leaves nothing to shade.
  if (leadInEnd > 0) {
    svg += "<rect id=\"lead-in\" x=\"" + Px(plotLeft) + "\" y=\"" + Px(plotTop) + "\" width=\"" +
           Px(scale.X(leadInEnd) - plotLeft) + "\" height=\"" + Px(plotHeight) + "\" fill=\"" +
           leadInColour + "\" fill-opacity=\"0.2\"/>\n";
  }
  Axes(svg, scale);
  svg += "<rect x=\"" + Px(plotLeft) + "\" y=\"" + Px(plotTop) + "\" width=\"" + Px(plotWidth) +
         "\" height=\"" + Px(plotHeight) + "\" fill=\"none\" stroke=\"#404040\"/>\n";

  if (levels.Columns().empty()) {
    svg += "<text x=\"" + Px(plotLeft + plotWidth / 2) + "\" y=\"" + Px(plotTop + plotHeight / 2) +
           "\" text-anchor=\"middle\">no audio</text>\n";
  } else {
    // The first channel wider, so that it shows beside the second where the two are equal.
    ChannelPath(svg, levels, scale, false, "channel-1", leftColour, stereo ? "2.6" : "1.4");
    if (stereo) ChannelPath(svg, levels, scale, true, "channel-2", rightColour, "1.2");
  }

  // A threshold of 0 has no finite level; Scale::Y puts its line on the bottom edge, and the label
  // explains it in words instead of a figure.
  const double thresholdDb = PeakDbfs(marks.threshold, bits);
  HorizontalMark(svg, scale, "threshold", thresholdColour, "6 4", thresholdDb,
                 marks.threshold > 0 ? "threshold " + DbText(thresholdDb) + " (" +
                                           std::to_string(marks.threshold) + ")"
                                     : std::string("threshold 0: the gate is open from the start"),
                 false);
  // Its label goes below the line and the threshold's above, which helps keep the two apart when
  // their levels are close.
  if (marks.hasSuggestion) {
    const double db = PeakDbfs(marks.suggestion, bits);
    HorizontalMark(svg, scale, "suggestion", suggestionColour, "2 3", db,
                   "suggested " + DbText(db) + " (" + std::to_string(marks.suggestion) + ")", true);
  }

  if (marks.opened) {
    // The line is held within the plot, while the label below gives the cut frame as it was passed
    // in.
    const double x = scale.X(std::min(marks.cutFrame, total));
    svg += "<line id=\"cut\" x1=\"" + Px(x) + "\" x2=\"" + Px(x) + "\" y1=\"" + Px(plotTop) +
           "\" y2=\"" + Px(plotTop + plotHeight) +
           "\" stroke=\"#000000\" stroke-width=\"1.5\" stroke-dasharray=\"5 3\"/>\n";
    // Within 110 units of the right edge, so beyond x = 866, the label is put to the left of the
    // line to keep it from running out of the plot.
    const bool nearRight = x > plotLeft + plotWidth - 110;
    svg += "<text id=\"cut-label\" x=\"" + Px(nearRight ? x - 5 : x + 5) + "\" y=\"" +
           Px(plotTop + 14) + "\" text-anchor=\"" + (nearRight ? "end" : "start") + "\">" +
           (marks.analyseOnly ? "would cut at " : "cut at ") +
           SecondsText(double(marks.cutFrame) / rate) + "</text>\n";
  } else if (total > 0) {
    svg += "<text id=\"cut-label\" x=\"" + Px(plotLeft + plotWidth / 2) + "\" y=\"" +
           Px(plotTop + 14) + "\" text-anchor=\"middle\">the level never reached the threshold: " +
           (marks.analyseOnly ? "all would be dropped" : "all was dropped") + "</text>\n";
  }
  svg += "</svg>\n";
  return svg;
}

}  // namespace tenvora::tools
