#include "tools/levels/level_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tenvora::tools {

// The picture -----------------------------------------------------------------------------

namespace {

constexpr double pageWidth = 1000, pageHeight = 440, zoomHeight = 200;
constexpr double plotLeft = 72, plotTop = 56, plotWidth = 904, plotHeight = 328;
constexpr char leftColour[] = "#1f77b4", rightColour[] = "#ff7f0e", thresholdColour[] = "#c00000",
               suggestionColour[] = "#2a9d2a", leadInColour[] = "#808080";

std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string Px(double value) { return Format("%.2f", value); }

// Text for an XML element or attribute: markup characters escaped, bytes that are not UTF-8
// or not allowed in XML replaced, so any file name gives a document a browser can open.
std::string XmlText(const std::string& text) {
  std::string out;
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
        default: out += (c < 0x20 && c != '\t') ? '?' : char(c);
      }
      ++i;
      continue;
    }
    // The length of the sequence and the allowed range of its second byte (no overlong
    // forms, no surrogates, nothing above U+10FFFF).
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    }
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
      ++i;
    }
  }
  return out;
}

// Maps frames and levels to a panel of the page: frames from `firstFrame` on, `frames` of them.
struct Scale {
  uint64_t firstFrame, frames;
  uint32_t rate;
  double bottomDb;  // the level at the bottom edge; 0 dBFS is the top edge
  double left = plotLeft, top = plotTop, width = plotWidth, height = plotHeight;

  double X(uint64_t frame) const {
    const double at = frame < firstFrame ? 0.0 : double(frame - firstFrame);
    return left + width * (frames == 0 ? 0.0 : std::min(1.0, at / double(frames)));
  }
  double FirstSeconds() const { return double(firstFrame) / rate; }
  double Seconds() const { return frames == 0 ? 1.0 : double(frames) / rate; }
  double XSeconds(double t) const { return left + width * (t - FirstSeconds()) / Seconds(); }
  double Y(double db) const {
    if (!(db > bottomDb)) db = bottomDb;  // minus infinity included
    return top + height * std::min(db, 0.0) / bottomDb;
  }
};

// Where the labels go: each in the first of its places that meets no label placed before it
// and no part of the levels' line.
class Labels {
 public:
  // The levels' line as drawn: the height of each step and where it starts.
  void AddLine(std::vector<std::pair<double, double>> steps, double end) {
    lines.push_back({std::move(steps), end});
  }
  // The box a text takes with its anchor at (x, y): its width estimated from its length.
  struct Box {
    double x0, y0, x1, y1;
  };
  static Box BoxOf(double x, double y, const std::string& text, const char* anchor,
                   double size = 12) {
    const double width = 0.6 * size * double(text.size());
    const double x0 = std::string(anchor) == "end"      ? x - width
                      : std::string(anchor) == "middle" ? x - width / 2
                                                        : x;
    return {x0, y - size, x0 + width, y + 3};
  }
  // The first of `places` (x, y) that is free, or the first when none is.
  size_t Place(const std::vector<std::pair<double, double>>& places, const std::string& text,
               const char* anchor) {
    for (size_t i = 0; i < places.size(); ++i) {
      const Box box = BoxOf(places[i].first, places[i].second, text, anchor);
      if (Free(box)) {
        boxes.push_back(box);
        return i;
      }
    }
    boxes.push_back(BoxOf(places[0].first, places[0].second, text, anchor));
    return 0;
  }

 private:
  bool Free(const Box& box) const {
    for (const Box& other : boxes) {
      if (box.x0 < other.x1 && other.x0 < box.x1 && box.y0 < other.y1 && other.y0 < box.y1) {
        return false;
      }
    }
    for (const auto& line : lines) {
      const auto& steps = line.first;
      for (size_t i = 0; i < steps.size(); ++i) {
        const double x0 = steps[i].first;
        const double x1 = i + 1 < steps.size() ? steps[i + 1].first : line.second;
        if (x1 < box.x0 || x0 > box.x1) continue;
        const double y = steps[i].second;
        if (y >= box.y0 && y <= box.y1) return false;  // the run
        if (i > 0 && x0 >= box.x0 && x0 <= box.x1) {   // the jump up or down to it
          const double from = steps[i - 1].second;
          if (std::max(from, y) >= box.y0 && std::min(from, y) <= box.y1) return false;
        }
      }
    }
    return true;
  }

  std::vector<Box> boxes;
  std::vector<std::pair<std::vector<std::pair<double, double>>, double>> lines;
};

// Level ticks every 10 dB, or every 20 dB on a tall range.
double LevelStep(double bottomDb) { return bottomDb >= -60 ? 10 : 20; }

// The lowest level worth showing: a little under the quietest peak and the threshold lines,
// at least 60 dB of range, never below the level of one unit.
double BottomDb(const LevelRecorder& levels, const PlotMarks& marks) {
  const int32_t bits = levels.BitsPerSample();
  double lowest = 0;
  auto consider = [&](int32_t peak) {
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
  const double raw = seconds / 10;
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  for (double factor : {1.0, 2.0, 5.0}) {
    if (factor * magnitude >= raw * (1 - 1e-9)) return factor * magnitude;
  }
  return 10 * magnitude;
}

void Axes(std::string& svg, const Scale& scale, const std::string& prefix = "") {
  const double bottom = scale.top + scale.height;
  svg += "<g id=\"" + prefix + "level-axis\" font-size=\"11\" text-anchor=\"end\">\n";
  const double dbStep = LevelStep(scale.bottomDb);
  for (double db = 0; db >= scale.bottomDb - 1e-9; db -= dbStep) {
    const std::string y = Px(scale.Y(db));
    svg += "<line class=\"grid\" x1=\"" + Px(scale.left) + "\" x2=\"" +
           Px(scale.left + scale.width) + "\" y1=\"" + y + "\" y2=\"" + y +
           "\" stroke=\"#e4e4e4\"/>\n";
    svg += "<text class=\"tick\" x=\"" + Px(scale.left - 6) + "\" y=\"" + Px(scale.Y(db) + 4) +
           "\" data-value=\"" + Format("%.0f", db) + "\">" + Format("%.0f", db) + "</text>\n";
  }
  svg += "<text transform=\"translate(18 " + Px(scale.top + scale.height / 2) +
         ") rotate(-90)\" text-anchor=\"middle\" font-size=\"12\">peak (dBFS)</text>\n</g>\n";

  svg += "<g id=\"" + prefix + "time-axis\" font-size=\"11\" text-anchor=\"middle\">\n";
  const double step = TimeStep(scale.Seconds());
  const int decimals = std::max(0, int(-std::floor(std::log10(step) + 1e-9)));
  const double first = scale.FirstSeconds(), last = first + scale.Seconds();
  for (long k = long(std::ceil(first / step - 1e-9)); k * step <= last * (1 + 1e-9); ++k) {
    const double t = double(k) * step;
    const std::string x = Px(scale.XSeconds(t));
    char label[32];
    std::snprintf(label, sizeof label, "%.*f", decimals, t);
    svg += "<line class=\"grid\" x1=\"" + x + "\" x2=\"" + x + "\" y1=\"" + Px(scale.top) +
           "\" y2=\"" + Px(bottom + 4) + "\" stroke=\"#e4e4e4\"/>\n";
    svg += "<text class=\"tick\" x=\"" + x + "\" y=\"" + Px(bottom + 17) + "\" data-value=\"" +
           label + "\">" + label + "</text>\n";
  }
  svg += "<text x=\"" + Px(scale.left + scale.width / 2) + "\" y=\"" + Px(bottom + 38) +
         "\" font-size=\"12\">time (s)</text>\n</g>\n";
}

// A step line: for each run (its first frame, its peak) a horizontal stretch at the peak, the
// last one up to `end`. The line is also kept for the labels to stay clear of.
void StepPath(std::string& svg, const std::vector<std::pair<uint64_t, int32_t>>& runs, uint64_t end,
              const Scale& scale, int32_t bits, const char* id, const char* colour,
              const char* width, Labels* labels) {
  std::string d;
  d.reserve(runs.size() * 18);
  std::vector<std::pair<double, double>> steps;
  steps.reserve(runs.size());
  for (size_t i = 0; i < runs.size(); ++i) {
    const double y = scale.Y(PeakDbfs(runs[i].second, bits));
    const uint64_t stop = i + 1 < runs.size() ? runs[i + 1].first : end;
    d += i == 0 ? "M" + Px(scale.X(runs[i].first)) + " " + Px(y) : " V" + Px(y);
    d += " H" + Px(scale.X(stop));
    steps.emplace_back(scale.X(runs[i].first), y);
  }
  labels->AddLine(std::move(steps), scale.X(end));
  svg += std::string("<path id=\"") + id + "\" class=\"peaks\" fill=\"none\" stroke=\"" + colour +
         "\" stroke-width=\"" + width + "\" d=\"" + d + "\"/>\n";
}

// A level across the panel, with its label where it meets no other label and not the levels.
void HorizontalMark(std::string& svg, const Scale& scale, const std::string& id, const char* colour,
                    const char* dashes, double db, const std::string& label, bool labelBelow,
                    Labels* labels) {
  const double y = scale.Y(db);
  svg += "<line id=\"" + id + "\" x1=\"" + Px(scale.left) + "\" x2=\"" +
         Px(scale.left + scale.width) + "\" y1=\"" + Px(y) + "\" y2=\"" + Px(y) + "\" stroke=\"" +
         colour + "\" stroke-width=\"1.5\" stroke-dasharray=\"" + dashes + "\"/>\n";
  const auto row = [&](bool below) {
    return std::clamp(y + (below ? 14 : -5), scale.top + 12, scale.top + scale.height - 4);
  };
  std::vector<std::pair<double, double>> places;
  for (bool below : {labelBelow, !labelBelow}) {
    for (double fraction : {1.0, 0.75, 0.5, 0.25}) {
      places.emplace_back(scale.left + 4 + (scale.width - 8) * fraction, row(below));
    }
  }
  // Right-aligned text: a place's x is its right end; the leftmost places must fit the text.
  for (auto& place : places) {
    place.first = std::max(place.first, scale.left + 4 + 0.6 * 12 * double(label.size()));
  }
  const size_t at = labels->Place(places, label, "end");
  svg += "<text id=\"" + id + "-label\" x=\"" + Px(places[at].first) + "\" y=\"" +
         Px(places[at].second) + "\" text-anchor=\"end\" fill=\"" + colour + "\">" +
         XmlText(label) + "</text>\n";
}

// A time down the panel, with its label beside it at the first free height.
void VerticalMark(std::string& svg, const Scale& scale, const std::string& id, const char* colour,
                  const char* dashes, uint64_t frame, const std::string& label, Labels* labels) {
  const double x = scale.X(frame);
  svg += "<line id=\"" + id + "\" x1=\"" + Px(x) + "\" x2=\"" + Px(x) + "\" y1=\"" + Px(scale.top) +
         "\" y2=\"" + Px(scale.top + scale.height) + "\" stroke=\"" + colour +
         "\" stroke-width=\"1.5\" stroke-dasharray=\"" + dashes + "\"/>\n";
  const double width = 0.6 * 12 * double(label.size());
  const bool nearRight = x + 5 + width > scale.left + scale.width;
  std::vector<std::pair<double, double>> places;
  for (double row = scale.top + 14; row < scale.top + scale.height - 2; row += 14) {
    places.emplace_back(nearRight ? x - 5 : x + 5, row);
  }
  const char* anchor = nearRight ? "end" : "start";
  const size_t at = labels->Place(places, label, anchor);
  svg += "<text id=\"" + id + "-label\" x=\"" + Px(places[at].first) + "\" y=\"" +
         Px(places[at].second) + "\" text-anchor=\"" + anchor + "\" fill=\"" + colour + "\">" +
         XmlText(label) + "</text>\n";
}

std::string SecondsText(double seconds) { return Format("%.3f s", seconds); }

std::string ColumnText(const LevelRecorder& levels) {
  const double bufferMs =
      1000.0 * levels.BufferFrames() / std::max<uint32_t>(1, levels.SampleRate());
  const std::string buffer = Format(bufferMs == std::floor(bufferMs) ? "%.0f" : "%.2f", bufferMs);
  if (levels.BuffersPerColumn() == 1) return "peak of each " + buffer + " ms buffer";
  return "highest peak of every " + std::to_string(levels.BuffersPerColumn()) + " buffers of " +
         buffer + " ms";
}

// The marks of one panel: the dropped lead-in shaded, the threshold and the suggestion, the
// cut and the suggestion's cut. Ids carry `prefix` ("" for the main panel).
void Marks(std::string& svg, const Scale& scale, const PlotMarks& marks, int32_t bits,
           const std::string& prefix, Labels* labels) {
  const uint64_t end = scale.firstFrame + scale.frames;
  const double thresholdDb = PeakDbfs(marks.threshold, bits);
  HorizontalMark(svg, scale, prefix + "threshold", thresholdColour, "6 4", thresholdDb,
                 marks.threshold > 0 ? "threshold " + DbfsText(thresholdDb) + " (" +
                                           std::to_string(marks.threshold) + ")"
                                     : std::string("threshold 0: the gate is open from the start"),
                 false, labels);
  if (marks.hasSuggestion) {
    const double db = PeakDbfs(marks.suggestion, bits);
    HorizontalMark(svg, scale, prefix + "suggestion", suggestionColour, "2 3", db,
                   "suggested " + DbfsText(db) + " (" + std::to_string(marks.suggestion) + ")",
                   true, labels);
  }
  const uint32_t rate = std::max<uint32_t>(1, scale.rate);
  if (marks.opened && marks.cutFrame >= scale.firstFrame && marks.cutFrame <= end) {
    VerticalMark(svg, scale, prefix + "cut", "#000000", "5 3", marks.cutFrame,
                 (marks.analyseOnly ? "would cut at " : "cut at ") +
                     SecondsText(double(marks.cutFrame) / rate),
                 labels);
  } else if (!marks.opened && scale.frames > 0 && prefix.empty()) {
    const std::string text = std::string("the level never reached the threshold: ") +
                             (marks.analyseOnly ? "all would be dropped" : "all was dropped");
    const double x = scale.left + scale.width / 2;
    labels->Place({{x, scale.top + 14}}, text, "middle");
    svg += "<text id=\"cut-label\" x=\"" + Px(x) + "\" y=\"" + Px(scale.top + 14) +
           "\" text-anchor=\"middle\">" + text + "</text>\n";
  }
  if (marks.hasSuggestedCut && marks.suggestedCutFrame >= scale.firstFrame &&
      marks.suggestedCutFrame <= end) {
    VerticalMark(
        svg, scale, prefix + "suggested-cut", suggestionColour, "2 3", marks.suggestedCutFrame,
        "suggestion cuts at " + SecondsText(double(marks.suggestedCutFrame) / rate), labels);
  }
}

// The lead-in dropped, shaded over a panel from its left edge.
void LeadIn(std::string& svg, const Scale& scale, const PlotMarks& marks, uint64_t total,
            const std::string& id) {
  const uint64_t leadInEnd = marks.opened ? std::min(marks.cutFrame, total) : total;
  if (leadInEnd <= scale.firstFrame) return;
  svg += "<rect id=\"" + id + "\" x=\"" + Px(scale.left) + "\" y=\"" + Px(scale.top) +
         "\" width=\"" + Px(scale.X(leadInEnd) - scale.left) + "\" height=\"" + Px(scale.height) +
         "\" fill=\"" + leadInColour + "\" fill-opacity=\"0.2\"/>\n";
}

void Frame(std::string& svg, const Scale& scale) {
  svg += "<rect x=\"" + Px(scale.left) + "\" y=\"" + Px(scale.top) + "\" width=\"" +
         Px(scale.width) + "\" height=\"" + Px(scale.height) +
         "\" fill=\"none\" stroke=\"#404040\"/>\n";
}

// The stretch of frames the zoom shows: where the columns hold more than one buffer, the
// second before the first cut and the three after it, buffer by buffer. Empty for none.
struct ZoomRange {
  uint64_t first = 0, end = 0;
  bool Empty() const { return end <= first; }
};

ZoomRange ZoomOf(const LevelRecorder& levels, const PlotMarks& marks, uint32_t rate) {
  ZoomRange range;
  const bool zoom = marks.zoomLevels != nullptr && marks.zoomBufferFrames > 0 &&
                    levels.BuffersPerColumn() > 1 && !marks.zoomLevels->empty();
  if (!zoom) return range;
  const uint64_t total = levels.Frames();
  uint64_t centre = marks.opened ? marks.cutFrame : 0;
  if (marks.hasSuggestedCut) centre = std::min(centre, marks.suggestedCutFrame);
  const uint64_t known =
      std::min<uint64_t>(total, uint64_t(marks.zoomLevels->size()) * marks.zoomBufferFrames);
  range.first = centre - std::min<uint64_t>(centre, rate);
  range.first -= range.first % marks.zoomBufferFrames;
  range.end = std::min<uint64_t>(known, centre + 3 * uint64_t(rate));
  if (range.end <= range.first) {
    range.end = std::min<uint64_t>(known, range.first + 4 * uint64_t(rate));
  }
  return range;
}

// The document's head, the page and the title.
void Heading(std::string& svg, const PlotMarks& marks, double height) {
  svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Px(pageWidth) + "\" height=\"" +
         Px(height) + "\" viewBox=\"0 0 " + Px(pageWidth) + " " + Px(height) +
         "\" font-family=\"sans-serif\" font-size=\"12\">\n";
  svg += "<title>tenvora-gate: levels of " + XmlText(marks.title) + "</title>\n";
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
  svg += "<text x=\"" + Px(plotLeft) + "\" y=\"22\" font-size=\"14\" font-weight=\"bold\">" +
         XmlText(marks.title) + "</text>\n";
}

// The legend, on the line under the title.
void Legend(std::string& svg, const LevelRecorder& levels, const PlotMarks& marks) {
  const char* dropped = marks.analyseOnly ? "lead-in that would be dropped" : "lead-in dropped";
  svg += "<text x=\"" + Px(plotLeft) + "\" y=\"42\" font-size=\"11\">" + ColumnText(levels) +
         "</text>\n";
  svg += "<text x=\"" + Px(plotLeft + plotWidth) +
         "\" y=\"42\" font-size=\"11\" "
         "text-anchor=\"end\">";
  if (levels.Channels() == 2) {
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
}

// The whole file's levels, column by column, with the marks.
void MainPanel(std::string& svg, const LevelRecorder& levels, const PlotMarks& marks,
               const Scale& scale) {
  const uint64_t total = levels.Frames();
  const int32_t bits = levels.BitsPerSample();
  const bool stereo = levels.Channels() == 2;
  // The lead-in first, so that the levels are drawn over it.
  LeadIn(svg, scale, marks, total, "lead-in");
  Axes(svg, scale);
  Frame(svg, scale);
  Labels labels;
  if (levels.Columns().empty()) {
    svg += "<text x=\"" + Px(plotLeft + plotWidth / 2) + "\" y=\"" + Px(plotTop + plotHeight / 2) +
           "\" text-anchor=\"middle\">no audio</text>\n";
  } else {
    // The first channel wider, so that it shows beside the second where the two are equal.
    for (bool second : {false, true}) {
      if (second && !stereo) break;
      std::vector<std::pair<uint64_t, int32_t>> runs;
      runs.reserve(levels.Columns().size());
      for (const LevelColumn& column : levels.Columns()) {
        runs.emplace_back(column.startFrame, second ? column.highest.second : column.highest.first);
      }
      StepPath(svg, runs, total, scale, bits, second ? "channel-2" : "channel-1",
               second ? rightColour : leftColour, second ? "1.2" : (stereo ? "2.6" : "1.4"),
               &labels);
    }
  }
  Marks(svg, scale, marks, bits, "", &labels);
}

// The zoom's panel under the main one, buffer by buffer.
void ZoomPanel(std::string& svg, const LevelRecorder& levels, const PlotMarks& marks,
               const Scale& scale, const ZoomRange& range) {
  const uint32_t rate = scale.rate;
  Scale zoomScale{range.first, range.end - range.first, rate, scale.bottomDb};
  zoomScale.top = pageHeight + 50;
  zoomScale.height = zoomHeight;
  svg += "<g id=\"zoom\">\n";
  svg += "<text x=\"" + Px(plotLeft) + "\" y=\"" + Px(pageHeight + 36) +
         "\" font-size=\"12\" font-weight=\"bold\">" +
         XmlText("the lead-in's end and the first seconds of sound: the higher peak of each " +
                 Format("%.0f", 1000.0 * marks.zoomBufferFrames / rate) + " ms buffer") +
         "</text>\n";
  LeadIn(svg, zoomScale, marks, levels.Frames(), "zoom-lead-in");
  Axes(svg, zoomScale, "zoom-");
  Frame(svg, zoomScale);
  std::vector<std::pair<uint64_t, int32_t>> runs;
  for (uint64_t frame = range.first; frame < range.end; frame += marks.zoomBufferFrames) {
    runs.emplace_back(frame, (*marks.zoomLevels)[size_t(frame / marks.zoomBufferFrames)]);
  }
  Labels zoomLabels;
  StepPath(svg, runs, range.end, zoomScale, levels.BitsPerSample(), "zoom-levels", leftColour,
           "1.4", &zoomLabels);
  Marks(svg, zoomScale, marks, levels.BitsPerSample(), "zoom-", &zoomLabels);
  svg += "</g>\n";
}

}  // namespace

std::string LevelSvg(const LevelRecorder& levels, const PlotMarks& marks) {
  const uint32_t rate = std::max<uint32_t>(1, levels.SampleRate());
  const Scale scale{0, levels.Frames(), rate, BottomDb(levels, marks)};
  const ZoomRange zoom = ZoomOf(levels, marks, rate);
  std::string svg;
  svg.reserve(4096 + levels.Columns().size() * (levels.Channels() == 2 ? 40 : 20));
  Heading(svg, marks, zoom.Empty() ? pageHeight : pageHeight + zoomHeight + 90);
  Legend(svg, levels, marks);
  MainPanel(svg, levels, marks, scale);
  if (!zoom.Empty()) ZoomPanel(svg, levels, marks, scale, zoom);
  svg += "</svg>\n";
  return svg;
}

}  // namespace tenvora::tools
