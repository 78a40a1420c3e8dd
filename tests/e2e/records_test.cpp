// End to end through the core: records stored in lists and pools come back as they went
// in, and every byte is given back.
#include <gtest/gtest.h>

#include <cstring>

#include "core/list.h"
#include "core/memory.h"

namespace krpls {
namespace {

TEST(EndToEnd, RecordsStoreAndReplay) {
  using namespace core;
  uint32_t before = MemAllocatedBytes();
  List* records = ListCreate();
  List* pool = nullptr;
  for (int i = 0; i < 2000; ++i) {
    auto* payload = static_cast<char*>(ListNewNode(32));
    ASSERT_NE(payload, nullptr);
    std::snprintf(payload, 32, "record %d", i);
    ASSERT_EQ(ListAppend(records, payload), kOk);
    ASSERT_NE(PoolAlloc(&pool, 1 + i % 300), nullptr);
  }
  int i = 0;
  for (auto* p = static_cast<char*>(ListHead(records)); p; p = static_cast<char*>(ListNext(p))) {
    char expected[32];
    std::snprintf(expected, sizeof expected, "record %d", i++);
    EXPECT_STREQ(p, expected);
  }
  EXPECT_EQ(i, 2000);
  EXPECT_EQ(ValidateListBlocks(records), 1);
  EXPECT_GE(FarHeapUsedBytes(), 0);
  EXPECT_EQ(PoolFreeAll(&pool), kOk);
  EXPECT_EQ(ListDestroy(records), kOk);
  EXPECT_EQ(MemAllocatedBytes(), before);
}

}  // namespace
}  // namespace krpls
