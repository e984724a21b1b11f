// Both thumbnail servers in one process over a long row of files, as the
// shell's thumbnail cache would run them: the fuzz seeds (real pictures and
// models) and cut and corrupted copies, raster bytes through the image
// server's stream path and models through the mesh server's file path, taken
// in turn. After a warm-up, what the process holds must stay flat: bytes in
// use in the process heap (where both servers allocate) and the number of
// heaps. (GDI object and handle counts are not kept by Wine, so they are not
// checked here.) At the end both servers answer DllCanUnloadNow with S_OK.
// VARNOK_SOAK_FILES sets the row's length (CI: 1,000; scripts/soak.sh runs
// longer rows).
#include "tests/thumbnails/hostile_inputs.h"
#include "tests/thumbnails/server_support.h"

#include <cstdio>

namespace {

using namespace server_support;

uint32_t SoakFiles() {
    const char* text = std::getenv("VARNOK_SOAK_FILES");
    const unsigned long value = text ? std::strtoul(text, nullptr, 10) : 0;
    return value ? uint32_t(value) : 1000;
}

struct Usage {
    uint64_t heapBytes = 0;  // busy blocks of the process heap
    uint32_t heaps = 0;
};

Usage CurrentUsage() {
    Usage usage;
    HANDLE heap = GetProcessHeap();
    if (HeapLock(heap)) {
        PROCESS_HEAP_ENTRY entry = {};
        while (HeapWalk(heap, &entry)) {
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) usage.heapBytes += entry.cbData;
        }
        HeapUnlock(heap);
    }
    usage.heaps = GetProcessHeaps(0, nullptr);
    return usage;
}

void PrintUsage(const char* when, uint32_t files, const Usage& usage) {
    std::printf("soak %s (%u files): heap %llu bytes in use, %u heaps\n", when, files,
                static_cast<unsigned long long>(usage.heapBytes), usage.heaps);
}

struct Input {
    bool model;
    std::string bytes;
};

void Thumbnail(const Input& input, const Folder& folder, uint32_t index) {
    if (!input.model) {
        const server_support::Thumbnail t = ImageThumbnail(input.bytes);
        EXPECT_TRUE(t.result == S_OK || t.result == E_INVALIDARG || t.result == E_OUTOFMEMORY) << std::hex << t.result;
        return;
    }
    const std::wstring path = folder.Write("model" + std::to_string(index % 4) + ".wrl", input.bytes);
    const server_support::Thumbnail t = MeshThumbnail(path, 32);
    EXPECT_TRUE(t.result == S_OK || t.result == E_INVALIDARG || t.result == E_OUTOFMEMORY || t.result == E_NOTIMPL)
        << std::hex << t.result;
}

TEST(Soak, BothServersInOneProcessStayFlat) {
    ASSERT_TRUE(ImageServer().Loaded());
    ASSERT_TRUE(MeshServer().Loaded());
    std::vector<Input> inputs;
    const std::vector<std::string> pictures = HostileInputs({"image"}, 0xFFFFFFFFu);
    const std::vector<std::string> models = HostileInputs({"stl", "vrml1", "vrml2"}, 0xFFFFFFFFu);
    for (size_t i = 0; i < std::max(pictures.size(), models.size()); ++i) {
        if (i < pictures.size()) inputs.push_back({false, pictures[i]});
        if (i < models.size()) inputs.push_back({true, models[i]});
    }
    ASSERT_FALSE(inputs.empty());

    const uint32_t files = SoakFiles();
    const uint32_t warmUp = std::min<uint32_t>(files / 4, 200);
    Folder folder;
    Usage start;
    for (uint32_t i = 0; i < files; ++i) {
        if (i == warmUp) {
            start = CurrentUsage();
            PrintUsage("start", i, start);
        }
        SCOPED_TRACE("file " + std::to_string(i));
        Thumbnail(inputs[i % inputs.size()], folder, i);
        if (HasFailure()) return;
    }
    const Usage end = CurrentUsage();
    PrintUsage("end", files, end);
    // Some growth is bookkeeping outside the servers: under Wine, each model
    // with nothing to draw leaves one 96-byte block of the system's Direct3D
    // behind, 5.5 bytes a file on average over these inputs. The bound allows
    // 8 bytes a file and 3 KiB besides: over the 800 files measured in CI
    // that leaves 5 KB to spare, while a leak of the servers' own of one
    // 8-byte block a file (13.5 bytes a file, 10.8 KB) fails it, and over
    // longer rows smaller ones do.
    EXPECT_GT(start.heapBytes, 0u) << "the heap walk saw nothing";
    const uint64_t measured = files - warmUp;
    std::printf("soak growth: %.1f bytes a file over %llu files after the warm-up\n",
                double(int64_t(end.heapBytes) - int64_t(start.heapBytes)) / double(measured),
                static_cast<unsigned long long>(measured));
    EXPECT_LE(end.heapBytes, start.heapBytes + 3 * 1024 + 8 * measured) << "the process heap grows";
    EXPECT_EQ(end.heaps, start.heaps) << "private heaps left behind";
    EXPECT_EQ(ImageServer().canUnloadNow(), S_OK);
    EXPECT_EQ(MeshServer().canUnloadNow(), S_OK);
}

}  // namespace
