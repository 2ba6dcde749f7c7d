// The values the tool ever stores in a disc or track record, beyond what the library itself
// keeps (ids, the wide and deleted flags, value3). Import and add write nothing else, and
// check reports any record that holds something else: such a number can only come from damage.
#ifndef VEXODB_TOOL_FIELD_RULES_H
#define VEXODB_TOOL_FIELD_RULES_H

#include <string>

namespace vexodb_cli {

// Flag bits a record may hold: the library's two (wide, deleted) and the tool's two.
const int kKnownFlags = 0xF;
// Flag bits a disc record may hold besides: the revision of a dump member (bits 16 to 30).
const int kRevisionShift = 16;
const int kMaxStoredRevision = 0x7FFF;
const int kRevisionFlags = kMaxStoredRevision << kRevisionShift;

// The revision a disc's flags keep (0 for a disc that came from a plain file).
inline int StoredRevision(int flags) { return (flags >> kRevisionShift) & kMaxStoredRevision; }

// The numbers of a disc or track as the rules see them.
struct RecordNumbers {
  int flags = 0;
  int code = 255;
  int value1 = 0;
  int value2 = 0;
  int shortValue = 0;
  int value3 = 0;  // tracks only: the library writes 0
};

// Empty when every number is one the tool writes, else what is wrong, e.g.
// "category code -65535 is not one of 0 to 10 or 255".
std::string DiscNumbersProblem(const RecordNumbers& n);
std::string TrackNumbersProblem(const RecordNumbers& n);

struct DiscData;

// Empty when the disc and every track hold only numbers the tool stores, else the first
// problem ("track 2: value1 -1 is negative").
std::string StorableProblem(const DiscData& disc);

}  // namespace vexodb_cli

#endif
