// TIndexNode: one text index entry, exactly its form in the file: the first six units of the
// key and the record's id. An index keeps its entries by value in packed chunks, so that a
// search, an encode and a free are passes over memory rather than walks over scattered nodes.
#ifndef VEXODB_INDEX_INDEX_NODE_H
#define VEXODB_INDEX_INDEX_NODE_H

namespace vdb {

#pragma pack(push, 1)
template <class U>
struct TIndexNode {
  U prefix[6];            // first six units of the key, zero-padded, no terminator at six
  unsigned int recordId;  // the record's id; 0 never names a record
};
#pragma pack(pop)

typedef TIndexNode<char> CIndexNode;
typedef TIndexNode<unsigned short> CIndexNodeW;

static_assert(sizeof(CIndexNode) == 10, "a narrow entry is its 10 file bytes");
static_assert(sizeof(CIndexNodeW) == 16, "a wide entry is its 16 file bytes");

}  // namespace vdb

#endif
