// Throughput of lzw_expand, in MB of output per second (the counter MB,
// shown per second), on 16 MiB each of
// text, executable-like data, random bytes and runs, encoded by the
// backup-set writer's encoder. The stream comes from memory and the blocks
// written go to a sink that counts them (as a write to /dev/null would), so
// only the expansion is measured; one run before the timing checks the
// bytes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench_seam.h"
#include "dos/host_memory.h"
#include "expand/lzw.h"
#include "read_source_double.h"
#include "lzw_encoder.h"
#include "sample_data.h"

namespace {

constexpr size_t corpus_size = size_t{16} << 20;

struct corpus {
  std::vector<uint8_t> input;
  std::vector<uint8_t> stream;
};

const corpus& corpus_named(const std::string& name) {
  static std::map<std::string, corpus> made;
  auto found = made.find(name);
  if (found != made.end()) return found->second;
  static const std::map<std::string, std::function<std::vector<uint8_t>()>> makers = {
      {"text", [] { return sample_data::text(corpus_size); }},
      {"binary", [] { return sample_data::binary(corpus_size); }},
      {"random", [] { return sample_data::random_bytes(corpus_size); }},
      {"runs", [] { return sample_data::runs(corpus_size); }},
  };
  corpus c;
  c.input = makers.at(name)();
  c.stream = lzw_encode(c.input);
  return made.emplace(name, std::move(c)).first->second;
}

void expand_corpus(benchmark::State& state, const std::string& name) {
  const corpus& c = corpus_named(name);
  host_memory_init(655360);
  std::vector<uint8_t> output(c.input.size());
  bench::feed(c.stream, output);
  if (lzw_expand(read_source_double::source(), 3) != expand_ok || output != c.input) {
    state.SkipWithError("the output differs from the input");
    return;
  }
  for (auto _ : state) {
    bench::feed_to_sink(c.stream);
    const int16_t result = lzw_expand(read_source_double::source(), 3);
    if (result != expand_ok || bench::output_size() != c.input.size()) {
      state.SkipWithError("expansion failed");
      return;
    }
  }
  const double bytes = static_cast<double>(c.input.size()) * static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["MB"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsRate);
  state.counters["ratio"] = static_cast<double>(c.stream.size()) / static_cast<double>(c.input.size());
}

BENCHMARK_CAPTURE(expand_corpus, text, std::string("text"))->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(expand_corpus, binary, std::string("binary"))->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(expand_corpus, random, std::string("random"))->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(expand_corpus, runs, std::string("runs"))->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
