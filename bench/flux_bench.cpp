// The flux decoder's throughput, in flux transitions a second on one core:
// a clean 1.44 MB floppy's track (18 sectors of MFM at 500 kbit/s, made as
// flux by the tests' small track maker) through the data separator alone,
// through the search for its sectors alone, and through both, as a flux
// image's revolution is decoded. One run before the timing checks that
// every sector is found whole.
//   flux_bench [SECONDS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "dos/images/flux_pll.h"
#include "dos/images/mfm_track.h"
#include "flux_track_cells.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Runs step until seconds have passed; the transitions a second.
template <typename step_type>
double per_second(double seconds, size_t transitions, step_type&& step) {
  size_t runs = 0;
  const auto start = clock_type::now();
  double elapsed = 0;
  do {
    step();
    ++runs;
    elapsed = std::chrono::duration<double>(clock_type::now() - start).count();
  } while (elapsed < seconds);
  return static_cast<double>(runs) * static_cast<double>(transitions) / elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
  std::vector<flux_test::sector_spec> sectors;
  for (uint8_t n = 1; n <= 18; ++n) {
    std::vector<uint8_t> data(512);
    for (size_t k = 0; k < data.size(); ++k) data[k] = static_cast<uint8_t>(k * 31 + n);
    sectors.push_back({0, 0, n, data});
  }
  flux_test::mfm_cells track = flux_test::mfm_track(sectors);
  const std::vector<uint32_t> flux = flux_test::flux_of(track.cells(), 1000);

  flux_cells cells;
  decoded_track decoded;
  const uint32_t cell_ns = flux_shortest_peak(flux) / 2;
  flux_to_cells(flux, cell_ns, cells);
  decode_track_cells(cells, track_encoding::mfm, decoded);
  size_t whole = 0;
  for (const track_sector& sector : decoded.sectors) whole += sector.data_holds ? 1 : 0;
  if (whole != sectors.size()) {
    std::fprintf(stderr, "flux_bench: %zu of %zu sectors decoded whole\n", whole, sectors.size());
    return 1;
  }

  const double separator = per_second(seconds, flux.size(), [&] { flux_to_cells(flux, cell_ns, cells); });
  const double search = per_second(seconds, flux.size(), [&] { decode_track_cells(cells, track_encoding::mfm, decoded); });
  const double both = per_second(seconds, flux.size(), [&] {
    flux_to_cells(flux, flux_shortest_peak(flux) / 2, cells);
    decode_track_cells(cells, track_encoding::mfm, decoded);
  });
  std::printf("flux decoder, a clean 1.44 MB track of %zu transitions, million transitions a second:\n", flux.size());
  std::printf("  data separator   %8.1f\n  sector search    %8.1f\n  both             %8.1f\n", separator / 1e6,
              search / 1e6, both / 1e6);
  std::printf("  a clean 1.44 MB disk (160 tracks, one revolution each): %.3f s\n",
              160.0 * static_cast<double>(flux.size()) / both);
  return 0;
}
