// generate: made-up xmcd files for measuring imports.
#include <algorithm>
#include <cstdio>
#include <random>
#include <set>
#include <utility>

#include "archive_writer.h"
#include "cli.h"
#include "disc_id.h"
#include "session.h"
#include "utf.h"

namespace vexodb_cli {
namespace {

// The list mixes plain ASCII with accented Latin, Cyrillic and Japanese words, so the generated
// text also exercises characters outside ASCII and outside Latin-1.
const char* const kWords[] = {"Amber", "Birch", "Cobalt", "Delta", "Ember", "Fable", "Granite", "Harbor", "Indigo",
                              "Juniper", "Kestrel", "Lantern", "Meadow", "Nimbus", "Orchid", "Pebble", "Quartz",
                              "Raven", "Saffron", "Thistle", "Umber", "Velvet", "Willow", "Yarrow", "Zephyr",
                              "Été", "Über", "Café", "Ångström", "Señora", "Ночь", "Река", "東京", "夜明け", "바다"};
const char* const kGenres[] = {"Rock", "Jazz", "Classical", "Folk", "Electronic", "Pop", "Ambient", "Blues"};

// The conversion result is ignored because the input is always one of the constant strings above.
std::u16string Utf8(const char* text) {
  std::u16string out;
  Utf8ToUtf16(text, &out, nullptr);
  return out;
}

std::u16string Phrase(std::mt19937& rng, int words) {
  // Both bounds of the distribution are inclusive, hence the -1.
  std::uniform_int_distribution<size_t> pick(0, sizeof kWords / sizeof kWords[0] - 1);
  std::u16string out;
  for (int i = 0; i < words; ++i) {
    if (i > 0) out += u" ";
    out += Utf8(kWords[pick(rng)]);
  }
  return out;
}

}  // namespace

// Everything random is drawn from one generator, so the same seed and COUNT repeat the same discs
// with the same standard library. Adding, removing or moving a draw changes everything drawn after
// it.
int RunGenerate(const std::vector<std::string>& argv) {
  auto args = ParseArgs("generate", argv, {{"seed", true}});
  if (!args) return 0;
  args->ExpectPositional(2, 2, "OUTDIR and COUNT");
  const std::string outDir = args->positional()[0];
  const long long count = ParseNumber("generate", "COUNT", args->positional()[1], 1, 10000000);
  // Without --seed the seed is 1, so plain runs repeat each other.
  const long long seed = args->Has("seed") ? ParseNumber("generate", "--seed", args->Value("seed"), 0, 0xFFFFFFFFLL) : 1;
  std::mt19937 rng(static_cast<uint32_t>(seed));
  const auto& categories = Categories();
  std::unique_ptr<XmcdSink> sink = OpenXmcdSink(outDir);
  std::set<std::pair<int, uint32_t>> taken;  // category and DISCID: one file, one disc
  for (long long n = 0; n < count; ++n) {
    DiscData d;
    d.code = static_cast<int>(rng() % categories.size());
    d.artist = Phrase(rng, 1 + static_cast<int>(rng() % 2));
    d.title = Phrase(rng, 1 + static_cast<int>(rng() % 3));
    d.text1 = Utf8(kGenres[rng() % (sizeof kGenres / sizeof kGenres[0])]);
    d.value1 = 1960 + static_cast<int>(rng() % 65);
    const int tracks = 1 + static_cast<int>(rng() % 20);
    // Tracks of 90 s to 449 s, shorter on long discs so that every disc fits on a CD.
    const int spread = std::min(360, (kMaxCdSeconds - 10) / tracks - 90);
    std::vector<int> starts;
    int frame = 150 + static_cast<int>(rng() % 40);
    for (int t = 0; t < tracks; ++t) {
      starts.push_back(frame);
      TrackData track;
      track.title = Phrase(rng, 1 + static_cast<int>(rng() % 3));
      track.artist = d.artist;
      track.value1 = frame;
      d.tracks.push_back(track);
      // At 75 frames a second, a track starting at 150 that lasts 100 s and 30 frames puts the
      // next start at 150 + 7500 + 30 = 7680. After the last track, frame is the lead-out.
      frame += kFramesPerSecond * (90 + static_cast<int>(rng() % static_cast<unsigned>(spread))) +
               static_cast<int>(rng() % 75);
    }
    // Leftover frames are dropped. The ten seconds held back in spread cover the first track's
    // offset and leave some seconds for the loop below to move the lead-out.
    d.value2 = frame / kFramesPerSecond;
    // Two discs of one category with one DISCID would be one file: a second later lead-out
    // gives another id.
    std::string why;
    if (!DiscIdFromLength(starts, d.value2, &d.hashKey, &why)) throw CommandError("generator: " + why);
    // insert both tests and reserves the pair. Only the lead-out changes between tries; the track
    // starts stay, and the length limit ends the search.
    while (!taken.insert({d.code, d.hashKey}).second) {
      if (++d.value2 > kMaxCdSeconds) throw CommandError("generator: no free DISCID for a disc");
      if (!DiscIdFromLength(starts, d.value2, &d.hashKey, &why)) throw CommandError("generator: " + why);
    }
    sink->Write(d);
  }
  sink->Finish();
  std::printf("wrote %lld xmcd files under %s\n", count, outDir.c_str());
  return 0;
}

}  // namespace vexodb_cli
