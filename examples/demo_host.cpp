// demo_host: a small VexoDb host, written as an example for host authors.
//
// It loads the library at run time, binds the two exported functions by name, creates a
// database in a fresh directory, adds a few discs with their tracks (some with Cyrillic, CJK
// and accented texts), lists them by artist and by title, finds one by its title and one by its
// hash key, deletes one, closes, reopens and lists again. Everything it does is printed as
// UTF-8 text.
//
//   demo_host [path/to/libVexoDb.so [database-directory]]
//
// Without a library path it loads libVexoDb.so from its own directory; without a database
// directory it makes a temporary one and removes it again at the end.
//
// What a host has to provide is small: its own classes behind ICdEntry and ITrackEntry (the
// library reads them when it adds a disc), and code that reads the entries the library hands
// back and deletes them when done. Everything else comes through the interfaces in VexoDb.h.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "VexoDb.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Texts. The library speaks zero-terminated 16-bit units (UTF-16); this host writes its texts
// as u"..." literals and prints UTF-8.

typedef std::basic_string<unsigned short> Text;

Text FromUtf16(const char16_t* text) {
  Text out;
  for (; *text != 0; ++text) out.push_back(static_cast<unsigned short>(*text));
  return out;
}

// UTF-16 to UTF-8; a surrogate pair becomes one four-byte sequence, a lone surrogate U+FFFD.
std::string ToUtf8(const unsigned short* text) {
  std::string out;
  while (text != nullptr && *text != 0) {
    unsigned long cp = *text++;
    if (cp >= 0xD800 && cp <= 0xDBFF && *text >= 0xDC00 && *text <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (*text++ - 0xDC00u);
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

// The library never returns null texts, and neither should a host's entries.
const unsigned short* Empty() {
  static const unsigned short empty[1] = {0};
  return empty;
}

// The text in UTF-8, padded with spaces to the given number of terminal columns. East Asian
// wide characters take two columns; the second unit of a surrogate pair takes none.
std::string Padded(const unsigned short* text, int columns) {
  int width = 0;
  for (const unsigned short* p = text; p != nullptr && *p != 0; ++p) {
    unsigned u = *p;
    if (u >= 0xDC00 && u <= 0xDFFF) continue;
    bool wide = (u >= 0x1100 && u <= 0x115F) || (u >= 0x2E80 && u <= 0xA4CF) || (u >= 0xAC00 && u <= 0xD7A3) ||
                (u >= 0xF900 && u <= 0xFAFF) || (u >= 0xFF00 && u <= 0xFF60);
    width += wide ? 2 : 1;
  }
  std::string out = ToUtf8(text);
  if (width < columns) out.append(static_cast<size_t>(columns - width), ' ');
  return out;
}

// ---------------------------------------------------------------------------------------------
// The host's own entries. The library never keeps these objects: while adding a disc it reads
// it through ICdEntry, asks it for copies of its tracks (GetTrack) and copies what it needs.

// A track as this host keeps it: a title, an artist and a playing time in seconds (value1).
class DemoTrack : public ITrackEntry {
 public:
  DemoTrack(const Text& title, const Text& artist, int seconds) : title_(title), artist_(artist), seconds_(seconds) {}

  const unsigned short* GetTitle() const override { return title_.c_str(); }
  const unsigned short* GetArtist() const override { return artist_.c_str(); }
  const unsigned short* GetText1() const override { return Empty(); }
  int GetValue1() const override { return seconds_; }
  int GetValue2() const override { return 0; }
  int GetFlags() const override { return 0; }  // the library sets the flag bits it owns
  short GetShortValue() const override { return 0; }
  const unsigned short* GetText2() const override { return Empty(); }
  int GetCode() const override { return 255; }
  int GetId() const override { return id_; }
  int GetValue3() const override { return 0; }
  const unsigned short* GetText3() const override { return Empty(); }
  // A host track knows no disc object; track entries read from the library load theirs.
  ICdEntry* GetCdEntry() const override { return nullptr; }
  // Adding a disc, the library takes a copy of each track (GetTrack) and gives it the new
  // disc's id through SetCdId before storing it.
  int SetCdId(int cdId) override {
    cdId_ = cdId;
    return VDB_OK;
  }
  int GetCdId() const override { return cdId_; }
  int SetId(int id) override {
    id_ = id;
    return VDB_OK;
  }
  ITrackEntry* Clone() const override { return new DemoTrack(*this); }

 private:
  Text title_, artist_;
  int seconds_;
  int cdId_ = 0;
  int id_ = 0;
};

// A disc as this host keeps it: title, artist, year (value1), the host's own 32-bit disc key
// (the hash key; a real host might use a FreeDB-style disc id) and its tracks.
class DemoDisc : public ICdEntry {
 public:
  DemoDisc(const char16_t* title, const char16_t* artist, int year, unsigned int discKey)
      : title_(FromUtf16(title)), artist_(FromUtf16(artist)), year_(year), discKey_(discKey) {}

  // Adds a track by the disc's artist.
  DemoDisc& Track(const char16_t* title, int seconds) {
    tracks_.push_back(DemoTrack(FromUtf16(title), artist_, seconds));
    return *this;
  }

  const unsigned short* GetTitle() const override { return title_.c_str(); }
  const unsigned short* GetArtist() const override { return artist_.c_str(); }
  const unsigned short* GetText1() const override { return Empty(); }
  int GetValue1() const override { return year_; }
  int GetValue2() const override { return 0; }
  int GetFlags() const override { return 0; }
  short GetShortValue() const override { return 0; }
  const unsigned short* GetText2() const override { return Empty(); }
  int GetCode() const override { return 255; }
  int GetId() const override { return id_; }
  unsigned int GetHashKey() const override { return discKey_; }
  int SetId(int id) override {
    id_ = id;
    return VDB_OK;
  }
  ICdEntry* Clone() const override { return new DemoDisc(*this); }
  int GetTrackCount() const override { return static_cast<int>(tracks_.size()); }
  // A new copy each time: the library owns and deletes what it gets here.
  ITrackEntry* GetTrack(int index) const override {
    if (index < 0 || index >= GetTrackCount()) return nullptr;
    return tracks_[static_cast<size_t>(index)].Clone();
  }
  int SetTrackId(int index, int id) override {
    if (index < 0 || index >= GetTrackCount()) return VDB_ERR_ARGUMENT;
    return tracks_[static_cast<size_t>(index)].SetId(id);
  }

 private:
  Text title_, artist_;
  int year_;
  unsigned int discKey_;
  int id_ = 0;
  std::vector<DemoTrack> tracks_;
};

// ---------------------------------------------------------------------------------------------
// Reporting

const char* ResultName(int code) {
  switch (code) {
    case VDB_OK: return "VDB_OK";
    case VDB_ERR_CREATE: return "VDB_ERR_CREATE";
    case VDB_ERR_OPEN: return "VDB_ERR_OPEN";
    case VDB_ERR_CLOSE: return "VDB_ERR_CLOSE";
    case VDB_ERR_MEMORY: return "VDB_ERR_MEMORY";
    case VDB_ERR_READ: return "VDB_ERR_READ";
    case VDB_ERR_WRITE: return "VDB_ERR_WRITE";
    case VDB_ERR_ARGUMENT: return "VDB_ERR_ARGUMENT";
    case VDB_ERR_NOT_FOUND: return "VDB_ERR_NOT_FOUND";
    case VDB_ERR_NOT_OPEN: return "VDB_ERR_NOT_OPEN";
    case VDB_ERR_ALREADY_OPEN: return "VDB_ERR_ALREADY_OPEN";
    case VDB_ERR_INTERNAL: return "VDB_ERR_INTERNAL";
    case VDB_ERR_NOT_SUPPORTED: return "VDB_ERR_NOT_SUPPORTED";
    case VDB_ERR_INCONSISTENT: return "VDB_ERR_INCONSISTENT";
    case VDB_ERR_CANCELLED: return "VDB_ERR_CANCELLED";
    default: return "unknown result code";
  }
}

void Report(const char* what, int code) { std::printf("%-28s %d (%s)\n", what, code, ResultName(code)); }


// One disc on one line; with its tracks below it when the entry holds them.
void PrintDisc(const ICdEntry* disc, const char* indent) {
  std::printf("%s%s by %s (%d), id %d, disc key %08X\n", indent, ToUtf8(disc->GetTitle()).c_str(),
              ToUtf8(disc->GetArtist()).c_str(), disc->GetValue1(), disc->GetId(), disc->GetHashKey());
  for (int i = 0; i < disc->GetTrackCount(); ++i) {
    ITrackEntry* track = disc->GetTrack(i);  // a copy: ours to delete
    if (track == nullptr) continue;
    int seconds = track->GetValue1();
    std::printf("%s  %d. %s %d:%02d\n", indent, i + 1, Padded(track->GetTitle(), 26).c_str(), seconds / 60,
                seconds % 60);
    delete track;
  }
}

// Lists every disc in one sort order (0 artist, 1 title, 2 disc key) by ordinal.
int ListDiscs(ICdTable* discs, int sortMode, const char* heading) {
  int result = discs->SetSortMode(sortMode);
  if (result != VDB_OK) return result;
  std::printf("\n%s (%d discs):\n", heading, discs->GetCount());
  for (int ordinal = 0; ordinal < discs->GetCount(); ++ordinal) {
    ICdEntry* disc = discs->GetEntryAt(ordinal, &result, /*loadTracks=*/0);
    if (disc == nullptr) return result;
    const unsigned short* key = sortMode == 0 ? disc->GetArtist() : disc->GetTitle();
    const unsigned short* other = sortMode == 0 ? disc->GetTitle() : disc->GetArtist();
    std::printf("  %d  %s %s\n", ordinal, Padded(key, 30).c_str(), ToUtf8(other).c_str());
    delete disc;  // entries from the library belong to the host
  }
  return VDB_OK;
}

// ---------------------------------------------------------------------------------------------
// The session

std::vector<DemoDisc> Catalogue() {
  std::vector<DemoDisc> discs;
  discs.push_back(DemoDisc(u"Kind of Blue", u"Miles Davis", 1959, 0x6F0A2B07u)
                      .Track(u"So What", 562)
                      .Track(u"Freddie Freeloader", 586)
                      .Track(u"Blue in Green", 337));
  discs.push_back(DemoDisc(u"Группа крови", u"Кино", 1988, 0x8B0C4A0Bu)
                      .Track(u"Группа крови", 286)
                      .Track(u"Звезда по имени Солнце", 225));
  discs.push_back(DemoDisc(u"七里香", u"周杰伦", 2004, 0x5E0B1F0Au).Track(u"我的地盘", 217).Track(u"七里香", 299));
  discs.push_back(DemoDisc(u"Déjà Vu", u"Crosby, Stills, Nash & Young", 1970, 0x920A6C0Au)
                      .Track(u"Carry On", 265)
                      .Track(u"Teach Your Children", 173));
  discs.push_back(DemoDisc(u"Abbey Road", u"The Beatles", 1969, 0xA1116E11u)
                      .Track(u"Come Together", 259)
                      .Track(u"Something", 182)
                      .Track(u"Here Comes the Sun", 185));
  return discs;
}

// Adds the catalogue, lists it, finds by key and by disc key, deletes one disc.
int FirstSession(IDataBase* db) {
  int result = VDB_OK;
  ICdTable* discs = db->GetCdTable(&result);
  if (discs == nullptr) return result;
  ITrackTable* tracks = db->GetTrackTable(&result);
  if (tracks == nullptr) return result;

  std::printf("\nAdding discs:\n");
  for (const DemoDisc& disc : Catalogue()) {
    int id = 0;
    result = discs->AddSorted(&disc, &id);  // id: the byte position of the disc's record
    if (result != VDB_OK) {
      Report("AddSorted", result);
      return result;
    }
    std::printf("  %s id %d, %d tracks\n", Padded(disc.GetTitle(), 16).c_str(), id, disc.GetTrackCount());
  }
  std::printf("%-28s %d discs, %d tracks\n", "stored", discs->GetCount(), tracks->GetCount());

  if ((result = ListDiscs(discs, 0, "By artist")) != VDB_OK) return result;
  if ((result = ListDiscs(discs, 1, "By title")) != VDB_OK) return result;

  // FindKey looks up a whole title (sort mode 1) or artist (sort mode 0), exactly as stored.
  Text wanted = FromUtf16(u"Группа крови");
  if ((result = discs->SetSortMode(1)) != VDB_OK) return result;
  int ordinal = discs->FindKey(wanted.c_str());
  std::printf("\nFindKey \"%s\" in title order: ordinal %d\n", ToUtf8(wanted.c_str()).c_str(), ordinal);
  if (ordinal < 0) return VDB_ERR_NOT_FOUND;
  ICdEntry* found = discs->GetEntryAt(ordinal, &result, /*loadTracks=*/1);
  if (found == nullptr) return result;
  PrintDisc(found, "  ");
  delete found;

  // FindHashKey gives the first ordinal in disc-key order (sort mode 2) and how many discs share the key.
  unsigned int key = 0x5E0B1F0Au;
  int count = 0;
  ordinal = discs->FindHashKey(key, &count);
  std::printf("\nFindHashKey %08X: ordinal %d in disc-key order, %d disc(s)\n", key, ordinal, count);
  if (ordinal < 0) return VDB_ERR_NOT_FOUND;
  if ((result = discs->SetSortMode(2)) != VDB_OK) return result;
  found = discs->GetEntryAt(ordinal, &result, 1);
  if (found == nullptr) return result;
  PrintDisc(found, "  ");
  // A track read from the library knows its disc.
  ITrackEntry* firstTrack = found->GetTrack(0);
  if (firstTrack != nullptr) {
    ICdEntry* itsDisc = firstTrack->GetCdEntry();
    std::printf("  its track \"%s\" knows its disc: id %d, %s\n", ToUtf8(firstTrack->GetTitle()).c_str(),
                firstTrack->GetCdId(), itsDisc != nullptr ? ToUtf8(itsDisc->GetTitle()).c_str() : "(none)");
    delete itsDisc;
    delete firstTrack;
  }
  delete found;

  // Deleting works by ordinal in the current sort order; the disc's tracks go with it.
  if ((result = discs->SetSortMode(1)) != VDB_OK) return result;
  ordinal = discs->FindKey(FromUtf16(u"Abbey Road").c_str());
  if (ordinal < 0) return VDB_ERR_NOT_FOUND;
  result = discs->DeleteAt(ordinal);
  std::printf("\nDeleteAt %d (Abbey Road, in title order): %d (%s)\n", ordinal, result, ResultName(result));
  if (result != VDB_OK) return result;
  std::printf("%-28s %d discs, %d tracks\n", "left", discs->GetCount(), tracks->GetCount());
  return VDB_OK;
}

// After reopening: the same discs, read back from the files.
int SecondSession(IDataBase* db) {
  int result = VDB_OK;
  ICdTable* discs = db->GetCdTable(&result);
  if (discs == nullptr) return result;
  if ((result = ListDiscs(discs, 1, "By title after reopening")) != VDB_OK) return result;
  std::printf("\nWith their tracks, by artist:\n");
  if ((result = discs->SetSortMode(0)) != VDB_OK) return result;
  for (int ordinal = 0; ordinal < discs->GetCount(); ++ordinal) {
    ICdEntry* disc = discs->GetEntryAt(ordinal, &result, /*loadTracks=*/1);
    if (disc == nullptr) return result;
    PrintDisc(disc, "  ");
    delete disc;
  }
  return VDB_OK;
}

// Creates the database, runs both sessions with a Close and an Open between them.
int RunDatabase(IDataBase* db, const std::string& directory) {
  int result = db->Create(directory.c_str());
  Report("Create", result);
  if (result != VDB_OK) return result;
  int used = FirstSession(db);
  result = db->Close();  // writes the indexes, the count lists and the headers
  std::printf("\n");
  Report("Close", result);
  if (used != VDB_OK) return used;
  if (result != VDB_OK) return result;

  result = db->Open(directory.c_str());
  Report("Open", result);
  if (result != VDB_OK) return result;
  used = SecondSession(db);
  result = db->Close();
  std::printf("\n");
  Report("Close", result);
  return used != VDB_OK ? used : result;
}

// libVexoDb.so in the directory of this executable.
std::string DefaultLibraryPath() {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "libVexoDb.so";
  self[n] = 0;
  std::string path(self);
  size_t slash = path.rfind('/');
  return (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/libVexoDb.so";
}

}  // namespace

int main(int argc, char** argv) {
  // Bind the two exported functions by name.
  std::string libraryPath = argc > 1 ? argv[1] : DefaultLibraryPath();
  void* library = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", libraryPath.c_str(), dlerror());
    return 1;
  }
  auto createDataBase = reinterpret_cast<CreateDataBaseFunction>(dlsym(library, "CreateDataBase"));
  auto getInterfaceVersion = reinterpret_cast<GetInterfaceVersionFunction>(dlsym(library, "GetInterfaceVersion"));
  if (createDataBase == nullptr || getInterfaceVersion == nullptr) {
    const char* why = dlerror();
    std::fprintf(stderr, "%s does not export CreateDataBase and GetInterfaceVersion: %s\n", libraryPath.c_str(),
                 why != nullptr ? why : "no such symbol");
    dlclose(library);
    return 1;
  }
  std::printf("%-28s %s\n", "library", libraryPath.c_str());
  unsigned short version = getInterfaceVersion();
  std::printf("%-28s %u\n", "interface version", static_cast<unsigned>(version));
  if (version != VEXODB_INTERFACE_VERSION) {
    std::fprintf(stderr, "expected interface version %d\n", VEXODB_INTERFACE_VERSION);
    dlclose(library);
    return 1;
  }

  std::string directory;
  bool temporary = argc <= 2;
  if (temporary) {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/vexodb-demo-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) {
      std::perror("mkdtemp");
      dlclose(library);
      return 1;
    }
    directory = pattern;
  } else {
    directory = argv[2];
  }
  std::printf("%-28s %s\n", "database directory", directory.c_str());

  int result = VDB_ERR_MEMORY;
  IDataBase* db = createDataBase();  // the manager is ours; deleting it closes what is open
  if (db == nullptr) {
    std::fprintf(stderr, "CreateDataBase returned no manager\n");
  } else {
    result = RunDatabase(db, directory);
    delete db;
  }
  dlclose(library);

  if (temporary) {
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
  }
  std::printf("%s\n", result == VDB_OK ? "done" : "failed");
  return result == VDB_OK ? 0 : 2;
}
