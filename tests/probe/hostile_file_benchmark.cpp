// What bad files cost: a VRML 1.0 file that raises a million warnings, loaded
// with every report formatted and kept with its trace, every report kept
// without traces (as the probe keeps them), and only the diagnostics box's
// first texts formatted, the rest counted (as the viewer does); and small raster files that claim huge pictures, parsed and
// decoded as the probe does, with the slowest listed at the end.
#include "foundation/catalogue.h"
#include "foundation/memory.h"
#include "foundation/utf8.h"
#include "image/image.h"
#include "mesh/mesh_load.h"
#include "tests/image/hostile_files.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

namespace {

// "DEF a" and then `dots` dots: one compatibility warning per dot.
std::string DottedNameFile(size_t dots) {
    return "#VRML V1.0 ascii\nDEF a" + std::string(dots, '.') + " Separator { }\n";
}

struct KeptTexts {
    std::string utf8;
    size_t lines = 0;
};

uint64_t KeepText(void* context, uint32_t code, uint64_t argument, const Utf16*) {
    if (code != kCodeReadyText) return 1;
    KeptTexts* kept = static_cast<KeptTexts*>(context);
    const Utf16* text = reinterpret_cast<const Utf16*>(uintptr_t(argument));
    const size_t length = Utf16Length(text);
    const size_t at = kept->utf8.size();
    kept->utf8.resize(at + length * 3 + 1);
    kept->utf8.resize(at + Utf16ToUtf8(text, length, &kept->utf8[at], length * 3));
    kept->utf8 += '\n';
    ++kept->lines;
    return 1;
}

// How the sink is set up: every text with its trace (a sink that reads
// traces), every text without traces (the probe), or the diagnostics box's
// first texts without traces, the rest only counted (the viewer).
enum FloodSink : int64_t { kEveryTextAndTrace, kEveryText, kShownTexts };

struct CountedTexts {
    KeptTexts kept;
    size_t unformatted = 0;
};

uint64_t KeepOrCount(void* context, uint32_t code, uint64_t argument, const Utf16* trace) {
    CountedTexts* counted = static_cast<CountedTexts*>(context);
    if (code == kCodeReadyText && !argument) {
        ++counted->unformatted;
        return 1;
    }
    return KeepText(&counted->kept, code, argument, trace);
}

void BM_WarningFlood(benchmark::State& state) {
    const std::string file = DottedNameFile(size_t(state.range(0)));
    const FloodSink setup = FloodSink(state.range(1));
    const auto* begin = reinterpret_cast<const uint8_t*>(file.data());
    size_t lines = 0, counted = 0;
    for (auto _ : state) {
        CountedTexts texts;
        FormattingSink formatting;
        InitFormattingSink(&formatting, &texts, KeepOrCount, begin);
        formatting.sink.ignoresTraces = setup != kEveryTextAndTrace;
        if (setup == kShownTexts) formatting.textLimit = 10000;
        HeapHandle heap = CreateDocumentHeap(nullptr);
        MeshDocument document{};
        if (!LoadMesh(&document, 0, begin, begin + file.size(), heap, &formatting.sink)) {
            state.SkipWithError("load failed");
        }
        lines = texts.kept.lines;
        counted = texts.unformatted;
        state.PauseTiming();
        DestroyDocumentHeap(heap);
        state.ResumeTiming();
    }
    state.counters["texts"] = double(lines);
    state.counters["counted"] = double(counted);
}
BENCHMARK(BM_WarningFlood)
    ->ArgNames({"dots", "sink"})
    ->ArgsProduct({{65500, 1000000}, {kEveryTextAndTrace, kEveryText, kShownTexts}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Parse and decode every sub-image the way the probe does; gives seconds.
double TimeWholeFile(const Bytes& bytes, bool* loaded) {
    const auto start = std::chrono::steady_clock::now();
    ImageDocument document;
    *loaded = ParseImage(&document, Begin(bytes), End(bytes), nullptr);
    if (*loaded) {
        for (uint32_t i = 0; i < SubImageCount(document); ++i) {
            const SubImageInfo info = GetSubImageInfo(document, i);
            uint32_t* pixels = AllocArrayOf<uint32_t>(g_processHeap, uint64_t(info.width) * info.height, nullptr);
            if (!pixels) continue;
            DecodeSubImage(document, i, pixels, nullptr);
            benchmark::DoNotOptimize(pixels[0]);
            ProcessFree(pixels);
        }
        ReleaseImage(&document);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_HostileImage(benchmark::State& state, const Bytes& bytes) {
    bool loaded = false;
    for (auto _ : state) benchmark::DoNotOptimize(TimeWholeFile(bytes, &loaded));
    state.counters["bytes"] = double(bytes.size());
    state.counters["loaded"] = loaded ? 1 : 0;
}

void ListSlowest() {
    struct Row {
        double seconds;
        std::string name;
        size_t bytes;
        bool loaded;
    };
    std::vector<Row> rows;
    std::vector<HostileFile> files = HostileFiles();
    for (HostileFile& file : LargestAllowedFiles()) files.push_back(file);
    for (const HostileFile& file : files) {
        bool loaded = false;
        const double seconds = TimeWholeFile(file.bytes, &loaded);
        rows.push_back({seconds, file.name, file.bytes.size(), loaded});
    }
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.seconds > b.seconds; });
    std::printf("\nHostile small files, slowest first (parse and decode every sub-image):\n");
    for (const Row& row : rows) {
        std::printf("  %9.3f s  %6zu bytes  %-8s %s\n", row.seconds, row.bytes, row.loaded ? "loaded" : "refused",
                    row.name.c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    static std::vector<HostileFile> files = HostileFiles();
    for (HostileFile& file : LargestAllowedFiles()) files.push_back(file);
    for (const HostileFile& file : files) {
        benchmark::RegisterBenchmark(("BM_HostileImage/" + std::string(file.name)).c_str(), BM_HostileImage,
                                     file.bytes)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ListSlowest();
    return 0;
}
