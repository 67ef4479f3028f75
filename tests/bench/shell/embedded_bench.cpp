// Serving a file from the compiled-in table (lookup + Brotli decompression per request; and
// through the shell's cache, decompressed once) against reading the same file from the page's
// build output on disk. Not run by scripts/test.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "shell/embedded.h"

namespace {

// Picks the entry with the largest uncompressed size, so decompression cost is as visible as
// possible. Returns nullptr when the table has no files.
const kuv::EmbeddedFile* largest() {
  const auto& files = kuv::kEmbeddedFiles.files;
  auto it = std::max_element(files.begin(), files.end(),
                             [](const auto& a, const auto& b) { return a.raw_size < b.raw_size; });
  return it == files.end() ? nullptr : &*it;
}

void BM_FromTable(benchmark::State& state) {
  const kuv::EmbeddedFile* f = largest();
  // SkipWithError returns void, so returning its call ends the benchmark at once.
  if (!f) return state.SkipWithError("the embedded table is empty (no web/dist at configure)");
  const std::string key(f->key);
  state.SetLabel(key + " " + std::to_string(f->raw_size) + " B, " + std::to_string(f->data.size()) +
                 " B compressed");
  for (auto _ : state) {
    // Without a cache, every call repeats the lookup and the Brotli decompression.
    auto r = kuv::resolve_embedded_file(kuv::kEmbeddedFiles, key);
    benchmark::DoNotOptimize(r);
  }
  // Counts the decompressed size per iteration, so the throughput compares directly with
  // BM_FromDisk reading the same file.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f->raw_size));
}

void BM_FromTableCached(benchmark::State& state) {
  const kuv::EmbeddedFile* f = largest();
  if (!f) return state.SkipWithError("the embedded table is empty (no web/dist at configure)");
  const std::string key(f->key);
  // The cache outlives the iterations, so only the first call decompresses and the rest time the
  // cached path.
  kuv::EmbeddedCache cache;
  for (auto _ : state) {
    auto r = kuv::resolve_embedded_file(kuv::kEmbeddedFiles, key, &cache);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f->raw_size));
}

void BM_FromDisk(benchmark::State& state) {
  const kuv::EmbeddedFile* f = largest();
  if (!f) return state.SkipWithError("the embedded table is empty (no web/dist at configure)");
  // The path is KUV_WEB_DIST and the key concatenated, with no separator inserted between them.
  const std::string path = std::string(KUV_WEB_DIST) + std::string(f->key);
  state.SetLabel(std::string(f->key));
  for (auto _ : state) {
    // The file is opened and read in full on every iteration, so the open is part of the cost.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    std::string body = std::move(s).str();
    benchmark::DoNotOptimize(body);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f->raw_size));
}

void BM_LookupOnly(benchmark::State& state) {
  const kuv::EmbeddedFile* f = largest();
  if (!f) return state.SkipWithError("the embedded table is empty (no web/dist at configure)");
  const std::string key(f->key);
  // Times the table lookup alone, so BM_FromTable's remaining cost can be put down to
  // decompression.
  for (auto _ : state) benchmark::DoNotOptimize(kuv::kEmbeddedFiles.find(key));
}

BENCHMARK(BM_FromTable)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FromTableCached)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FromDisk)->Unit(benchmark::kMicrosecond);
// No unit is set here, so this one reports in the library's default of nanoseconds.
BENCHMARK(BM_LookupOnly);

}  // namespace

BENCHMARK_MAIN();
