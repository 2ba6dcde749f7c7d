#include "index/node_pool.h"

#include <cstddef>
#include <cstring>
#include <new>

namespace vdb {

namespace {

// The state of one pool. Blocks are chained through a small header in front of their nodes;
// free nodes are chained through their first bytes. Nodes are packed, so the link is stored
// and loaded with memcpy.
template <class U>
struct PoolState {
  typedef TIndexNode<U> Node;
  static_assert(sizeof(Node) >= sizeof(void*), "a free node holds the link to the next one");

  struct Block {
    Block* next;
  };

  static Node* freeHead;
  static Block* blocks;
  static int inUse;
  static int blockCount;

  static Node* NextFree(Node* node) {
    Node* next;
    std::memcpy(&next, static_cast<void*>(node), sizeof(next));
    return next;
  }

  static void SetNextFree(Node* node, Node* next) { std::memcpy(static_cast<void*>(node), &next, sizeof(next)); }

  static Node* FirstNode(Block* block) {
    return reinterpret_cast<Node*>(reinterpret_cast<char*>(block) + sizeof(Block));
  }

  // One block more, all its nodes on the free list in address order. False without memory.
  static bool Grow() {
    const size_t bytes = sizeof(Block) + sizeof(Node) * static_cast<size_t>(CNodePool<U>::kNodesPerBlock);
    char* memory = new (std::nothrow) char[bytes];
    if (memory == nullptr) return false;
    Block* block = reinterpret_cast<Block*>(memory);
    block->next = blocks;
    blocks = block;
    ++blockCount;
    Node* nodes = FirstNode(block);
    for (int i = CNodePool<U>::kNodesPerBlock - 1; i >= 0; --i) {
      SetNextFree(nodes + i, freeHead);
      freeHead = nodes + i;
    }
    return true;
  }

  static void FreeBlocks() {
    while (blocks != nullptr) {
      Block* next = blocks->next;
      delete[] reinterpret_cast<char*>(blocks);
      blocks = next;
    }
    blockCount = 0;
    freeHead = nullptr;
    inUse = 0;
  }
};

template <class U>
typename PoolState<U>::Node* PoolState<U>::freeHead = nullptr;
template <class U>
typename PoolState<U>::Block* PoolState<U>::blocks = nullptr;
template <class U>
int PoolState<U>::inUse = 0;
template <class U>
int PoolState<U>::blockCount = 0;

// Gives the blocks back when the library goes, unless a node is still held somewhere.
struct PoolReleaseAtExit {
  ~PoolReleaseAtExit() {
    CNodePool<char>::ReleaseBlocks();
    CNodePool<unsigned short>::ReleaseBlocks();
  }
} poolReleaseAtExit;

}  // namespace

template <class U>
const int CNodePool<U>::kNodesPerBlock;

template <class U>
typename CNodePool<U>::Node* CNodePool<U>::Take() {
  typedef PoolState<U> State;
  if (State::freeHead == nullptr && !State::Grow()) return nullptr;
  Node* node = State::freeHead;
  State::freeHead = State::NextFree(node);
  ++State::inUse;
  return node;
}

template <class U>
void CNodePool<U>::Return(Node* node) {
  typedef PoolState<U> State;
  if (node == nullptr) return;
  --State::inUse;
  State::SetNextFree(node, State::freeHead);
  State::freeHead = node;
}

template <class U>
bool CNodePool<U>::ReleaseBlocks() {
  // Another open manager may still hold nodes: then its entries must stay valid.
  if (PoolState<U>::inUse != 0) return false;
  PoolState<U>::FreeBlocks();
  return true;
}

template <class U>
int CNodePool<U>::InUse() {
  return PoolState<U>::inUse;
}

template <class U>
int CNodePool<U>::BlockCount() {
  return PoolState<U>::blockCount;
}

template class CNodePool<char>;
template class CNodePool<unsigned short>;

}  // namespace vdb
