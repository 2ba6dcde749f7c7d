// ProgressBar: a one-line bar on standard error for long operations, drawn only when standard
// error is a terminal, so that logs and pipes get no control characters. It serves both as the
// library's IProgress and as the tool's own counter (Update).
#ifndef VEXODB_TOOL_PROGRESS_H
#define VEXODB_TOOL_PROGRESS_H

#include <string>

#include "VexoDb.h"

namespace vexodb_cli {

class ProgressBar : public IProgress {
 public:
  explicit ProgressBar(const std::string& label);
  ~ProgressBar() override;

  // The library's callback; never cancels.
  int OnProgress(int millionths) override;
  void Update(long long done, long long total);
  void SetLabel(const std::string& label);
  // Clears the bar's line so that the next message starts clean.
  void Finish();

  bool enabled() const { return enabled_; }

 private:
  void Draw(int permille);

  std::string label_;
  bool enabled_;
  bool drawn_ = false;
  int lastPermille_ = -1;
};

}  // namespace vexodb_cli

#endif
