/*
 * Keeps doubly linked lists whose links sit just before each payload, and pools that record blocks
 * in such a list. Callers hold only payload pointers; a fixed offset leads from payload to node
 * and back. A node is made unlinked, joins a list, is unlinked or popped, and only then is freed.
 * Membership is not checked, so a payload must come from ListNewNode and be in one list at a time.
 */
#include "core/list.h"

#include <cstring>

#include "core/memory.h"

namespace krpls::core {

namespace {

// The node block is the links followed by the payload; the payload stays 16-byte
// aligned because the links take 16 bytes.
static_assert(sizeof(ListNode) == 16);

// Does not test for null, so callers do that first.
ListNode* NodeOf(const void* payload) {
  return reinterpret_cast<ListNode*>(const_cast<uint8_t*>(static_cast<const uint8_t*>(payload)) -
                                     sizeof(ListNode));
}

// Null stays null, so the end of a list or an empty list reaches the caller as a null payload.
void* PayloadOf(ListNode* node) {
  return node ? reinterpret_cast<uint8_t*>(node) + sizeof(ListNode) : nullptr;
}

void* PoolAllocWithKind(List** pool, size_t size, uint16_t kind) {
  if (!pool) return nullptr;
  bool created = false;
  if (!*pool) {
    *pool = ListCreate();
    if (!*pool) return nullptr;
    // Remembered so that a failure below removes only a list made by this call, not a pool already
    // in use.
    created = true;
  }
  // The node is made before the block, so once the block exists no later step can fail and lose
  // it.
  auto* entry = static_cast<PoolEntry*>(ListNewNode(sizeof(PoolEntry)));
  void* block = entry ? MemAlloc(size) : nullptr;
  if (!block) {
    if (entry) (void)ListFreeNode(entry);
    if (created) {
      (void)ListDestroy(*pool);
      *pool = nullptr;
    }
    return nullptr;
  }
  entry->kind = kind;
  entry->block = block;
  (void)ListAppend(*pool, entry);
  return block;
}

}  // namespace

// An empty list is a null head and a null tail, which the zeroed allocation already provides.
List* ListCreate() { return static_cast<List*>(MemAlloc(sizeof(List))); }

void* ListNewNode(size_t payloadSize) {
  auto* node = static_cast<ListNode*>(MemAlloc(sizeof(ListNode) + payloadSize));
  return PayloadOf(node);
}

Result ListAppend(List* list, void* payload) {
  if (!list) return kErrInvalidList;
  if (!payload) return kErrInvalidNode;
  ListNode* node = NodeOf(payload);
  // Both links are overwritten, so a popped node can be linked again without clearing it.
  node->prev = list->tail;
  node->next = nullptr;
  if (list->tail) {
    list->tail->next = node;
  } else {
    list->head = node;
  }
  list->tail = node;
  return kOk;
}

Result ListPrepend(List* list, void* payload) {
  if (!list) return kErrInvalidList;
  if (!payload) return kErrInvalidNode;
  ListNode* node = NodeOf(payload);
  node->prev = nullptr;
  node->next = list->head;
  if (list->head) {
    list->head->prev = node;
  } else {
    list->tail = node;
  }
  list->head = node;
  return kOk;
}

// `existing` must be in this list, because the list's tail moves when `existing` was the last
// node.
Result ListInsertAfter(List* list, void* existing, void* added) {
  if (!list) return kErrInvalidList;
  if (!existing || !added) return kErrInvalidNode;
  ListNode* at = NodeOf(existing);
  ListNode* node = NodeOf(added);
  node->prev = at;
  // The successor is copied before at->next changes; otherwise the rest of the list would be lost.
  node->next = at->next;
  if (at->next) {
    at->next->prev = node;
  } else {
    list->tail = node;
  }
  at->next = node;
  return kOk;
}

// The payload must be linked in this list: a node with null links is taken for the only one, and
// head and tail become null. The node keeps its own links afterwards.
Result ListUnlink(List* list, void* payload) {
  if (!list) return kErrInvalidList;
  if (!payload) return kErrInvalidNode;
  ListNode* node = NodeOf(payload);
  if (node->prev) {
    node->prev->next = node->next;
  } else {
    list->head = node->next;
  }
  if (node->next) {
    node->next->prev = node->prev;
  } else {
    list->tail = node->prev;
  }
  return kOk;
}

Result ListFreeNode(void* payload) {
  if (!payload) return kErrInvalidNode;
  return MemFree(NodeOf(payload)) == kOk ? kOk : kErrInvalidNode;
}

void* ListPopHead(List* list) {
  if (!list || !list->head) return nullptr;
  void* payload = PayloadOf(list->head);
  (void)ListUnlink(list, payload);
  return payload;
}

void* List2PopTail(List* list) {
  if (!list || !list->tail) return nullptr;
  void* payload = PayloadOf(list->tail);
  (void)ListUnlink(list, payload);
  return payload;
}

void* ListNext(const void* payload) { return payload ? PayloadOf(NodeOf(payload)->next) : nullptr; }

void* ListPrev(const void* payload) { return payload ? PayloadOf(NodeOf(payload)->prev) : nullptr; }

void* ListHead(const List* list) { return list ? PayloadOf(list->head) : nullptr; }

void* ListTail(const List* list) { return list ? PayloadOf(list->tail) : nullptr; }

size_t ListCount(const List* list) {
  size_t count = 0;
  for (ListNode* node = list ? list->head : nullptr; node; node = node->next) ++count;
  return count;
}

void* ListFind(const List* list, ListPredicate pred, void* user) {
  if (!list || !pred) return nullptr;
  for (ListNode* node = list->head; node; node = node->next) {
    void* payload = PayloadOf(node);
    // The walk reads node->next after the call, so the predicate must not free a payload it
    // rejects.
    if (pred(payload, user)) return payload;
  }
  return nullptr;
}

Result ListDestroy(List* list) {
  if (!list) return kOk;
  while (void* payload = ListPopHead(list)) (void)ListFreeNode(payload);
  return MemFree(list) == kOk ? kOk : kErrInvalidList;
}

Result List2Destroy(List* list) {
  if (!list) return kOk;
  ListNode* node = list->head;
  while (node) {
    // Read before the free, since the link lies inside the block being released.
    ListNode* next = node->next;
    if (MemFree(node) != kOk) return kErrInvalidList;
    node = next;
  }
  return MemFree(list) == kOk ? kOk : kErrInvalidList;
}

// The guard word is read just past the usable bytes of each node block. Only the next links and
// the tail are checked, not prev.
int ValidateListBlocks(const List* list) {
  if (!list) return 0;
  const ListNode* last = nullptr;
  for (const ListNode* node = list->head; node; node = node->next) {
    if (!IsValidFarPointer(node)) return 0;
    size_t usable = MemUsableSize(node);
    const uint8_t* guard = reinterpret_cast<const uint8_t*>(node) + usable;
    if (!IsValidFarPointer(guard)) return 0;
    uint16_t word;
    std::memcpy(&word, guard, sizeof word);
    if (word != kGuardWord) return 0;
    last = node;
  }
  return last == list->tail ? 1 : 0;
}

void* PoolAlloc(List** pool, size_t size) { return PoolAllocWithKind(pool, size, 1); }

void* PoolAllocKind2(List** pool, size_t size) { return PoolAllocWithKind(pool, size, 2); }

Result PoolFreeAll(List** pool) {
  if (!pool || !*pool) return kOk;
  while (auto* entry = static_cast<PoolEntry*>(ListPopHead(*pool))) {
    // Frees what PoolAlloc handed out, so a caller must not free such a block itself. The block
    // goes before its node, which holds the recorded pointer.
    if (entry->block) (void)MemFree(entry->block);
    (void)ListFreeNode(entry);
  }
  (void)ListDestroy(*pool);
  *pool = nullptr;
  return kOk;
}

}  // namespace krpls::core
