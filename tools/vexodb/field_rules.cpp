/*
 * Judges the numbers of a record against what the tool may store and returns the first problem as
 * text, or an empty string. CommonProblem holds the tests that discs and tracks share; its two
 * callers supply the allowed flags, and the one for tracks adds the value3 test. StorableProblem
 * runs them over a whole disc, first the disc and then its tracks in order.
 */
#include "field_rules.h"

#include <cstdio>

#include "disc_model.h"

namespace vexodb_cli {
namespace {

// Codes 0 to 10 are the positions in Categories(), so the two must change together.
bool KnownCode(int code) { return (code >= 0 && code <= 10) || code == 255; }

std::string Hex(int v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(v));
  return text;
}

// The rules both kinds of record share; names are those of the JSON lines.
std::string CommonProblem(const RecordNumbers& n, int allowedFlags, const char* allowedBits) {
  // For a disc, bits 4 to 15 and bit 31 are refused: flags 0x10 leave 0x10 after the mask.
  if ((n.flags & ~allowedFlags) != 0) return "flags " + Hex(n.flags) + " hold bits beyond " + allowedBits;
  if (!KnownCode(n.code)) return "category code " + std::to_string(n.code) + " is not one of 0 to 10 or 255";
  if (n.value1 < 0) return "value1 " + std::to_string(n.value1) + " is negative";
  if (n.value2 < 0) return "value2 " + std::to_string(n.value2) + " is negative";
  if (n.shortValue < 0) return "shortValue " + std::to_string(n.shortValue) + " is negative";
  return std::string();
}

}  // namespace

std::string DiscNumbersProblem(const RecordNumbers& n) {
  return CommonProblem(n, kKnownFlags | kRevisionFlags, "0 to 3 and 16 to 30");
}

std::string TrackNumbersProblem(const RecordNumbers& n) {
  std::string problem = CommonProblem(n, kKnownFlags, "0 to 3");
  if (problem.empty() && n.value3 != 0) problem = "value3 " + std::to_string(n.value3) + " is not 0, which the library writes";
  return problem;
}

namespace {

// The numbers of a disc or track as the tool holds them (value3 is the database's: left 0).
template <class Data>
RecordNumbers NumbersOf(const Data& d) {
  // value3 stays 0 here, so a track read from a database with another value3 still passes
  // StorableProblem.
  RecordNumbers n;
  n.flags = d.flags, n.code = d.code, n.value1 = d.value1, n.value2 = d.value2, n.shortValue = d.shortValue;
  return n;
}

}  // namespace

std::string StorableProblem(const DiscData& disc) {
  std::string problem = DiscNumbersProblem(NumbersOf(disc));
  for (size_t i = 0; i < disc.tracks.size() && problem.empty(); ++i) {
    problem = TrackNumbersProblem(NumbersOf(disc.tracks[i]));
    if (!problem.empty()) problem = "track " + std::to_string(i + 1) + ": " + problem;
  }
  return problem;
}

}  // namespace vexodb_cli
