// Repair's rebuild of the index files: the entries of the records go to a spool, a slot per
// index file in count list order, and once the scan ends each file is written whole from its
// slot. Memory stays at the spool's buffers and one chunk of entries, whatever the table holds.
#include "tables/table_base.h"

#include <initializer_list>
#include <memory>
#include <new>

#include "foundation/coding.h"
#include "index/text_index_format.h"
#include "platform/code_page.h"
#include "tables/repair_text_file.h"

namespace vdb {

namespace {

const int kHashPairSize = 8;

}  // namespace

template <class Interface>
void CTableBase<Interface>::DescribeRebuild(CRepairSpool* spool) {
  const int text = textfile::kHeaderSize;
  for (int b = 0; b < kBuckets; ++b) {
    spool->Describe(b, artistIndexes_.Path(b), text, CTextIndex::kEntrySize);
    spool->Describe(kBuckets + 1 + b, titleIndexes_.Path(b), text, CTextIndex::kEntrySize);
    if (HasHash()) {
      spool->Describe(2 * kBuckets + 2 + b, hashIndexes_.Path(b), CHashIndex::kHeaderSize, kHashPairSize);
    }
  }
  spool->Describe(kBuckets, artistWideIndex_->GetFileName(), text, CTextIndexW::kEntrySize);
  spool->Describe(2 * kBuckets + 1, titleWideIndex_->GetFileName(), text, CTextIndexW::kEntrySize);
}

template <class Interface>
int CTableBase<Interface>::RebuildTextKey(bool title, const unsigned short* key, int id) {
  const unsigned short* text = TextOrEmpty(key);
  const int bucket = KeyBucket(text);
  const int slot = (title ? kBuckets + 1 : 0) + bucket;
  char entry[CTextIndexW::kEntrySize];
  if (bucket < kBuckets) {
    // The prefix of the key's narrow form: each unit becomes one byte of the code page, and
    // only unit 0 becomes 0, so the first six units are all that need converting.
    CTextIndex::Node node;
    int i = 0;
    for (; i < textfile::kPrefixUnits && text[i] != 0; ++i) node.prefix[i] = static_cast<char>(UnitToAnsi(text[i]));
    for (; i < textfile::kPrefixUnits; ++i) node.prefix[i] = 0;
    node.recordId = static_cast<unsigned int>(id);
    textfile::EncodeEntry(entry, node);
  } else {
    CTextIndexW::Node node;
    CTextIndexW::MakeNode(text, static_cast<unsigned int>(id), &node);
    textfile::EncodeEntry(entry, node);
  }
  return spool_->Add(slot, entry);
}

template <class Interface>
int CTableBase<Interface>::RebuildHashKey(unsigned int key, int id) {
  char entry[kHashPairSize];
  EncodeFixed32(entry, key);
  EncodeFixed32(entry + 4, static_cast<uint32_t>(id));
  return spool_->Add(2 * kBuckets + 2 + static_cast<int>((key >> 8) & 0xFF), entry);
}

namespace {

// A hash file is rebuilt by inserting its pairs in record order, exactly as adding the discs
// one by one does: pairs of one key lie where those inserts put them. A bucket holds a 256th
// of the discs, few enough to hold at once. An empty bucket's file stays as Create made it,
// and its index need not be built.
int FinishHashFile(CRepairSpool* spool, int slot, CIndexSet<CHashIndex>* set, int bucket) {
  const uint32_t count = spool->Count(slot);
  if (count == 0) {
    spool->Drop(slot);
    return VDB_OK;
  }
  std::unique_ptr<char[]> pairs(new (std::nothrow) char[static_cast<size_t>(count) * kHashPairSize]);
  int result = pairs != nullptr ? spool->ReadBack(slot, pairs.get()) : static_cast<int>(VDB_ERR_MEMORY);
  spool->Drop(slot);
  if (result != VDB_OK) return result;
  CHashIndex* index = set->Get(bucket);
  result = index->Open();
  if (result != VDB_OK) return result;
  for (uint32_t k = 0; k < count && result == VDB_OK; ++k) {
    const char* at = pairs.get() + static_cast<size_t>(k) * kHashPairSize;
    result = index->InsertSorted(DecodeFixed32(at), DecodeFixed32(at + 4));
  }
  int closed = index->Close();
  return result != VDB_OK ? result : closed;
}

}  // namespace

// Every file is written whole before Close writes the count list; the first failure ends the
// work, and its code is the result (Repair then keeps the change marker).
template <class Interface>
int CTableBase<Interface>::FinishRebuiltIndexes() {
  const int slots = IndexObjectCount();
  for (int slot = 0; slot < slots; ++slot) {
    const uint32_t count = spool_->Count(slot);
    int result = VDB_OK;
    if (slot < kBuckets) {
      result = FinishTextFile<char>(spool_, slot);
      if (result == VDB_OK) artistIndexes_.SetCount(slot, static_cast<int>(count));
    } else if (slot == kBuckets) {
      result = FinishTextFile<unsigned short>(spool_, slot);
      if (result == VDB_OK) artistWideIndex_->SetCount(static_cast<int>(count));
    } else if (slot < 2 * kBuckets + 1) {
      result = FinishTextFile<char>(spool_, slot);
      if (result == VDB_OK) titleIndexes_.SetCount(slot - kBuckets - 1, static_cast<int>(count));
    } else if (slot == 2 * kBuckets + 1) {
      result = FinishTextFile<unsigned short>(spool_, slot);
      if (result == VDB_OK) titleWideIndex_->SetCount(static_cast<int>(count));
    } else {
      result = FinishHashFile(spool_, slot, &hashIndexes_, slot - 2 * kBuckets - 2);
    }
    if (result != VDB_OK) return result;
  }
  return VDB_OK;
}

#define VEXODB_TABLE_REBUILD_MEMBERS(I) \
  template void CTableBase<I>::DescribeRebuild(CRepairSpool* spool); \
  template int CTableBase<I>::RebuildTextKey(bool title, const unsigned short* key, int id); \
  template int CTableBase<I>::RebuildHashKey(unsigned int key, int id); \
  template int CTableBase<I>::FinishRebuiltIndexes();

VEXODB_TABLE_REBUILD_MEMBERS(ICdTable)
VEXODB_TABLE_REBUILD_MEMBERS(ITrackTable)

}  // namespace vdb
