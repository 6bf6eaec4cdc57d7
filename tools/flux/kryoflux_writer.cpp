// KryoFlux stream files, one per track: the bytes the device sends while it
// reads. Flux blocks count sample clocks between transitions (Flux1: one
// byte 0E-FF; Flux2: 00-07 and a byte; Flux3: 0C and two bytes; Ovl16: 0B
// adds 65536 to the next); Nop blocks (08, 09, 0A) fill; out-of-band
// blocks (0D, type, 16-bit length, data) say where the index passed, how
// far the stream got, and the clocks, and end the stream. A stream
// position counts the bytes of the stream without the out-of-band blocks.

#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "flux_tracks.h"
#include "flux_writer.h"

namespace mkflux {

namespace {

constexpr uint8_t block_ovl16 = 0x0B;
constexpr uint8_t block_flux3 = 0x0C;
constexpr uint8_t block_oob = 0x0D;
constexpr uint8_t oob_stream_info = 0x01;
constexpr uint8_t oob_index = 0x02;
constexpr uint8_t oob_stream_end = 0x03;
constexpr uint8_t oob_kf_info = 0x04;
constexpr uint8_t oob_eof = 0x0D;
// The device reports how far the stream got every so often.
constexpr uint32_t stream_info_every = 0x2000;

class stream_writer {
 public:
  explicit stream_writer(size_t expected) { out_.reserve(expected); }

  void flux(int64_t ticks) {
    if (ticks < 1) ticks = 1;
    while (ticks >= 0x10000) {
      put(block_ovl16);
      ticks -= 0x10000;
    }
    if (ticks == 0) ticks = 1;
    if (ticks >= 0x0E && ticks <= 0xFF) {
      put(static_cast<uint8_t>(ticks));
    } else if (ticks < 0x800) {
      put(static_cast<uint8_t>(ticks >> 8));
      put(static_cast<uint8_t>(ticks));
    } else {
      put(block_flux3);
      put(static_cast<uint8_t>(ticks >> 8));
      put(static_cast<uint8_t>(ticks));
    }
  }
  void nops() {
    put(0x08);
    put(0x09);
    put(0x00);
    put(0x0A);
    put(0x00);
    put(0x00);
  }
  void oob(uint8_t type, std::span<const uint8_t> data) {
    out_.push_back(block_oob);
    out_.push_back(type);
    detail::put_le16(out_, static_cast<uint16_t>(data.size()));
    out_.insert(out_.end(), data.begin(), data.end());
  }
  void oob_words(uint8_t type, std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> data;
    for (uint32_t word : words) detail::put_le32(data, word);
    oob(type, data);
  }
  void text(std::string_view words) {
    std::vector<uint8_t> data(words.begin(), words.end());
    data.push_back(0);
    oob(oob_kf_info, data);
  }
  void end_of_file() { out_.insert(out_.end(), {block_oob, oob_eof, 0x0D, 0x0D}); }
  uint32_t position() const { return position_; }
  std::vector<uint8_t> take() { return std::move(out_); }

 private:
  void put(uint8_t byte) {
    out_.push_back(byte);
    ++position_;
  }
  std::vector<uint8_t> out_;
  uint32_t position_ = 0;
};

int64_t sample_of(double seconds) { return static_cast<int64_t>(seconds * kryoflux_sample_clock_hz + 0.5); }

// The stream begins an eighth of a revolution before the first index and
// ends a sixteenth after the last: n revolutions lie between n + 1 indexes.
std::vector<double> stream_moments(track_place place, detail::track_cells& cells, const flux_options& options,
                                   const detail::flux_timing& timing, double begin, double end) {
  std::vector<double> moments;
  bool formatted = !detail::listed(options.unformatted_tracks, place);
  if (formatted) cells.load(place);
  for (int revolution = -1; revolution <= options.revolutions; ++revolution) {
    if (formatted)
      timing.moments(cells.transitions(revolution), place, revolution, moments);
    else
      timing.unformatted_moments(place, revolution, moments);
  }
  std::erase_if(moments, [&](double moment) { return moment < begin || moment >= end; });
  return moments;
}

std::vector<uint8_t> track_stream(track_place place, detail::track_cells& cells, const flux_options& options,
                                  const detail::flux_timing& timing) {
  double period = timing.revolution_seconds();
  double begin = -period / 8;
  double end = options.revolutions * period + period / 16;
  std::vector<double> moments = stream_moments(place, cells, options, timing, begin, end);

  stream_writer stream(moments.size() + 1024);
  stream.text("name=quobrant-mkflux, version=1");
  stream.text("sck=24027428.5714285, ick=3003428.5714285625");
  stream.oob_words(oob_stream_info, {0, 0});
  stream.nops();

  int next_index = options.no_index ? options.revolutions + 1 : 0;
  int64_t previous = 0;
  uint32_t next_info = stream_info_every;
  auto index_block = [&](uint32_t position) {
    double at = next_index * period - begin;
    auto counter = static_cast<uint32_t>(static_cast<int64_t>(at * kryoflux_index_clock_hz + 0.5));
    stream.oob_words(oob_index, {position, static_cast<uint32_t>(sample_of(at) - previous), counter});
    ++next_index;
  };
  for (double moment : moments) {
    int64_t tick = sample_of(moment - begin);
    uint32_t position = stream.position();
    bool index_passed = next_index <= options.revolutions && moment >= next_index * period;
    // The index came during this flux: the block names the flux's place
    // and the samples from the flux before it to the index.
    if (index_passed) index_block(position);
    stream.flux(tick - previous);
    previous = tick;
    if (stream.position() >= next_info) {
      stream.oob_words(oob_stream_info, {stream.position(), static_cast<uint32_t>((moment - begin) * 1000)});
      next_info += stream_info_every;
    }
  }
  while (next_index <= options.revolutions) index_block(stream.position());
  stream.oob_words(oob_stream_end, {stream.position(), 0});
  stream.end_of_file();
  return stream.take();
}

std::string stream_name(track_place place) {
  char name[32];
  std::snprintf(name, sizeof name, "track%02u.%u.raw", unsigned{place.cylinder}, unsigned{place.head});
  return name;
}

}  // namespace

std::vector<flux_file> encode_kryoflux(const pc_geometry& geometry, std::span<const uint8_t> image,
                                       const flux_options& options) {
  detail::check_request(geometry, image, options);
  detail::flux_timing timing(geometry, options);
  std::vector<flux_file> files;
  detail::track_cells cells(geometry, image, options);
  for (uint16_t cylinder = 0; cylinder < geometry.cylinders; ++cylinder) {
    for (uint8_t head = 0; head < geometry.heads; ++head) {
      track_place place{cylinder, head};
      if (detail::listed(options.missing_tracks, place)) continue;
      track_place source = options.misfiled && options.misfiled->entry == place ? options.misfiled->holds : place;
      flux_file file{stream_name(place), track_stream(source, cells, options, timing)};
      if (place == options.cut_track) detail::cut_short(file.bytes, options);
      files.push_back(std::move(file));
    }
  }
  return files;
}

}  // namespace mkflux
