// Throughput of reading mesh-like text matrices: a nodes text of coordinates and an
// integer connectivity text, about 50 MB each.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>

#include "input_error.h"
#include "read_data.h"

namespace {

// Builds two large texts in memory, each on first use and from a fixed seed, and times how fast
// they become matrices. Some benchmarks work on the text in memory; two first write the node text
// to a temporary file and time reading it back. Generation and file writing come before the timed
// loops, and rates are text bytes times iterations, so they can be compared.
constexpr std::size_t kTarget = 50u << 20;

const std::string& nodes_text() {
  static const std::string text = [] {
    std::mt19937_64 rng(1);
    std::uniform_real_distribution<double> u(-10.0, 10.0);
    std::string s;
    // The last line starts below kTarget and has at most 44 characters, so the extra 100 bytes
    // spare a reallocation.
    s.reserve(kTarget + 100);
    char line[128];
    while (s.size() < kTarget) {
      const int n = std::snprintf(line, sizeof line, "%.14e %.14e\n", u(rng), u(rng));
      s.append(line, std::size_t(n));
    }
    return s;
  }();
  return text;
}

const std::string& elements_text() {
  static const std::string text = [] {
    std::mt19937_64 rng(2);
    std::uniform_int_distribution<int> u(1, 1000000);
    std::string s;
    s.reserve(kTarget + 100);
    char line[128];
    while (s.size() < kTarget) {
      // Four numbers of up to 7 digits with their separators take at most 32 characters, so the
      // buffer never truncates and n is the true length.
      const int n =
          std::snprintf(line, sizeof line, "%d %d %d %d\n", u(rng), u(rng), u(rng), u(rng));
      s.append(line, std::size_t(n));
    }
    return s;
  }();
  return text;
}

void parse(benchmark::State& state, const std::string& text, int cols) {
  // Counted once outside the loop, so the rate covers parsing alone.
  const int rows = count_lines(text);
  for (auto _ : state) {
    try {
      const Eigen::MatrixXd M = parse_matrix(text, rows, cols, "bench.dat");
      benchmark::DoNotOptimize(M.data());
    } catch (const InputError& error) {
      state.SkipWithError(error.what());
      // After SkipWithError the loop must be left by hand.
      break;
    }
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}

// The column count must match what the generator prints per line. The text is an argument, so it
// exists before timing starts.
void BM_ParseNodes(benchmark::State& state) { parse(state, nodes_text(), 2); }
void BM_ParseElements(benchmark::State& state) { parse(state, elements_text(), 4); }

void BM_CountLines(benchmark::State& state) {
  const std::string& text = nodes_text();
  for (auto _ : state) benchmark::DoNotOptimize(count_lines(text));
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}

// The whole path the driver takes from disk: read, count, parse.
void BM_ReadCountParseNodes(benchmark::State& state) {
  const std::string path = "/tmp/textio_bench_nodes.dat";
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(nodes_text().data(), 1, nodes_text().size(), f);
    std::fclose(f);
  }
  std::string bytes;
  for (auto _ : state) {
    if (read_file(path, bytes) != FileRead::ok) state.SkipWithError("cannot read the bench file");
    const Eigen::MatrixXd M = parse_matrix(bytes, count_lines(bytes), 2, "bench.dat");
    benchmark::DoNotOptimize(M.data());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(nodes_text().size()));
  std::remove(path.c_str());
}

// The lenient stream reading, for comparison.
void BM_ReadDataNodes(benchmark::State& state) {
  const std::string path = "/tmp/textio_bench_nodes_rd.dat";
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(nodes_text().data(), 1, nodes_text().size(), f);
    std::fclose(f);
  }
  // Unlike the read, count and parse benchmark, counting is not timed here.
  const int rows = count_lines(nodes_text());
  for (auto _ : state) benchmark::DoNotOptimize(read_data(path, rows, 2).data());
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(nodes_text().size()));
  std::remove(path.c_str());
}

}  // namespace

BENCHMARK(BM_ParseNodes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseElements)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadCountParseNodes)->Unit(benchmark::kMillisecond);
// A fixed two iterations replace the library's own choice of how many to run.
BENCHMARK(BM_ReadDataNodes)->Unit(benchmark::kMillisecond)->Iterations(2);

BENCHMARK_MAIN();
