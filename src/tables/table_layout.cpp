/*
 * Supplies the disc and track constants the shared table code reads; values bind to TableLayout's
 * fields by position, so order matters.
 */
#include "tables/table_layout.h"

#include "VdbErr.h"

namespace vdb {

// Bucket 10 gives CA0A.IDX.
const TableLayout kCdTableLayout = {"VECDB.DAT", "CDBIDXL.DAT", "VCDB", 2062, 10, "CDEN", 42,
                                    "CA%02X.IDX", "CAUC.IDX", "CT%02X.IDX", "CTUC.IDX", "CH%02X.IDX", VDB_ERR_WRITE, 512, 40};

// A record's fixed part, 44 here, must fit ScanRecords' 64-byte buffer.
const TableLayout kTrackTableLayout = {"VETRKDB.DAT", "TDBIDXL.DAT", "VTDB", 2064, 12, "TIEN", 44,
                                       "SA%02X.IDX", "SAUC.IDX", "ST%02X.IDX", "STUC.IDX", nullptr, VDB_ERR_CLOSE, 2048, -1};

}  // namespace vdb
