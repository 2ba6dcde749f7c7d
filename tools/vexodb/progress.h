// ProgressBar: a one-line bar on standard error for long operations, drawn only when standard
// error is a terminal (and the command was not given --quiet), so that logs and pipes get no
// control characters. It shows the share done, the amount done of the total, the rate and the
// time left, and appears only once an operation has run for a moment, so quick commands stay
// silent (VEXODB_PROGRESS_DELAY_MS in the environment sets that moment and the least time
// between two drawings, for tests). It serves
// both as the library's IProgress and as the tool's own counter (Update).
#ifndef VEXODB_TOOL_PROGRESS_H
#define VEXODB_TOOL_PROGRESS_H

#include <chrono>
#include <string>

#include "VexoDb.h"

namespace vexodb_cli {

class ProgressBar : public IProgress {
 public:
  // unit names what Update counts ("discs", "files"; "bytes" are shown in MB).
  explicit ProgressBar(const std::string& label, const std::string& unit = std::string());
  ~ProgressBar() override;

  // --quiet: no bar for the rest of the process.
  static void SetQuiet(bool quiet);
  // For commands that print their results as they go: no bar when standard output is a
  // terminal too, so that the bar never runs through the results.
  void OnlyBesideRedirectedOutput();

  // The library's callback; never cancels. The millionths are shown as a share of the total
  // given by SetLibraryTotal (for instance the bytes of the data file being scanned).
  int OnProgress(int millionths) override;
  void SetLibraryTotal(long long total, const std::string& unit);
  void Update(long long done, long long total);
  // A new phase: the label changes and the rate starts again.
  void SetLabel(const std::string& label, const std::string& unit = std::string());
  // Clears the bar's line so that the next message starts clean.
  void Finish();

  bool enabled() const { return enabled_; }

 private:
  void Draw(long long done, long long total, const std::string& unit);

  std::string label_;
  std::string unit_;
  bool enabled_;
  bool drawn_ = false;
  long long libraryTotal_ = 0;
  std::string libraryUnit_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDraw_;
  std::chrono::milliseconds delay_;
  unsigned calls_ = 0;
  int lastPermille_ = -1;
};

// "1:05" or "2:03:10".
std::string FormatDuration(double seconds);

}  // namespace vexodb_cli

#endif
