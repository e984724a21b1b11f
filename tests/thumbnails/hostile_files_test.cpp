// Hostile files through both servers as the shell hands them over: raster
// bytes through the image server's stream path, models through the mesh
// server's file path. The seeds of the fuzz targets and cut and corrupted
// copies of them; every call must answer one of its documented HRESULTs and
// leave nothing behind. CI runs a bounded slice (VARNOK_HOSTILE_LIMIT inputs
// per server, every input when it is 0).
#include "tests/thumbnails/server_support.h"

#include <algorithm>

namespace {

using namespace server_support;

uint32_t Limit(uint32_t fallback) {
    const char* text = std::getenv("VARNOK_HOSTILE_LIMIT");
    if (!text) return fallback;
    const unsigned long value = std::strtoul(text, nullptr, 10);
    return value == 0 ? 0xFFFFFFFFu : uint32_t(value);
}

// The seeds of the folders, each followed by cut and corrupted copies, spread
// evenly over the whole set when there are more than the limit.
std::vector<std::string> HostileInputs(std::initializer_list<const char*> folders, uint32_t limit) {
    std::vector<std::filesystem::path> seeds;
    for (const char* folder : folders) {
        for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(VARNOK_SEEDS) / folder)) {
            seeds.push_back(entry.path());
        }
    }
    std::sort(seeds.begin(), seeds.end());
    std::vector<std::string> inputs;
    uint64_t state = 0x9E3779B97F4A7C15u;
    const auto next = [&state]() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    for (const std::filesystem::path& seed : seeds) {
        const std::string bytes = ReadFile(seed);
        inputs.push_back(bytes);
        for (size_t cut : {bytes.size() / 2, bytes.size() * 7 / 8, bytes.size() > 0 ? bytes.size() - 1 : 0}) {
            inputs.push_back(bytes.substr(0, cut));
        }
        for (int copy = 0; copy < 3 && !bytes.empty(); ++copy) {
            std::string corrupted = bytes;
            for (int k = 0; k < 1 + copy * 4; ++k) {
                const size_t at = next() % corrupted.size();
                // Count fields and sizes lie near the start: hit them more often.
                const size_t where = copy == 0 ? at % std::min<size_t>(corrupted.size(), 64) : at;
                const uint64_t kind = next() % 3;
                corrupted[where] = kind == 0 ? char(0xFF) : kind == 1 ? char(0) : char(next());
            }
            inputs.push_back(corrupted);
        }
    }
    if (inputs.size() <= limit) return inputs;
    std::vector<std::string> slice;
    for (uint32_t i = 0; i < limit; ++i) slice.push_back(inputs[size_t(uint64_t(i) * inputs.size() / limit)]);
    return slice;
}

bool IsOneOf(HRESULT result, std::initializer_list<HRESULT> allowed) {
    return std::find(allowed.begin(), allowed.end(), result) != allowed.end();
}

void CheckDrawing(IThumbnailProvider* provider, UINT size, std::initializer_list<HRESULT> allowed) {
    const Thumbnail t = Draw(provider, size);
    EXPECT_TRUE(IsOneOf(t.result, allowed)) << std::hex << t.result;
    if (t.result == S_OK) {
        EXPECT_GT(t.width, 0u);
        EXPECT_GT(t.height, 0u);
    }
}

TEST(HostileFiles, ThroughTheImageServersStreamPath) {
    const std::vector<std::string> inputs = HostileInputs({"image"}, Limit(600));
    ASSERT_FALSE(inputs.empty());
    for (size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE("input " + std::to_string(i));
        IInitializeWithStream* init = ImageServer().Create<IInitializeWithStream>(kIidInitializeWithStream);
        ASSERT_NE(init, nullptr);
        IStream* stream = MemoryStream(inputs[i]);
        const HRESULT initialized = init->Initialize(stream, STGM_READ);
        stream->Release();
        EXPECT_TRUE(IsOneOf(initialized, {S_OK, E_INVALIDARG, E_OUTOFMEMORY})) << std::hex << initialized;
        IThumbnailProvider* provider = nullptr;
        ASSERT_EQ(init->QueryInterface(kIidThumbnailProvider, reinterpret_cast<void**>(&provider)), S_OK);
        init->Release();
        CheckDrawing(provider, 64, {S_OK, E_INVALIDARG, E_OUTOFMEMORY});
        EXPECT_EQ(provider->Release(), 0u);
    }
    EXPECT_EQ(ImageServer().canUnloadNow(), S_OK);
}

TEST(HostileFiles, ThroughTheMeshServersFilePath) {
    const std::vector<std::string> inputs = HostileInputs({"stl", "vrml1", "vrml2"}, Limit(300));
    ASSERT_FALSE(inputs.empty());
    Folder folder;
    for (size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE("input " + std::to_string(i));
        const std::wstring path = folder.Write("model" + std::to_string(i) + ".wrl", inputs[i]);
        IInitializeWithFile* init = MeshServer().Create<IInitializeWithFile>(kIidInitializeWithFile);
        ASSERT_NE(init, nullptr);
        const HRESULT initialized = init->Initialize(path.c_str(), STGM_READ);
        EXPECT_TRUE(IsOneOf(initialized, {S_OK, E_INVALIDARG, E_OUTOFMEMORY})) << std::hex << initialized;
        IThumbnailProvider* provider = nullptr;
        ASSERT_EQ(init->QueryInterface(kIidThumbnailProvider, reinterpret_cast<void**>(&provider)), S_OK);
        init->Release();
        CheckDrawing(provider, 16, {S_OK, E_INVALIDARG, E_OUTOFMEMORY, E_NOTIMPL});
        EXPECT_EQ(provider->Release(), 0u);
        std::filesystem::remove(path);
    }
    EXPECT_EQ(MeshServer().canUnloadNow(), S_OK);
}

}  // namespace
