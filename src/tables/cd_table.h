#ifndef VEXODB_TABLES_CD_TABLE_H
#define VEXODB_TABLES_CD_TABLE_H
#include "IDataBase.h"
namespace vdb {
class CCdTable;
}
#endif
