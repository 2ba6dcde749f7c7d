// A small JSON reader and writer for the tool's JSON lines: one value per line. Strings are
// held as UTF-16 units, the library's own form, so that an escaped unpaired surrogate ("\ud800")
// survives a round trip through export and add unchanged. Numbers are kept as 64-bit integers;
// fractions and exponents are parsed but flagged as not integral.
#ifndef VEXODB_TOOL_JSON_H
#define VEXODB_TOOL_JSON_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vexodb_cli {

class JsonValue {
 public:
  enum Kind { kNull, kBool, kNumber, kString, kArray, kObject };

  Kind kind = kNull;
  bool boolean = false;
  bool integral = false;    // a number without fraction or exponent that fits into int64
  int64_t integer = 0;
  std::u16string text;      // kString
  std::vector<JsonValue> items;                               // kArray
  std::vector<std::pair<std::string, JsonValue>> members;     // kObject, keys in UTF-8, in order

  // The member with this key, or null (the last one when a key repeats).
  const JsonValue* Find(const std::string& key) const;
};

// Parses one complete JSON text. On failure returns false with a short reason and the 1-based
// column (byte) where the problem was seen.
bool ParseJson(const std::string& input, JsonValue* out, std::string* error, size_t* column);

// Appends text as a JSON string literal: UTF-8, with the control characters, quote and
// backslash escaped, and unpaired surrogates written as \uXXXX escapes.
void AppendJsonString(const std::u16string& text, std::string* out);

}  // namespace vexodb_cli

#endif
