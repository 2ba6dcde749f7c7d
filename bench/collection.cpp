/*
 * Builds a synthetic disc collection in memory from a disc count and a seed. Texts lie one after
 * another in a single arena of zero-terminated UTF-16, and discs and tracks refer to them by
 * offset. The constructor runs a Generator, which first adds the shared texts (artists, genres,
 * labels) and then appends each disc after its tracks, counting accented texts, shared keys and
 * the like on the way. The random choices come from one stream, so adding, removing or reordering
 * a draw changes what follows it for the same seed.
 */
#include "collection.h"

#include <algorithm>

#include "random.h"

namespace vexodb_bench {

namespace {

// Plain English words for titles and band names.
const char* const kWords[] = {
    "Amber", "Angel", "Apple", "Autumn", "Avenue", "Baby", "Ballad", "Band", "Beach", "Bell",
    "Best", "Big", "Bird", "Black", "Blind", "Blood", "Blue", "Boat", "Bones", "Boy",
    "Brave", "Bridge", "Bright", "Broken", "Brother", "Burning", "Cafe", "Call", "Candle", "Carnival",
    "Castle", "Chain", "Change", "Child", "City", "Clear", "Clock", "Cloud", "Coast", "Cold",
    "Colour", "Country", "Crazy", "Crystal", "Dance", "Dark", "Dawn", "Day", "Dead", "Deep",
    "Desert", "Devil", "Diamond", "Dirty", "Dog", "Door", "Dream", "Drive", "Drum", "Dust",
    "Earth", "Echo", "Electric", "Empire", "Empty", "End", "Eyes", "Fall", "Far", "Fever",
    "Field", "Fire", "First", "Flower", "Fly", "Forest", "Forever", "Free", "Friend", "Garden",
    "Ghost", "Girl", "Glass", "Gold", "Golden", "Good", "Gravity", "Great", "Green", "Guitar",
    "Happy", "Harbour", "Heart", "Heaven", "High", "Highway", "Hill", "Hits", "Home", "Horizon",
    "Horse", "Hot", "Hotel", "House", "Hunter", "Ice", "Island", "Jungle", "King", "Kiss",
    "Lady", "Lake", "Last", "Late", "Light", "Lightning", "Little", "Live", "Lonely", "Long",
    "Lost", "Love", "Lucky", "Machine", "Magic", "Man", "Memory", "Midnight", "Mirror", "Moon",
    "Morning", "Mother", "Mountain", "Night", "North", "Ocean", "Old", "Open", "Orange", "Paper",
    "Paradise", "Party", "People", "Piano", "Planet", "Poison", "Power", "Queen", "Rain", "Red",
    "Revolution", "Rider", "River", "Road", "Rock", "Rose", "Run", "Sad", "Salt", "Sea",
    "Season", "Secret", "Shadow", "Shine", "Silent", "Silver", "Sky", "Sleep", "Slow", "Smoke",
    "Snow", "Soul", "Sound", "South", "Space", "Spirit", "Spring", "Star", "Stone", "Storm",
    "Street", "Summer", "Sun", "Sunday", "Sweet", "Tears", "Thunder", "Tiger", "Time", "Tonight",
    "Town", "Train", "Tree", "True", "Twilight", "Under", "Valley", "Velvet", "Voice", "Waiting",
    "Walk", "War", "Water", "Wave", "West", "White", "Wild", "Wind", "Window", "Winter",
    "Wire", "Wolf", "Woman", "World", "Yellow", "Young", "Zero",
};

// Words with Latin-1 accents; all their units lie below 256, so records stay narrow.
const char* const kAccented[] = {
    "Café", "Noël", "Señor", "Über", "Ève", "Émotion", "Ça", "Déjà", "Façade", "Garçon",
    "Mañana", "Niño", "Öl", "Ærø", "Smørrebrød", "Ångström", "Été", "Über", "Crème", "Naïve",
    "Résumé", "Fiancée", "Señorita", "Brüder", "Große", "Müller", "Ñandú", "Élan", "Öde", "Île",
};

// Cyrillic and CJK words: a text holding one is stored wide.
const char* const kWide[] = {
    "Любовь", "Ночь", "Звезда", "Город", "Река", "Песня", "Солнце", "Ветер", "Дорога", "Весна",
    "東京", "夜明け", "さくら", "愛", "風の歌", "青い空", "北京", "月光", "海", "星空",
    "사랑", "서울", "하늘", "바다", "Москва", "Зима", "夢", "光", "心", "雨",
};

const char* const kFirstNames[] = {
    "Anna", "Ben", "Carla", "David", "Elena", "Frank", "Grace", "Henry", "Ida", "Jack",
    "Karen", "Leo", "Maria", "Nick", "Olga", "Paul", "Rita", "Sam", "Tina", "Victor",
    "Wendy", "Yusuf", "Zoe", "Alex", "Bruno", "Chloe", "Dylan", "Emma", "Felix", "Greta",
};

const char* const kSurnames[] = {
    "Adams", "Baker", "Carter", "Dalton", "Evans", "Fischer", "Garcia", "Harris", "Ivanov", "Jones",
    "Keller", "Larsen", "Miller", "Nolan", "Owens", "Parker", "Quinn", "Reed", "Smith", "Taylor",
    "Urban", "Vance", "Walker", "Young", "Zimmer", "Berg", "Cole", "Dunn", "Ford", "Grant",
    "Hayes", "Irwin", "Jensen", "Knight", "Lopez", "Moreau", "Novak", "Olsen", "Price", "Rossi",
};

// Run stores a genre's position here as the disc's code, 0 to 11, so reordering the list changes
// the codes.
const char* const kGenres[] = {"Rock", "Pop", "Jazz", "Blues", "Classical", "Folk", "Country",
                               "Electronic", "Soundtrack", "Reggae", "Metal", "Soul"};

const char* const kLabels[] = {"Northern Records", "Blue Lantern", "Harbour Music", "Sonic Field",
                               "Red Kite", "Velvet Tone", "Glasshouse", "Echo Park"};

template <class T, size_t N>
constexpr uint32_t CountOf(const T (&)[N]) {
  return static_cast<uint32_t>(N);
}

// UTF-8 (the word lists, all within the BMP) to UTF-16.
std::u16string FromUtf8(const char* text) {
  std::u16string out;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (*p != 0) {
    unsigned c = *p++;
    // The larger lead byte is tested first, since it would pass the 0xC0 test as well.
    if (c >= 0xE0) {
      c = ((c & 0x0F) << 12) | ((p[0] & 0x3F) << 6) | (p[1] & 0x3F);
      p += 2;
    } else if (c >= 0xC0) {
      c = ((c & 0x1F) << 6) | (p[0] & 0x3F);
      p += 1;
    }
    out.push_back(static_cast<char16_t>(c));
  }
  return out;
}

// Decoded word lists, made once per collection.
struct Lexicon {
  std::vector<std::u16string> words, accented, wide, first, surnames, genres, labels;
  Lexicon() {
    for (const char* w : kWords) words.push_back(FromUtf8(w));
    for (const char* w : kAccented) accented.push_back(FromUtf8(w));
    for (const char* w : kWide) wide.push_back(FromUtf8(w));
    for (const char* w : kFirstNames) first.push_back(FromUtf8(w));
    for (const char* w : kSurnames) surnames.push_back(FromUtf8(w));
    for (const char* w : kGenres) genres.push_back(FromUtf8(w));
    for (const char* w : kLabels) labels.push_back(FromUtf8(w));
  }
};

const std::u16string& Pick(Random* random, const std::vector<std::u16string>& list) {
  return list[random->Below(static_cast<uint32_t>(list.size()))];
}

// Adds the decimal digits: 125 gives 8, and 0 gives 0.
int DigitSum(int n) {
  int sum = 0;
  for (; n > 0; n /= 10) sum += n % 10;
  return sum;
}

// Fills the collection it points to, which must outlive it; the word lists and the random stream
// are its own.
class Generator {
 public:
  Generator(Collection* collection, Random random) : c_(collection), random_(random) {}

  // A text of words; about 10% get an accented word and 3% a Cyrillic or CJK one.
  std::u16string Flavour(std::vector<std::u16string> words) {
    if (words.empty()) return std::u16string();
    ++c_->flavouredTexts;
    if (random_.Percent(3.0)) {
      words[random_.Below(static_cast<uint32_t>(words.size()))] = Pick(&random_, lex_.wide);
      ++c_->wideTexts;
    } else if (random_.Percent(10.0 / 0.97)) {
      // This draw is reached by the 97% of texts that did not get a wide word, so the chance is
      // raised to about 10.31%: 0.97 times that is 10% of all texts.
      words[random_.Below(static_cast<uint32_t>(words.size()))] = Pick(&random_, lex_.accented);
      ++c_->accentedTexts;
    }
    std::u16string out;
    for (size_t i = 0; i < words.size(); ++i) {
      if (i > 0) out.push_back(u' ');
      out += words[i];
    }
    return out;
  }

  // One to four words; about a fifth begin with "The ".
  std::u16string Title() {
    // The weights sum to 100 and are taken off the roll in turn. A roll of 70 leaves 45 and then
    // 10, which is below 25, so n ends at 3; rolls from 85 up give four words. A leading "The"
    // comes on top.
    static const int kWeights[] = {25, 35, 25, 15};
    int roll = random_.Between(0, 99);
    int n = 1;
    for (int w = 0; w < 4 && roll >= kWeights[w]; ++w) {
      roll -= kWeights[w];
      ++n;
    }
    std::vector<std::u16string> words;
    bool the = random_.Percent(20.0);
    if (the) words.push_back(u"The");
    for (int i = 0; i < n; ++i) words.push_back(Pick(&random_, lex_.words));
    return Flavour(words);
  }

  std::u16string ArtistName() {
    std::vector<std::u16string> words;
    // 60% are a first name with a surname, 25% "The" with two words, the second in the plural, and
    // 15% two plain words.
    int kind = random_.Between(0, 99);
    if (kind < 60) {
      words.push_back(Pick(&random_, lex_.first));
      words.push_back(Pick(&random_, lex_.surnames));
    } else if (kind < 85) {
      words.push_back(u"The");
      words.push_back(Pick(&random_, lex_.words));
      words.push_back(Pick(&random_, lex_.words) + u"s");
    } else {
      words.push_back(Pick(&random_, lex_.words));
      words.push_back(Pick(&random_, lex_.words));
    }
    return Flavour(words);
  }

  // Adds the shared texts first, so that discs and tracks can reuse their offsets, then makes the
  // discs one by one.
  void Run(int discCount) {
    // One artist per eight discs, 2500 for 20000, and at least one so that the draws below have
    // something to pick from. Names may repeat within the pool.
    const int poolSize = std::max(1, discCount / 8);
    std::vector<TextRef> artists;
    artists.reserve(static_cast<size_t>(poolSize));
    for (int i = 0; i < poolSize; ++i) artists.push_back(c_->Add(ArtistName()));
    c_->artistPool = poolSize;
    std::vector<TextRef> genres, labels;
    for (const auto& g : lex_.genres) genres.push_back(c_->Add(g));
    for (const auto& l : lex_.labels) labels.push_back(c_->Add(l));
    const TextRef empty = c_->Add(std::u16string());
    const TextRef various = c_->Add(u"Various Artists");

    c_->discs.reserve(static_cast<size_t>(discCount));
    c_->tracks.reserve(static_cast<size_t>(discCount) * 12);
    for (int n = 0; n < discCount; ++n) {
      Disc d{};
      // 8 plus twelve one-in-three chances: 8 to 20 tracks, 12 on average.
      int trackCount = 8;
      for (int k = 0; k < 12; ++k) trackCount += random_.Below(3) == 0 ? 1 : 0;
      // A compilation is credited to "Various Artists" and draws an artist for each track;
      // otherwise the tracks share the disc's artist.
      bool compilation = random_.Percent(5.0);
      TextRef discArtist = compilation ? various : artists[random_.Below(static_cast<uint32_t>(poolSize))];
      std::u16string title = Title();
      // Counted on the finished text, because Flavour may have replaced the article.
      if (title.compare(0, 4, u"The ") == 0) ++c_->theTitles;
      d.title = c_->Add(title);
      d.artist = discArtist;
      d.code = static_cast<int>(random_.Below(static_cast<uint32_t>(genres.size())));
      d.text1 = genres[static_cast<size_t>(d.code)];
      d.text2 = random_.Percent(50.0) ? empty : labels[random_.Below(static_cast<uint32_t>(labels.size()))];
      d.value1 = random_.Between(1955, 2024);
      d.flags = 0;
      d.shortValue = static_cast<short>(trackCount);
      // Must be read before the loop below appends the tracks; together with trackCount it marks
      // the disc's unbroken run in tracks.
      d.firstTrack = static_cast<uint32_t>(c_->tracks.size());
      d.trackCount = static_cast<uint32_t>(trackCount);

      int startSeconds = 2;  // the lead-in
      int digitSum = 0;
      for (int t = 0; t < trackCount; ++t) {
        Track tr{};
        tr.title = c_->Add(Title());
        tr.artist = compilation ? artists[random_.Below(static_cast<uint32_t>(poolSize))] : discArtist;
        tr.text1 = random_.Percent(30.0) ? artists[random_.Below(static_cast<uint32_t>(poolSize))] : empty;
        tr.text2 = empty;
        tr.text3 = empty;
        tr.value1 = t + 1;
        tr.value2 = random_.Between(60, 600);
        // CD audio has 75 frames a second, so the first track starts at frame 150.
        tr.value3 = startSeconds * 75;
        tr.flags = 0;
        tr.code = 255;
        tr.shortValue = 0;
        digitSum += DigitSum(startSeconds);
        startSeconds += tr.value2;
        c_->tracks.push_back(tr);
      }
      // Taking off the lead-in leaves the sum of the track lengths, at most 20 * 600 = 12000,
      // which fits the key's middle 16 bits. A digit sum of 40, 3000 seconds and 10 tracks give
      // 0x28, 0x0BB8 and 0x0A, so the key is 0x280BB80A.
      d.value2 = startSeconds - 2;
      // The freedb disc id: checksum of the track starts, playing time, number of tracks.
      d.hashKey = static_cast<uint32_t>(digitSum % 255) << 24 | static_cast<uint32_t>(d.value2) << 8 |
                  static_cast<uint32_t>(trackCount);
      // About 1% of the discs take over the key of an earlier one, so that a key can belong to
      // several discs. The first disc has none to copy from. Keys that happen to coincide are not
      // counted.
      if (n > 0 && random_.Percent(1.0)) {
        d.hashKey = c_->discs[random_.Below(static_cast<uint32_t>(n))].hashKey;
        ++c_->sharedHashKeys;
      }
      c_->discs.push_back(d);
    }
  }

 private:
  Collection* c_;
  Random random_;
  Lexicon lex_;
};

}  // namespace

Collection::Collection(int discs, uint64_t seed) {
  Generator generator(this, Random(seed).Fork(1));
  generator.Run(discs);
  // The arena grew unit by unit and may hold spare capacity; this asks for it to be given back.
  arena_.shrink_to_fit();
}

// Appends the text with a closing zero and returns the offset of its first unit. Offsets stay
// valid when the arena moves as it grows, which pointers would not. In an empty arena "Pop" gets 0
// and the next text 4. Equal texts are stored again.
TextRef Collection::Add(const std::u16string& text) {
  TextRef ref = static_cast<TextRef>(arena_.size());
  for (char16_t unit : text) arena_.push_back(static_cast<unsigned short>(unit));
  arena_.push_back(0);
  return ref;
}

// Scans to the closing zero, so the cost grows with the text; ref must come from Add.
size_t Collection::TextLength(TextRef ref) const {
  size_t n = 0;
  while (arena_[ref + n] != 0) ++n;
  return n;
}

std::string Collection::Utf8(TextRef ref) const { return ToUtf8(Text(ref)); }

std::string ToUtf8(const unsigned short* text) {
  std::string out;
  for (const unsigned short* p = text; *p != 0; ++p) {
    unsigned c = *p;
    // Surrogates are replaced one at a time, so a pair becomes two U+FFFD and no output character
    // needs more than three bytes.
    if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

}  // namespace vexodb_bench
