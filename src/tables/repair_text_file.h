// Finishing a text index file that Repair spooled (CRepairSpool): its entries came in record
// order, so ordering them by prefix, then record id, gives the very list that inserting them
// one by one would have built. The file is then written whole: header with the count, then
// the entries.
//
// At most repairSortChunk entries are held at a time. A file with more is sorted in chunks in
// place, the sorted chunks are merged into the space behind them, and the result is moved to
// the front and the file cut to its length; the bytes are those of the one-piece sort.
#ifndef VEXODB_TABLES_REPAIR_TEXT_FILE_H
#define VEXODB_TABLES_REPAIR_TEXT_FILE_H

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "VdbErr.h"
#include "foundation/disk_file.h"
#include "index/entry_sort.h"
#include "index/index_node.h"
#include "index/text_index_format.h"
#include "index/text_key_order.h"
#include "tables/repair_spool.h"

namespace vdb {

// Entries sorted in memory at once (the sort also holds 16 bytes a key beside them), and read
// ahead per sorted chunk while they are merged.
inline uint32_t repairSortChunk = 1u << 18;
inline uint32_t repairMergeRead = 2048;
// Test seam: smaller chunks, so that small tables take the path of large ones.
inline void SetRepairSortChunk(uint32_t entries, uint32_t mergeRead) {
  repairSortChunk = entries;
  repairMergeRead = mergeRead;
}

namespace repairfile {

template <class U>
void DecodeInPlace(TIndexNode<U>* nodes, uint32_t count) {
  for (uint32_t k = 0; k < count; ++k) {
    TIndexNode<U> node;
    textfile::DecodeEntry(reinterpret_cast<const char*>(nodes + k), &node);
    nodes[k] = node;
  }
}

template <class U>
void EncodeInPlace(TIndexNode<U>* nodes, uint32_t count) {
  for (uint32_t k = 0; k < count; ++k) {
    TIndexNode<U> node = nodes[k];
    textfile::EncodeEntry(reinterpret_cast<char*>(nodes + k), node);
  }
}

// Orders nodes that are in record id order by prefix, keeping that order among equal
// prefixes: the (prefix, recordId) order. A stable radix sort, one byte of the prefix a pass
// from the least significant, each pass that would move nothing left out (in a narrow bucket
// the first unit is the same in every entry); temp holds count nodes. Without it the
// comparison sort does the same work.
template <class U>
void SortSpooledNodes(TIndexNode<U>* nodes, TIndexNode<U>* temp, uint32_t count) {
  if (temp == nullptr) {
    SortNodesByPrefixAndId(nodes, static_cast<int>(count));
    return;
  }
  const int unitBytes = static_cast<int>(sizeof(U));
  TIndexNode<U>* from = nodes;
  TIndexNode<U>* to = temp;
  for (int k = textfile::kPrefixUnits * unitBytes - 1; k >= 0; --k) {
    const int unit = k / unitBytes;
    // Of a wide unit the high byte counts first.
    const int shift = unitBytes == 1 || k % 2 == 1 ? 0 : 8;
    auto byteOf = [&](const TIndexNode<U>& node) {
      return (textkey::UnitValue(node.prefix[unit]) >> shift) & 0xFFu;
    };
    uint32_t start[256] = {};
    for (uint32_t i = 0; i < count; ++i) ++start[byteOf(from[i])];
    if (start[byteOf(from[0])] == count) continue;
    uint32_t sum = 0;
    for (uint32_t& n : start) {
      const uint32_t here = n;
      n = sum;
      sum += here;
    }
    for (uint32_t i = 0; i < count; ++i) to[start[byteOf(from[i])]++] = from[i];
    std::swap(from, to);
  }
  if (from != nodes) std::copy(from, from + count, nodes);
}

// Reads count entries at entry position from of the file's entries into nodes, decoded.
template <class U>
bool ReadNodes(CDiskFile* file, uint64_t from, uint32_t count, TIndexNode<U>* nodes) {
  const int64_t at = textfile::kHeaderSize + static_cast<int64_t>(from) * sizeof(TIndexNode<U>);
  if (!file->Seek(static_cast<int>(at)) || !file->Read(nodes, count * static_cast<unsigned int>(sizeof(TIndexNode<U>)))) {
    return false;
  }
  DecodeInPlace(nodes, count);
  return true;
}

// One sorted chunk being merged: the entries not yet taken, read ahead a few at a time.
template <class U>
struct MergeSource {
  uint64_t next;  // entry position of the next one to read
  uint64_t end;
  uint32_t have;
  uint32_t taken;
  TIndexNode<U>* nodes;
};

// Merges the sorted chunks of count entries into the space behind them. 0, -4 or -5/-6.
template <class U>
int MergeChunks(CDiskFile* file, uint32_t count) {
  typedef TIndexNode<U> Node;
  const uint32_t sources = (count + repairSortChunk - 1) / repairSortChunk;
  std::unique_ptr<Node[]> room(new (std::nothrow) Node[static_cast<size_t>(sources + 1) * repairMergeRead]);
  if (room == nullptr) return VDB_ERR_MEMORY;
  std::vector<MergeSource<U>> source(sources);
  for (uint32_t s = 0; s < sources; ++s) {
    uint64_t first = static_cast<uint64_t>(s) * repairSortChunk;
    source[s] = MergeSource<U>{first, std::min<uint64_t>(first + repairSortChunk, count), 0, 0,
                               room.get() + static_cast<size_t>(s) * repairMergeRead};
  }
  Node* out = room.get() + static_cast<size_t>(sources) * repairMergeRead;
  auto refill = [&](MergeSource<U>* src) {
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(repairMergeRead, src->end - src->next));
    if (n > 0 && !ReadNodes(file, src->next, n, src->nodes)) return false;
    src->next += n;
    src->have = n;
    src->taken = 0;
    return true;
  };
  // A min-heap of the sources by their next entry.
  std::vector<uint32_t> heap;
  auto later = [&](uint32_t a, uint32_t b) {
    return textkey::CompareByPrefixAndId(source[b].nodes[source[b].taken], source[a].nodes[source[a].taken]) < 0;
  };
  for (uint32_t s = 0; s < sources; ++s) {
    if (!refill(&source[s])) return VDB_ERR_READ;
    if (source[s].have > 0) heap.push_back(s);
  }
  std::make_heap(heap.begin(), heap.end(), later);
  uint64_t written = 0;
  uint32_t held = 0;
  auto flush = [&]() {
    EncodeInPlace(out, held);
    const int64_t at = textfile::kHeaderSize + (static_cast<int64_t>(count) + static_cast<int64_t>(written)) * sizeof(Node);
    if (!file->WriteAt(static_cast<int>(at), out, held * static_cast<unsigned int>(sizeof(Node)))) return false;
    written += held;
    held = 0;
    return true;
  };
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), later);
    MergeSource<U>* src = &source[heap.back()];
    out[held++] = src->nodes[src->taken++];
    if (held == repairMergeRead && !flush()) return VDB_ERR_WRITE;
    if (src->taken == src->have) {
      if (!refill(src)) return VDB_ERR_READ;
      if (src->have == 0) {
        heap.pop_back();
        continue;
      }
    }
    std::push_heap(heap.begin(), heap.end(), later);
  }
  return held == 0 || flush() ? VDB_OK : static_cast<int>(VDB_ERR_WRITE);
}

// The whole file from the spooled entries in it (count of them, more than one chunk).
template <class U>
int SortFileInChunks(CDiskFile* file, uint32_t count) {
  typedef TIndexNode<U> Node;
  const int64_t entries = static_cast<int64_t>(count) * sizeof(Node);
  if (textfile::kHeaderSize + 2 * entries > 0x7FFFFFFF) return VDB_ERR_WRITE;
  std::unique_ptr<Node[]> room(new (std::nothrow) Node[repairSortChunk]);
  if (room == nullptr) return VDB_ERR_MEMORY;
  {
    std::unique_ptr<Node[]> temp(new (std::nothrow) Node[repairSortChunk]);
    for (uint64_t first = 0; first < count; first += repairSortChunk) {
      uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(repairSortChunk, count - first));
      if (!ReadNodes(file, first, n, room.get())) return VDB_ERR_READ;
      SortSpooledNodes(room.get(), temp.get(), n);
      EncodeInPlace(room.get(), n);
      const int64_t at = textfile::kHeaderSize + static_cast<int64_t>(first) * sizeof(Node);
      if (!file->WriteAt(static_cast<int>(at), room.get(), n * static_cast<unsigned int>(sizeof(Node)))) return VDB_ERR_WRITE;
    }
  }
  int merged = MergeChunks<U>(file, count);
  if (merged != VDB_OK) return merged;
  // The merged entries to the front, chunk by chunk (the two ranges do not overlap).
  char* bytes = reinterpret_cast<char*>(room.get());
  const int64_t step = static_cast<int64_t>(repairSortChunk) * sizeof(Node);
  for (int64_t done = 0; done < entries; done += step) {
    unsigned int n = static_cast<unsigned int>(std::min<int64_t>(step, entries - done));
    if (!file->Seek(static_cast<int>(textfile::kHeaderSize + entries + done)) || !file->Read(bytes, n)) return VDB_ERR_READ;
    if (!file->WriteAt(static_cast<int>(textfile::kHeaderSize + done), bytes, n)) return VDB_ERR_WRITE;
  }
  return file->Truncate(static_cast<int>(textfile::kHeaderSize + entries)) ? VDB_OK : static_cast<int>(VDB_ERR_WRITE);
}

}  // namespace repairfile

// Writes the text index file of spool slot whole from its entries: 0, or -4 (memory), -1 (the
// file cannot be opened), -5 (read back) or -6 (write). A failed file is left empty, so that
// it cannot pass for an index. The slot's buffer is given back either way.
template <class U>
int FinishTextFile(CRepairSpool* spool, int slot) {
  typedef TIndexNode<U> Node;
  const uint32_t count = spool->Count(slot);
  if (count == 0) {
    spool->Drop(slot);  // the file stays as Create made it
    return VDB_OK;
  }
  std::unique_ptr<Node[]> nodes;
  if (count <= repairSortChunk) {
    nodes.reset(new (std::nothrow) Node[count]);
    if (nodes == nullptr) {
      spool->Drop(slot);
      return VDB_ERR_MEMORY;
    }
    int read = spool->ReadBack(slot, reinterpret_cast<char*>(nodes.get()));
    spool->Drop(slot);
    if (read != VDB_OK) return read;
    repairfile::DecodeInPlace(nodes.get(), count);
    std::unique_ptr<Node[]> temp(count > 1 ? new (std::nothrow) Node[count] : nullptr);
    repairfile::SortSpooledNodes(nodes.get(), temp.get(), count);
    repairfile::EncodeInPlace(nodes.get(), count);
  } else {
    int flushed = spool->Flush(slot);
    spool->Drop(slot);
    if (flushed != VDB_OK) return flushed;
  }
  CDiskFile file;
  if (!(nodes != nullptr ? file.OpenForOverwrite(spool->PathOf(slot)) : file.OpenForUpdate(spool->PathOf(slot)))) {
    return VDB_ERR_CREATE;
  }
  const int64_t length = textfile::kHeaderSize + static_cast<int64_t>(count) * sizeof(Node);
  int result = VDB_OK;
  if (nodes == nullptr) {
    result = repairfile::SortFileInChunks<U>(&file, count);
  } else if (length > 0x7FFFFFFF ||
             !file.WriteAt(textfile::kHeaderSize, nodes.get(), count * static_cast<unsigned int>(sizeof(Node)))) {
    result = VDB_ERR_WRITE;
  }
  // The header last: until it is written the file reads as empty.
  char header[textfile::kHeaderSize];
  textfile::EncodeHeader<U>(header, count);
  if (result == VDB_OK && !file.WriteAt(0, header, textfile::kHeaderSize)) result = VDB_ERR_WRITE;
  int size = 0;
  if (result == VDB_OK && (!file.GetSize(&size) || (size > length && !file.Truncate(static_cast<int>(length))))) {
    result = VDB_ERR_WRITE;
  }
  if (result != VDB_OK) file.Truncate(0);
  file.Close();
  return result;
}

}  // namespace vdb

#endif
