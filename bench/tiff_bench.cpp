// lzw_expand against libtiff's LZW decoder on the very same bits.
//
// Each corpus is written by libtiff as an in-memory TIFF: 8-bit gray, one
// row, one strip, LZW. libtiff's strip starts with a 9-bit clear code and
// otherwise speaks the backup sets' dialect (most significant bit first,
// clear 256, end 257, the width growing one code early); it stays at 12
// bits. Dropping that first clear code, moving the rest of the bits up and
// padding after the end code gives a stream for lzw_expand. Both decoders
// then expand the same codes: lzw_expand on the converted stream,
// TIFFReadEncodedStrip on the TIFF.
//
//   tiff_bench EXECUTABLE                 MB/s of output of both, and the ratio
//   tiff_bench EXECUTABLE --once CORPUS quobrant|libtiff
//                                         one expansion, for callgrind
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_seam.h"
#include "dos/host_memory.h"
#include "expand/lzw.h"
#include "read_source_double.h"
#include "sample_data.h"

namespace {

constexpr size_t corpus_size = size_t{8} << 20;

// A TIFF file in memory, for TIFFClientOpen.
struct memory_file {
  std::vector<uint8_t> bytes;
  toff_t position = 0;
};

tsize_t file_read(thandle_t handle, tdata_t buffer, tsize_t size) {
  auto* file = static_cast<memory_file*>(handle);
  const size_t n = std::min<size_t>(static_cast<size_t>(size), file->bytes.size() - file->position);
  std::memcpy(buffer, file->bytes.data() + file->position, n);
  file->position += n;
  return static_cast<tsize_t>(n);
}

tsize_t file_write(thandle_t handle, tdata_t buffer, tsize_t size) {
  auto* file = static_cast<memory_file*>(handle);
  const size_t end = file->position + static_cast<size_t>(size);
  if (end > file->bytes.size()) file->bytes.resize(end);
  std::memcpy(file->bytes.data() + file->position, buffer, static_cast<size_t>(size));
  file->position = end;
  return size;
}

toff_t file_seek(thandle_t handle, toff_t offset, int whence) {
  auto* file = static_cast<memory_file*>(handle);
  if (whence == SEEK_CUR) offset += file->position;
  if (whence == SEEK_END) offset += file->bytes.size();
  file->position = offset;
  return offset;
}

int file_close(thandle_t) { return 0; }
toff_t file_size(thandle_t handle) { return static_cast<memory_file*>(handle)->bytes.size(); }

// Reading maps the file, so that libtiff decodes straight from memory.
int file_map(thandle_t handle, tdata_t* base, toff_t* size) {
  auto* file = static_cast<memory_file*>(handle);
  *base = file->bytes.data();
  *size = file->bytes.size();
  return 1;
}

void file_unmap(thandle_t, tdata_t, toff_t) {}

TIFF* open_memory(memory_file& file, const char* mode) {
  file.position = 0;
  return TIFFClientOpen("memory", mode, &file, file_read, file_write, file_seek, file_close, file_size,
                        file_map, file_unmap);
}

memory_file tiff_of(const std::vector<uint8_t>& input) {
  memory_file file;
  TIFF* tif = open_memory(file, "w");
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(input.size()));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  std::vector<uint8_t> row = input;
  if (TIFFWriteEncodedStrip(tif, 0, row.data(), static_cast<tmsize_t>(row.size())) < 0) {
    std::fprintf(stderr, "tiff_bench: libtiff could not write the strip\n");
    std::exit(1);
  }
  TIFFClose(tif);
  file.position = 0;
  return file;
}

std::vector<uint8_t> raw_strip(memory_file& file) {
  TIFF* tif = open_memory(file, "r");
  const tmsize_t size = static_cast<tmsize_t>(TIFFRawStripSize(tif, 0));
  std::vector<uint8_t> strip(static_cast<size_t>(size));
  TIFFReadRawStrip(tif, 0, strip.data(), size);
  TIFFClose(tif);
  return strip;
}

// The strip without its first 9 bits (a clear code), and then zero bytes
// enough for the 25 bits that lzw_expand looks ahead from the end code.
std::vector<uint8_t> stream_of_strip(const std::vector<uint8_t>& strip) {
  if (strip.size() < 2 || ((strip[0] << 1) | (strip[1] >> 7)) != 256) {
    std::fprintf(stderr, "tiff_bench: the strip does not start with a clear code\n");
    std::exit(1);
  }
  std::vector<uint8_t> stream;
  stream.reserve(strip.size() + 4);
  for (size_t i = 1; i < strip.size(); ++i) {
    const uint8_t next = i + 1 < strip.size() ? strip[i + 1] : 0;
    stream.push_back(static_cast<uint8_t>(strip[i] << 1 | next >> 7));
  }
  stream.insert(stream.end(), {0, 0, 0});
  return stream;
}

struct corpus {
  const char* name;
  std::vector<uint8_t> input;
  memory_file tiff;
  std::vector<uint8_t> stream;
};

std::vector<uint8_t> executable(const char* path) {
  std::ifstream file(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (bytes.size() < (size_t{2} << 20)) {
    std::fprintf(stderr, "tiff_bench: %s is missing or shorter than 2 MiB\n", path);
    std::exit(1);
  }
  bytes.resize(std::min(bytes.size(), corpus_size));
  return bytes;
}

corpus make_corpus(const char* name, std::vector<uint8_t> input) {
  corpus c{name, std::move(input), {}, {}};
  c.tiff = tiff_of(c.input);
  c.stream = stream_of_strip(raw_strip(c.tiff));
  return c;
}

std::vector<corpus> corpora(const char* executable_path, const std::string& only) {
  std::vector<corpus> all;
  auto wanted = [&](const char* name) { return only.empty() || only == name; };
  if (wanted("text")) all.push_back(make_corpus("text", sample_data::text(corpus_size)));
  if (wanted("binary")) all.push_back(make_corpus("binary", executable(executable_path)));
  if (wanted("random")) all.push_back(make_corpus("random", sample_data::random_bytes(corpus_size)));
  if (wanted("one_byte")) all.push_back(make_corpus("one_byte", sample_data::one_byte(corpus_size)));
  if (wanted("runs")) all.push_back(make_corpus("runs", sample_data::runs(corpus_size)));
  return all;
}

// The two expansions measured, kept out of line so that callgrind can count
// each alone (--toggle-collect). Each leaves its output in its own buffer:
// libtiff in the caller's, lzw_expand in out_buf, whose blocks go to a
// sink that only counts them, as a write to /dev/null would.
__attribute__((noinline)) bool quobrant_expand(const corpus& c) {
  bench::feed_to_sink(c.stream);
  return lzw_expand(read_source_double::source(), 3) == expand_ok && bench::output_size() == c.input.size();
}

bool quobrant_expands_exactly(const corpus& c) {
  std::vector<uint8_t> output(c.input.size());
  bench::feed(c.stream, output);
  return lzw_expand(read_source_double::source(), 3) == expand_ok && bench::output_size() == c.input.size() &&
         output == c.input;
}

__attribute__((noinline)) bool libtiff_expand(TIFF* tif, std::vector<uint8_t>& output) {
  return TIFFReadEncodedStrip(tif, 0, output.data(), static_cast<tmsize_t>(output.size())) ==
         static_cast<tmsize_t>(output.size());
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The best of several rounds, the two decoders taking turns, so that a
// load on the machine falls on both alike.
void compare(corpus& c) {
  std::vector<uint8_t> output(c.input.size());
  TIFF* tif = open_memory(c.tiff, "r");
  if (!quobrant_expands_exactly(c) || !libtiff_expand(tif, output) || output != c.input) {
    std::fprintf(stderr, "tiff_bench: %s: the expansions differ from the input\n", c.name);
    std::exit(1);
  }
  double best_quobrant = 1e9;
  double best_libtiff = 1e9;
  for (int round = 0; round < 15; ++round) {
    auto start = std::chrono::steady_clock::now();
    const bool quobrant_ok = quobrant_expand(c);
    best_quobrant = std::min(best_quobrant, seconds_since(start));
    start = std::chrono::steady_clock::now();
    const bool libtiff_ok = libtiff_expand(tif, output);
    best_libtiff = std::min(best_libtiff, seconds_since(start));
    if (!quobrant_ok || !libtiff_ok) {
      std::fprintf(stderr, "tiff_bench: %s: an expansion failed\n", c.name);
      std::exit(1);
    }
  }
  TIFFClose(tif);
  const double megabytes = static_cast<double>(c.input.size()) / 1e6;
  std::printf("%-9s %6.2f MiB  stream %5.1f%%   lzw_expand %8.1f MB/s   libtiff %8.1f MB/s   ratio %5.2f\n",
              c.name, static_cast<double>(c.input.size()) / (1 << 20),
              100.0 * static_cast<double>(c.stream.size()) / static_cast<double>(c.input.size()),
              megabytes / best_quobrant, megabytes / best_libtiff, best_libtiff / best_quobrant);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && !(argc == 5 && std::string(argv[2]) == "--once")) {
    std::fprintf(stderr, "usage: tiff_bench EXECUTABLE [--once CORPUS quobrant|libtiff]\n");
    return 2;
  }
  TIFFSetWarningHandler(nullptr);
  host_memory_init(655360);
  if (argc == 5) {
    std::vector<corpus> one = corpora(argv[1], argv[3]);
    if (one.empty()) return 2;
    std::vector<uint8_t> output(one[0].input.size());
    bool ok = false;
    if (std::string(argv[4]) == "libtiff") {
      TIFF* tif = open_memory(one[0].tiff, "r");
      ok = libtiff_expand(tif, output);
      TIFFClose(tif);
      ok = ok && output == one[0].input;
    } else {
      ok = quobrant_expand(one[0]);
    }
    std::printf("%zu\n", one[0].input.size());
    return ok ? 0 : 1;
  }
  for (corpus& c : corpora(argv[1], "")) compare(c);
  return 0;
}
