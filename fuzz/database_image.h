// The input of the database harness: a flags byte, then any number of file chunks, each a
// kind byte, a bucket byte, a 16-bit little-endian length and that many bytes of content. The
// kind names a file of the database directory (kinds above kFileKinds wrap around); with bit
// 0x80 set the file is removed instead and the chunk has no length or content. Files no chunk
// names keep the contents of an empty database. fuzz/make_seeds.py writes seeds in this form.
#ifndef VEXODB_FUZZ_DATABASE_IMAGE_H
#define VEXODB_FUZZ_DATABASE_IMAGE_H

#include <string>

#include "harness_support.h"

namespace vdb_fuzz {

const int kFileKinds = 13;
const uint8_t kRemoveFile = 0x80;

// The file name of a kind and bucket: VECDB.DAT, VETRKDB.DAT, CDBIDXL.DAT, TDBIDXL.DAT, then
// CT, CA, CH, ST and SA with the bucket in hex, then CTUC, CAUC, STUC and SAUC.
std::string ImageFileName(uint8_t kind, uint8_t bucket);

// Writes the chunks the reader holds into kDirectory of the file system.
void ApplyImage(InputReader* input);

}  // namespace vdb_fuzz

#endif
