// Guarded memory blocks: layout, limits, clearing, damage, resizing and the
// free-memory figure, on a fresh arena of conventional memory per test.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "dos/dos.h"
#include "dos/host_memory.h"
#include "support/memory.h"

namespace {

constexpr uint32_t conventional_memory = 655360;
constexpr uint32_t one_megabyte = 1048576;
// 65534 paragraphs of data. With one more for the tail signature this gives FFFFh, the largest
// count that fits in 16 bits.
constexpr uint32_t largest_request = 1048544;
constexpr std::array<uint8_t, 8> head_signature = {0xA0, 0xA0, 'V', 'e', 'l', 'm', 'o', '.'};
constexpr std::array<uint8_t, 8> tail_signature = {'S', 't', 'r', 'a', 'c', 's', 0x0A, 0x0A};

// The count lies where DOS keeps the size in its memory control block, 13 bytes below the block,
// low byte first. It covers the data and the tail paragraph but not the control block.
uint16_t recorded_paragraphs(const uint8_t* block) {
  return static_cast<uint16_t>(block[-13] | block[-12] << 8);
}

// Overwrites the size in the control block itself, so the DOS chain is damaged along with the
// guarded block.
void set_recorded_paragraphs(uint8_t* block, uint16_t paragraphs) {
  block[-13] = static_cast<uint8_t>(paragraphs & 0xFF);
  block[-12] = static_cast<uint8_t>(paragraphs >> 8);
}

// The head signature fills the last eight bytes of the 16-byte control block, directly below the
// caller's data.
bool has_head(const uint8_t* block) {
  return std::memcmp(block - 8, head_signature.data(), head_signature.size()) == 0;
}

// The offset is the requested size rounded up to a multiple of 16, not the size itself.
bool has_tail_at(const uint8_t* block, uint32_t offset) {
  return std::memcmp(block + offset, tail_signature.data(), tail_signature.size()) == 0;
}

class GuardedMemory : public ::testing::Test {
 protected:
  void SetUp() override { host_memory_init(conventional_memory); }
};

// The data is rounded up to whole paragraphs and the tail takes one more. A request of 17 bytes
// needs 2 paragraphs, so the tail lies at 32 and the count is 3; for 16 bytes the tail follows the
// data at once.
struct layout_case {
  uint32_t size;
  uint16_t paragraphs;
  uint32_t tail;
};

// The smallest requests and the sizes the program itself asks for: a
// one-entry file table, the expander's stack and tables, the copy buffer.
constexpr layout_case layout_cases[] = {
    {1, 2, 16},           {16, 2, 16},          {17, 3, 32},          {144, 10, 144},
    {4000, 251, 4000},    {36082, 2257, 36096}, {18041, 1129, 18048}, {64000, 4001, 64000},
};

TEST_F(GuardedMemory, BlockLayoutFollowsTheRounding) {
  for (const layout_case& c : layout_cases) {
    SCOPED_TRACE(c.size);
    // Both allocators must give the same layout, since checking, measuring and freeing do not know
    // which one made a block.
    for (auto allocate : {mem_alloc, mem_alloc_zeroed}) {
      uint8_t* block = allocate(c.size);
      ASSERT_NE(block, nullptr);
      EXPECT_EQ(recorded_paragraphs(block), c.paragraphs);
      EXPECT_TRUE(has_head(block));
      EXPECT_TRUE(has_tail_at(block, c.tail));
      EXPECT_GE(c.tail, c.size);
      EXPECT_EQ(mem_size(block), uint32_t{c.paragraphs} * 16);
      EXPECT_EQ(mem_check(block, c.size), 0);
      EXPECT_EQ(mem_free(block), 0);
    }
  }
}

TEST_F(GuardedMemory, MemSizeIsTheWholeBlock) {
  uint8_t* block = mem_alloc(1);
  ASSERT_NE(block, nullptr);
  // One data paragraph and the tail paragraph, so the result is more than the caller may write to.
  EXPECT_EQ(mem_size(block), 32u);
}

TEST_F(GuardedMemory, ZeroBytesGivesNoBlock) {
  uint32_t before = mem_available();
  EXPECT_EQ(mem_alloc(0), nullptr);
  EXPECT_EQ(mem_alloc_zeroed(0), nullptr);
  EXPECT_EQ(mem_available(), before);
}

TEST_F(GuardedMemory, TooLittleMemoryGivesNoBlock) {
  // As many bytes as the arena has need 40961 paragraphs with the tail, while the largest free
  // block has 40959.
  EXPECT_EQ(mem_alloc(conventional_memory), nullptr);
  EXPECT_EQ(mem_alloc_zeroed(conventional_memory), nullptr);
}

TEST(GuardedMemoryLimit, LargestRequestTakesFfffhParagraphs) {
  // A megabyte holds one control block and a block of FFFFh paragraphs.
  host_memory_init(one_megabyte);
  // The block takes the whole arena, so the second allocator can succeed only if the first block
  // was given back completely.
  for (auto allocate : {mem_alloc, mem_alloc_zeroed}) {
    uint8_t* block = allocate(largest_request);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(recorded_paragraphs(block), 0xFFFF);
    EXPECT_TRUE(has_tail_at(block, largest_request));
    EXPECT_EQ(mem_check(block, largest_request), 0);
    EXPECT_EQ(mem_free(block), 0);
  }
}

// The arena is large enough in bytes, so only the limit can refuse. One byte more makes 65536
// paragraphs, which is 0 in 16 bits, and rounding up FFFFFFFFh would overflow 32 bits; the limit
// therefore has to be applied before any rounding.
TEST(GuardedMemoryLimit, OneByteMoreIsRefusedWhateverTheMemory) {
  host_memory_init(4 * one_megabyte);
  uint32_t before = mem_available();
  EXPECT_EQ(mem_alloc(largest_request + 1), nullptr);
  EXPECT_EQ(mem_alloc_zeroed(largest_request + 1), nullptr);
  EXPECT_EQ(mem_alloc(0xFFFFFFFF), nullptr);
  EXPECT_EQ(mem_available(), before);
}

// Freeing null succeeds and does nothing, while checking it gives the result of a damaged head and
// measuring it gives the error value.
TEST_F(GuardedMemory, NullBlocks) {
  EXPECT_EQ(mem_free(nullptr), 0);
  EXPECT_EQ(mem_check(nullptr, 0), 1);
  EXPECT_EQ(mem_size(nullptr), 0xFFFFFFFFu);
}

TEST_F(GuardedMemory, ZeroedBlockIsClearBehindTheSignatures) {
  // Leave dirt where the block will go: first fit gives the same place.
  uint8_t* dirty = mem_alloc(120000);
  ASSERT_NE(dirty, nullptr);
  std::memset(dirty, 0xFF, 120000);
  ASSERT_EQ(mem_free(dirty), 0);

  uint8_t* block = mem_alloc_zeroed(100000);
  // If the block went elsewhere, it might be clear by chance and the comparison would prove
  // nothing.
  ASSERT_EQ(block, dirty);
  ASSERT_EQ(recorded_paragraphs(block), 6251);
  EXPECT_TRUE(has_head(block));
  EXPECT_TRUE(has_tail_at(block, 100000));
  // The whole block of 6251 paragraphs, 100016 bytes: zeros, the tail signature at 100000, and
  // zeros again in the eight bytes behind it.
  std::vector<uint8_t> expected(100016, 0);
  std::memcpy(expected.data() + 100000, tail_signature.data(), tail_signature.size());
  EXPECT_EQ(std::memcmp(block, expected.data(), expected.size()), 0);
}

enum class damage { none, head, tail, both };

// A check gives 0 for an intact block, 1 for a damaged head, 2 for a damaged tail and 3 for a size
// that does not match. Measuring looks at the signatures too and gives FFFFFFFFh when one is
// damaged.
struct check_case {
  const char* name;
  uint32_t allocated;
  damage where;
  uint32_t checked;
  uint16_t check_result;
  uint32_t size_result;
};

// Sizes are compared as paragraph counts: 5000 and 4993 both make 314, 5009 makes 315. A checked
// size of 0 skips the comparison. 100001h makes 65538 paragraphs, which cut to 16 bits is 2, the
// count of a one-byte block, and must still be told apart. With both ends damaged the head is
// reported.
constexpr check_case check_cases[] = {
    {"intact, size not compared", 5000, damage::none, 0, 0, 5024},
    {"intact, same size", 5000, damage::none, 5000, 0, 5024},
    {"intact, same paragraphs", 5000, damage::none, 4993, 0, 5024},
    {"size of another paragraph count", 5000, damage::none, 5009, 3, 5024},
    {"size beyond the limit that cuts to the same count", 1, damage::none, 0x100001, 3, 32},
    {"head damaged", 64, damage::head, 64, 1, 0xFFFFFFFF},
    {"tail damaged", 64, damage::tail, 64, 2, 0xFFFFFFFF},
    {"both damaged", 64, damage::both, 64, 1, 0xFFFFFFFF},
};

TEST_F(GuardedMemory, CheckAndSizeReportDamage) {
  for (const check_case& c : check_cases) {
    SCOPED_TRACE(c.name);
    uint8_t* block = mem_alloc(c.allocated);
    ASSERT_NE(block, nullptr);
    if (c.where == damage::head || c.where == damage::both)
      block[-1] = 0;
    if (c.where == damage::tail || c.where == damage::both)
      block[c.allocated] = 0;  // one byte past a multiple of 16
    EXPECT_EQ(mem_check(block, c.checked), c.check_result);
    EXPECT_EQ(mem_size(block), c.size_result);
    // Damaged signatures do not keep a block from being freed, because the DOS owner and size are
    // untouched. The next case thus gets its memory back.
    EXPECT_EQ(mem_free(block), 0);
  }
}

TEST_F(GuardedMemory, DamagedSizeFindsNoTail) {
  // The size is the only record of where the tail lies; a size that was
  // overwritten must be reported, not followed out of memory.
  uint8_t* block = mem_alloc(100);
  ASSERT_NE(block, nullptr);
  // This block takes nearly all that is left, so a count of FFFFh leads past the arena's end.
  uint8_t* last = mem_alloc(mem_available());
  ASSERT_NE(last, nullptr);
  // A guarded block has at least two paragraphs. A count of 0 leaves no place for a tail and 1
  // would put it on the first data byte.
  for (uint16_t paragraphs : {uint16_t{0}, uint16_t{1}, uint16_t{0xFFFF}}) {
    SCOPED_TRACE(paragraphs);
    set_recorded_paragraphs(last, paragraphs);
    EXPECT_EQ(mem_check(last, 0), 2);
    EXPECT_EQ(mem_size(last), 0xFFFFFFFFu);
  }
}

TEST_F(GuardedMemory, ResizeGrowsInPlaceIntoFreeSpace) {
  uint8_t* block = mem_alloc(100);
  uint8_t* next = mem_alloc(100);
  ASSERT_NE(next, nullptr);
  std::memset(block, 0x5A, 100);
  // Freeing the neighbour joins it to the free rest, so there is room behind the block to grow
  // without moving.
  ASSERT_EQ(mem_free(next), 0);

  uint8_t* holder = block;
  ASSERT_EQ(mem_resize(&holder, 300), 0);
  EXPECT_EQ(holder, block);
  // 300 bytes need 19 data paragraphs and the tail, which moves from 112 to 304.
  EXPECT_EQ(recorded_paragraphs(block), 20);
  EXPECT_TRUE(has_head(block));
  EXPECT_TRUE(has_tail_at(block, 304));
  EXPECT_EQ(mem_check(block, 300), 0);
  EXPECT_EQ(std::vector<uint8_t>(block, block + 100), std::vector<uint8_t>(100, 0x5A));
}

TEST_F(GuardedMemory, ResizeShrinksInPlace) {
  uint8_t* block = mem_alloc(1000);
  ASSERT_NE(block, nullptr);
  uint32_t before = mem_available();
  uint8_t* holder = block;
  ASSERT_EQ(mem_resize(&holder, 20), 0);
  EXPECT_EQ(holder, block);
  EXPECT_EQ(recorded_paragraphs(block), 3);
  EXPECT_TRUE(has_tail_at(block, 32));
  EXPECT_EQ(mem_check(block, 20), 0);
  // The block goes from 64 paragraphs to 3. The 61 given up join the free space behind, whose
  // control block only moves down, so the gain is the full 976 bytes.
  EXPECT_EQ(mem_available(), before + (64 - 3) * 16);
}

TEST_F(GuardedMemory, ResizeMovesWhenTheNextBlockIsTaken) {
  uint8_t* block = mem_alloc(100);
  uint8_t* next = mem_alloc(100);
  ASSERT_NE(next, nullptr);
  // Every byte differs from the others, so a copy that is shifted or cut short shows.
  for (uint32_t i = 0; i < 100; ++i)
    block[i] = static_cast<uint8_t>(i);

  uint8_t* holder = block;
  ASSERT_EQ(mem_resize(&holder, 5000), 0);
  ASSERT_NE(holder, block);
  EXPECT_EQ(recorded_paragraphs(holder), 314);
  EXPECT_TRUE(has_head(holder));
  EXPECT_TRUE(has_tail_at(holder, 5008));
  EXPECT_EQ(mem_check(holder, 5000), 0);
  for (uint32_t i = 0; i < 100; ++i)
    ASSERT_EQ(holder[i], i);
  // The old block went back to DOS: first fit hands its place out again.
  EXPECT_EQ(dos_release(block), dos_invalid_block);
  EXPECT_EQ(mem_alloc(100), block);
}

TEST_F(GuardedMemory, ResizeThatCannotBeMetChangesNothing) {
  uint8_t* block = mem_alloc(100);
  ASSERT_NE(block, nullptr);
  uint8_t* holder = block;
  // Three reasons to fail: no size, a size above the limit, and a size within the limit that the
  // arena cannot hold. The caller's pointer and the old block must survive each of them.
  for (uint32_t size : {0u, largest_request + 1, conventional_memory}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(mem_resize(&holder, size), 1);
    EXPECT_EQ(holder, block);
    EXPECT_EQ(mem_check(block, 100), 0);
  }
}

TEST_F(GuardedMemory, ResizeOfNullAllocates) {
  uint8_t* holder = nullptr;
  ASSERT_EQ(mem_resize(&holder, 144), 0);
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(recorded_paragraphs(holder), 10);
  EXPECT_EQ(mem_check(holder, 144), 0);
}

TEST_F(GuardedMemory, ResizeOfSomethingNotABlockDoesNotMove) {
  // There is no head signature below this address, so the call must fail without replacing the
  // pointer.
  std::array<uint8_t, 64> not_a_block{};
  uint8_t* holder = not_a_block.data() + 16;
  EXPECT_EQ(mem_resize(&holder, 100), 1);
  EXPECT_EQ(holder, not_a_block.data() + 16);
}

TEST_F(GuardedMemory, AvailableIsWhatTheLargestFreeBlockHolds) {
  // 40960 paragraphs, one of them the first control block.
  uint32_t available = mem_available();
  EXPECT_EQ(available, (40959u - 2) * 16);
  uint8_t* all = mem_alloc(available);
  ASSERT_NE(all, nullptr);
  // That request takes 40957 data paragraphs and a tail, leaving one of the 40959, which is too
  // little for another guarded block.
  EXPECT_EQ(mem_available(), 0u);
}

TEST_F(GuardedMemory, AvailableOnAFragmentedArena) {
  uint8_t* first = mem_alloc(10000);
  uint8_t* small_hole = mem_alloc(30000);
  uint8_t* middle = mem_alloc(10000);
  uint8_t* large_hole = mem_alloc(50000);
  uint8_t* last = mem_alloc(10000);
  // Uses up the free end of the arena, so that the two holes decide the figure.
  uint8_t* rest = mem_alloc(mem_available());
  ASSERT_NE(first, nullptr);
  ASSERT_NE(middle, nullptr);
  ASSERT_NE(last, nullptr);
  ASSERT_NE(rest, nullptr);
  ASSERT_EQ(mem_free(small_hole), 0);
  ASSERT_EQ(mem_free(large_hole), 0);

  uint32_t available = mem_available();
  // The hole left by 50000 bytes has 3125 + 1 paragraphs. The figure is two paragraphs below that,
  // and a request for it fits this hole but not the smaller one.
  EXPECT_EQ(available, (3126u - 2) * 16);
  EXPECT_EQ(mem_alloc(available), large_hole);
}

// The figure is the largest free block less two paragraphs and stays at 0 where that would be
// negative: 48 bytes leave 2 paragraphs and give 0, 64 bytes leave 3 and give 16.
struct tiny_arena_case {
  uint32_t bytes;
  uint32_t available;
};

// The largest free block is the arena less its first control block.
constexpr tiny_arena_case tiny_arena_cases[] = {
    {16, 0}, {32, 0}, {48, 0}, {64, 16}, {80, 32},
};

TEST(GuardedMemoryAvailable, SmallestArenas) {
  for (const tiny_arena_case& c : tiny_arena_cases) {
    SCOPED_TRACE(c.bytes);
    host_memory_init(c.bytes);
    EXPECT_EQ(mem_available(), c.available);
    if (c.available != 0) {
      EXPECT_NE(mem_alloc(c.available), nullptr);
    }
  }
}

TEST(GuardedMemoryAvailable, AMegabyteArenaIsMeasuredAndLeftFree) {
  host_memory_init(one_megabyte);
  EXPECT_EQ(mem_available(), (0xFFFFu - 2) * 16);
  // A request for FFFFh paragraphs succeeds in this arena, so measuring must not keep what it
  // gets. The largest request still fits although it is 16 bytes more than the figure.
  EXPECT_NE(mem_alloc(largest_request), nullptr);
}

TEST_F(GuardedMemory, FreeRefusesWhatIsNotABlock) {
  uint8_t* block = mem_alloc(100);
  ASSERT_NE(block, nullptr);
  // The DOS error is passed on as it is, for an aligned address inside the block, an unaligned one
  // and a block already freed.
  EXPECT_EQ(mem_free(block + 16), dos_invalid_block);
  EXPECT_EQ(mem_free(block + 1), dos_invalid_block);
  EXPECT_EQ(mem_free(block), 0);
  EXPECT_EQ(mem_free(block), dos_invalid_block);
}

}  // namespace
