// Conventional memory as MS-DOS keeps it (INT 21h functions 48h, 49h, 4Ah).
//
// The arena is a run of 16-byte paragraphs chained by memory control blocks
// (MCBs). Every block, free or not, has one in the paragraph in front of it:
//   byte 0      'M', or 'Z' for the last block of the chain
//   bytes 1-2   owner, 0 for a free block (little-endian)
//   bytes 3-4   size of the block in paragraphs, the MCB not counted
//   bytes 5-7   reserved
//   bytes 8-15  owner name
// The next MCB follows the block directly, so the chain is walked by sizes
// alone. A block's address is that of its first byte, the paragraph after
// its MCB.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "dos/dos.h"
#include "dos/host_memory.h"

namespace {

constexpr uint32_t paragraph_bytes = 16;
constexpr uint32_t default_memory_bytes = 655360;
// The size field of an MCB is 16 bits wide.
constexpr uint32_t largest_block = 0xFFFF;
// Behind the arena lies more addressable memory, as the upper memory area
// lies above conventional memory on a PC. A program that looks through a
// damaged block size (at most FFFFh paragraphs past a block) reads there
// instead of outside the host buffer. Nothing is ever handed out of it.
constexpr std::size_t upper_memory_bytes = std::size_t{0x10000} * paragraph_bytes;

constexpr uint8_t mcb_middle = 'M';
constexpr uint8_t mcb_last = 'Z';
constexpr uint16_t owner_free = 0;
// The PSP segment of the running program, the owner of every block it gets.
constexpr uint16_t owner_program = 0x0060;
constexpr uint32_t no_block = UINT32_MAX;

struct arena_state {
  std::unique_ptr<uint8_t[]> storage;
  uint8_t* base = nullptr;  // the first MCB, aligned to 16
  uint32_t paragraphs = 0;
};

arena_state arena;

// MCBs are named by their paragraph number in the arena.
uint8_t* mcb_at(uint32_t mcb) { return arena.base + std::size_t{mcb} * paragraph_bytes; }

uint8_t mcb_type(uint32_t mcb) { return mcb_at(mcb)[0]; }

uint16_t mcb_word(uint32_t mcb, int offset) {
  const uint8_t* bytes = mcb_at(mcb) + offset;
  return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

uint16_t mcb_owner(uint32_t mcb) { return mcb_word(mcb, 1); }
uint16_t mcb_size(uint32_t mcb) { return mcb_word(mcb, 3); }

void set_mcb_word(uint32_t mcb, int offset, uint16_t value) {
  uint8_t* bytes = mcb_at(mcb) + offset;
  bytes[0] = static_cast<uint8_t>(value & 0xFF);
  bytes[1] = static_cast<uint8_t>(value >> 8);
}

void set_mcb(uint32_t mcb, uint8_t type, uint16_t owner, uint32_t size) {
  mcb_at(mcb)[0] = type;
  set_mcb_word(mcb, 1, owner);
  set_mcb_word(mcb, 3, static_cast<uint16_t>(size));
}

void clear_owner_name(uint32_t mcb) { std::memset(mcb_at(mcb) + 8, 0, 8); }

// A fresh MCB, its reserved bytes and owner name cleared.
void make_mcb(uint32_t mcb, uint8_t type, uint16_t owner, uint32_t size) {
  std::memset(mcb_at(mcb), 0, paragraph_bytes);
  set_mcb(mcb, type, owner, size);
}

uint32_t mcb_after(uint32_t mcb) { return mcb + 1 + mcb_size(mcb); }

uint8_t* block_of(uint32_t mcb) { return mcb_at(mcb + 1); }

// The chain must run from the first paragraph to the arena's end exactly,
// with only 'M' blocks before a single 'Z'.
bool chain_intact() {
  uint32_t mcb = 0;
  for (;;) {
    uint8_t type = mcb_type(mcb);
    if (type != mcb_middle && type != mcb_last)
      return false;
    uint32_t next = mcb_after(mcb);
    if (type == mcb_last)
      return next == arena.paragraphs;
    if (next >= arena.paragraphs)
      return false;
    mcb = next;
  }
}

void ensure_arena() {
  if (arena.base == nullptr)
    host_memory_init(default_memory_bytes);
}

// Joins the free blocks that follow the free block at mcb into it, as far
// as its 16-bit size allows. The chain must be intact.
void join_free_after(uint32_t mcb) {
  while (mcb_type(mcb) == mcb_middle) {
    uint32_t next = mcb_after(mcb);
    if (mcb_owner(next) != owner_free)
      return;
    uint32_t joined = uint32_t{mcb_size(mcb)} + 1 + mcb_size(next);
    if (joined > largest_block)
      return;
    set_mcb(mcb, mcb_type(next), owner_free, joined);
  }
}

// Cuts the block at mcb down to size paragraphs; the paragraphs behind it
// become a free block of their own.
void shrink_block(uint32_t mcb, uint32_t size) {
  uint32_t old_size = mcb_size(mcb);
  if (size == old_size)
    return;
  uint32_t rest = mcb + 1 + size;
  make_mcb(rest, mcb_type(mcb), owner_free, old_size - size - 1);
  set_mcb(mcb, mcb_middle, mcb_owner(mcb), size);
  join_free_after(rest);
}

// Grows the block at mcb to size paragraphs out of the free block behind
// it, which together with the block holds room paragraphs.
void grow_block(uint32_t mcb, uint32_t size, uint32_t room) {
  uint8_t free_type = mcb_type(mcb_after(mcb));
  if (size == room) {
    set_mcb(mcb, free_type, mcb_owner(mcb), size);
    return;
  }
  set_mcb(mcb, mcb_middle, mcb_owner(mcb), size);
  uint32_t rest = mcb + 1 + size;
  make_mcb(rest, free_type, owner_free, room - size - 1);
  join_free_after(rest);
}

// The MCB of an allocated block, and the MCB in front of it (no_block for
// the first): dos_invalid_block when block is not the start of an
// allocated block of the chain, dos_arena_trashed when the chain is damaged.
uint16_t find_block(const uint8_t* block, uint32_t* found, uint32_t* previous) {
  ensure_arena();
  *previous = no_block;
  if (!chain_intact())
    return dos_arena_trashed;
  auto address = reinterpret_cast<std::uintptr_t>(block);
  auto start = reinterpret_cast<std::uintptr_t>(arena.base);
  std::uintptr_t end = start + std::uintptr_t{arena.paragraphs} * paragraph_bytes;
  if (address <= start || address > end || (address - start) % paragraph_bytes != 0)
    return dos_invalid_block;
  auto wanted = static_cast<uint32_t>((address - start) / paragraph_bytes - 1);
  uint32_t before = no_block;
  for (uint32_t mcb = 0; mcb < arena.paragraphs; mcb = mcb_after(mcb)) {
    if (mcb == wanted) {
      if (mcb_owner(mcb) == owner_free)
        return dos_invalid_block;
      *found = mcb;
      *previous = before;
      return dos_ok;
    }
    if (mcb > wanted)
      break;
    before = mcb;
  }
  return dos_invalid_block;
}

}  // namespace

void host_memory_init(uint32_t bytes) {
  uint32_t paragraphs = std::max<uint32_t>(bytes / paragraph_bytes, 1);
  std::size_t arena_bytes = std::size_t{paragraphs} * paragraph_bytes;
  arena.storage = std::make_unique<uint8_t[]>(arena_bytes + upper_memory_bytes + paragraph_bytes - 1);
  auto address = reinterpret_cast<std::uintptr_t>(arena.storage.get());
  arena.base = arena.storage.get() + (paragraph_bytes - address % paragraph_bytes) % paragraph_bytes;
  arena.paragraphs = paragraphs;
  // More than FFFFh paragraphs of free memory take several free blocks.
  uint32_t mcb = 0;
  for (;;) {
    uint32_t size = std::min(paragraphs - mcb - 1, largest_block);
    bool last = mcb + 1 + size == paragraphs;
    make_mcb(mcb, last ? mcb_last : mcb_middle, owner_free, size);
    if (last)
      return;
    mcb += 1 + size;
  }
}

// 48h: the first free block that is large enough.
uint16_t dos_allocate(uint16_t paragraphs, uint8_t** block, uint16_t* largest) {
  ensure_arena();
  if (!chain_intact())
    return dos_arena_trashed;
  uint16_t largest_free = 0;
  for (uint32_t mcb = 0; mcb < arena.paragraphs; mcb = mcb_after(mcb)) {
    if (mcb_owner(mcb) != owner_free)
      continue;
    join_free_after(mcb);
    if (mcb_size(mcb) >= paragraphs) {
      shrink_block(mcb, paragraphs);
      set_mcb(mcb, mcb_type(mcb), owner_program, paragraphs);
      clear_owner_name(mcb);
      *block = block_of(mcb);
      return dos_ok;
    }
    largest_free = std::max(largest_free, mcb_size(mcb));
  }
  if (largest != nullptr)
    *largest = largest_free;
  return dos_not_enough_memory;
}

// 4Ah: only in place, shrinking or growing into the free block behind.
uint16_t dos_resize(uint8_t* block, uint16_t paragraphs, uint16_t* largest) {
  uint32_t mcb = 0;
  uint32_t previous = 0;
  if (const uint16_t error = find_block(block, &mcb, &previous))
    return error;
  uint32_t size = mcb_size(mcb);
  if (paragraphs <= size) {
    shrink_block(mcb, paragraphs);
    return dos_ok;
  }
  uint32_t room = size;
  uint32_t next = mcb_after(mcb);
  if (mcb_type(mcb) == mcb_middle && mcb_owner(next) == owner_free) {
    join_free_after(next);
    room += 1 + uint32_t{mcb_size(next)};
  }
  if (paragraphs > room) {
    if (largest != nullptr)
      *largest = static_cast<uint16_t>(room);
    return dos_not_enough_memory;
  }
  grow_block(mcb, paragraphs, room);
  return dos_ok;
}

// 49h: the block becomes free and joins its free neighbours.
uint16_t dos_release(uint8_t* block) {
  uint32_t mcb = 0;
  uint32_t previous = 0;
  if (const uint16_t error = find_block(block, &mcb, &previous))
    return error;
  set_mcb(mcb, mcb_type(mcb), owner_free, mcb_size(mcb));
  join_free_after(mcb);
  if (previous != no_block && mcb_owner(previous) == owner_free)
    join_free_after(previous);
  return dos_ok;
}
