// Harnesses of the vexodb tool's readers: the xmcd parser and the JSON reader.
#include <string>

#include "harness.h"
#include "harness_support.h"
#include "json.h"
#include "xmcd.h"

namespace vdb_fuzz {
namespace {

// Every string of a value, written as a JSON string literal and read again, comes back unchanged.
void CheckStrings(const vexodb_cli::JsonValue& value) {
  using vexodb_cli::JsonValue;
  if (value.kind == JsonValue::kString) {
    std::string literal;
    vexodb_cli::AppendJsonString(value.text, &literal);
    JsonValue again;
    std::string error;
    size_t column = 0;
    Require(vexodb_cli::ParseJson(literal, &again, &error, &column), "a written JSON string does not parse");
    Require(again.kind == JsonValue::kString && again.text == value.text, "a JSON string changes on its way back");
  }
  for (const JsonValue& item : value.items) CheckStrings(item);
  for (const auto& member : value.members) CheckStrings(member.second);
}

}  // namespace

int FuzzXmcd(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  vexodb_cli::XmcdDisc disc;
  vexodb_cli::XmcdProblem problem;
  if (!vexodb_cli::ParseXmcd(bytes, 3, &disc, &problem)) return 0;
  // What the tool writes of a disc it read must read again.
  std::string written = vexodb_cli::FormatXmcd(disc.disc);
  vexodb_cli::XmcdDisc again;
  Require(vexodb_cli::ParseXmcd(written, 3, &again, &problem), "the xmcd text of a parsed disc does not parse");
  Require(again.disc.tracks.size() == disc.disc.tracks.size(), "the xmcd text of a parsed disc loses tracks");
  return 0;
}

int FuzzJson(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  vexodb_cli::JsonValue value;
  std::string error;
  size_t column = 0;
  if (vexodb_cli::ParseJson(input, &value, &error, &column)) {
    CheckStrings(value);
  } else {
    Require(!error.empty() && column >= 1 && column <= input.size() + 1, "a JSON failure without a reason or place");
  }
  return 0;
}

}  // namespace vdb_fuzz
