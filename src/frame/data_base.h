// CDataBase: the manager a host gets from CreateDataBase. It owns the disc table and the track
// table, creates, opens and closes them together in one directory, and releases the process-wide
// index node pools when it closes.
#ifndef VEXODB_FRAME_DATA_BASE_H
#define VEXODB_FRAME_DATA_BASE_H

#include "IDataBase.h"

namespace vdb {

class CDataBase : public IDataBase {
 public:
  CDataBase();
  ~CDataBase() override;
  CDataBase(const CDataBase&) = delete;
  CDataBase& operator=(const CDataBase&) = delete;

  int Create(const char* directory) override;
  int Open(const char* directory) override;
  int Close() override;
  int ReservedPair(void* a, void* b) override;
  int Reserved(void* p) override;
  ICdTable* GetCdTable(int* result) override;
  ITrackTable* GetTrackTable(int* result) override;

 private:
  // Create and Open: the disc table's operation, then the track table's; when the track table
  // fails the disc table is closed again.
  int Start(const char* directory, bool create);

  int open_;
  ICdTable* cdTable_;
  ITrackTable* trackTable_;
};

}  // namespace vdb

#endif
