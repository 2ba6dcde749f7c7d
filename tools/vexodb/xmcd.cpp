#include "xmcd.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <map>

#include "disc_id.h"
#include "field_rules.h"
#include "format.h"
#include "utf.h"

namespace vexodb_cli {
namespace {

const int kMaxTracks = 99;
const size_t kMaxLineBytes = 256;

std::string Narrow(const std::u16string& text) { return Utf16ToUtf8(text); }

// A number as the file gives it, for a message: a very long one is cut.
std::string Quoted(const std::u16string& digits) {
  return digits.size() > 24 ? Narrow(digits.substr(0, 24)) + "..." : Narrow(digits);
}

std::u16string Trim(const std::u16string& text) {
  size_t b = 0, e = text.size();
  while (b < e && (text[b] == u' ' || text[b] == u'\t')) ++b;
  while (e > b && (text[e - 1] == u' ' || text[e - 1] == u'\t')) --e;
  return text.substr(b, e - b);
}

bool StartsWithNoCase(const std::u16string& text, const char* prefix) {
  size_t i = 0;
  for (; prefix[i] != 0; ++i) {
    if (i >= text.size() || text[i] > 0x7F) return false;
    if (std::tolower(static_cast<int>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i]))) return false;
  }
  return true;
}

// A run of decimal digits and nothing else, of any length; values past a trillion are kept
// as a trillion, which is beyond every limit checked here.
bool ParseDigits(const std::u16string& text, long long* value) {
  if (text.empty()) return false;
  long long v = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return false;
    v = v >= 1000000000000LL ? v : v * 10 + (c - u'0');
  }
  *value = v;
  return true;
}

// A non-negative decimal number that fits into an int, with nothing else around it.
bool ParseCount(const std::u16string& text, int* value) {
  if (text.empty() || text.size() > 9) return false;
  int v = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return false;
    v = v * 10 + (c - u'0');
  }
  *value = v;
  return true;
}

std::u16string Unescape(const std::u16string& raw) {
  std::u16string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == u'\\' && i + 1 < raw.size()) {
      char16_t e = raw[i + 1];
      if (e == u'n') { out.push_back(u'\n'); ++i; continue; }
      if (e == u't') { out.push_back(u'\t'); ++i; continue; }
      if (e == u'\\') { out.push_back(u'\\'); ++i; continue; }
    }
    out.push_back(raw[i]);
  }
  return out;
}

// A carriage return has no escape; it is written as it is (see AppendLines).
std::string Escape(const std::u16string& text) {
  std::u16string out;
  for (char16_t c : text) {
    if (c == u'\\') out += u"\\\\";
    else if (c == u'\n') out += u"\\n";
    else if (c == u'\t') out += u"\\t";
    else out.push_back(c);
  }
  return Utf16ToUtf8(out);
}

const char16_t kSeparator[] = u" / ";

// "Artist / Title" split at the first separator, each side trimmed; false when there is none.
// The separator is looked for before trimming, so "Solo / " is artist "Solo" with no title.
bool SplitArtistTitle(const std::u16string& text, std::u16string* artist, std::u16string* title) {
  size_t at = text.find(kSeparator);
  if (at == std::u16string::npos) return false;
  *artist = Trim(text.substr(0, at));
  *title = Trim(text.substr(at + 3));
  return true;
}

// "Artist / Title" as SplitArtistTitle reads it back. A disc whose artist and title are one
// text (the services' way of writing a disc without a separate artist) is written once.
std::u16string JoinArtistTitle(const std::u16string& artist, const std::u16string& title, bool always) {
  if (!always && artist == title && !artist.empty() && artist.find(kSeparator) == std::u16string::npos &&
      Trim(artist) == artist) {
    return artist;
  }
  return artist + kSeparator + title;
}

bool ParseHexId(const std::u16string& text, uint32_t* id) {
  if (text.size() != 8) return false;
  uint32_t v = 0;
  for (char16_t c : text) {
    v <<= 4;
    if (c >= u'0' && c <= u'9') v |= static_cast<uint32_t>(c - u'0');
    else if (c >= u'a' && c <= u'f') v |= static_cast<uint32_t>(c - u'a' + 10);
    else if (c >= u'A' && c <= u'F') v |= static_cast<uint32_t>(c - u'A' + 10);
    else return false;
  }
  *id = v;
  return true;
}

struct Field {
  std::u16string raw;  // the concatenated values, still escaped
  int line = 0;        // first line of the key
};

short ClampShort(int value) {
  if (value < 0) return 0;
  return static_cast<short>(value > SHRT_MAX ? SHRT_MAX : value);
}

// Moves a cut at end back so that it splits no escape ("\\n", "\\\\", ...) in two.
size_t KeepEscapeWhole(const std::string& value, size_t pos, size_t end) {
  size_t backslashes = 0;
  while (end - backslashes > pos && value[end - backslashes - 1] == '\\') ++backslashes;
  return backslashes % 2 == 1 ? end - 1 : end;
}

// KEY=value lines of at most kMaxLineBytes bytes; the reader joins them again. A reader takes
// one carriage return at the end of a line for part of its line break, so a piece that ends
// in a carriage return of the text gets a second one.
void AppendLines(const char* key, const std::string& value, std::string* out) {
  const std::string prefix = std::string(key) + "=";
  const size_t room = kMaxLineBytes - prefix.size();
  size_t pos = 0;
  do {
    size_t end = value.size();
    if (end - pos > room) {
      end = pos + room;
      // Cut neither a UTF-8 sequence nor an escape in two.
      while (end > pos && (static_cast<unsigned char>(value[end]) & 0xC0) == 0x80) --end;
      end = KeepEscapeWhole(value, pos, end);
    }
    // A full piece leaves no room for the second carriage return: the last one moves on.
    if (end - pos == room && value[end - 1] == '\r') end = KeepEscapeWhole(value, pos, end - 1);
    out->append(prefix).append(value, pos, end - pos);
    if (end > pos && value[end - 1] == '\r') out->push_back('\r');
    out->push_back('\n');
    pos = end;
  } while (pos < value.size());
}

}  // namespace

bool ParseXmcd(const std::string& bytes, int code, XmcdDisc* out, XmcdProblem* problem) {
  *out = XmcdDisc();
  std::u16string text;
  if (IsValidUtf8(bytes)) {
    Utf8ToUtf16(bytes, &text, nullptr);
    if (!text.empty() && text[0] == 0xFEFF) text.erase(0, 1);
  } else {
    text = Latin1ToUtf16(bytes);
  }
  auto fail = [&](int line, const std::string& reason) {
    problem->line = line;
    problem->reason = reason;
    return false;
  };

  std::map<std::string, Field> fields;
  std::map<int, Field> titles, extended;
  enum { kNone, kOffsets } header = kNone;
  int lineNumber = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find(u'\n', pos);
    std::u16string line = text.substr(pos, nl == std::u16string::npos ? std::u16string::npos : nl - pos);
    pos = nl == std::u16string::npos ? text.size() : nl + 1;
    ++lineNumber;
    if (!line.empty() && line.back() == u'\r') line.pop_back();
    if (line.find(u'\0') != std::u16string::npos) return fail(lineNumber, "binary data (NUL byte)");
    if (lineNumber == 1 && !StartsWithNoCase(line, "# xmcd")) {
      return fail(1, "not an xmcd file (the first line is not '# xmcd')");
    }
    if (!line.empty() && line[0] == u'#') {
      std::u16string body = Trim(line.substr(1));
      long long number = 0;
      if (header == kOffsets) {
        if (ParseDigits(body, &number)) {
          if (number > kMaxCdFrame) {
            return fail(lineNumber, "track frame offset " + Quoted(body) + " is beyond what a CD holds (at most " +
                                        std::to_string(kMaxCdFrame) + ", 99:59:74)");
          }
          out->offsets.push_back(static_cast<int>(number));
          continue;
        }
        if (body.empty() && out->offsets.empty()) continue;
        header = kNone;
      }
      if (StartsWithNoCase(body, "track frame offsets")) {
        header = kOffsets;
        out->offsets.clear();
      } else if (StartsWithNoCase(body, "disc length:")) {
        std::u16string rest = Trim(body.substr(12));
        size_t digits = 0;
        while (digits < rest.size() && rest[digits] >= u'0' && rest[digits] <= u'9') ++digits;
        if (!ParseDigits(rest.substr(0, digits), &number)) return fail(lineNumber, "disc length is not a number");
        if (number < 1 || number > kMaxCdSeconds) {
          return fail(lineNumber, "disc length " + Quoted(rest.substr(0, digits)) +
                                      " seconds is not what a CD holds (1 to " + std::to_string(kMaxCdSeconds) + ")");
        }
        out->discSeconds = static_cast<int>(number);
      }
      continue;
    }
    header = kNone;
    if (Trim(line).empty()) continue;
    size_t eq = line.find(u'=');
    if (eq == std::u16string::npos || eq == 0) return fail(lineNumber, "expected KEY=value");
    std::string key = Narrow(Trim(line.substr(0, eq)));
    std::u16string value = line.substr(eq + 1);
    Field* field = nullptr;
    int index = 0;
    if (key.compare(0, 6, "TTITLE") == 0 || key.compare(0, 4, "EXTT") == 0) {
      bool title = key[0] == 'T';
      std::string number = key.substr(title ? 6 : 4);
      std::u16string units(number.begin(), number.end());
      if (!ParseCount(units, &index)) return fail(lineNumber, "bad track number in key " + key);
      if (index >= kMaxTracks) {
        return fail(lineNumber, "key " + key + " is track " + std::to_string(index + 1) + ", beyond the 99 tracks of a CD");
      }
      field = title ? &titles[index] : &extended[index];
    } else {
      field = &fields[key];
    }
    if (field->line == 0) field->line = lineNumber;
    field->raw += value;
  }

  DiscData& disc = out->disc;
  disc.code = code;

  auto discId = fields.find("DISCID");
  if (discId == fields.end() || Trim(discId->second.raw).empty()) return fail(0, "no DISCID");
  {
    std::u16string list = Trim(discId->second.raw);
    size_t start = 0;
    while (start <= list.size()) {
      size_t comma = list.find(u',', start);
      std::u16string one = Trim(list.substr(start, comma == std::u16string::npos ? std::u16string::npos : comma - start));
      uint32_t id = 0;
      if (!ParseHexId(one, &id)) {
        return fail(discId->second.line, "DISCID '" + Narrow(one) + "' is not 8 hexadecimal digits");
      }
      out->discIds.push_back(id);
      if (comma == std::u16string::npos) break;
      start = comma + 1;
    }
    disc.hashKey = out->discIds.front();
  }

  auto dtitle = fields.find("DTITLE");
  std::u16string title = dtitle == fields.end() ? std::u16string() : Unescape(dtitle->second.raw);
  if (!SplitArtistTitle(title, &disc.artist, &disc.title)) {
    title = Trim(title);
    if (title.empty()) return fail(dtitle == fields.end() ? 0 : dtitle->second.line, "no DTITLE");
    disc.artist = title;  // the services' convention: without a separator both are the same
    disc.title = title;
  }

  auto dyear = fields.find("DYEAR");
  if (dyear != fields.end()) {
    std::u16string year = Trim(dyear->second.raw);
    if (!year.empty() && !ParseCount(year, &disc.value1)) {
      return fail(dyear->second.line, "DYEAR '" + Narrow(year) + "' is not a year");
    }
  }
  auto dgenre = fields.find("DGENRE");
  if (dgenre != fields.end()) disc.text1 = Trim(Unescape(dgenre->second.raw));
  auto extd = fields.find("EXTD");
  if (extd != fields.end()) disc.text2 = Unescape(extd->second.raw);

  int trackCount = 0;
  if (!titles.empty()) trackCount = titles.rbegin()->first + 1;
  if (!extended.empty() && extended.rbegin()->first + 1 > trackCount) trackCount = extended.rbegin()->first + 1;
  if (trackCount == 0) return fail(0, "no TTITLE lines");
  if (!out->offsets.empty() && static_cast<int>(out->offsets.size()) != trackCount) {
    return fail(0, std::to_string(trackCount) + " tracks but " + std::to_string(out->offsets.size()) + " frame offsets");
  }
  for (int i = 0; i < trackCount; ++i) {
    if (titles.find(i) == titles.end()) {
      out->warnings.push_back({0, "no TTITLE" + std::to_string(i)});
    }
  }

  // A compilation: the disc is by various artists, or every titled track names its own.
  bool various = StartsWithNoCase(disc.artist, "various");
  bool allSplit = !titles.empty();
  for (const auto& t : titles) {
    if (!Trim(t.second.raw).empty() && Unescape(t.second.raw).find(kSeparator) == std::u16string::npos) allSplit = false;
  }
  bool compilation = various || allSplit;
  if (compilation) disc.flags |= kFlagCompilation;

  disc.value2 = out->discSeconds > 0 ? out->discSeconds : 0;
  disc.shortValue = static_cast<short>(trackCount);
  for (int i = 0; i < trackCount; ++i) {
    TrackData track;
    std::u16string raw = titles.count(i) ? Unescape(titles[i].raw) : std::u16string();
    if (!compilation || !SplitArtistTitle(raw, &track.artist, &track.title)) {
      track.title = Trim(raw);
      track.artist = disc.artist;
    }
    if (extended.count(i)) track.text1 = Unescape(extended[i].raw);
    track.value2 = i + 1;
    track.code = code;
    if (!out->offsets.empty()) {
      track.value1 = out->offsets[static_cast<size_t>(i)];
      int64_t end = -1;  // in frames: a length of up to 999,999,999 seconds overflows an int
      if (i + 1 < trackCount) end = out->offsets[static_cast<size_t>(i) + 1];
      else if (out->discSeconds > 0) end = static_cast<int64_t>(out->discSeconds) * kFramesPerSecond;
      if (end >= track.value1) track.shortValue = ClampShort(static_cast<int>((end - track.value1) / 75));
    }
    disc.tracks.push_back(track);
  }

  if (out->offsets.empty()) {
    out->warnings.push_back({0, "no track frame offsets in the header; DISCID not verified"});
  } else if (out->discSeconds < 0) {
    out->warnings.push_back({0, "no disc length in the header; DISCID not verified"});
  } else {
    std::string why;
    if (!DiscIdFromLength(out->offsets, out->discSeconds, &out->computedId, &why)) {
      out->warnings.push_back({0, "table of contents unusable (" + why + "); DISCID not verified"});
    } else {
      out->idChecked = true;
      bool listed = false;
      for (uint32_t id : out->discIds) listed = listed || id == out->computedId;
      if (!listed) {
        char buffer[96];
        std::snprintf(buffer, sizeof buffer, "DISCID %08x disagrees with the table of contents, which gives %08x",
                      out->discIds.front(), out->computedId);
        out->warnings.push_back({discId->second.line, buffer});
        disc.flags |= kFlagIdMismatch;
      }
    }
  }
  return true;
}

std::string FormatXmcd(const DiscData& disc) {
  // A disc imported without frame offsets has none to write: every start and length is 0.
  bool offsets = false;
  std::vector<int> starts;
  for (const TrackData& t : disc.tracks) {
    offsets = offsets || t.value1 != 0 || t.shortValue != 0;
    starts.push_back(t.value1);
  }
  std::string out = "# xmcd\n#\n";
  if (offsets) {
    out += "# Track frame offsets:\n";
    for (int start : starts) out += "#\t" + std::to_string(start) + "\n";
    out += "#\n";
  }
  // A disc length of 0 stands for none.
  if (disc.value2 > 0) out += "# Disc length: " + std::to_string(disc.value2) + " seconds\n#\n";
  out += "# Revision: " + std::to_string(StoredRevision(disc.flags)) + "\n# Submitted via: vexodb\n#\n";
  // A DISCID that the header does not give was accepted because a later id of its list did;
  // that id goes along, so that reading the file back agrees in the same way.
  std::string ids = HexKey(disc.hashKey);
  uint32_t computed = 0;
  std::string why;
  if (offsets && disc.value2 > 0 && (disc.flags & kFlagIdMismatch) == 0 &&
      DiscIdFromLength(starts, disc.value2, &computed, &why) && computed != disc.hashKey) {
    ids += "," + HexKey(computed);
  }
  out += "DISCID=" + ids + "\n";
  AppendLines("DTITLE", Escape(JoinArtistTitle(disc.artist, disc.title, false)), &out);
  out += "DYEAR=" + (disc.value1 != 0 ? std::to_string(disc.value1) : std::string()) + "\n";
  AppendLines("DGENRE", Escape(disc.text1), &out);
  // On a compilation every track names its artist, so that the reader splits each of them.
  const bool compilation = (disc.flags & kFlagCompilation) != 0;
  for (size_t i = 0; i < disc.tracks.size(); ++i) {
    const TrackData& t = disc.tracks[i];
    std::u16string title = compilation || t.artist != disc.artist ? JoinArtistTitle(t.artist, t.title, true) : t.title;
    AppendLines(("TTITLE" + std::to_string(i)).c_str(), Escape(title), &out);
  }
  AppendLines("EXTD", Escape(disc.text2), &out);
  for (size_t i = 0; i < disc.tracks.size(); ++i) {
    AppendLines(("EXTT" + std::to_string(i)).c_str(), Escape(disc.tracks[i].text1), &out);
  }
  out += "PLAYORDER=\n";
  return out;
}

}  // namespace vexodb_cli
