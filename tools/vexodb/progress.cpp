/*
 * Draws a progress line on standard error and limits how often it is redrawn. OnProgress and
 * Update both end in Draw, which works out the share, the rate since the phase began and the time
 * left. SetLabel starts a new phase, and Finish wipes the line, also from the destructor. The
 * quiet flag is shared by the whole process but read only when a bar is constructed, so it has to
 * be set before that.
 */
#include "progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace vexodb_cli {
namespace {

bool gQuiet = false;

// Nothing is drawn before the delay, and not more often than every redraw.
const std::chrono::milliseconds kDelay(300);
const std::chrono::milliseconds kRedraw(100);

// An unset or empty variable gives the default delay.
std::chrono::milliseconds Delay() {
  const char* text = std::getenv("VEXODB_PROGRESS_DELAY_MS");
  return text != nullptr && *text != 0 ? std::chrono::milliseconds(std::atol(text)) : kDelay;
}

// Large counts are shortened: 12345678 gives "12.3M", 1234567 gives "1235k", and 99999 is printed
// in full.
std::string Amount(long long n, const std::string& unit) {
  char text[48];
  if (unit == "bytes") {
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(n) / 1e6);
  } else if (n >= 10000000) {
    std::snprintf(text, sizeof text, "%.1fM", static_cast<double>(n) / 1e6);
  } else if (n >= 100000) {
    std::snprintf(text, sizeof text, "%.0fk", static_cast<double>(n) / 1e3);
  } else {
    std::snprintf(text, sizeof text, "%lld", n);
  }
  return text;
}

}  // namespace

std::string FormatDuration(double seconds) {
  if (seconds < 0) seconds = 0;
  // Rounds to the nearest second before splitting, so 59.6 gives "1:00" and 3730 gives "1:02:10".
  const long long s = static_cast<long long>(seconds + 0.5);
  char text[32];
  if (s >= 3600) std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  else std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
  return text;
}

ProgressBar::ProgressBar(const std::string& label, const std::string& unit)
    : label_(label), unit_(unit), enabled_(!gQuiet && ::isatty(STDERR_FILENO) == 1),
      start_(std::chrono::steady_clock::now()), lastDraw_(start_), delay_(Delay()) {}

ProgressBar::~ProgressBar() { Finish(); }

void ProgressBar::SetQuiet(bool quiet) { gQuiet = quiet; }

void ProgressBar::OnlyBesideRedirectedOutput() {
  if (::isatty(STDOUT_FILENO) == 1) enabled_ = false;
}

int ProgressBar::OnProgress(int millionths) {
  if (millionths < 0) millionths = 0;
  if (millionths > 1000000) millionths = 1000000;
  if (libraryTotal_ > 0) {
    // With a total of 8000 discs, 250000 millionths are shown as 2000 discs.
    Draw(static_cast<long long>(static_cast<double>(millionths) / 1e6 * static_cast<double>(libraryTotal_)), libraryTotal_,
         libraryUnit_);
  } else {
    Draw(millionths, 1000000, std::string());
  }
  return 1;
}

void ProgressBar::SetLibraryTotal(long long total, const std::string& unit) {
  libraryTotal_ = total;
  libraryUnit_ = unit;
}

void ProgressBar::Update(long long done, long long total) {
  // Draw divides by the total, so an unknown or zero total draws nothing.
  if (total > 0) Draw(done, total, unit_);
}

void ProgressBar::SetLabel(const std::string& label, const std::string& unit) {
  label_ = label;
  unit_ = unit;
  start_ = std::chrono::steady_clock::now();
  // No real share equals -1, so the next Draw gets past the shortcut for an unchanged share.
  lastPermille_ = -1;
}

void ProgressBar::Draw(long long done, long long total, const std::string& unit) {
  if (!enabled_) return;
  if (done > total) done = total;
  const int permille = static_cast<int>(done * 1000 / total);
  // Looking at the clock costs more than a record of a scan: it is read when the share moves
  // on, or every 64th call.
  if (permille == lastPermille_ && (++calls_ & 63) != 0) return;
  lastPermille_ = permille;
  const auto now = std::chrono::steady_clock::now();
  // The delay holds back only the first drawing; a bar already on the screen keeps being updated
  // when SetLabel resets start_.
  if (now - start_ < delay_ && !drawn_) return;
  // A delay shorter than 100 ms also shortens the gap between drawings, and a delay of 0 removes
  // it.
  if (now - lastDraw_ < std::min(kRedraw, delay_) && drawn_) return;
  lastDraw_ = now;
  const int width = 24;
  // A permille of 505 fills 12 of the 24 places and is printed below as 50.5%.
  const int filled = permille * width / 1000;
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(width - filled), '.');
  const double seconds = std::chrono::duration<double>(now - start_).count();
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  // The library reports only shares; without a total there is no amount and no rate to show.
  const bool shareOnly = unit.empty() && total == 1000000 && libraryTotal_ == 0;
  std::string counts, rateText;
  if (!shareOnly) {
    const std::string unitName = unit.empty() || unit == "bytes" ? "" : " " + unit;
    counts = "  " + Amount(done, unit) + " of " + Amount(total, unit) + unitName;
    if (rate > 0) rateText = "  " + Amount(static_cast<long long>(rate), unit) + "/s";
  }
  // Assumes that the rest runs at the average rate of this phase; without a rate yet, the estimate
  // is left out.
  const std::string left = rate > 0 ? "  " + FormatDuration(static_cast<double>(total - done) / rate) + " left" : "";
  // The carriage return goes back over the previous drawing, and the closing escape sequence
  // clears what a longer one left behind.
  std::fprintf(stderr, "\r%-22.22s [%s] %3d.%d%%%s%s%s\033[K", label_.c_str(), bar.c_str(), permille / 10,
               permille % 10, counts.c_str(), rateText.c_str(), left.c_str());
  std::fflush(stderr);
  drawn_ = true;
}

void ProgressBar::Finish() {
  // A bar that was never drawn sends no control characters, and a second call does nothing.
  if (!drawn_) return;
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
  drawn_ = false;
}

}  // namespace vexodb_cli
