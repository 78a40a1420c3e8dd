#include "core/list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/memory.h"

namespace krpls::core {
namespace {

struct Item {
  int value;
};

Item* NewItem(int value) {
  auto* item = static_cast<Item*>(ListNewNode(sizeof(Item)));
  item->value = value;
  return item;
}

std::vector<int> Values(const List* list) {
  std::vector<int> out;
  for (auto* p = static_cast<Item*>(ListHead(list)); p; p = static_cast<Item*>(ListNext(p))) {
    out.push_back(p->value);
  }
  return out;
}

std::vector<int> ValuesBackward(const List* list) {
  std::vector<int> out;
  for (auto* p = static_cast<Item*>(ListTail(list)); p; p = static_cast<Item*>(ListPrev(p))) {
    out.push_back(p->value);
  }
  return out;
}

class ListTest : public ::testing::Test {
 protected:
  void SetUp() override { list_ = ListCreate(); }
  void TearDown() override { EXPECT_EQ(ListDestroy(list_), kOk); }
  List* list_ = nullptr;
};

TEST_F(ListTest, AppendPrependInsertKeepBothDirectionsConsistent) {
  Item* a = NewItem(1);
  ASSERT_EQ(ListAppend(list_, a), kOk);
  EXPECT_EQ(list_->head, list_->tail);
  ASSERT_EQ(ListPrepend(list_, NewItem(0)), kOk);
  ASSERT_EQ(ListAppend(list_, NewItem(3)), kOk);
  ASSERT_EQ(ListInsertAfter(list_, a, NewItem(2)), kOk);
  ASSERT_EQ(ListInsertAfter(list_, ListTail(list_), NewItem(4)), kOk);
  EXPECT_EQ(Values(list_), (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(ValuesBackward(list_), (std::vector<int>{4, 3, 2, 1, 0}));
  EXPECT_EQ(static_cast<Item*>(ListTail(list_))->value, 4);
  EXPECT_EQ(ListCount(list_), 5u);
  EXPECT_EQ(ValidateListBlocks(list_), 1);
}

TEST_F(ListTest, UnlinkFixesEndsAndNeighbours) {
  struct Case {
    const char* label;
    std::vector<int> start;
    int remove;
    std::vector<int> expected;
  };
  const Case cases[] = {
      {"only node", {7}, 7, {}},
      {"head", {1, 2, 3}, 1, {2, 3}},
      {"middle", {1, 2, 3}, 2, {1, 3}},
      {"tail", {1, 2, 3}, 3, {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    List* list = ListCreate();
    Item* victim = nullptr;
    for (int v : c.start) {
      Item* item = NewItem(v);
      if (v == c.remove) victim = item;
      ASSERT_EQ(ListAppend(list, item), kOk);
    }
    ASSERT_EQ(ListUnlink(list, victim), kOk);
    EXPECT_EQ(Values(list), c.expected);
    EXPECT_EQ(ValuesBackward(list), std::vector<int>(c.expected.rbegin(), c.expected.rend()));
    if (c.expected.empty()) {
      EXPECT_EQ(list->head, nullptr);
      EXPECT_EQ(list->tail, nullptr);
    } else {
      EXPECT_EQ(list->head->prev, nullptr);
      EXPECT_EQ(list->tail->next, nullptr);
    }
    EXPECT_EQ(ListFreeNode(victim), kOk);
    EXPECT_EQ(ListDestroy(list), kOk);
  }
}

TEST_F(ListTest, PopFromBothEnds) {
  EXPECT_EQ(ListPopHead(list_), nullptr);
  EXPECT_EQ(List2PopTail(list_), nullptr);
  for (int v : {1, 2, 3}) ASSERT_EQ(ListAppend(list_, NewItem(v)), kOk);
  auto* head = static_cast<Item*>(ListPopHead(list_));
  auto* tail = static_cast<Item*>(List2PopTail(list_));
  EXPECT_EQ(head->value, 1);
  EXPECT_EQ(tail->value, 3);
  EXPECT_EQ(list_->head, list_->tail);
  EXPECT_EQ(list_->head->prev, nullptr);
  EXPECT_EQ(list_->tail->next, nullptr);
  EXPECT_EQ(ListFreeNode(head), kOk);
  EXPECT_EQ(ListFreeNode(tail), kOk);
  EXPECT_EQ(ListPopHead(nullptr), nullptr);
}

TEST_F(ListTest, FindStopsAtFirstMatch) {
  for (int v : {5, 8, 8, 9}) ASSERT_EQ(ListAppend(list_, NewItem(v)), kOk);
  int calls = 0;
  struct Query {
    int wanted;
    int* calls;
  } query{8, &calls};
  auto pred = [](void* p, void* user) {
    auto* q = static_cast<Query*>(user);
    ++*q->calls;
    return static_cast<Item*>(p)->value == q->wanted ? 1 : 0;
  };
  void* found = ListFind(list_, pred, &query);
  EXPECT_EQ(found, ListNext(ListHead(list_)));
  EXPECT_EQ(calls, 2);
  query.wanted = 42;
  EXPECT_EQ(ListFind(list_, pred, &query), nullptr);
  EXPECT_EQ(ListFind(nullptr, pred, &query), nullptr);
}

TEST(ListErrors, NullListsAndNodesGiveTheirCodes) {
  Item* item = NewItem(1);
  EXPECT_EQ(ListAppend(nullptr, item), kErrInvalidList);
  EXPECT_EQ(ListPrepend(nullptr, item), kErrInvalidList);
  EXPECT_EQ(ListInsertAfter(nullptr, item, item), kErrInvalidList);
  EXPECT_EQ(ListUnlink(nullptr, item), kErrInvalidList);
  List* list = ListCreate();
  EXPECT_EQ(ListInsertAfter(list, nullptr, item), kErrInvalidNode);
  EXPECT_EQ(ListUnlink(list, nullptr), kErrInvalidNode);
  EXPECT_EQ(ListFreeNode(nullptr), kErrInvalidNode);
  EXPECT_EQ(ListCount(nullptr), 0u);
  EXPECT_EQ(ListCount(list), 0u);
  EXPECT_EQ(ValidateListBlocks(list), 1);
  EXPECT_EQ(ListDestroy(nullptr), kOk);
  EXPECT_EQ(List2Destroy(nullptr), kOk);
  EXPECT_EQ(ListFreeNode(item), kOk);
  EXPECT_EQ(ListDestroy(list), kOk);
}

TEST(ListValidate, OverwrittenGuardOfLastNodeIsFound) {
  List* list = ListCreate();
  ASSERT_EQ(ListAppend(list, NewItem(1)), kOk);
  Item* last = NewItem(2);
  ASSERT_EQ(ListAppend(list, last), kOk);
  EXPECT_EQ(ValidateListBlocks(list), 1);
  // The guard word follows the node's usable bytes.
  uint8_t* node = reinterpret_cast<uint8_t*>(last) - sizeof(ListNode);
  uint8_t* guard = node + MemUsableSize(node);
  uint8_t saved[2];
  std::memcpy(saved, guard, 2);
  guard[0] ^= 0xFF;
  EXPECT_EQ(ValidateListBlocks(list), 0);
  std::memcpy(guard, saved, 2);
  EXPECT_EQ(List2Destroy(list), kOk);
}

TEST(Pool, AllocationsAreRecordedAndFreedTogether) {
  List* pool = nullptr;
  EXPECT_EQ(PoolFreeAll(&pool), kOk);
  uint32_t before = MemAllocatedBytes();
  auto* a = static_cast<uint8_t*>(PoolAlloc(&pool, 100));
  auto* b = static_cast<uint8_t*>(PoolAllocKind2(&pool, 7));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a[99], 0);
  EXPECT_EQ(ListCount(pool), 2u);
  EXPECT_EQ(static_cast<PoolEntry*>(ListTail(pool))->kind, 2);
  EXPECT_EQ(PoolFreeAll(&pool), kOk);
  EXPECT_EQ(pool, nullptr);
  EXPECT_EQ(MemAllocatedBytes(), before);
}

TEST(Pool, FailedAllocationRecordsNothing) {
  List* pool = nullptr;
  MemFailNextAllocations(1);
  EXPECT_EQ(PoolAlloc(&pool, 10), nullptr);
  EXPECT_EQ(pool, nullptr);
  ASSERT_NE(PoolAlloc(&pool, 10), nullptr);
  // The list and node exist; the block itself fails.
  MemFailNextAllocations(0);
  EXPECT_EQ(PoolFreeAll(&pool), kOk);
}

}  // namespace
}  // namespace krpls::core
