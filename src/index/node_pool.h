// The two process-wide pools of text index nodes (narrow and wide). A pool hands out nodes from
// large blocks through a free list and counts the nodes in use. Blocks are released only when
// no node of the pool is in use, so one manager's Close never frees another's entries.
#ifndef VEXODB_INDEX_NODE_POOL_H
#define VEXODB_INDEX_NODE_POOL_H

#include "index/index_node.h"

namespace vdb {

template <class U>
class CNodePool {
 public:
  typedef TIndexNode<U> Node;
  // 14,563 narrow or 10,922 wide nodes a block (just under 256 KiB on a 32-bit build).
  static const int kNodesPerBlock = sizeof(U) == 1 ? 14563 : 10922;

  // A node with undefined content, or null when no block can be allocated.
  static Node* Take();
  static void Return(Node* node);
  // Frees every block when no node is in use; otherwise does nothing. True when released.
  static bool ReleaseBlocks();
  static int InUse();
  static int BlockCount();
};

typedef CNodePool<char> CNarrowNodePool;
typedef CNodePool<unsigned short> CWideNodePool;

}  // namespace vdb

#endif
