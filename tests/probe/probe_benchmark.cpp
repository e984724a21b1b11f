// The probe as a whole process, as a user runs it: start, map the file, load,
// print, exit. Each iteration starts one process and waits for it; its output
// goes to /dev/null.
// - a binary STL of 2,000,000 triangles (100 MB) with --quiet, against a
//   process that reads the same file once (cat), the floor of any reader;
// - the same file without --quiet, which also prints the tree and the box;
// - the VRML 2.0 benchmark scene (10 MB, and 42 MB with more pieces) and the
//   VRML 1.0 one (13 MB, and 42 MB with a larger grid) with --quiet, with
//   the process's peak resident memory over the file size as a counter
//   (peak_per_file_byte): the mapped file, the parse graph and the
//   triangulated output at once;
// - a VRML 1.0 file of 1 MB whose name is a million dots, one warning per
//   dot, printed in full (output to /dev/null);
// - 4000 x 3000 bitmaps written out as PAM files with --quiet --pam: 8-bit
//   (a grey and a colour palette), 24-bit, 32-bit bit fields with alpha (a
//   version 5 header, as ImageMagick writes them) and a flat 8-bit run-length
//   picture, over the PAM file of the run before and into a new file; against
//   a process that writes as many bytes into the same file (dd), the floor of
//   any converter.
// The files are written to PROBE_BENCHMARK_DIR (default: /dev/shm where it
// exists, else the temporary folder) and removed at the end; keep them on a
// memory file system so that the figures compare reading, not the disk.
// PROBE_BENCHMARK_KEEP=1 keeps them, to time other readers on them (for the
// bitmaps, for instance, `bmptopnm FILE > OUT.pnm` from netpbm).
#include "tests/mesh/vrml1_benchmark_scene.h"
#include "tests/mesh/vrml2_benchmark_scene.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr uint32_t kTriangles = 2000000;

std::string Folder() {
    if (const char* dir = std::getenv("PROBE_BENCHMARK_DIR")) return dir;
    struct stat info;
    if (stat("/dev/shm", &info) == 0 && S_ISDIR(info.st_mode)) return "/dev/shm";
    if (const char* dir = std::getenv("TMPDIR")) return dir;
    return "/tmp";
}

// Records of random corners and normals and a zero attribute word, as CAD
// programs write them.
bool WriteBinaryStl(const std::string& path) {
    std::vector<uint8_t> file(84 + size_t(kTriangles) * 50, 0);
    std::memcpy(file.data(), "probe benchmark", 15);
    std::memcpy(file.data() + 80, &kTriangles, 4);
    uint32_t state = 1;
    for (uint32_t t = 0; t < kTriangles; ++t) {
        float record[12];
        for (float& f : record) {
            state = state * 1664525u + 1013904223u;
            f = float(int32_t(state >> 8)) / 65536.0f;
        }
        std::memcpy(&file[84 + size_t(t) * 50], record, 48);
    }
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    const bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
    return std::fclose(out) == 0 && written;
}

bool WriteText(const std::string& path, const std::string& text) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    return std::fclose(out) == 0 && written;
}

struct BenchmarkFile {
    std::string path;
    bool ready = false;
    int64_t size = 0;
    BenchmarkFile() {
        path = Folder() + "/varnok-probe-benchmark-" + std::to_string(getpid()) + ".stl";
        ready = WriteBinaryStl(path);
        size = 84 + int64_t(kTriangles) * 50;
    }
    BenchmarkFile(const char* name, const std::string& text) {
        path = Folder() + "/varnok-probe-benchmark-" + std::to_string(getpid()) + "-" + name;
        ready = WriteText(path, text);
        size = int64_t(text.size());
    }
    ~BenchmarkFile() {
        const char* keep = std::getenv("PROBE_BENCHMARK_KEEP");
        if (keep && *keep == '1') std::fprintf(stderr, "kept %s\n", path.c_str());
        else std::remove(path.c_str());
    }
};

const BenchmarkFile& File() {
    static const BenchmarkFile file;
    return file;
}

const BenchmarkFile& Vrml2File() {
    static const BenchmarkFile file("scene.wrl", vrml2_benchmark_scene::MakeFile());
    return file;
}

const BenchmarkFile& LargeVrml2File() {
    static const BenchmarkFile file("large-scene.wrl", vrml2_benchmark_scene::MakeFile(490));
    return file;
}

const BenchmarkFile& Vrml1File() {
    static const BenchmarkFile file("grid.wrl", vrml1_benchmark_scene::MakeFile());
    return file;
}

const BenchmarkFile& LargeVrml1File() {
    static const BenchmarkFile file("large-grid.wrl", vrml1_benchmark_scene::MakeFile(720));
    return file;
}

// "DEF a" and a million dots: a million warnings, every one printed.
const BenchmarkFile& WarningFloodFile() {
    static const BenchmarkFile file("flood.wrl",
                                    "#VRML V1.0 ascii\nDEF a" + std::string(1000000, '.') + " Separator { }\n");
    return file;
}

// Runs the program with its output sent to /dev/null; its exit status, or -1.
// peakBytes, when given, gets the process's peak resident memory.
int RunProcess(const std::vector<std::string>& arguments, int64_t* peakBytes = nullptr) {
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status)) return -1;
    if (peakBytes) *peakBytes = int64_t(usage.ru_maxrss) * 1024;  // kilobytes on Linux
    return WEXITSTATUS(status);
}

void TimeProcess(benchmark::State& state, const std::vector<std::string>& arguments,
                 const BenchmarkFile& file = File()) {
    if (!file.ready) {
        state.SkipWithError("cannot write the benchmark file");
        return;
    }
    int64_t peak = 0;
    for (auto _ : state) {
        int64_t run = 0;
        if (RunProcess(arguments, &run) != 0) {
            state.SkipWithError("the process failed");
            return;
        }
        if (run > peak) peak = run;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * file.size);
    state.counters["peak_per_file_byte"] = double(peak) / double(file.size);
}

// ---- bitmaps to PAM ----

constexpr uint32_t kWidth = 4000, kHeight = 3000;

void Put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// A photograph's worth of detail: gradients with noise.
uint8_t Sample(uint32_t x, uint32_t y, uint32_t channel, uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    const uint32_t along = channel == 0 ? x * 255 / kWidth : channel == 1 ? y * 255 / kHeight
                                                                          : (x + y) * 255 / (kWidth + kHeight);
    const int32_t base = int32_t(along);
    const int32_t v = base + int32_t(state >> 27) - 16;
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

// The benchmark bitmaps. The 8-bit picture comes twice: with a grey palette
// (which netpbm writes as PGM, a third of the bytes) and with a colour one (PPM,
// the bytes of the probe's RGB PAM), so that converters compare like with like.
enum class Kind { Grey8, Colour8, Bgr24, BitfieldsAlpha32, FlatRle8 };

uint32_t BitsOf(Kind kind) { return kind == Kind::Bgr24 ? 24 : kind == Kind::BitfieldsAlpha32 ? 32 : 8; }

// Grey8 and Colour8 share their pixels; 32-bit bit fields with alpha come in
// a version 5 header as ImageMagick writes them; the flat run-length picture
// is a few rectangles, rows as runs of up to 255 pixels and an end of line each.
std::vector<uint8_t> MakeBitmap(Kind kind) {
    const uint32_t bits = BitsOf(kind);
    const bool runs = kind == Kind::FlatRle8, fields = kind == Kind::BitfieldsAlpha32;
    const uint32_t header = fields ? 124 : 40;
    const uint32_t paletteBytes = bits == 8 ? 1024 : 0;
    const uint32_t stride = (kWidth * bits + 31) / 32 * 4;
    std::vector<uint8_t> pixels;
    uint32_t state = 3;
    if (runs) {
        for (uint32_t y = 0; y < kHeight; ++y) {
            for (uint32_t x = 0; x < kWidth;) {
                const uint8_t colour = uint8_t(((x / 700) * 37 + (y / 500) * 91) & 0xFF);
                const uint32_t edge = (x / 700 + 1) * 700 < kWidth ? (x / 700 + 1) * 700 : kWidth;
                const uint32_t run = edge - x < 255 ? edge - x : 255;
                pixels.push_back(uint8_t(run));
                pixels.push_back(colour);
                x += run;
            }
            pixels.push_back(0);
            pixels.push_back(0);
        }
        pixels.push_back(0);
        pixels.push_back(1);
    } else {
        pixels.resize(size_t(stride) * kHeight);
        for (uint32_t y = 0; y < kHeight; ++y) {
            uint8_t* row = pixels.data() + size_t(y) * stride;
            for (uint32_t x = 0; x < kWidth; ++x) {
                if (bits == 8) {
                    row[x] = Sample(x, y, 2, state);
                    continue;
                }
                uint8_t* p = row + size_t(x) * (bits / 8);
                p[0] = Sample(x, y, 2, state);
                p[1] = Sample(x, y, 1, state);
                p[2] = Sample(x, y, 0, state);
                if (bits == 32) p[3] = uint8_t((x + y) & 0xFF);
            }
        }
    }
    const uint32_t offset = 14 + header + paletteBytes;
    std::vector<uint8_t> file = {'B', 'M'};
    Put32(file, uint32_t(offset + pixels.size()));
    Put32(file, 0);
    Put32(file, offset);
    Put32(file, header);
    Put32(file, kWidth);
    Put32(file, kHeight);
    Put32(file, 1 | (bits << 16));
    Put32(file, runs ? 1 : fields ? 3 : 0);
    Put32(file, runs || fields ? uint32_t(pixels.size()) : 0);
    for (int i = 0; i < 4; ++i) Put32(file, 0);
    if (fields) {
        for (uint32_t mask : {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u}) Put32(file, mask);
        Put32(file, 0x73524742);                       // 'sRGB'
        for (int i = 0; i < 12; ++i) Put32(file, 0);  // end points and gamma
        Put32(file, 4);                                // intent: pictures
        for (int i = 0; i < 3; ++i) Put32(file, 0);    // no profile, reserved
    }
    for (uint32_t i = 0; i < paletteBytes / 4; ++i)
        Put32(file, kind == Kind::Grey8 ? i * 0x010101u : (i << 16) | (((i * 7) & 0xFF) << 8) | (255 - i));
    file.insert(file.end(), pixels.begin(), pixels.end());
    return file;
}

struct BitmapFile {
    std::string path, pam;
    uint64_t pamBytes = 0;
    bool ready = false;
    explicit BitmapFile(Kind kind) {
        const std::string name =
            "varnok-probe-benchmark-" + std::to_string(getpid()) + "-" + std::to_string(int(kind));
        path = Folder() + "/" + name + ".bmp";
        pam = Folder() + "/" + name + ".bmp.0.pam";
        pamBytes = uint64_t(kWidth) * kHeight * (kind == Kind::BitfieldsAlpha32 ? 4 : 3);
        const std::vector<uint8_t> file = MakeBitmap(kind);
        FILE* out = std::fopen(path.c_str(), "wb");
        if (!out) return;
        const bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
        ready = std::fclose(out) == 0 && written;
    }
    ~BitmapFile() {
        const char* keep = std::getenv("PROBE_BENCHMARK_KEEP");
        if (keep && *keep == '1') std::fprintf(stderr, "kept %s\n", path.c_str());
        else std::remove(path.c_str());
        std::remove(pam.c_str());
    }
};

const BitmapFile& Bitmap(Kind kind) {
    static const BitmapFile grey(Kind::Grey8), colour(Kind::Colour8), bgr(Kind::Bgr24),
        bgra(Kind::BitfieldsAlpha32), runs(Kind::FlatRle8);
    switch (kind) {
    case Kind::Grey8: return grey;
    case Kind::Colour8: return colour;
    case Kind::Bgr24: return bgr;
    case Kind::BitfieldsAlpha32: return bgra;
    default: return runs;
    }
}

// Who writes the PAM file's bytes: the probe, or dd as the floor of any
// converter. The file is either written over (the PAM of the run before is
// there, as when a folder is converted again: the probe writes over it in
// place, dd with conv=notrunc) or new (the file is removed before each run,
// outside the timing).
enum class Writer { Probe, Floor };

void TimeBitmapProcess(benchmark::State& state, Kind kind, Writer writer, bool newFile) {
    const BitmapFile& file = Bitmap(kind);
    if (!file.ready) {
        state.SkipWithError("cannot write the benchmark bitmap");
        return;
    }
    std::vector<std::string> arguments =
        writer == Writer::Floor
            ? std::vector<std::string>{"/bin/dd", "if=/dev/zero", "of=" + file.pam, "bs=1000000",
                                       "count=" + std::to_string(file.pamBytes / 1000000), "status=none"}
            : std::vector<std::string>{VARNOK_PROBE, "--quiet", "--pam", Folder(), file.path};
    if (writer == Writer::Floor && !newFile) arguments.push_back("conv=notrunc");
    for (auto _ : state) {
        if (newFile) {
            state.PauseTiming();
            std::remove(file.pam.c_str());
            state.ResumeTiming();
        }
        if (RunProcess(arguments) != 0) {
            state.SkipWithError("the process failed");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.pamBytes));
}

void BM_ProbePamBitmap(benchmark::State& state, Kind kind) { TimeBitmapProcess(state, kind, Writer::Probe, false); }
BENCHMARK_CAPTURE(BM_ProbePamBitmap, Grey8, Kind::Grey8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ProbePamBitmap, Colour8, Kind::Colour8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ProbePamBitmap, Bgr24, Kind::Bgr24)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ProbePamBitmap, BitfieldsAlphaV5, Kind::BitfieldsAlpha32)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_ProbePamBitmap, FlatRle8, Kind::FlatRle8)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same into a new file each run.
void BM_ProbePamBitmapNewFile(benchmark::State& state, Kind kind) {
    TimeBitmapProcess(state, kind, Writer::Probe, true);
}
BENCHMARK_CAPTURE(BM_ProbePamBitmapNewFile, Colour8, Kind::Colour8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ProbePamBitmapNewFile, Bgr24, Kind::Bgr24)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ProbePamBitmapNewFile, BitfieldsAlphaV5, Kind::BitfieldsAlpha32)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_ProbePamBitmapNewFile, FlatRle8, Kind::FlatRle8)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: one process writing as many bytes as the RGB and RGBA files
// hold, over the file there and into a new one.
void BM_WriteLikePam(benchmark::State& state, Kind kind) { TimeBitmapProcess(state, kind, Writer::Floor, false); }
BENCHMARK_CAPTURE(BM_WriteLikePam, Rgb, Kind::Bgr24)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_WriteLikePam, Rgba, Kind::BitfieldsAlpha32)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_WriteLikePamNewFile(benchmark::State& state, Kind kind) {
    TimeBitmapProcess(state, kind, Writer::Floor, true);
}
BENCHMARK_CAPTURE(BM_WriteLikePamNewFile, Rgb, Kind::Bgr24)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_WriteLikePamNewFile, Rgba, Kind::BitfieldsAlpha32)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ---- binary STL ----

void BM_ProbeQuietBinaryStl(benchmark::State& state) { TimeProcess(state, {VARNOK_PROBE, "--quiet", File().path}); }
BENCHMARK(BM_ProbeQuietBinaryStl)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ProbeBinaryStl(benchmark::State& state) { TimeProcess(state, {VARNOK_PROBE, File().path}); }
BENCHMARK(BM_ProbeBinaryStl)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: one process that reads the whole file once.
void BM_CatBinaryStl(benchmark::State& state) { TimeProcess(state, {"/bin/cat", File().path}); }
BENCHMARK(BM_CatBinaryStl)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ProbeQuietVrml2(benchmark::State& state) {
    TimeProcess(state, {VARNOK_PROBE, "--quiet", Vrml2File().path}, Vrml2File());
}
BENCHMARK(BM_ProbeQuietVrml2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ProbeQuietLargeVrml2(benchmark::State& state) {
    TimeProcess(state, {VARNOK_PROBE, "--quiet", LargeVrml2File().path}, LargeVrml2File());
}
BENCHMARK(BM_ProbeQuietLargeVrml2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ProbeQuietVrml1(benchmark::State& state) {
    TimeProcess(state, {VARNOK_PROBE, "--quiet", Vrml1File().path}, Vrml1File());
}
BENCHMARK(BM_ProbeQuietVrml1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ProbeQuietLargeVrml1(benchmark::State& state) {
    TimeProcess(state, {VARNOK_PROBE, "--quiet", LargeVrml1File().path}, LargeVrml1File());
}
BENCHMARK(BM_ProbeQuietLargeVrml1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ProbeWarningFlood(benchmark::State& state) { TimeProcess(state, {VARNOK_PROBE, WarningFloodFile().path}); }
BENCHMARK(BM_ProbeWarningFlood)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
