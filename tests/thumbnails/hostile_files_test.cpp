// Hostile files through both servers as the shell hands them over: raster
// bytes through the image server's stream path, models through the mesh
// server's file path. The seeds of the fuzz targets and cut and corrupted
// copies of them; every call must answer one of its documented HRESULTs and
// leave nothing behind. CI runs a bounded slice (VARNOK_HOSTILE_LIMIT inputs
// per server, every input when it is 0).
#include "tests/thumbnails/hostile_inputs.h"
#include "tests/thumbnails/server_support.h"

#include <algorithm>

namespace {

using namespace server_support;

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
