/*
 * Changes a copied data file in place through one descriptor. Keep, Retire, Fill and WriteHeader
 * build the new bytes and pass them to Write, which first waits until a copy still running has
 * passed that range. Without that wait the copier could overwrite a change with the old bytes.
 * Close reports a failed close, while the destructor only releases the descriptor.
 */
#include "mended_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "VexoDb.h"
#include "filler_record.h"
#include "session.h"

namespace vexodb_cli {
namespace {

const unsigned kVersion = 1000;

// Lowest byte first: 1000, which is 0x3E8, becomes E8 03 00 00.
std::string Fixed32(uint32_t v) {
  std::string b(4, '\0');
  for (int i = 0; i < 4; ++i) b[static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
  return b;
}

}  // namespace

// The layout is held by reference and must outlive this object.
MendedCopy::MendedCopy(const std::string& path, const TableLayout& layout) : path_(path), layout_(layout) {
  fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd_ < 0) throw CommandError("opening " + path + ": " + std::strerror(errno));
}

MendedCopy::~MendedCopy() {
  if (fd_ >= 0) ::close(fd_);
}

bool MendedCopy::MustGo(const StoredRecord& r) const {
  const std::string numbers = layout_.hashes ? DiscNumbersProblem(r.numbers) : TrackNumbersProblem(r.numbers);
  return !numbers.empty() || StoredWideWithoutNeed(r);
}

void MendedCopy::Keep(const StoredRecord& r) {
  // A record whose fields are already right costs no write.
  if (r.sizeField == r.length && r.version == kVersion && r.reservedZero) return;
  std::string fields = Fixed32(r.length);
  fields.push_back(static_cast<char>(kVersion & 0xFF));
  fields.push_back(static_cast<char>(kVersion >> 8));
  fields.append(8, '\0');
  // Fourteen bytes from offset 4 of the record: the size in four, the version in two and eight
  // zero bytes.
  Write(r.id + 4, fields);
}

void MendedCopy::Retire(const StoredRecord& r) {
  if (MustGo(r)) {
    Fill(r.id, r.length);
    return;
  }
  Keep(r);
  // The other flag bits are kept, and a record that is already deleted needs no second write.
  if (r.live()) Write(r.id + kRecordFlagsAt, Fixed32(static_cast<uint32_t>(r.numbers.flags) | ENTRY_FLAG_DELETED));
}

void MendedCopy::Fill(uint64_t pos, uint64_t length) {
  SplitIntoFillers(layout_, length, [&](uint64_t offset, uint32_t n) { Write(pos + offset, FillerRecord(layout_, n)); });
}

void MendedCopy::WaitForCopy(uint64_t end) const {
  if (copied_ == nullptr) return;
  while (copied_->load() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void MendedCopy::CutAt(uint64_t size) {
  // Waits for the highest possible count, since a copier still writing could make the file longer
  // again after the cut.
  WaitForCopy(UINT64_MAX);
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
    throw CommandError("cutting " + path_ + " short: " + std::strerror(errno));
  }
}

void MendedCopy::WriteHeader(int count) {
  std::string header(layout_.headerSize, '\0');
  header.replace(0, 4, layout_.magic, 4);
  header.replace(4, 4, Fixed32(static_cast<uint32_t>(layout_.headerSize)));
  header[8] = static_cast<char>(kVersion & 0xFF);
  header[9] = static_cast<char>(kVersion >> 8);
  header.replace(layout_.countOffset, 4, Fixed32(static_cast<uint32_t>(count)));
  Write(0, header);
}

void MendedCopy::Close() {
  const int fd = fd_;
  // Cleared before the close, so that the destructor does not close the same descriptor again when
  // this throws.
  fd_ = -1;
  if (::close(fd) != 0) throw CommandError("writing " + path_ + ": " + std::strerror(errno));
}

void MendedCopy::Write(uint64_t pos, const std::string& bytes) {
  WaitForCopy(pos + bytes.size());
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(pos + done));
    // An interrupted call is repeated and a short write goes on from done; a result of 0 counts as
    // an I/O error, so the loop cannot spin without progress.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw CommandError("writing " + path_ + ": " + std::strerror(n < 0 ? errno : EIO));
    done += static_cast<size_t>(n);
  }
}

}  // namespace vexodb_cli
