// Guarded memory blocks over the DOS memory services.
//
// A request for n bytes gets a DOS block of (n + 31) / 16 paragraphs: the
// caller's bytes rounded up to whole paragraphs, and one paragraph more for
// the tail signature. The head signature lives in the owner-name field of
// the block's memory control block (the 8 bytes below the block); the size
// in paragraphs that DOS records there (bytes -13 and -12) is the only
// record of the block's size, and the tail is found through it.
#include "support/memory.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

#include "dos/dos.h"

namespace {

constexpr uint32_t paragraph_bytes = 16;
// n + 31 must stay below 100000h, so that the paragraph count fits 16 bits.
constexpr uint32_t largest_request = 0xFFFFF - 31;
constexpr std::array<uint8_t, 8> head_signature = {0xA0, 0xA0, 'V', 'e', 'l', 'm', 'o', '.'};
constexpr std::array<uint8_t, 8> tail_signature = {'S', 't', 'r', 'a', 'c', 's', 0x0A, 0x0A};
constexpr int head_offset = -8;
constexpr int size_offset = -13;

// The paragraphs for a request of size bytes, or 0 when it cannot be met.
uint16_t paragraphs_for(uint32_t size) {
  if (size == 0 || size > largest_request)
    return 0;
  return static_cast<uint16_t>((size + 31) / paragraph_bytes);
}

uint16_t recorded_paragraphs(const uint8_t* block) {
  return static_cast<uint16_t>(block[size_offset] | block[size_offset + 1] << 8);
}

// Where the tail lies by the recorded size. A damaged size of 0 points at
// the control block itself, where no tail signature can be.
std::ptrdiff_t tail_offset(const uint8_t* block) {
  return (static_cast<std::ptrdiff_t>(recorded_paragraphs(block)) - 1) * paragraph_bytes;
}

bool head_intact(const uint8_t* block) {
  return std::memcmp(block + head_offset, head_signature.data(), head_signature.size()) == 0;
}

bool tail_intact(const uint8_t* block) {
  return std::memcmp(block + tail_offset(block), tail_signature.data(), tail_signature.size()) == 0;
}

void write_tail(uint8_t* block) {
  std::memcpy(block + tail_offset(block), tail_signature.data(), tail_signature.size());
}

void write_signatures(uint8_t* block) {
  std::memcpy(block + head_offset, head_signature.data(), head_signature.size());
  write_tail(block);
}

uint8_t* allocate_paragraphs(uint16_t paragraphs) {
  uint8_t* block = nullptr;
  uint16_t largest = 0;
  if (dos_allocate(paragraphs, &block, &largest) != dos_ok)
    return nullptr;
  return block;
}

}  // namespace

uint32_t mem_available() {
  uint8_t* block = nullptr;
  uint16_t largest = 0;
  // FFFFh paragraphs is more than conventional memory holds, so DOS answers
  // with the largest free block; an arena of a full megabyte may grant it.
  if (dos_allocate(0xFFFF, &block, &largest) == dos_ok) {
    dos_release(block);
    largest = 0xFFFF;
  }
  if (largest < 2)
    return 0;
  return (uint32_t{largest} - 2) * paragraph_bytes;
}

uint8_t* mem_alloc(uint32_t size) {
  uint16_t paragraphs = paragraphs_for(size);
  if (paragraphs == 0)
    return nullptr;
  uint8_t* block = allocate_paragraphs(paragraphs);
  if (block != nullptr)
    write_signatures(block);
  return block;
}

uint8_t* mem_alloc_zeroed(uint32_t size) {
  uint16_t paragraphs = paragraphs_for(size);
  if (paragraphs == 0)
    return nullptr;
  uint8_t* block = allocate_paragraphs(paragraphs);
  if (block == nullptr)
    return nullptr;
  std::memset(block, 0, std::size_t{paragraphs} * paragraph_bytes);
  write_signatures(block);
  return block;
}

uint16_t mem_resize(uint8_t** holder, uint32_t size) {
  uint16_t paragraphs = paragraphs_for(size);
  if (paragraphs == 0 || holder == nullptr)
    return 1;
  uint8_t* old_block = *holder;
  if (old_block == nullptr) {
    uint8_t* block = mem_alloc(size);
    if (block == nullptr)
      return 1;
    *holder = block;
    return 0;
  }
  uint16_t largest = 0;
  uint16_t in_place = dos_resize(old_block, paragraphs, &largest);
  if (in_place == dos_ok) {
    write_tail(old_block);
    return 0;
  }
  // Only a block that has no room behind it moves; DOS refusing the block
  // itself leaves it alone.
  if (in_place != dos_not_enough_memory)
    return 1;
  uint8_t* block = allocate_paragraphs(paragraphs);
  if (block == nullptr)
    return 1;
  uint16_t kept = std::min(recorded_paragraphs(old_block), paragraphs);
  std::memcpy(block, old_block, std::size_t{kept} * paragraph_bytes);
  dos_release(old_block);
  write_signatures(block);
  *holder = block;
  return 0;
}

uint16_t mem_free(uint8_t* block) {
  if (block == nullptr)
    return 0;
  return dos_release(block);
}

uint16_t mem_check(const uint8_t* block, uint32_t size) {
  if (block == nullptr || !head_intact(block))
    return 1;
  if (!tail_intact(block))
    return 2;
  if (size == 0)
    return 0;
  // A size above the largest request cannot be this block's, even where
  // its paragraph count, cut to 16 bits, would match.
  if (paragraphs_for(size) != recorded_paragraphs(block))
    return 3;
  return 0;
}

uint32_t mem_size(const uint8_t* block) {
  if (block == nullptr || !head_intact(block) || !tail_intact(block))
    return 0xFFFFFFFF;
  return uint32_t{recorded_paragraphs(block)} * paragraph_bytes;
}
