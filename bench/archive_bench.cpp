// Compresses and decompresses the same 50 MB of record-like data with our
// -lh4- coder and with zlib at level 6, then prints the ratios.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/arq/arqcoder.h"
#include "core/arq/arqengine.h"
#include "bench/benchrecords.h"

namespace {

// 52,428,800 bytes, which fits the 32-bit sizes that the lh4 calls take.
constexpr size_t kSize = 50u << 20;

// Fixed-length records of text and numbers, generated deterministically.
const std::vector<uint8_t>& input() {
  // Built on the first call and then shared, so the coders work on identical bytes. The benchmarks
  // call this before their timed loops, which keeps the generation out of the figures.
  static const std::vector<uint8_t> data = vr::bench::recordLikeBytes(kSize, 42);
  return data;
}

// Filled in by the benchmarks (sizes) and the reporter (times), and read by main. A zero means
// that the figure was not measured.
struct Figures {
  double lh4Comp = 0, lh4Decomp = 0, zComp = 0, zDecomp = 0;  // seconds per run
  size_t lh4Size = 0, zSize = 0;
} g_fig;

std::vector<uint8_t> lh4Packed() {
  static const std::vector<uint8_t> p = vr::arq::lh4Compress(input().data(), input().size());
  return p;
}

std::vector<uint8_t> zPacked() {
  static const std::vector<uint8_t> p = [] {
    // compressBound gives the worst-case size for the buffer. compress2 takes len as the capacity
    // and returns the real size in it, to which the buffer is then cut.
    uLongf len = compressBound(input().size());
    std::vector<uint8_t> out(len);
    compress2(out.data(), &len, input().data(), input().size(), 6);
    out.resize(len);
    return out;
  }();
  return p;
}

void BM_Lh4Compress(benchmark::State& state) {
  const auto& in = input();
  std::vector<uint8_t> out(in.size());
  for (auto _ : state) {
    // The begin and end calls enclose each coding run and lie inside the loop, so their cost is
    // part of the measured time.
    vr::arqBeginMemory();
    const int32_t n = vr::arqCompressBuffer(in.data(), out.data(), static_cast<int32_t>(in.size()));
    vr::arqEndMemory();
    benchmark::DoNotOptimize(n);
    g_fig.lh4Size = static_cast<size_t>(n);
  }
  // Counts uncompressed bytes, as the other benchmarks do, so that the reported rates are
  // comparable.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void BM_ZlibCompress6(benchmark::State& state) {
  const auto& in = input();
  std::vector<uint8_t> out(compressBound(in.size()));
  for (auto _ : state) {
    // Must be set again on each pass, because compress2 replaces it with the compressed size.
    uLongf len = out.size();
    compress2(out.data(), &len, in.data(), in.size(), 6);
    g_fig.zSize = len;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void BM_Lh4Decompress(benchmark::State& state) {
  const auto& in = input();
  const auto packed = lh4Packed();
  std::vector<uint8_t> out(in.size());
  for (auto _ : state) {
    vr::arqBeginMemory();
    const int32_t r = vr::arqDecompressBuffer(packed.data(), out.data(), static_cast<int32_t>(out.size()),
                                              static_cast<int32_t>(packed.size()));
    vr::arqEndMemory();
    if (r != 0) state.SkipWithError("decode failed");
  }
  // Compared after the loop, so the check costs no measured time; it sees the output of the last
  // pass.
  if (out != in) state.SkipWithError("round trip differs");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void BM_ZlibDecompress(benchmark::State& state) {
  const auto& in = input();
  const auto packed = zPacked();
  std::vector<uint8_t> out(in.size());
  for (auto _ : state) {
    uLongf len = out.size();
    if (uncompress(out.data(), &len, packed.data(), packed.size()) != Z_OK) state.SkipWithError("inflate failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

BENCHMARK(BM_Lh4Compress)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZlibCompress6)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Lh4Decompress)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZlibDecompress)->Unit(benchmark::kMillisecond)->UseRealTime();

// Collects each run's time so that the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      // Time per iteration in the unit of the benchmark. The four are registered with the same
      // unit, so it cancels out in the ratios.
      const double t = r.GetAdjustedRealTime();
      const std::string n = r.benchmark_name();
      // Searches for a part of the name because the library adds suffixes such as "/real_time" to
      // it.
      if (n.find("Lh4Compress") != std::string::npos) g_fig.lh4Comp = t;
      if (n.find("ZlibCompress6") != std::string::npos) g_fig.zComp = t;
      if (n.find("Lh4Decompress") != std::string::npos) g_fig.lh4Decomp = t;
      if (n.find("ZlibDecompress") != std::string::npos) g_fig.zDecomp = t;
    }
    // Keeps the usual console table, which this override would otherwise suppress.
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // A filter on the command line can leave some benchmarks out; their zeros then skip the summary
  // and avoid a division by zero.
  if (g_fig.lh4Comp > 0 && g_fig.zComp > 0 && g_fig.lh4Decomp > 0 && g_fig.zDecomp > 0 && g_fig.zSize) {
    std::printf("\n50 MB of records: lh4 %zu bytes, zlib-6 %zu bytes\n", g_fig.lh4Size, g_fig.zSize);
    // The byte counts are equal, so the throughput ratio is the inverse ratio of times: 200 ms for
    // zlib against 100 ms for lh4 prints 2.00. For the size ratio below, a value under 1 means
    // that lh4 output is smaller.
    std::printf("compress throughput ours/zlib-6:   %.2f\n", g_fig.zComp / g_fig.lh4Comp);
    std::printf("decompress throughput ours/zlib:   %.2f\n", g_fig.zDecomp / g_fig.lh4Decomp);
    std::printf("compressed size ours/zlib-6:       %.3f\n",
                static_cast<double>(g_fig.lh4Size) / static_cast<double>(g_fig.zSize));
  }
  benchmark::Shutdown();
  return 0;
}
