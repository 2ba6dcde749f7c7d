// The constants that tell the disc table's files from the track table's: names, magics,
// header sizes and where the header keeps the record count.
#ifndef VEXODB_TABLES_TABLE_LAYOUT_H
#define VEXODB_TABLES_TABLE_LAYOUT_H

namespace vdb {

struct TableLayout {
  const char* dataFileName;    // the data file
  const char* countListName;   // the count list written at Close
  const char* dataMagic;       // four characters at the start of the data file
  int dataHeaderSize;          // bytes before the first record
  int countOffset;             // where the header keeps the count of live records
  const char* recordMagic;     // four characters at the start of every record
  int recordHeaderSize;        // fixed part of a record
  const char* artistPattern;   // narrow artist index files, with the bucket in hex
  const char* artistWideName;
  const char* titlePattern;    // narrow title index files
  const char* titleWideName;
  const char* hashPattern;     // hash index files (disc table only, else null)
  int closeSeekError;          // result when Close cannot position at the header
  unsigned int readAhead;      // bytes a read at a new place of the data file fetches: what one
                               // lookup usually needs (a disc's record; a disc's run of tracks)
  int recordIdCountOffset;     // where a record keeps the count of the ids it lists behind its
                               // fixed part (a disc's track ids); -1 when it lists none
};

extern const TableLayout kCdTableLayout;
extern const TableLayout kTrackTableLayout;

// Number of narrow buckets per key; the wide index is bucket kWideBucket.
const int kBuckets = 256;
const int kWideBucket = 256;

}  // namespace vdb

#endif
