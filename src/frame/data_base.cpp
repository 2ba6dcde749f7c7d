/*
 * Runs the disc table and the track table as one unit behind a single open flag. Create and Open
 * both go through Start, which takes the disc table first and sets the flag only once both tables
 * have succeeded. Close needs that flag, clears it and keeps the table objects, so Start can be
 * called again.
 */
#include "frame/data_base.h"

#include <new>

#include "VdbErr.h"
#include "foundation/errors.h"
#include "tables/cd_table.h"
#include "tables/track_table.h"

namespace vdb {

// A failed allocation leaves a null pointer here, which Start later answers with VDB_ERR_INTERNAL.
CDataBase::CDataBase() : open_(0), cdTable_(nullptr), trackTable_(nullptr) {
  cdTable_ = new (std::nothrow) CCdTable(this);
  trackTable_ = new (std::nothrow) CTrackTable(this);
}

CDataBase::~CDataBase() {
  if (open_) Close();
  delete cdTable_;
  delete trackTable_;
  cdTable_ = nullptr;
  trackTable_ = nullptr;
}

int CDataBase::Start(const char* directory, bool create) {
  if (directory == nullptr) return VDB_ERR_ARGUMENT;
  if (cdTable_ == nullptr || trackTable_ == nullptr) return VDB_ERR_INTERNAL;
  if (open_) return VDB_ERR_ALREADY_OPEN;
  int result = create ? cdTable_->Create(directory) : cdTable_->Open(directory);
  if (result != 0) return result;
  result = create ? trackTable_->Create(directory) : trackTable_->Open(directory);
  if (result != 0) {
    // A database half made is taken away again; a half opened one is closed.
    CCdTable* made = create ? dynamic_cast<CCdTable*>(cdTable_) : nullptr;
    if (made != nullptr) {
      made->UndoCreate();
    } else {
      cdTable_->Close();
    }
    return result;
  }
  open_ = 1;
  return VDB_OK;
}

int CDataBase::Create(const char* directory) {
  return CatchToCode([&] { return Start(directory, true); });
}

int CDataBase::Open(const char* directory) {
  return CatchToCode([&] { return Start(directory, false); });
}

int CDataBase::Close() {
  if (!open_) return VDB_ERR_NOT_OPEN;
  if (cdTable_ == nullptr || trackTable_ == nullptr) return VDB_ERR_INTERNAL;
  // Each table has its own CatchToCode, so a throw from the disc table cannot keep the track table
  // from being closed.
  int cdResult = CatchToCode([&] { return cdTable_->Close(); });
  int trackResult = CatchToCode([&] { return trackTable_->Close(); });
  open_ = 0;
  // The disc table's error wins; the track table's shows only when cdResult is 0.
  return cdResult != 0 ? cdResult : trackResult;
}

int CDataBase::ReservedPair(void* a, void* b) {
  return a != nullptr && b != nullptr ? VDB_ERR_NOT_SUPPORTED : VDB_ERR_ARGUMENT;
}

int CDataBase::Reserved(void* p) { return p != nullptr ? VDB_ERR_NOT_SUPPORTED : VDB_ERR_ARGUMENT; }

// result may be null; the table is handed out whether or not the database is open.
ICdTable* CDataBase::GetCdTable(int* result) {
  if (result != nullptr) *result = cdTable_ != nullptr ? VDB_OK : VDB_ERR_INTERNAL;
  return cdTable_;
}

ITrackTable* CDataBase::GetTrackTable(int* result) {
  if (result != nullptr) *result = trackTable_ != nullptr ? VDB_OK : VDB_ERR_INTERNAL;
  return trackTable_;
}

}  // namespace vdb
