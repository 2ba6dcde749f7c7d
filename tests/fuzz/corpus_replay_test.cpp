// Replays every input of fuzz/corpus through the harness it belongs to: the seeds and every
// input that ever made a harness fail stay checked here, under the test build's sanitizers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "harness.h"

namespace {

class CorpusReplayTest : public ::testing::TestWithParam<vdb_fuzz::Harness> {};

TEST_P(CorpusReplayTest, EveryInputPasses) {
  const vdb_fuzz::Harness& harness = GetParam();
  std::filesystem::path folder = std::filesystem::path(VEXODB_CORPUS_DIR) / harness.name;
  std::vector<std::filesystem::path> inputs;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.is_regular_file()) inputs.push_back(entry.path());
  }
  std::sort(inputs.begin(), inputs.end());
  ASSERT_FALSE(inputs.empty()) << "no seed in " << folder;
  for (const auto& path : inputs) {
    SCOPED_TRACE(path.string());
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A failing check of the harness aborts the process, naming the input in the trace.
    std::fprintf(stderr, "%s\n", path.filename().c_str());
    EXPECT_EQ(0, harness.run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  }
}

INSTANTIATE_TEST_SUITE_P(Harnesses, CorpusReplayTest,
                         ::testing::ValuesIn(vdb_fuzz::kHarnesses, vdb_fuzz::kHarnesses + vdb_fuzz::kHarnessCount),
                         [](const ::testing::TestParamInfo<vdb_fuzz::Harness>& info) { return std::string(info.param.name); });

}  // namespace
