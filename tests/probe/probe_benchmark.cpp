// The probe as a whole process, as a user runs it: start, map the file, load,
// print, exit. Each iteration starts one process and waits for it; its output
// goes to /dev/null.
// - a binary STL of 2,000,000 triangles (100 MB) with --quiet, against a
//   process that reads the same file once (cat), the floor of any reader;
// - the same file without --quiet, which also prints the tree and the box.
// - the VRML 2.0 benchmark scene (10 MB, and 42 MB with more pieces) with
//   --quiet, with the process's peak resident memory over the file size as a
//   counter (peak_per_file_byte): the mapped file, the parse graph and the
//   triangulated output at once.
// The files are written to PROBE_BENCHMARK_DIR (default: /dev/shm where it
// exists, else the temporary folder) and removed at the end; keep the file on
// a memory file system so that the figures compare reading, not the disk.
// PROBE_BENCHMARK_KEEP=1 keeps it, to time other readers on it.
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

}  // namespace

BENCHMARK_MAIN();
