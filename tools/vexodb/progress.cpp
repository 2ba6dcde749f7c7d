#include "progress.h"

#include <unistd.h>

#include <cstdio>

namespace vexodb_cli {

ProgressBar::ProgressBar(const std::string& label) : label_(label), enabled_(::isatty(STDERR_FILENO) == 1) {}

ProgressBar::~ProgressBar() { Finish(); }

int ProgressBar::OnProgress(int millionths) {
  if (millionths < 0) millionths = 0;
  if (millionths > 1000000) millionths = 1000000;
  Draw(millionths / 1000);
  return 1;
}

void ProgressBar::Update(long long done, long long total) {
  if (total <= 0) return;
  Draw(static_cast<int>(done * 1000 / total));
}

void ProgressBar::SetLabel(const std::string& label) {
  label_ = label;
  lastPermille_ = -1;
}

void ProgressBar::Draw(int permille) {
  if (!enabled_ || permille == lastPermille_) return;
  lastPermille_ = permille;
  const int width = 30;
  int filled = permille * width / 1000;
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(width - filled), '.');
  std::fprintf(stderr, "\r%-24.24s [%s] %3d.%d%%", label_.c_str(), bar.c_str(), permille / 10, permille % 10);
  std::fflush(stderr);
  drawn_ = true;
}

void ProgressBar::Finish() {
  if (!drawn_) return;
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
  drawn_ = false;
  lastPermille_ = -1;
}

}  // namespace vexodb_cli
