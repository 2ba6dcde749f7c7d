// The benchmark's disc collection: N discs with 8 to 20 tracks each, drawn from a seed so that
// both engines load exactly the same data. Texts are 16-bit units, as a VexoDb host keeps
// them, and live in one arena so that a collection of a million tracks stays compact and
// every text is a zero-terminated run the library can read in place.
#ifndef VEXODB_BENCH_COLLECTION_H
#define VEXODB_BENCH_COLLECTION_H

#include <cstdint>
#include <string>
#include <vector>

namespace vexodb_bench {

// Offset of a zero-terminated text in the collection's arena.
typedef uint32_t TextRef;

struct Track {
  TextRef title, artist, text1, text2, text3;
  int value1;  // track number, from 1
  int value2;  // length in seconds
  int value3;  // start in frames (75 a second)
  int flags;
  int code;
  short shortValue;
};

struct Disc {
  TextRef title, artist, text1, text2;  // text1 genre, text2 label and catalogue number
  int value1;                           // year
  int value2;                           // playing time in seconds
  int flags;
  int code;                             // genre number
  short shortValue;                     // number of tracks
  uint32_t hashKey;                     // as CD disc ids are made
  uint32_t firstTrack;                  // index of the first track in Collection::tracks
  uint32_t trackCount;
};

class Collection {
 public:
  // Draws discs discs from seed. Artists come from a pool of discs / 8 names.
  Collection(int discs, uint64_t seed);

  const unsigned short* Text(TextRef ref) const { return &arena_[ref]; }
  size_t TextLength(TextRef ref) const;
  // UTF-8 form, for messages.
  std::string Utf8(TextRef ref) const;
  // Stores a text made by the caller (the missing keys of the lookups).
  TextRef Add(const std::u16string& text);

  std::vector<Disc> discs;
  std::vector<Track> tracks;

  // What the generator made, for the report.
  int artistPool = 0;
  int flavouredTexts = 0;  // titles and artist names drawn, the base of the two shares below
  int accentedTexts = 0;
  int wideTexts = 0;
  int sharedHashKeys = 0;
  int theTitles = 0;  // disc titles beginning "The "

 private:
  std::vector<unsigned short> arena_;
};

// UTF-16 to UTF-8, lone surrogates as U+FFFD.
std::string ToUtf8(const unsigned short* text);

}  // namespace vexodb_bench

#endif
