/*
 * Builds the text shown for discs and tracks: rows of a listing, or a labelled view of one disc.
 * Stored texts first have their control characters blanked and are then converted from UTF-16 to
 * UTF-8, so one stored text cannot break a row in two. The heading and the rows are built by
 * separate calls that repeat the same widths and gaps, so a column changed in one must change in
 * the other. Nothing is printed or kept between calls; the caller gets strings.
 */
#include "format.h"

#include <cstdio>

#include "utf.h"

namespace vexodb_cli {
namespace {

const int kArtistWidth = 26;
const int kTitleWidth = 34;

// Widens byte by byte, so it holds for ASCII only; here it carries the digits of a year.
std::u16string Ascii(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Pads by byte count and never cuts: a longer text pushes the rest of its row to the right.
std::string Right(const std::string& text, size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// A set bit without a name here still shows in the hex number.
std::string FlagNames(int flags) {
  std::string names;
  auto add = [&](const char* n) { names += names.empty() ? n : std::string(", ") + n; };
  if (flags & ENTRY_FLAG_WIDE) add("wide record");
  if (flags & ENTRY_FLAG_DELETED) add("deleted");
  if (flags & kFlagCompilation) add("compilation");
  if (flags & kFlagIdMismatch) add("DISCID disagrees with the TOC");
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%x", static_cast<unsigned>(flags));
  return names.empty() ? hex : std::string(hex) + " (" + names + ")";
}

// A text on one line of a terminal: line breaks, tabs and other control characters (which a
// host may have stored) become spaces.
std::u16string OneLine(const std::u16string& text) {
  std::u16string out;
  // One unit replaces one unit, and surrogates lie outside these ranges, so pairs stay whole.
  for (char16_t c : text) out.push_back(c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) ? u' ' : c);
  return out;
}

std::string Shown(const std::u16string& text) { return Utf16ToUtf8(OneLine(text)); }

}  // namespace

std::string HexKey(uint32_t key) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", key);
  return text;
}

std::string Duration(int seconds) {
  if (seconds < 0) seconds = 0;
  char text[32];
  // 3725 gives 1:02:05, and 75 gives 1:15 by the branch below.
  if (seconds >= 3600) std::snprintf(text, sizeof text, "%d:%02d:%02d", seconds / 3600, seconds / 60 % 60, seconds % 60);
  else std::snprintf(text, sizeof text, "%d:%02d", seconds / 60, seconds % 60);
  return text;
}

std::string Column(const std::u16string& text, int width) {
  // Control characters are blanked before measuring, so that the width is that of the text really
  // shown.
  std::u16string fitted = FitToWidth(OneLine(text), width);
  int used = DisplayWidth(fitted);
  // Padding counts display columns, not bytes. The test keeps a negative difference from becoming
  // a huge size_t.
  return Utf16ToUtf8(fitted) + std::string(static_cast<size_t>(width > used ? width - used : 0), ' ');
}

std::string DiscHeading() {
  // DISCID and its four spaces span the eight hex digits and the gap of two in a row.
  return Right("ID", 9) + "  DISCID    " + Column(u"ARTIST", kArtistWidth) + "  " + Column(u"TITLE", kTitleWidth) +
         "  YEAR  TRACKS  LENGTH\n";
}

std::string DiscRow(const DiscData& d) {
  std::string year = d.value1 != 0 ? std::to_string(d.value1) : std::string();
  std::string line = Right(std::to_string(d.id), 9) + "  " + HexKey(d.hashKey) + "  " + Column(d.artist, kArtistWidth) +
                     "  " + Column(d.title, kTitleWidth) + "  " + Column(Ascii(year), 4) + "  " +
                     Right(std::to_string(d.shortValue), 6) + "  " + Right(Duration(d.value2), 6);
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line + "\n";
}

std::string TrackRow(const DiscData& d, const TrackData& t) {
  // Eleven spaces are the ID column and its gap, so track numbers start under DISCID.
  std::string line = std::string(11, ' ') + Right(std::to_string(t.value2), 2) + ". " + Right(Duration(t.shortValue), 7) +
                     "  " + Shown(t.title);
  if (t.artist != d.artist) line += "  (" + Shown(t.artist) + ")";
  return line + "\n";
}

std::string DiscDetails(const DiscData& d) {
  std::string out;
  auto field = [&](const char* name, const std::string& value) {
    char label[24];
    std::snprintf(label, sizeof label, "%-12s", name);
    out += std::string(label) + value + "\n";
  };
  field("id", std::to_string(d.id));
  field("DISCID", HexKey(d.hashKey));
  field("artist", Shown(d.artist));
  field("title", Shown(d.title));
  field("year", d.value1 != 0 ? std::to_string(d.value1) : std::string("-"));
  field("genre", Shown(d.text1));
  field("category", CategoryName(d.code) + " (" + std::to_string(d.code) + ")");
  field("length", Duration(d.value2) + " (" + std::to_string(d.value2) + " s)");
  field("flags", FlagNames(d.flags));
  if (!d.text2.empty()) field("extended", Shown(d.text2));
  // The number is that of the tracks held in d; the stored field is added only when it differs, a
  // negative one included.
  field("tracks", std::to_string(d.tracks.size()) + (static_cast<size_t>(d.shortValue) != d.tracks.size()
                                                          ? " (track count field " + std::to_string(d.shortValue) + ")"
                                                          : std::string()));
  if (!d.tracks.empty()) {
    out += "\n    #     START   LENGTH        ID  TITLE\n";
    for (const TrackData& t : d.tracks) {
      std::string line = Right(std::to_string(t.value2), 5) + "  " + Right(std::to_string(t.value1), 8) + "  " +
                         Right(Duration(t.shortValue), 7) + "  " + Right(std::to_string(t.id), 8) + "  " +
                         Shown(t.title);
      if (t.artist != d.artist) line += "  (" + Shown(t.artist) + ")";
      out += line + "\n";
      // 36 is 5 + 8 + 7 + 8 columns and four gaps of two, which puts this text under the title.
      if (!t.text1.empty()) out += std::string(36, ' ') + Shown(t.text1) + "\n";
    }
  }
  return out;
}

}  // namespace vexodb_cli
