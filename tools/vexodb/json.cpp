/*
 * Turns JSON text into a JsonValue tree by recursive descent, and writes UTF-16 text back as JSON
 * string literals. ParseJson makes a Parser for one call; its Run reads one value and accepts
 * nothing but white space after it. Value picks a reader by the first character, and Object and
 * Array call Value again one level deeper. The readers share one position that moves through the
 * input, and a failure records its reason and position, then passes up through the callers as
 * false.
 */
#include "json.h"

#include <cstdio>

#include "utf.h"

namespace vexodb_cli {
namespace {

// Deep enough for any disc; shallow enough that a hostile line cannot exhaust the stack.
const int kMaxDepth = 32;

// Object, Array, String and Number are entered with pos_ on their first character, already checked
// by the caller, and on success leave it just past their last one. The input is held by reference,
// so it must outlive the parser.
class Parser {
 public:
  explicit Parser(const std::string& input) : in_(input) {}

  bool Run(JsonValue* out) {
    SkipSpace();
    if (!Value(out, 0)) return false;
    SkipSpace();
    if (pos_ != in_.size()) return Fail("unexpected text after the value");
    return true;
  }

  const std::string& error() const { return error_; }
  size_t column() const { return errorPos_ + 1; }

 private:
  // Returns false so that a reader can report and leave in one statement. The first reason stays,
  // with the position where pos_ stood at that moment.
  bool Fail(const char* why) {
    if (error_.empty()) {
      error_ = why;
      errorPos_ = pos_;
    }
    return false;
  }

  void SkipSpace() {
    while (pos_ < in_.size() && (in_[pos_] == ' ' || in_[pos_] == '\t' || in_[pos_] == '\n' || in_[pos_] == '\r')) ++pos_;
  }

  bool Literal(const char* word) {
    size_t n = std::char_traits<char>::length(word);
    // compare clips the range at the end of the input, so a cut-off "tru" is a plain mismatch and
    // reads nothing out of bounds.
    if (in_.compare(pos_, n, word) != 0) return Fail("invalid literal");
    pos_ += n;
    return true;
  }

  bool Value(JsonValue* out, int depth) {
    // The outermost value has depth 0, so a value at depth 32 is still read and one at depth 33 is
    // refused.
    if (depth > kMaxDepth) return Fail("nested too deeply");
    if (pos_ >= in_.size()) return Fail("unexpected end of input");
    char c = in_[pos_];
    *out = JsonValue();
    switch (c) {
      case '{': return Object(out, depth);
      case '[': return Array(out, depth);
      case '"': out->kind = JsonValue::kString; return String(&out->text);
      case 't': out->kind = JsonValue::kBool; out->boolean = true; return Literal("true");
      case 'f': out->kind = JsonValue::kBool; out->boolean = false; return Literal("false");
      case 'n': out->kind = JsonValue::kNull; return Literal("null");
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return Number(out);
        return Fail("unexpected character");
    }
  }

  bool Object(JsonValue* out, int depth) {
    out->kind = JsonValue::kObject;
    ++pos_;
    SkipSpace();
    if (pos_ < in_.size() && in_[pos_] == '}') {
      ++pos_;
      return true;
    }
    for (;;) {
      SkipSpace();
      // This also refuses a trailing comma: after "{"a":1," the loop comes back here and finds '}'
      // where a name must start.
      if (pos_ >= in_.size() || in_[pos_] != '"') return Fail("expected a member name");
      std::u16string key;
      if (!String(&key)) return false;
      SkipSpace();
      if (pos_ >= in_.size() || in_[pos_] != ':') return Fail("expected ':'");
      ++pos_;
      SkipSpace();
      JsonValue member;
      if (!Value(&member, depth + 1)) return false;
      // Repeated names are all stored in input order; Find settles which one counts.
      out->members.emplace_back(Utf16ToUtf8(key), std::move(member));
      SkipSpace();
      if (pos_ < in_.size() && in_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < in_.size() && in_[pos_] == '}') {
        ++pos_;
        return true;
      }
      return Fail("expected ',' or '}'");
    }
  }

  bool Array(JsonValue* out, int depth) {
    out->kind = JsonValue::kArray;
    ++pos_;
    SkipSpace();
    if (pos_ < in_.size() && in_[pos_] == ']') {
      ++pos_;
      return true;
    }
    for (;;) {
      SkipSpace();
      JsonValue item;
      // After a comma Value must find another item, so "[1,]" fails on the ']' as an unexpected
      // character.
      if (!Value(&item, depth + 1)) return false;
      out->items.push_back(std::move(item));
      SkipSpace();
      if (pos_ < in_.size() && in_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < in_.size() && in_[pos_] == ']') {
        ++pos_;
        return true;
      }
      return Fail("expected ',' or ']'");
    }
  }

  bool Hex4(unsigned* value) {
    // pos_ stands on the first hex digit here and moves only after all four are read, so an error
    // column points at the start of the digits.
    if (pos_ + 4 > in_.size()) return Fail("truncated \\u escape");
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
      char h = in_[pos_ + static_cast<size_t>(i)];
      v <<= 4;
      if (h >= '0' && h <= '9') v |= static_cast<unsigned>(h - '0');
      else if (h >= 'a' && h <= 'f') v |= static_cast<unsigned>(h - 'a' + 10);
      else if (h >= 'A' && h <= 'F') v |= static_cast<unsigned>(h - 'A' + 10);
      else return Fail("invalid \\u escape");
    }
    pos_ += 4;
    *value = v;
    return true;
  }

  bool String(std::u16string* out) {
    ++pos_;  // opening quote
    std::string run;  // raw UTF-8 bytes since the last escape
    // Converts the collected bytes and appends them to out. It has to run before an escape adds
    // its own unit, or the text would come out in the wrong order.
    auto flush = [&]() -> bool {
      std::u16string units;
      size_t bad = 0;
      if (!Utf8ToUtf16(run, &units, &bad)) {
        // pos_ stands just past the run here, so this moves it back to the offending byte: with a
        // run of 5 bytes ending before position 10 and bad at 2, it becomes 7.
        pos_ -= run.size() - bad;
        return Fail("invalid UTF-8 in string");
      }
      out->append(units);
      run.clear();
      return true;
    };
    while (pos_ < in_.size()) {
      unsigned char c = static_cast<unsigned char>(in_[pos_]);
      if (c == '"') {
        if (!flush()) return false;
        ++pos_;
        return true;
      }
      if (c < 0x20) return Fail("control character in string");
      if (c != '\\') {
        run.push_back(static_cast<char>(c));
        ++pos_;
        continue;
      }
      if (!flush()) return false;
      // A backslash as the last character leaves the loop and ends as an unterminated string.
      if (++pos_ >= in_.size()) break;
      char e = in_[pos_++];
      switch (e) {
        case '"': out->push_back(u'"'); break;
        case '\\': out->push_back(u'\\'); break;
        case '/': out->push_back(u'/'); break;
        case 'b': out->push_back(u'\b'); break;
        case 'f': out->push_back(u'\f'); break;
        case 'n': out->push_back(u'\n'); break;
        case 'r': out->push_back(u'\r'); break;
        case 't': out->push_back(u'\t'); break;
        case 'u': {
          unsigned v = 0;
          if (!Hex4(&v)) return false;
          // The unit is stored as it is, without a check for surrogates: an escaped pair becomes
          // two neighbouring units, and a lone half is kept.
          out->push_back(static_cast<char16_t>(v));
          break;
        }
        // pos_ has already passed the escape letter; stepping back makes the column point at it.
        default: --pos_; return Fail("invalid escape");
      }
    }
    return Fail("unterminated string");
  }

  bool Number(JsonValue* out) {
    out->kind = JsonValue::kNumber;
    bool negative = false;
    if (in_[pos_] == '-') {
      negative = true;
      ++pos_;
    }
    if (pos_ >= in_.size() || in_[pos_] < '0' || in_[pos_] > '9') return Fail("invalid number");
    // A lone 0 is fine, as in "0" or "0.5", but "01" is refused.
    if (in_[pos_] == '0' && pos_ + 1 < in_.size() && in_[pos_ + 1] >= '0' && in_[pos_ + 1] <= '9') {
      return Fail("leading zero in number");
    }
    // Accumulate as a negative value so that INT64_MIN fits.
    bool fits = true;
    int64_t value = 0;
    while (pos_ < in_.size() && in_[pos_] >= '0' && in_[pos_] <= '9') {
      int digit = in_[pos_] - '0';
      // Tests for overflow before multiplying. Division rounds toward zero, so with value
      // -922337203685477580 the digit 8 still fits and gives INT64_MIN, while 9 does not. Once
      // fits is false the remaining digits are only skipped.
      if (value < (INT64_MIN + digit) / 10) fits = false;
      if (fits) value = value * 10 - digit;
      ++pos_;
    }
    bool plain = true;
    if (pos_ < in_.size() && in_[pos_] == '.') {
      plain = false;
      ++pos_;
      if (pos_ >= in_.size() || in_[pos_] < '0' || in_[pos_] > '9') return Fail("invalid number");
      while (pos_ < in_.size() && in_[pos_] >= '0' && in_[pos_] <= '9') ++pos_;
    }
    if (pos_ < in_.size() && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
      plain = false;
      ++pos_;
      if (pos_ < in_.size() && (in_[pos_] == '+' || in_[pos_] == '-')) ++pos_;
      if (pos_ >= in_.size() || in_[pos_] < '0' || in_[pos_] > '9') return Fail("invalid number");
      while (pos_ < in_.size() && in_[pos_] >= '0' && in_[pos_] <= '9') ++pos_;
    }
    // INT64_MIN has no positive counterpart, so 9223372036854775808 without a minus sign does not
    // fit and must not be negated below.
    if (!negative && value == INT64_MIN) fits = false;
    out->integral = plain && fits;
    // Otherwise integer keeps the 0 that Value set when it reset out, so callers have to look at
    // integral first.
    if (out->integral) out->integer = negative ? value : -value;
    return true;
  }

  const std::string& in_;
  size_t pos_ = 0;
  std::string error_;
  size_t errorPos_ = 0;
};

}  // namespace

const JsonValue* JsonValue::Find(const std::string& key) const {
  const JsonValue* found = nullptr;
  // The loop runs on after a match so that the last duplicate wins. The result points into members
  // and is valid only while that vector is unchanged.
  for (const auto& member : members) {
    if (member.first == key) found = &member.second;
  }
  return found;
}

bool ParseJson(const std::string& input, JsonValue* out, std::string* error, size_t* column) {
  Parser parser(input);
  // error and column are written only on failure, and either may be null. out may then hold a
  // partly built value.
  if (parser.Run(out)) return true;
  if (error != nullptr) *error = parser.error();
  if (column != nullptr) *column = parser.column();
  return false;
}

void AppendJsonString(const std::u16string& text, std::string* out) {
  out->push_back('"');
  std::u16string run;
  // Units that need no escape are gathered in run and converted together, which keeps both halves
  // of a surrogate pair in one conversion.
  auto flush = [&]() {
    out->append(Utf16ToUtf8(run));
    run.clear();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t u = text[i];
    const char* escape = nullptr;
    switch (u) {
      case u'"': escape = "\\\""; break;
      case u'\\': escape = "\\\\"; break;
      case u'\n': escape = "\\n"; break;
      case u'\r': escape = "\\r"; break;
      case u'\t': escape = "\\t"; break;
      case u'\b': escape = "\\b"; break;
      case u'\f': escape = "\\f"; break;
      default: break;
    }
    bool high = u >= 0xD800 && u <= 0xDBFF;
    bool low = u >= 0xDC00 && u <= 0xDFFF;
    bool paired = high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
    if (paired) {
      run.push_back(u);
      // Takes the low half along and skips it in the loop, so it is not mistaken for an unpaired
      // one.
      run.push_back(text[++i]);
    } else if (escape != nullptr) {
      flush();
      out->append(escape);
    } else if (u < 0x20 || high || low) {
      flush();
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(u));
      out->append(buffer);
    } else {
      run.push_back(u);
    }
  }
  flush();
  out->push_back('"');
}

}  // namespace vexodb_cli
