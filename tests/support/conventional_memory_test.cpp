// The DOS memory services under the guarded blocks: the chain of memory
// control blocks, first fit, resizing in place and release.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "dos/dos.h"
#include "dos/host_memory.h"

namespace {

constexpr uint32_t conventional_memory = 655360;
// The whole arena in paragraphs of 16 bytes, 655360 / 16, control blocks included. A fresh arena
// spends one paragraph on its first control block, so at most 40959 can be allocated at once.
constexpr uint16_t arena_paragraphs = 40960;

// A block's memory control block, read from the 16 bytes below it.
struct mcb_view {
  uint8_t type;
  uint16_t owner;
  uint16_t size;
};

// Owner and size lie low byte first at offsets 1 and 3. They are put together byte by byte, so
// neither the padding of mcb_view nor the host's byte order matters. An owner of 0 marks a free
// block.
mcb_view mcb_of(const uint8_t* block) {
  const uint8_t* mcb = block - 16;
  return {mcb[0], static_cast<uint16_t>(mcb[1] | mcb[2] << 8), static_cast<uint16_t>(mcb[3] | mcb[4] << 8)};
}

// The block that follows in the chain.
const uint8_t* next_block(const uint8_t* block) { return block + (mcb_of(block).size + 1) * 16; }

// A failure here does not end the test, because a fatal assertion cannot be used in a function
// that returns a value. A test goes on with whatever pointer it got unless it asserts on it.
uint8_t* allocate(uint16_t paragraphs) {
  uint8_t* block = nullptr;
  uint16_t largest = 0;
  EXPECT_EQ(dos_allocate(paragraphs, &block, &largest), dos_ok) << paragraphs;
  return block;
}

// The request for FFFFh paragraphs has to fail for the size to come back, so this suits only an
// arena without a free block that large.
uint16_t largest_free() {
  uint8_t* block = nullptr;
  uint16_t largest = 0;
  EXPECT_EQ(dos_allocate(0xFFFF, &block, &largest), dos_not_enough_memory);
  return largest;
}

// Every test starts on one undivided free block, which is what lets the tests expect exact sizes
// and neighbours.
class ConventionalMemory : public ::testing::Test {
 protected:
  void SetUp() override { host_memory_init(conventional_memory); }
};

TEST_F(ConventionalMemory, AllocationSplitsTheFreeBlock) {
  uint8_t* block = allocate(100);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 16, 0u);
  mcb_view taken = mcb_of(block);
  EXPECT_EQ(taken.type, 'M');
  EXPECT_NE(taken.owner, 0);
  EXPECT_EQ(taken.size, 100);
  // The remainder gets a control block of its own: 40960 less the first control block, the 100
  // paragraphs and the second control block leaves 40858. The end mark 'Z' moves on to it.
  mcb_view rest = mcb_of(next_block(block));
  EXPECT_EQ(rest.type, 'Z');
  EXPECT_EQ(rest.owner, 0);
  EXPECT_EQ(rest.size, arena_paragraphs - 1 - 101);
}

TEST_F(ConventionalMemory, FailureReportsTheLargestFreeBlock) {
  EXPECT_EQ(largest_free(), arena_paragraphs - 1);
  uint8_t* block = nullptr;
  uint16_t largest = 0;
  // One paragraph more than can ever be free here, since the control block takes its share.
  EXPECT_EQ(dos_allocate(arena_paragraphs, &block, &largest), dos_not_enough_memory);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(largest, arena_paragraphs - 1);
}

TEST_F(ConventionalMemory, FirstFitTakesTheFirstHoleThatIsLargeEnough) {
  uint8_t* small_hole = allocate(10);
  // The walls keep the two holes from joining each other or the free rest of the arena when they
  // are released.
  uint8_t* wall = allocate(10);
  uint8_t* large_hole = allocate(50);
  uint8_t* second_wall = allocate(10);
  ASSERT_NE(second_wall, nullptr);
  ASSERT_EQ(dos_release(small_hole), dos_ok);
  ASSERT_EQ(dos_release(large_hole), dos_ok);

  // The hole of 10 comes first but is too small for 20, so the search goes on to the hole of 50.
  // The request for 5 then fits the first hole again.
  EXPECT_EQ(allocate(20), large_hole);
  EXPECT_EQ(allocate(5), small_hole);
  (void)wall;
}

TEST_F(ConventionalMemory, ReleaseJoinsFreeNeighbours) {
  uint8_t* first = allocate(10);
  uint8_t* second = allocate(20);
  uint8_t* third = allocate(30);
  uint8_t* wall = allocate(10);
  ASSERT_NE(wall, nullptr);
  ASSERT_EQ(dos_release(first), dos_ok);
  ASSERT_EQ(dos_release(third), dos_ok);
  // The middle block goes last, so this one release has to join in both directions. Two control
  // blocks become usable space: 10 + 1 + 20 + 1 + 30 = 62 paragraphs.
  ASSERT_EQ(dos_release(second), dos_ok);

  mcb_view joined = mcb_of(first);
  EXPECT_EQ(joined.owner, 0);
  EXPECT_EQ(joined.size, 10 + 1 + 20 + 1 + 30);
  EXPECT_EQ(next_block(first), wall);
}

TEST_F(ConventionalMemory, ReleaseOfTheLastBlockGivesAllBack) {
  uint8_t* first = allocate(10);
  uint8_t* second = allocate(20);
  // Released from the back, each block joins the free space behind it until a single block with
  // the end mark is left.
  ASSERT_EQ(dos_release(second), dos_ok);
  ASSERT_EQ(dos_release(first), dos_ok);
  mcb_view all = mcb_of(first);
  EXPECT_EQ(all.type, 'Z');
  EXPECT_EQ(all.size, arena_paragraphs - 1);
}

TEST_F(ConventionalMemory, ReleaseRefusesWhatIsNotAnAllocatedBlock) {
  uint8_t* block = allocate(10);
  uint8_t* wall = allocate(10);
  ASSERT_NE(wall, nullptr);
  std::array<uint8_t, 64> outside{};
  // In turn: null, a paragraph inside the block, an unaligned address, the block's own control
  // block, memory outside the arena, and an address beyond the arena's end.
  uint8_t* not_blocks[] = {nullptr, block + 16, block + 1, block - 16, outside.data() + 16, block + 655360};
  for (uint8_t* pointer : not_blocks)
    EXPECT_EQ(dos_release(pointer), dos_invalid_block) << static_cast<void*>(pointer);
  ASSERT_EQ(dos_release(block), dos_ok);
  // The wall keeps the freed block separate, so its control block is still in the chain and only
  // its owner tells that it is free.
  EXPECT_EQ(dos_release(block), dos_invalid_block);
}

TEST_F(ConventionalMemory, DamagedChainIsReported) {
  uint8_t* block = allocate(10);
  uint8_t* wall = allocate(10);
  ASSERT_NE(wall, nullptr);
  // The type byte of the second control block is now neither 'M' nor 'Z'. The services must report
  // this even for the block in front of it, whose own control block is intact.
  wall[-16] = 'X';
  uint16_t largest = 0;
  uint8_t* more = nullptr;
  EXPECT_EQ(dos_release(block), dos_arena_trashed);
  EXPECT_EQ(dos_allocate(1, &more, &largest), dos_arena_trashed);
  EXPECT_EQ(dos_resize(block, 5, &largest), dos_arena_trashed);
}

TEST_F(ConventionalMemory, SizeRunningPastTheArenaIsADamagedChain) {
  uint8_t* block = allocate(10);
  // Bytes 3 and 4 of the control block hold the size. FFFFh paragraphs would put the next control
  // block far outside an arena of 40960.
  block[-16 + 3] = 0xFF;
  block[-16 + 4] = 0xFF;
  EXPECT_EQ(dos_release(block), dos_arena_trashed);
}

TEST_F(ConventionalMemory, ResizeShrinksAndFreesTheRest) {
  uint8_t* block = allocate(100);
  uint8_t* wall = allocate(10);
  uint16_t largest = 0;
  ASSERT_EQ(dos_resize(block, 40, &largest), dos_ok);
  EXPECT_EQ(mcb_of(block).size, 40);
  const uint8_t* rest = next_block(block);
  EXPECT_EQ(mcb_of(rest).owner, 0);
  // Of the 60 paragraphs given up, one becomes the control block of the new free block.
  EXPECT_EQ(mcb_of(rest).size, 100 - 40 - 1);
  EXPECT_EQ(next_block(rest), wall);
}

TEST_F(ConventionalMemory, ResizeGrowsIntoTheFreeBlockBehind) {
  uint8_t* block = allocate(10);
  uint8_t* hole = allocate(30);
  uint8_t* wall = allocate(10);
  ASSERT_EQ(dos_release(hole), dos_ok);
  uint16_t largest = 0;

  ASSERT_EQ(dos_resize(block, 25, &largest), dos_ok);
  EXPECT_EQ(mcb_of(block).size, 25);
  // The block takes 15 paragraphs from the hole of 30. The hole's control block only moves up, so
  // nothing is lost to it.
  EXPECT_EQ(mcb_of(next_block(block)).size, 30 - 15);

  // Growing by exactly the free block and its control block leaves none.
  ASSERT_EQ(dos_resize(block, 41, &largest), dos_ok);
  EXPECT_EQ(mcb_of(block).size, 41);
  EXPECT_EQ(next_block(block), wall);
}

TEST_F(ConventionalMemory, ResizeFailureReportsTheMostInPlace) {
  uint8_t* block = allocate(10);
  uint8_t* hole = allocate(30);
  uint8_t* wall = allocate(10);
  ASSERT_NE(wall, nullptr);
  uint16_t largest = 0;
  // The wall stands directly behind, so the block cannot grow at all and its present size is the
  // most it can have.
  EXPECT_EQ(dos_resize(hole, 31, &largest), dos_not_enough_memory);
  EXPECT_EQ(largest, 30);

  ASSERT_EQ(dos_release(hole), dos_ok);
  EXPECT_EQ(dos_resize(block, 42, &largest), dos_not_enough_memory);
  // 10 paragraphs, the hole's control block and its 30 paragraphs make 41. The block must stay at
  // 10 and not be grown to that limit.
  EXPECT_EQ(largest, 41);
  EXPECT_EQ(mcb_of(block).size, 10);

  std::array<uint8_t, 64> outside{};
  EXPECT_EQ(dos_resize(outside.data() + 16, 1, &largest), dos_invalid_block);
}

TEST_F(ConventionalMemory, LastBlockGrowsToTheArenaEnd) {
  uint8_t* block = allocate(10);
  uint16_t largest = 0;
  ASSERT_EQ(dos_resize(block, arena_paragraphs - 1, &largest), dos_ok);
  EXPECT_EQ(mcb_of(block).type, 'Z');
  EXPECT_EQ(dos_resize(block, arena_paragraphs, &largest), dos_not_enough_memory);
  EXPECT_EQ(largest, arena_paragraphs - 1);
}

TEST(ConventionalMemoryArena, InitStartsAFreshArena) {
  host_memory_init(conventional_memory);
  uint8_t* first = allocate(arena_paragraphs - 1);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(largest_free(), 0);
  // The first arena was fully allocated and nothing was released. Starting again forgets that: 32
  // paragraphs less one control block leave 31.
  host_memory_init(32 * 16);
  EXPECT_EQ(largest_free(), 31);
}

TEST(ConventionalMemoryArena, MoreThanAMegabyteIsChainedInLargestBlocks) {
  // Three megabytes and 100 paragraphs: no block is larger than FFFFh.
  host_memory_init(3 * 1048576 + 100 * 16);
  // The second round shows that releasing does not join these blocks, whose sum would not fit the
  // 16-bit size. Each takes 65536 paragraphs with its control block, so 100 remain, and one of
  // them is a control block.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    uint8_t* blocks[3] = {allocate(0xFFFF), allocate(0xFFFF), allocate(0xFFFF)};
    uint8_t* block = nullptr;
    uint16_t largest = 0;
    EXPECT_EQ(dos_allocate(100, &block, &largest), dos_not_enough_memory);
    EXPECT_EQ(largest, 99);
    for (uint8_t* taken : blocks)
      EXPECT_EQ(dos_release(taken), dos_ok);
  }
}

}  // namespace
