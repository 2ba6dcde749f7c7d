/*
 * Converts between DiscData and one line of JSON. Writing appends members to a string in a fixed
 * order through Member, Text and Number. Reading parses the line into a JsonValue tree, then walks
 * the members of the disc and of each track, matching names and passing values to readers that
 * check kind and range. The first failure ends the reading, and its message travels up through
 * error.
 */
#include "disc_json.h"

#include <climits>
#include <cstdio>

#include "json.h"

namespace vexodb_cli {
namespace {

// The name goes out unescaped, so it must need no escaping. Only the member right after an opening
// brace passes first; the others put the comma before themselves, so no trailing comma has to be
// removed.
void Member(const char* name, std::string* out, bool first = false) {
  if (!first) out->push_back(',');
  out->push_back('"');
  out->append(name);
  out->append("\":");
}

void Text(const char* name, const std::u16string& value, std::string* out) {
  Member(name, out);
  AppendJsonString(value, out);
}

void Number(const char* name, long long value, std::string* out) {
  Member(name, out);
  out->append(std::to_string(value));
}

std::string TrackToJson(const TrackData& t) {
  std::string out = "{";
  Member("id", &out, true);
  out.append(std::to_string(t.id));
  Number("cdId", t.cdId, &out);
  Text("title", t.title, &out);
  Text("artist", t.artist, &out);
  Text("text1", t.text1, &out);
  Text("text2", t.text2, &out);
  Text("text3", t.text3, &out);
  Number("value1", t.value1, &out);
  Number("value2", t.value2, &out);
  Number("value3", t.value3, &out);
  Number("flags", t.flags, &out);
  Number("shortValue", t.shortValue, &out);
  Number("code", t.code, &out);
  out.push_back('}');
  return out;
}

// Field readers: each returns false with *error naming the member.
bool GetText(const JsonValue& v, const std::string& name, std::u16string* out, std::string* error) {
  if (v.kind != JsonValue::kString) {
    *error = "\"" + name + "\" must be a string";
    return false;
  }
  *out = v.text;
  return true;
}

bool GetInt(const JsonValue& v, const std::string& name, long long lo, long long hi, long long* out, std::string* error) {
  // integer is compared only once the value is known to be an integral number. Both limits are
  // allowed.
  if (v.kind != JsonValue::kNumber || !v.integral || v.integer < lo || v.integer > hi) {
    *error = "\"" + name + "\" must be an integer from " + std::to_string(lo) + " to " + std::to_string(hi);
    return false;
  }
  *out = v.integer;
  return true;
}

bool GetInt32(const JsonValue& v, const std::string& name, int* out, std::string* error) {
  long long x = 0;
  // The range is checked on the long long, so the narrowing cast below cannot change the value.
  if (!GetInt(v, name, INT_MIN, INT_MAX, &x, error)) return false;
  *out = static_cast<int>(x);
  return true;
}

bool GetShort(const JsonValue& v, const std::string& name, short* out, std::string* error) {
  long long x = 0;
  if (!GetInt(v, name, SHRT_MIN, SHRT_MAX, &x, error)) return false;
  *out = static_cast<short>(x);
  return true;
}

// The hash key as 1 to 8 hexadecimal digits in a string, or as a plain number.
bool GetHashKey(const JsonValue& v, uint32_t* out, std::string* error) {
  if (v.kind == JsonValue::kNumber) {
    long long x = 0;
    // In the number form the digits are decimal: 10 gives key 10, while the string "10" gives 16.
    if (!GetInt(v, "hashKey", 0, 0xFFFFFFFFLL, &x, error)) return false;
    *out = static_cast<uint32_t>(x);
    return true;
  }
  const char* why = "\"hashKey\" must be 1 to 8 hexadecimal digits";
  // Eight digits of four bits fill the 32-bit key exactly; a ninth would shift the first one out.
  if (v.kind != JsonValue::kString || v.text.empty() || v.text.size() > 8) {
    *error = why;
    return false;
  }
  uint32_t key = 0;
  for (char16_t c : v.text) {
    // Each digit moves the earlier ones up four bits: "1F" gives 1, then 0x10 | 15 = 0x1F.
    key <<= 4;
    if (c >= u'0' && c <= u'9') key |= static_cast<uint32_t>(c - u'0');
    else if (c >= u'a' && c <= u'f') key |= static_cast<uint32_t>(c - u'a' + 10);
    else if (c >= u'A' && c <= u'F') key |= static_cast<uint32_t>(c - u'A' + 10);
    else {
      *error = why;
      return false;
    }
  }
  *out = key;
  return true;
}

bool TrackFromJson(const JsonValue& v, int index, TrackData* t, std::string* error) {
  if (v.kind != JsonValue::kObject) {
    *error = "track " + std::to_string(index + 1) + " must be an object";
    return false;
  }
  for (const auto& m : v.members) {
    const std::string& k = m.first;
    const JsonValue& x = m.second;
    bool ok = true;
    // Takes the values of id, cdId and value3, which must still be integers in the range of int
    // though nothing keeps them.
    int ignored = 0;
    if (k == "title") ok = GetText(x, k, &t->title, error);
    else if (k == "artist") ok = GetText(x, k, &t->artist, error);
    else if (k == "text1") ok = GetText(x, k, &t->text1, error);
    else if (k == "text2") ok = GetText(x, k, &t->text2, error);
    else if (k == "text3") ok = GetText(x, k, &t->text3, error);
    else if (k == "value1") ok = GetInt32(x, k, &t->value1, error);
    else if (k == "value2") ok = GetInt32(x, k, &t->value2, error);
    else if (k == "flags") ok = GetInt32(x, k, &t->flags, error);
    else if (k == "shortValue") ok = GetShort(x, k, &t->shortValue, error);
    else if (k == "code") ok = GetInt32(x, k, &t->code, error);
    else if (k == "id" || k == "cdId" || k == "value3") ok = GetInt32(x, k, &ignored, error);
    else {
      *error = "unknown member \"" + k + "\"";
      ok = false;
    }
    // index counts from 0 and the message from 1, so a bad title in the first track reads: track
    // 1: "title" must be a string.
    if (!ok) {
      *error = "track " + std::to_string(index + 1) + ": " + *error;
      return false;
    }
  }
  return true;
}

}  // namespace

std::string DiscToJson(const DiscData& d, bool withTracks) {
  std::string out = "{";
  Member("id", &out, true);
  out.append(std::to_string(d.id));
  char key[16];
  // Padded to eight digits, so key 0x2a is written as 0000002a; GetHashKey reads it back to the
  // same number.
  std::snprintf(key, sizeof key, "%08x", d.hashKey);
  Member("hashKey", &out);
  out.append("\"").append(key).append("\"");
  Text("artist", d.artist, &out);
  Text("title", d.title, &out);
  Text("text1", d.text1, &out);
  Text("text2", d.text2, &out);
  Number("value1", d.value1, &out);
  Number("value2", d.value2, &out);
  Number("flags", d.flags, &out);
  Number("shortValue", d.shortValue, &out);
  Number("code", d.code, &out);
  // Without tracks the member is absent, not an empty array. DiscFromJson reads either as a disc
  // with no tracks.
  if (withTracks) {
    Member("tracks", &out);
    out.push_back('[');
    for (size_t i = 0; i < d.tracks.size(); ++i) {
      if (i > 0) out.push_back(',');
      out.append(TrackToJson(d.tracks[i]));
    }
    out.push_back(']');
  }
  out.push_back('}');
  return out;
}

bool DiscFromJson(const std::string& line, DiscData* d, std::string* error) {
  JsonValue v;
  std::string why;
  size_t column = 0;
  // d is still untouched if the line does not parse or is not an object; a later failure can leave
  // it partly filled.
  if (!ParseJson(line, &v, &why, &column)) {
    *error = "column " + std::to_string(column) + ": " + why;
    return false;
  }
  if (v.kind != JsonValue::kObject) {
    *error = "a disc must be a JSON object";
    return false;
  }
  *d = DiscData();
  // Members may come in any order, so a missing key is noticed only after the loop. The other
  // members may be left out and keep the defaults of DiscData, such as code 255.
  bool haveKey = false;
  for (const auto& m : v.members) {
    const std::string& k = m.first;
    const JsonValue& x = m.second;
    bool ok = true;
    int ignored = 0;
    if (k == "title") ok = GetText(x, k, &d->title, error);
    else if (k == "artist") ok = GetText(x, k, &d->artist, error);
    else if (k == "text1") ok = GetText(x, k, &d->text1, error);
    else if (k == "text2") ok = GetText(x, k, &d->text2, error);
    else if (k == "value1") ok = GetInt32(x, k, &d->value1, error);
    else if (k == "value2") ok = GetInt32(x, k, &d->value2, error);
    else if (k == "flags") ok = GetInt32(x, k, &d->flags, error);
    else if (k == "shortValue") ok = GetShort(x, k, &d->shortValue, error);
    else if (k == "code") ok = GetInt32(x, k, &d->code, error);
    else if (k == "hashKey") ok = haveKey = GetHashKey(x, &d->hashKey, error);
    else if (k == "id") ok = GetInt32(x, k, &ignored, error);
    else if (k == "tracks") {
      if (x.kind != JsonValue::kArray) {
        *error = "\"tracks\" must be an array";
        return false;
      }
      if (x.items.size() > 65535) {
        *error = "more than 65535 tracks";
        return false;
      }
      // If the member list holds tracks twice, the last array replaces the earlier one rather than
      // adding to it.
      d->tracks.clear();
      for (size_t i = 0; i < x.items.size() && ok; ++i) {
        TrackData t;
        // A track that fails is still pushed, but ok then ends the loop and the function returns
        // false.
        ok = TrackFromJson(x.items[i], static_cast<int>(i), &t, error);
        d->tracks.push_back(t);
      }
    } else {
      *error = "unknown member \"" + k + "\"";
      ok = false;
    }
    if (!ok) return false;
  }
  if (!haveKey) {
    *error = "no \"hashKey\"";
    return false;
  }
  return true;
}

}  // namespace vexodb_cli
