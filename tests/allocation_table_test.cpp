// The runtime's ordered table of live device allocations.
#include "allocation_table.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

std::vector<std::uint32_t> addresses(cudart::AllocationTable& table)
{
  std::vector<std::uint32_t> result;
  for (const auto& entry : table)
    result.push_back(entry.address);
  return result;
}

TEST(AllocationTableTest, KeepsAddressOrderThroughInsertsAndErasures)
{
  auto table = std::make_unique<cudart::AllocationTable>(); // too large for the stack
  for (std::uint32_t address : {0x5000u, 0x1000u, 0x9000u, 0x3000u})
    table->emplace(address, cudart::Allocation{address / 2, address});
  EXPECT_EQ(addresses(*table), (std::vector<std::uint32_t>{0x1000, 0x3000, 0x5000, 0x9000}));
  EXPECT_EQ(table->lower_bound(0x5000)->allocation.size, 0x2800u);
  EXPECT_EQ(table->lower_bound(0x5001)->address, 0x9000u);
  EXPECT_EQ(table->lower_bound(0x9001), table->end());
  // An address past 4 GiB is past every entry, not one of them cut to 32 bits.
  EXPECT_EQ(table->lower_bound((std::uint64_t{1} << 32) + 0x1000), table->end());

  table->erase(table->lower_bound(0x3000));
  table->erase(table->lower_bound(0x9000));
  table->emplace(0x2000, cudart::Allocation{1, 0x1000});
  EXPECT_EQ(addresses(*table), (std::vector<std::uint32_t>{0x1000, 0x2000, 0x5000}));
  EXPECT_EQ(table->lower_bound(0x5000)->allocation.span, 0x5000u);
  EXPECT_EQ(table->size(), 3u);
}

} // namespace
