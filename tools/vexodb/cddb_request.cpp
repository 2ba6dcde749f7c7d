/*
 * Turns request text into words, fields and numbers, reporting malformed input by returning false.
 * The functions keep no state and don't depend on one another's results. SplitCommand and
 * ParseForm clear their output first and may leave part of it filled on failure, while the number
 * parsers write theirs only on success.
 */
#include "cddb_request.h"

namespace vexodb_cli {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool Decode(const std::string& in, std::string* out) {
  out->clear();
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '+') {
      out->push_back(' ');
    } else if (c == '%') {
      // Both digits must be there: "%41" gives 4 * 16 + 1 = 65, while "%4" at the end fails.
      if (i + 2 >= in.size()) return false;
      int hi = HexDigit(in[i + 1]), lo = HexDigit(in[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out->push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out->push_back(c);
    }
  }
  return true;
}

}  // namespace

bool SplitCommand(const std::string& line, bool quotes, std::vector<std::string>* words) {
  words->clear();
  size_t i = 0;
  const size_t n = line.size();
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (i < n) {
    while (i < n && blank(line[i])) ++i;
    if (i >= n) break;
    std::string word;
    if (quotes && line[i] == '"') {
      ++i;
      bool closed = false;
      while (i < n) {
        char c = line[i++];
        // A backslash before any other character is kept as it is.
        if (c == '\\' && i < n && (line[i] == '"' || line[i] == '\\')) {
          word.push_back(line[i++]);
        } else if (c == '"') {
          closed = true;
          // The closing quote ends the word even with no blank after it, so "a b"c gives a_b and
          // c. A pair of quotes with nothing between gives an empty word.
          break;
        } else {
          word.push_back(blank(c) ? '_' : c);
        }
      }
      if (!closed) return false;
    } else {
      while (i < n && !blank(line[i])) word.push_back(line[i++]);
    }
    words->push_back(word);
  }
  return true;
}

bool ParseForm(const std::string& text, std::map<std::string, std::string>* fields) {
  fields->clear();
  size_t start = 0;
  // start may equal the size, after a trailing '&' or for empty text; the empty pair found there
  // is skipped.
  while (start <= text.size()) {
    size_t amp = text.find('&', start);
    const std::string pair = text.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
    if (!pair.empty()) {
      size_t eq = pair.find('=');
      std::string key, value;
      // The split at '=' comes before decoding, so an escaped %3D stays part of its key or value.
      // A field without '=' gets an empty value, and a repeated key keeps its last one.
      if (!Decode(pair.substr(0, eq), &key)) return false;
      if (eq != std::string::npos && !Decode(pair.substr(eq + 1), &value)) return false;
      (*fields)[key] = value;
    }
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  return true;
}

bool ParseDecimal(const std::string& text, long long lo, long long hi, long long* value) {
  // Twelve digits cannot overflow a long long, so the range check can wait until the end.
  if (text.empty() || text.size() > 12) return false;
  long long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < lo || v > hi) return false;
  *value = v;
  return true;
}

bool ParseDiscId(const std::string& text, unsigned int* id) {
  // Eight digits of four bits fill the 32 bits of an id; a ninth would push the first out.
  if (text.empty() || text.size() > 8) return false;
  unsigned int v = 0;
  for (char c : text) {
    int d = HexDigit(c);
    if (d < 0) return false;
    v = (v << 4) | static_cast<unsigned int>(d);
  }
  *id = v;
  return true;
}

}  // namespace vexodb_cli
