// TIndexNode: one text index entry in memory. The first two fields are exactly the entry's form
// in the file. Nodes come from a process-wide pool (node_pool.h), never from the heap one by one.
#ifndef VEXODB_INDEX_INDEX_NODE_H
#define VEXODB_INDEX_INDEX_NODE_H

#include "MyString.h"

namespace vdb {

template <class U>
class CTextIndexT;

#pragma pack(push, 1)
template <class U>
struct TIndexNode {
  U prefix[6];                // first six units of the key, zero-padded, no terminator at six
  unsigned int recordId;      // the record's id; 0 never names a record
  CMyString<U>* cachedKey;    // an owned whole sort key that Sort uses and frees; normally null
                              // (Sort keeps the keys it fetches in a CKeyStore instead)
  CTextIndexT<U>* owner;      // the index holding the node
};
#pragma pack(pop)

typedef TIndexNode<char> CIndexNode;
typedef TIndexNode<unsigned short> CIndexNodeW;

}  // namespace vdb

#endif
