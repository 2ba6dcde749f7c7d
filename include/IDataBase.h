// The database manager: the one object through which a host reaches a database directory.
// It owns the disc table and the track table and creates, opens and closes them together.
#ifndef VEXODB_IDATABASE_H
#define VEXODB_IDATABASE_H

#include "ITable.h"

class IDataBase {
 public:
  virtual ~IDataBase() {}
  virtual int Create(const char* directory) = 0;
  virtual int Open(const char* directory) = 0;
  virtual int Close() = 0;
  virtual int ReservedPair(void* a, void* b) = 0;
  virtual int Reserved(void* p) = 0;
  virtual ICdTable* GetCdTable(int* result) = 0;
  virtual ITrackTable* GetTrackTable(int* result) = 0;
};

#endif
