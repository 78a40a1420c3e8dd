// List: the one container of the system, a doubly linked list whose nodes carry their
// links directly in front of the caller's payload. Every operation takes and returns
// payload pointers. A pool is a List recording blocks so they can be freed at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/result_codes.h"

namespace krpls::core {

struct ListNode {
  ListNode* prev;
  ListNode* next;
};

struct List {
  ListNode* head;
  ListNode* tail;
};

using ListPredicate = int (*)(void* payload, void* user);

// New empty list, or NULL on no memory.
[[nodiscard]] List* ListCreate();
// Zeroed payload of a new unlinked node, or NULL.
[[nodiscard]] void* ListNewNode(size_t payloadSize);
// -801 for a NULL list.
[[nodiscard]] Result ListAppend(List* list, void* payload);
[[nodiscard]] Result ListPrepend(List* list, void* payload);
// Links `added` after `existing`; -801 for a NULL list, -802 when a payload is NULL.
[[nodiscard]] Result ListInsertAfter(List* list, void* existing, void* added);
// Takes the node out without freeing it; -801 for a NULL list, -802 for no node.
[[nodiscard]] Result ListUnlink(List* list, void* payload);
// Frees an unlinked node; -802 when the free fails.
[[nodiscard]] Result ListFreeNode(void* payload);
// Unlinks and returns the head (tail) payload; NULL when empty or NULL.
[[nodiscard]] void* ListPopHead(List* list);
[[nodiscard]] void* List2PopTail(List* list);
[[nodiscard]] void* ListNext(const void* payload);
[[nodiscard]] void* ListPrev(const void* payload);
[[nodiscard]] void* ListHead(const List* list);
[[nodiscard]] void* ListTail(const List* list);
[[nodiscard]] size_t ListCount(const List* list);
// First payload from the head for which pred answers non-zero, or NULL.
[[nodiscard]] void* ListFind(const List* list, ListPredicate pred, void* user);
// Unlinks and frees every node from the head, then the list; NULL gives 0; -801 when
// the list block cannot be freed.
[[nodiscard]] Result ListDestroy(List* list);
// Frees every node walking next without unlinking, then the list; stops with -801 at
// the first free that fails; NULL gives 0.
[[nodiscard]] Result List2Destroy(List* list);
// 1 when every node block is a valid allocator block with an intact guard and the last
// node reached is the tail; an empty list gives 1.
[[nodiscard]] int ValidateListBlocks(const List* list);

// The same operations under the names other subsystems call them by.
[[nodiscard]] inline List* List2Create() {
  return ListCreate();
}
[[nodiscard]] inline void* List2NewNode(size_t payloadSize) {
  return ListNewNode(payloadSize);
}
[[nodiscard]] inline Result List2Append(List* list, void* payload) {
  return ListAppend(list, payload);
}
[[nodiscard]] inline Result List2Unlink(List* list, void* payload) {
  return ListUnlink(list, payload);
}
[[nodiscard]] inline Result List2FreeNode(void* payload) {
  return ListFreeNode(payload);
}
[[nodiscard]] inline void* List2Find(const List* list, ListPredicate pred, void* user) {
  return ListFind(list, pred, user);
}

struct PoolEntry {
  uint16_t kind;  // 1 or 2; recorded, never consulted
  void* block;
};

// Zeroed block recorded in the pool (its List created on first use); NULL on failure,
// nothing recorded then.
[[nodiscard]] void* PoolAlloc(List** pool, size_t size);
[[nodiscard]] void* PoolAllocKind2(List** pool, size_t size);
// Frees every recorded block and its node, then the list; *pool = NULL; always 0.
Result PoolFreeAll(List** pool);

}  // namespace krpls::core
