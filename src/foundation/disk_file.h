// IDiskFile / CDiskFile: the random-access file every database file is read and written
// through. Three open modes, all exclusive; absolute positioning; reads that fail unless they
// deliver every byte. Operations answer a truth value and never throw.
//
// Because a file is held exclusively, CDiskFile is the only one changing it, so it keeps the
// position and size itself and serves small reads from a read-ahead buffer of its own; every
// write goes to the file at once.
#ifndef VEXODB_FOUNDATION_DISK_FILE_H
#define VEXODB_FOUNDATION_DISK_FILE_H

#include <cstdint>

#include "platform/posix_file.h"

namespace vdb {

enum OPEN_MODE { OPEN_READ = 0, OPEN_CREATE = 1, OPEN_READWRITE = 2 };

class IDiskFile {
 public:
  virtual ~IDiskFile() {}
  virtual int Open(const char* name, int mode) = 0;
  virtual int Close() = 0;
  virtual int Seek(int position) = 0;
  virtual int Tell(int* position) = 0;
  virtual int GetSize(int* size) = 0;
  virtual int Write(const void* data, unsigned int count) = 0;
  virtual int Read(void* buffer, unsigned int count) = 0;
};

class CDiskFile : public IDiskFile {
 public:
  CDiskFile() : position_(0), size_(0), buffer_(nullptr), bufferStart_(0), bufferLength_(0), fill_(kRandomFill) {}
  ~CDiskFile() override;
  CDiskFile(const CDiskFile&) = delete;
  CDiskFile& operator=(const CDiskFile&) = delete;

  int Open(const char* name, int mode) override;
  int Close() override;
  int Seek(int position) override;
  int Tell(int* position) override;
  int GetSize(int* size) override;
  int Write(const void* data, unsigned int count) override;
  int Read(void* buffer, unsigned int count) override;

  // Cuts the file at size (not part of the interface: used to drop a record that an add or a
  // crash left incomplete). The position is not moved.
  int Truncate(int size);
  // Creates or empties the file like OPEN_CREATE, but open for reading and writing, so that a
  // newly created table works exactly like an opened one.
  int CreateForUpdate(const char* name);
  // Opens the file for writing, creating it when missing, without emptying it: for replacing
  // a whole file by writing it from the start and cutting it to its new length.
  int OpenForOverwrite(const char* name);
  bool IsOpen() const { return file_.IsOpen(); }

 private:
  static const uint32_t kBufferSize = 64 * 1024;
  static const uint32_t kRandomFill = 2 * 1024;
  // A miss at most this far past the buffer's end continues a forward walk, and each such
  // miss reads twice as far ahead as the one before, up to kBufferSize.
  static const uint32_t kForwardReach = 4 * 1024;
  void DropBuffer() { bufferLength_ = 0; }
  int OpenAs(const char* name, int mode);

  PosixFile file_;
  int64_t position_;
  int64_t size_;
  char* buffer_;
  int64_t bufferStart_;
  uint32_t bufferLength_;
  uint32_t fill_;  // bytes the next miss reads ahead
};

}  // namespace vdb

#endif
