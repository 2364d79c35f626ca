// The dispatcher's cost before any command runs: looking a command up and decoding its arguments, for a call
// that decodes and for one refused on its last argument. bench/dispatch_args.sh runs it.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "core/dispatcher.hpp"

namespace {

void decode(benchmark::State& state, const char* name, const char* args_text) {
    const auto args = nlohmann::json::parse(args_text);
    for (auto _ : state) benchmark::DoNotOptimize(kartello::core::check_arguments(name, args));
}

BENCHMARK_CAPTURE(decode, crop_image_accepted, "crop_image",
                  R"({"inputPath":"a.jpg","outputPath":"b.jpg","x":1,"y":2,"width":3,"height":4,"borderSize":5})");
BENCHMARK_CAPTURE(decode, crop_image_refused_last, "crop_image",
                  R"({"inputPath":"a.jpg","outputPath":"b.jpg","x":1,"y":2,"width":3,"height":4,"borderSize":-5})");
BENCHMARK_CAPTURE(decode, get_cards_2_accepted, "get_cards_2",
                  R"({"path":"p.jpg","border":1,"margin":20,"filePrefix":"front","outPath":"out"})");
BENCHMARK_CAPTURE(decode, unknown_command, "get_cards", "{}");

}  // namespace

BENCHMARK_MAIN();
