#ifndef VEXODB_TABLES_TRACK_TABLE_H
#define VEXODB_TABLES_TRACK_TABLE_H
#include "IDataBase.h"
namespace vdb {
class CTrackTable;
}
#endif
