// Writes the seed inputs of the library harnesses into fuzz/corpus: made from the files of a
// real database directory given on the command line (one the vexodb tool imported) and from
// the small database the harnesses build themselves. Run by fuzz/make_seeds.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "database_image.h"
#include "harness_support.h"
#include "platform/memory_file_system.h"

namespace {

using vdb_fuzz::ImageFileName;

typedef std::vector<std::pair<std::string, std::string>> Directory;  // name, bytes

bool ReadDisk(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

void WriteSeed(const std::string& corpus, const char* harness, const std::string& name, const std::string& bytes) {
  std::string path = corpus + "/" + harness + "/seed-" + name;
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  if (!out) std::fprintf(stderr, "cannot write %s\n", path.c_str());
}

void PutWord(std::string* out, unsigned int value) {
  out->push_back(static_cast<char>(value & 0xFF));
  out->push_back(static_cast<char>(value >> 8 & 0xFF));
}

// Files of a database as the image names them; index files only when they hold entries.
template <class Get>
std::string Image(uint8_t steps, Get get) {
  std::string image(1, static_cast<char>(steps));
  for (int kind = 0; kind < vdb_fuzz::kFileKinds; ++kind) {
    int buckets = kind >= 4 && kind <= 8 ? 256 : 1;
    for (int b = 0; b < buckets; ++b) {
      std::string bytes;
      if (!get(ImageFileName(static_cast<uint8_t>(kind), static_cast<uint8_t>(b)), &bytes)) continue;
      if (kind >= 4 && bytes.size() <= 32) continue;  // a header and no entries: as in an empty database
      if (bytes.size() > 0xFFFF) continue;
      image.push_back(static_cast<char>(kind));
      image.push_back(static_cast<char>(b));
      PutWord(&image, static_cast<unsigned int>(bytes.size()));
      image += bytes;
    }
  }
  return image;
}

// The records of a data file, walked by their lengths.
std::vector<std::string> Records(const std::string& file, size_t headerSize) {
  std::vector<std::string> records;
  for (size_t at = headerSize; at + 8 <= file.size();) {
    size_t length = static_cast<unsigned char>(file[at + 4]) | static_cast<unsigned char>(file[at + 5]) << 8;
    if (length < 8 || at + length > file.size()) break;
    records.push_back(file.substr(at, length));
    at += length;
  }
  return records;
}

// The database as a table left it that was changed and never closed: its data file headers
// carry the change marker as their count, so Open refuses it and Repair rebuilds it.
template <class Get>
auto Interrupted(Get get) {
  return [get](const std::string& name, std::string* bytes) {
    if (!get(name, bytes)) return false;
    size_t at = name == "VECDB.DAT" ? 10 : name == "VETRKDB.DAT" ? 12 : 0;
    if (at != 0 && bytes->size() >= at + 4) bytes->replace(at, 4, 4, '\xFF');
    return true;
  };
}

// Database inputs: one for each costly step of the harness, so that the inputs grown from them
// pay for that step alone, and one with every step.
template <class Get>
void WriteDataBaseSeeds(const std::string& corpus, const std::string& tag, Get get) {
  WriteSeed(corpus, "database", tag + "-read", Image(0, get));
  WriteSeed(corpus, "database", tag + "-changes", Image(0x8B, get));  // add, delete, save, walk again
  WriteSeed(corpus, "database", tag + "-sort", Image(0x04, get));
  WriteSeed(corpus, "database", tag + "-repair", Image(0xE0, Interrupted(get)));  // and open again
  WriteSeed(corpus, "database", tag + "-cancelled", Image(0x74, Interrupted(get)));  // sort and repair
  WriteSeed(corpus, "database", tag + "-all-steps", Image(0xEF, get));
}

template <class Get>
void WriteSeeds(const std::string& corpus, const std::string& tag, Get get) {
  WriteDataBaseSeeds(corpus, tag, get);
  std::string cds, tracks;
  if (get("CDBIDXL.DAT", &cds) && get("TDBIDXL.DAT", &tracks)) {
    std::string input(1, '\x03');
    PutWord(&input, static_cast<unsigned int>(cds.size()));
    WriteSeed(corpus, "count_list", tag, input + cds + tracks);
  }
  std::string data;
  int n = 0;
  if (get("VECDB.DAT", &data)) {
    for (const std::string& record : Records(data, 2062)) WriteSeed(corpus, "record", tag + "-disc-" + std::to_string(n++), std::string(1, n % 2 ? '\x02' : '\x00') + record);
  }
  if (get("VETRKDB.DAT", &data)) {
    for (const std::string& record : Records(data, 2064)) WriteSeed(corpus, "record", tag + "-track-" + std::to_string(n++), "\x01" + record);
  }
  for (int b = 0; b < 256; ++b) {
    std::string bytes;
    std::string name = ImageFileName(6, static_cast<uint8_t>(b));
    if (get(name, &bytes) && bytes.size() > 30) WriteSeed(corpus, "hash_index", tag + "-" + name, std::string("\x1B\x07\x19\x05\x2d", 5) + bytes);
  }
  for (int kind : {4, 5, 9, 10}) {
    for (int b = 0; b < (kind < 9 ? 256 : 1); ++b) {
      std::string bytes;
      std::string name = ImageFileName(static_cast<uint8_t>(kind), static_cast<uint8_t>(b));
      if (!get(name, &bytes) || bytes.size() <= 32) continue;
      char how = static_cast<char>((kind == 4 || kind == 9 ? 1 : 0) | (kind >= 9 ? 2 : 0));
      std::string input(1, how);
      PutWord(&input, static_cast<unsigned int>(bytes.size()));
      WriteSeed(corpus, "text_index", tag + "-" + name, input + bytes + std::string("\x04" "Blue" "\x1F" "\x0E\x08\x00\x00", 10));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s DATABASE_DIR CORPUS_DIR\n", argv[0]);
    return 2;
  }
  std::string disk = argv[1];
  std::string corpus = argv[2];
  WriteSeeds(corpus, "imported", [&disk](const std::string& name, std::string* bytes) { return ReadDisk(disk + "/" + name, bytes); });
  vdb::MemoryFileSystem& fs = vdb_fuzz::FileSystem();
  fs.Restore(vdb_fuzz::SmallDataBase());
  WriteSeeds(corpus, "small", [&fs](const std::string& name, std::string* bytes) { return fs.GetFile(vdb_fuzz::PathOf(name.c_str()), bytes); });
  WriteSeed(corpus, "database", "empty", std::string(1, '\xEF'));
  return 0;
}
