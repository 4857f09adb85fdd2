// The emulated launch of calc (configuration, argument placement, one call of
// the device entry per thread position) against plain loops doing the same
// arithmetic on the same data. Prints ns per element and the ratios at the end.
#include "calc_binding.h"
#include "cudart_emu.h"
#include "plain_loop.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// 250 threads per block keeps 10^7 positions within the grid's 65535 blocks.
constexpr int threads_per_block = 250;

// The program's midpoints, repeated: every value stays in calc's plain range
// also after the repeated in-place transformation of the timing loop.
std::vector<float> samples(int n)
{
  std::vector<float> values(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i)
    values[static_cast<std::size_t>(i)] = static_cast<float>((i % 10000 + 0.5) / 10000.0);
  return values;
}

bool launch_calc(float* device, int n, int block = threads_per_block)
{
  if (cudaConfigureCall(dim3(static_cast<unsigned>(n / block)), dim3(static_cast<unsigned>(block)), 0, 0) !=
      cudaSuccess)
    return false;
  calc_stub(device, n);
  return cudaGetLastError() == cudaSuccess;
}

// The samples copied to device memory; null, the benchmark skipped, when
// there is none.
float* device_samples(benchmark::State& state, const std::vector<float>& host)
{
  float* device = nullptr;
  if (cudaMalloc(reinterpret_cast<void**>(&device), host.size() * sizeof(float)) != cudaSuccess ||
      cudaMemcpy(device, host.data(), host.size() * sizeof(float), cudaMemcpyHostToDevice) != cudaSuccess) {
    state.SkipWithError("no device memory");
    return nullptr;
  }
  return device;
}

// The program's launch as it is: its midpoints in 2500 blocks of 4 threads,
// under whatever CUDART_EMU_CHECK the process was given (bench/ratios.sh runs
// it with and without the order check).
void program_launch(benchmark::State& state)
{
  const int n = static_cast<int>(state.range(0));
  std::vector<float> host = samples(n);
  float* device = device_samples(state, host);
  if (device == nullptr)
    return;
  for (auto _ : state) {
    if (!launch_calc(device, n, 4)) {
      state.SkipWithError("the launch failed");
      break;
    }
  }
  cudaFree(device);
}

void count_elements(benchmark::State& state, int n)
{
  state.SetItemsProcessed(state.iterations() * n);
}

void emulated_launch(benchmark::State& state)
{
  const int n = static_cast<int>(state.range(0));
  std::vector<float> host = samples(n);
  const std::size_t bytes = host.size() * sizeof(float);
  float* device = device_samples(state, host);
  if (device == nullptr)
    return;
  // One launch checked against the plain loop before any is timed.
  std::vector<float> expected = host;
  plain_scalar_loop(expected.data(), n);
  if (!launch_calc(device, n) || cudaMemcpy(host.data(), device, bytes, cudaMemcpyDeviceToHost) != cudaSuccess ||
      std::memcmp(host.data(), expected.data(), bytes) != 0) {
    state.SkipWithError("the launch disagrees with the plain loop");
    cudaFree(device);
    return;
  }
  for (auto _ : state)
    launch_calc(device, n);
  count_elements(state, n);
  cudaFree(device);
}

template <void (*loop)(float*, int)> void plain_loop(benchmark::State& state)
{
  const int n = static_cast<int>(state.range(0));
  std::vector<float> values = samples(n);
  for (auto _ : state) {
    loop(values.data(), n);
    benchmark::ClobberMemory();
  }
  count_elements(state, n);
}

void plain_scalar(benchmark::State& state)
{
  plain_loop<plain_scalar_loop>(state);
}

void plain_vectorised(benchmark::State& state)
{
  plain_loop<plain_vectorised_loop>(state);
}

void sizes(benchmark::internal::Benchmark* b)
{
  b->Unit(benchmark::kMicrosecond)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Arg(10'000'000);
}

BENCHMARK(emulated_launch)->Apply(sizes);
BENCHMARK(program_launch)->Unit(benchmark::kMicrosecond)->Arg(10'000);
BENCHMARK(plain_scalar)->Apply(sizes);
BENCHMARK(plain_vectorised)->Apply(sizes);

// The console report, then per size the CPU time per element of each
// benchmark and the emulated launch's ratio to each plain loop: the median of
// the repetitions and their lowest and highest. A repetition's ratio divides
// the launch's time by the loop's time of the same repetition, which random
// interleaving takes close to it. CPU time rather than wall-clock: other work
// on a shared machine inflates the latter.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override
  {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration)
        continue;
      const long n = std::stol(run.run_name.args);
      const auto repetition = static_cast<std::size_t>(run.repetition_index < 0 ? 0 : run.repetition_index);
      std::vector<double>& times = times_[run.run_name.function_name][n];
      times.resize(std::max(times.size(), repetition + 1));
      times[repetition] = run.cpu_accumulated_time * 1e9 / static_cast<double>(run.iterations) / static_cast<double>(n);
    }
  }

  void Finalize() override
  {
    ConsoleReporter::Finalize();
    std::printf("\nCPU time per element: median [lowest, highest]\n%10s %26s %26s %26s %23s %23s\n", "positions",
                "emulated", "scalar", "vectorised", "emu/scalar", "emu/vectorised");
    for (const auto& [n, emulated] : times_["emulated_launch"]) {
      const std::vector<double>& scalar = times_["plain_scalar"][n];
      const std::vector<double>& vectorised = times_["plain_vectorised"][n];
      std::printf("%10ld %s %s %s %s %s\n", n, spread(emulated, " ns").c_str(), spread(scalar, " ns").c_str(),
                  spread(vectorised, " ns").c_str(), spread(quotients(emulated, scalar), "x").c_str(),
                  spread(quotients(emulated, vectorised), "x").c_str());
    }
  }

private:
  static std::vector<double> quotients(const std::vector<double>& a, const std::vector<double>& b)
  {
    std::vector<double> q;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
      q.push_back(a[i] / b[i]);
    return q;
  }

  static std::string spread(std::vector<double> values, const char* unit)
  {
    if (values.empty())
      return "-";
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    const double median = values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
    char text[64];
    std::snprintf(text, sizeof text, "%7.3f%s [%.3f, %.3f]", median, unit, values.front(), values.back());
    return text;
  }

  std::map<std::string, std::map<long, std::vector<double>>> times_;
};

} // namespace

int main(int argc, char** argv)
{
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
