// What a salvage could not keep: every loss is counted, the first few are named a line each
// ("not kept: ..."), and the rest are summed up in one line.
#ifndef VEXODB_TOOL_LOSS_LIST_H
#define VEXODB_TOOL_LOSS_LIST_H

#include <cstddef>
#include <string>
#include <vector>

namespace vexodb_cli {

class LossList {
 public:
  // shown: how many losses are named before "... and N more not kept".
  explicit LossList(size_t shown) : shown_(shown) {}
  void Add(const std::string& line);
  void Print() const;

 private:
  size_t shown_;
  std::vector<std::string> lines_;
  size_t count_ = 0;
};

}  // namespace vexodb_cli

#endif
