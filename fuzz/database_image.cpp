/*
 * Turns the chunks of an input into writes and removals of files in the harness directory, in
 * input order, so a later chunk for the same file wins.
 */
#include "database_image.h"

#include <cstdio>

namespace vdb_fuzz {

std::string ImageFileName(uint8_t kind, uint8_t bucket) {
  static const char* const kNames[kFileKinds] = {"VECDB.DAT", "VETRKDB.DAT", "CDBIDXL.DAT", "TDBIDXL.DAT", "CT%02X.IDX",
                                                 "CA%02X.IDX", "CH%02X.IDX",  "ST%02X.IDX",  "SA%02X.IDX",  "CTUC.IDX",
                                                 "CAUC.IDX",  "STUC.IDX",    "SAUC.IDX"};
  char name[16];
  // The remove bit is masked off before the modulo: kinds 0x84 and 0x11 both give 4, which with
  // bucket 0x0A is CT0A.IDX. Names without a placeholder ignore the bucket.
  std::snprintf(name, sizeof name, kNames[(kind & ~kRemoveFile) % kFileKinds], bucket);
  return name;
}

void ApplyImage(InputReader* input) {
  vdb::MemoryFileSystem& fs = FileSystem();
  while (input->Left() >= 2) {
    uint8_t kind = input->Byte();
    uint8_t bucket = input->Byte();
    std::string path = PathOf(ImageFileName(kind, bucket).c_str());
    if ((kind & kRemoveFile) != 0) {
      fs.Remove(path.c_str());
      continue;
    }
    uint16_t length = input->Word();
    fs.PutFile(path, input->Bytes(length));
  }
}

}  // namespace vdb_fuzz
