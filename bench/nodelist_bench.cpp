// What a NODELIST costs: a nodelist of 40,000 entries read and indexed (the
// first run after the list changed), the kept index loaded (every other
// run), and one lookup of an address, listed or not.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "area/nodelist_index.h"
#include "area/nodelist_reader.h"
#include "area/run_state.h"
#include "state/nodelist_store.h"
#include "support/nodelist_generator.h"
#include "support/scratch_dir.h"

namespace ossmek::bench {
namespace {

constexpr std::size_t kEntries = 40000;

struct Setup {
  testing::ScratchDir dir;
  testing::GeneratedNodelist list = testing::GenerateNodelist(kEntries);
  RunState state;
  Setup() {
    dir.MakeDir("state");
    dir.Put("NODELIST.001", list.bytes);
    state.StateDir = dir / "state";
    state.Options.ConfigFileName = dir / "ossmek.cfg";
  }
  std::string ListName() const { return dir / "NODELIST"; }
};

Setup& TheSetup() {
  static Setup setup;
  return setup;
}

// The first run after a change: the list read, indexed and kept.
void BM_IndexANewList(benchmark::State& st) {
  Setup& s = TheSetup();
  for (auto _ : st) {
    const NodelistReading reading = ReadStLouisNodelist(s.list.bytes);
    benchmark::DoNotOptimize(NodelistIndex::Build(reading.entries, NodelistSource{"/x", 1, 1}));
  }
  st.counters["entries"] = static_cast<double>(kEntries);
}
BENCHMARK(BM_IndexANewList)->Unit(benchmark::kMillisecond);

// A NODELIST line of a run whose list is unchanged: the kept index found,
// read and checked.
void BM_LoadTheKeptIndex(benchmark::State& st) {
  Setup& s = TheSetup();
  (void)LoadNodelist(s.state, s.ListName());
  for (auto _ : st) {
    const NodelistLoad load = LoadNodelist(s.state, s.ListName());
    if (load.built) st.SkipWithError("the kept index was not used");
    benchmark::DoNotOptimize(load.index);
  }
}
BENCHMARK(BM_LoadTheKeptIndex)->Unit(benchmark::kMillisecond);

// One IN NODELIST test: half the addresses listed, half not; points by their boss.
void BM_Lookup(benchmark::State& st) {
  Setup& s = TheSetup();
  NodelistSet lists;
  lists.Add(LoadNodelist(s.state, s.ListName()).index);
  std::vector<FtnAddress> addresses;
  std::mt19937 random(1);
  for (int i = 0; i < 4096; ++i) {
    FtnAddress a = s.list.entries[random() % s.list.entries.size()].address;
    if (i % 2) a.node = static_cast<std::uint16_t>(a.node + 500);
    if (i % 3 == 0) a.point = 1;
    addresses.push_back(a);
  }
  std::size_t i = 0;
  std::size_t listed = 0;
  for (auto _ : st) listed += lists.IsListedUp(addresses[i++ & 4095]) ? 1 : 0;
  benchmark::DoNotOptimize(listed);
}
BENCHMARK(BM_Lookup);

void BM_SysopOf(benchmark::State& st) {
  Setup& s = TheSetup();
  NodelistSet lists;
  lists.Add(LoadNodelist(s.state, s.ListName()).index);
  std::size_t i = 0;
  for (auto _ : st) benchmark::DoNotOptimize(lists.SysopOf(s.list.entries[(i++ * 7919) % kEntries].address));
}
BENCHMARK(BM_SysopOf);

}  // namespace
}  // namespace ossmek::bench

BENCHMARK_MAIN();
