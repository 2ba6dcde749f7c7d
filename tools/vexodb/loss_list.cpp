/*
 * Stores only the first shown_ lines, while count_ takes in each loss, so Print can give the
 * remainder.
 */
#include "loss_list.h"

#include <cstdio>

namespace vexodb_cli {

void LossList::Add(const std::string& line) {
  if (lines_.size() < shown_) lines_.push_back(line);
  ++count_;
}

void LossList::Print() const {
  for (const std::string& l : lines_) std::printf("not kept: %s\n", l.c_str());
  if (count_ > lines_.size()) std::printf("... and %zu more not kept\n", count_ - lines_.size());
}

}  // namespace vexodb_cli
