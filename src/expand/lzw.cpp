// The LZW expander's entry point: lzw_expand with its blocks, and which
// way runs; nothing that the ways call is here.
//
// The stored stream is one string of bits, read from bit 7 of its first
// byte on; codes follow each other without alignment, most significant bit
// first. Codes 0 to 255 stand for their byte, 256 clears the table, 257 ends
// the stream, and 258 to 16383 are defined one by one while decoding: each
// code after the first defines the string of the code before it followed by
// the first byte of its own string. Codes start 9 bits wide and widen one
// code early, when next_code reaches 2^width - 1, up to 14 bits.
// docs/stream-format.md gives the format whole, with a stream decoded code
// by code.
//
// The files of src/expand, by job, in the order to read them:
//   stream_format.h    the format's numbers
//   plain_walk.cpp     the plain walk: the decoding in the format's own
//                      steps and names, one function; read it first
//   expansion.h/.cpp   what both ways share: the blocks, the bit buffer,
//                      the reads of the stream and the writes of out_buf
//   entry_word.h       the fast way's table word and its helpers
//   output_window.h/.cpp  out_buf as the window of recent output, the
//                      seventh block, and the one string writer
//   fast_way.cpp       the fast way: three codes per refill, the string
//                      straight into out_buf
//   slow_path.h/.cpp   the codes the fast way leaves, one at a time
//   decoder.h          the fast way's state between codes
//   lzw.cpp            lzw_expand: the blocks, and which way runs
//
// What guards a change: tests/expand/lzw_differential_test.cpp holds the
// expander to a plain reference (tests/expand/reference_expander.cpp) on
// fuzzed streams, valid and damaged, through every buffer size and with
// and without the fast way's blocks: the same bytes, reads, writes and
// results. scripts/bench measures the speed (docs/performance.md); a
// change to the fast way is measured with `scripts/bench --before REV`,
// the commit before it and the change in turn in one run, and no corpus
// may lose.
#include "expand/lzw.h"

#include <cstdint>
#include <new>

#include "expand/entry_word.h"
#include "expand/expansion.h"
#include "expand/output_window.h"
#include "expand/stream_format.h"
#include "support/memory.h"

namespace lzw {
namespace {

// The two buffers share, in halves, what is free after the tables, less
// 1 KB. A quotient of 0 makes both requests fail.
uint16_t choose_buffer_size() {
  const int32_t quotient = (static_cast<int32_t>(mem_available()) - memory_kept_free) / 2;
  if (quotient < 0 || quotient > largest_buffer) return largest_buffer;
  return static_cast<uint16_t>(quotient);
}

// Asks for all five blocks, even after a refusal, so that the caller can
// release them alike. The tables are cleared: a damaged stream may refer to
// entries that were never defined, and those then read as 0.
bool obtain_blocks(expansion& ex) {
  ex.string_stack = mem_alloc(string_stack_size);
  ex.prefix_table = mem_alloc_zeroed(prefix_table_size);
  ex.suffix_table = mem_alloc_zeroed(suffix_table_size);
  ex.buffer_size = choose_buffer_size();
  ex.in_buf = mem_alloc(ex.buffer_size);
  ex.out_buf = mem_alloc(ex.buffer_size);
  return ex.string_stack && ex.prefix_table && ex.suffix_table && ex.in_buf && ex.out_buf;
}

// The sixth block, after the five and only for speed: without it the
// expansion takes the plain walk, with the same reads and writes. Entries
// not yet defined read as 0 (walk_only), as in the plain tables. The short
// copy from a word reads 16 bytes from its seventh byte on, so the block
// has that margin after the last word.
void obtain_entry_table(expansion& ex) {
  ex.entry_block = mem_alloc(entry_table_size + copy_margin);
  if (ex.entry_block == nullptr) return;
  for (uint32_t code = 0; code < table_entries; ++code) {
    const entry_word word = code < clear_code ? byte_word(code) : walk_only;
    ::new (ex.entry_block + code * sizeof(entry_word)) entry_word(word);
  }
  ex.entries = std::launder(reinterpret_cast<entry_word*>(ex.entry_block));
}

// The window, after the sixth block and only for speed: tried in the sizes
// of output_window.h, and without it strings that have left out_buf take
// the walk. Its bytes are read only where a block has been copied in (the
// margin past its end and the bytes past a string's end only by
// copy_in_pieces, whose overrun is overwritten).
void obtain_window(expansion& ex) {
  if (ex.entries == nullptr) return;
  for (const uint32_t size : window_sizes) {
    ex.window = mem_alloc(size + copy_margin);
    if (ex.window != nullptr) {
      ex.window_size = size;
      return;
    }
  }
}

void release_blocks(expansion& ex) {
  mem_free(ex.string_stack);
  mem_free(ex.prefix_table);
  mem_free(ex.suffix_table);
  mem_free(ex.in_buf);
  mem_free(ex.out_buf);
  mem_free(ex.entry_block);
  mem_free(ex.window);
}

}  // namespace

}  // namespace lzw

// Expands the current entry's compressed stream, read through source
// in blocks of buffer_size bytes, into handle, written in blocks of exactly
// buffer_size bytes and the rest at the end code or at a failure of the
// stream. Returns expand_ok, expand_no_memory (one of the five blocks was
// not had; nothing read or written), expand_write_failed (a write came up
// short), expand_read_failed (source failed; nothing beyond the bytes
// read is used) or expand_corrupt (a string longer than the 4000-byte
// stack; nothing of it is written). All blocks are released on every
// return. At the end code *unused_input, when given, is set to the number
// of bytes read through source that lie wholly after its bits: the
// rest of in_buf and the whole bytes left in the bit buffer. *written,
// when given, is set to the bytes that the writes put out in all.
int16_t lzw_expand(stream_source& source, dos_handle handle, uint32_t* unused_input, uint32_t* written) {
  uint32_t written_here = 0;
  lzw::expansion ex{};
  ex.source = &source;
  ex.target = handle;
  ex.written = &written_here;
  if (!lzw::obtain_blocks(ex)) {
    lzw::release_blocks(ex);
    if (written != nullptr) *written = 0;
    return expand_no_memory;
  }
  lzw::obtain_entry_table(ex);
  lzw::obtain_window(ex);
  // in_buf starts used up: the first code reads.
  lzw::bit_input stream{0, 0, ex.in_buf, ex.in_buf};
  const int16_t result = ex.entries != nullptr ? lzw::expand_fast(ex, stream) : lzw::expand_plain(ex, stream);
  if (result == expand_ok && unused_input != nullptr)
    *unused_input = static_cast<uint32_t>(stream.in_end - stream.in_next) + static_cast<uint32_t>(stream.bit_count) / 8;
  if (written != nullptr) *written = written_here;
  lzw::release_blocks(ex);
  return result;
}
