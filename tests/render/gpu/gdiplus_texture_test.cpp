// The GDI+ texture loader against files written by ImageMagick.
#include "render/gpu/gdiplus_texture.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/render/gpu/scene_test_support.h"

namespace {

// Checks textures loaded through GDI+ texel by texel, along with the transparency flag, the device
// lock and the count of GDI+ users. The fixture starts GDI+ before a test and stops it afterwards.
// Tests that compare pixels go through its loading helper, which reads mip level 0 back as
// 0xAARRGGBB values with the bottom row first. Expected values come from a small function that
// premultiplies with truncating division, so 200 at alpha 254 becomes 50800 / 255 = 199. The
// threaded tests call the loader directly and join their threads before returning, because those
// threads use locals of the test.
uint32_t Premultiplied(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    if (a < 255) {
        r = r * a / 255;
        g = g * a / 255;
        b = b * a / 255;
    }
    return a << 24 | r << 16 | g << 8 | b;
}

class GdiPlusTest : public PipelineTest {
  protected:
    void SetUp() override {
        PipelineTest::SetUp();
        // A fatal failure here skips the test body, but TearDown still runs and calls StopGdiPlus.
        ASSERT_TRUE(StartGdiPlus());
    }
    void TearDown() override {
        StopGdiPlus();
        PipelineTest::TearDown();
    }
    // Texels of level 0 (rows bottom-up as uploaded), or empty without a view.
    std::vector<uint32_t> Load(const char* name, uint8_t* flag, uint32_t* mipLevels = nullptr) {
        ID3D11ShaderResourceView* view =
            LoadTextureWithGdiPlus(device.device, &lock, flag, AsUtf16(FixturePath(name)), &recorder.sink);
        // Checked before the null test, so a failed load must leave the device lock free too.
        EXPECT_EQ(lock, 0u);
        if (!view) return {};
        ID3D11Texture2D* texture = nullptr;
        D3D11_TEXTURE2D_DESC description = TextureOf(view, &texture);
        EXPECT_EQ(description.Format, DXGI_FORMAT_B8G8R8A8_UNORM_SRGB);
        if (mipLevels) *mipLevels = description.MipLevels;
        std::vector<uint32_t> texels = ReadTexels(device.device, device.context, texture, 0);
        texture->Release();
        view->Release();
        return texels;
    }
    // Zero means free. GoogleTest builds a new fixture object for each test, so a lock value set
    // in one test can't reach the next.
    volatile uint32_t lock = 0;
};

TEST_F(GdiPlusTest, HalfTransparentPngIsPremultipliedOnceAndFlipped) {
    uint8_t flag = 0;
    uint32_t levels = 0;
    std::vector<uint32_t> texels = Load("alpha.png", &flag, &levels);
    // Rows of the file, top-down, in straight alpha.
    const uint32_t file[3][4][4] = {
        {{255, 255, 255, 128}, {200, 100, 50, 254}, {10, 20, 30, 0}, {255, 0, 0, 255}},
        {{0, 64, 0, 255}, {0, 128, 0, 255}, {0, 192, 0, 255}, {0, 255, 0, 255}},
        {{255, 128, 1, 1}, {90, 180, 255, 200}, {0, 0, 255, 255}, {255, 255, 255, 255}},
    };
    // Fatal, because the loops below index 4 x 3 texels without further checks.
    ASSERT_EQ(texels.size(), 12u);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 4; ++x) {
            const uint32_t* p = file[2 - y][x];  // the first texture row is the picture's bottom row
            EXPECT_EQ(texels[y * 4 + x], Premultiplied(p[0], p[1], p[2], p[3]))
                << x << "," << y << std::hex << " " << texels[y * 4 + x];
        }
    }
    // Alpha 128 on a channel of 255 is stored as 128 (premultiplying twice would give 64).
    EXPECT_EQ(texels[8], 0x80808080u);
    EXPECT_EQ(flag, 1);
    // Halving with rounding down gives 4 x 3, 2 x 1 and 1 x 1.
    EXPECT_EQ(levels, 3u);  // the full chain of a 4 x 3 texture
    EXPECT_TRUE(recorder.reports.empty());
}

TEST_F(GdiPlusTest, OpaqueFilesLeaveTheFlagAlone) {
    struct {
        const char* name;
        uint8_t flagBefore, flagAfter;
    } cases[] = {
        {"opaque.png", 0, 0},  // fully opaque: untouched
        {"opaque.png", 1, 1},  // and never cleared
        {"almost.png", 0, 1},  // one pixel of alpha 254
    };
    for (const auto& c : cases) {
        uint8_t flag = c.flagBefore;
        EXPECT_FALSE(Load(c.name, &flag).empty()) << c.name;
        EXPECT_EQ(flag, c.flagAfter) << c.name;
    }
    uint8_t flag = 0;
    std::vector<uint32_t> rows = Load("opaque.png", &flag);
    // Three rows, red at the top of the file: blue comes first.
    ASSERT_EQ(rows.size(), 6u);
    // The picture is two texels wide, so indices 0, 2 and 4 are the starts of the three rows.
    EXPECT_EQ(rows[0], 0xFF0000FFu);
    EXPECT_EQ(rows[2], 0xFF00FF00u);
    EXPECT_EQ(rows[4], 0xFFFF0000u);
    // The flag is still 0 after the opaque load. The loader may set it here, but this part checks
    // only texels.
    std::vector<uint32_t> almost = Load("almost.png", &flag);
    ASSERT_EQ(almost.size(), 2u);
    EXPECT_EQ(almost[0], 0xFF404040u);
    // Premultiplied with truncation: 64 * 254 / 255 = 63, or 0x3F, under alpha 0xFE.
    EXPECT_EQ(almost[1], 0xFE3F3F3Fu);
}

TEST_F(GdiPlusTest, JpegAgreesWithImageMagick) {
    uint8_t flag = 0;
    std::vector<uint32_t> texels = Load("photo.jpg", &flag);
    const std::string reference = ReadFixture("photo.rgba");  // 8 x 5, top-down, R G B A
    ASSERT_EQ(reference.size(), 8u * 5 * 4);
    ASSERT_EQ(texels.size(), 40u);
    int worst = 0;
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 8; ++x) {
            // The reference is top-down and the texture bottom-up, so y = 0 reads reference row 4,
            // starting at byte 4 * 8 * 4 = 128.
            const uint8_t* r = reinterpret_cast<const uint8_t*>(reference.data()) + ((4 - y) * 8 + x) * 4;
            const uint32_t t = texels[y * 8 + x];
            // Reorders the packed texel to R, G, B, A so that channel indices match the reference
            // bytes.
            const int got[4] = {int(t >> 16 & 255), int(t >> 8 & 255), int(t & 255), int(t >> 24)};
            for (int ch = 0; ch < 4; ++ch) worst = std::max(worst, std::abs(got[ch] - int(r[ch])));
        }
    }
    // Two JPEG decoders may round the inverse transform differently.
    EXPECT_LE(worst, 2);
    EXPECT_EQ(flag, 0);
}

TEST_F(GdiPlusTest, UnreadableFilesGiveNoViewAndNoReport) {
    // A load that fails must leave the caller's flag at 0 and send nothing to the report sink.
    for (const char* name : {"wide.png", "nothing.png", "missing.png"}) {
        uint8_t flag = 0;
        ID3D11ShaderResourceView* view =
            LoadTextureWithGdiPlus(device.device, &lock, &flag, AsUtf16(FixturePath(name)), &recorder.sink);
        EXPECT_EQ(view, nullptr) << name;
        EXPECT_EQ(flag, 0) << name;
    }
    EXPECT_TRUE(recorder.reports.empty());
    EXPECT_EQ(lock, 0u);
}

TEST_F(GdiPlusTest, MipMapsWaitForTheDeviceLock) {
    lock = 1;  // as if a frame were being drawn
    struct Call {
        ID3D11Device* device;
        volatile uint32_t* lock;
        ID3D11ShaderResourceView* view;
        uint8_t flag;
    } call = {device.device, &lock, nullptr, 0};
    std::u16string path = FixturePath("opaque.png");
    // Static, so the lambda can use it without a capture; only a captureless lambda converts to
    // the plain function pointer CreateThread takes. The string it points into is a local that
    // outlives the thread.
    static const Utf16* s_path;
    s_path = AsUtf16(path);
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](void* context) -> DWORD {
            Call* c = static_cast<Call*>(context);
            c->view = LoadTextureWithGdiPlus(c->device, c->lock, &c->flag, s_path, nullptr);
            return 0;
        },
        &call, 0, nullptr);
    // The timeout shows that the loader is still waiting for the lock. This is a non-fatal check
    // because returning here would leave the thread running with a pointer to the dead local call.
    EXPECT_EQ(WaitForSingleObject(thread, 300), static_cast<DWORD>(WAIT_TIMEOUT));
    // Lets the loader go on; without this the endless wait below would never finish.
    UnlockDevice(&lock);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    CloseHandle(thread);
    ASSERT_NE(call.view, nullptr);
    EXPECT_EQ(lock, 0u);
    call.view->Release();
}

// Starts overlap: a later caller's stop must not shut GDI+ down under the
// earlier one, and the last stop ends it.
TEST_F(GdiPlusTest, OverlappingStartsShareOneStartAndTheLastStopEndsIt) {
    EXPECT_EQ(GdiPlusUserCount(), 1u);  // the fixture's
    ASSERT_TRUE(StartGdiPlus());
    EXPECT_EQ(GdiPlusUserCount(), 2u);
    StopGdiPlus();
    EXPECT_EQ(GdiPlusUserCount(), 1u);
    uint8_t flag = 0;
    EXPECT_FALSE(Load("opaque.png", &flag).empty()) << "GDI+ still serves the first caller";

    // Several threads starting, decoding and stopping at once.
    struct Shared {
        ID3D11Device* device;
        volatile uint32_t* lock;
        // Changed with interlocked increments by six threads, and read only after all of them have
        // been joined.
        volatile LONG failures;
    } shared = {device.device, &lock, 0};
    static std::u16string s_path;
    s_path = FixturePath("opaque.png");
    std::vector<HANDLE> threads;
    for (int t = 0; t < 6; ++t) {
        threads.push_back(CreateThread(
            nullptr, 0,
            [](void* context) -> DWORD {
                Shared* s = static_cast<Shared*>(context);
                for (int round = 0; round < 10; ++round) {
                    if (!StartGdiPlus()) {
                        InterlockedIncrement(&s->failures);
                        // A failed start skips the stop as well, so each stop in this loop pairs
                        // with a successful start.
                        continue;
                    }
                    uint8_t transparency = 0;
                    ID3D11ShaderResourceView* view =
                        LoadTextureWithGdiPlus(s->device, s->lock, &transparency, AsUtf16(s_path), nullptr);
                    if (view) {
                        view->Release();
                    } else {
                        InterlockedIncrement(&s->failures);
                    }
                    // The fixture's own start is still held, so these stops bring the count back
                    // towards 1 but not to 0.
                    StopGdiPlus();
                }
                return 0;
            },
            &shared, 0, nullptr));
    }
    for (HANDLE thread : threads) {
        EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
        CloseHandle(thread);
    }
    EXPECT_EQ(shared.failures, 0);
    EXPECT_EQ(GdiPlusUserCount(), 1u);
    // Gives up the fixture's start to reach the last stop, which is why the test must start GDI+
    // again before it ends.
    StopGdiPlus();
    EXPECT_EQ(GdiPlusUserCount(), 0u);
    StopGdiPlus();  // one stop too many changes nothing
    EXPECT_EQ(GdiPlusUserCount(), 0u);
    ASSERT_TRUE(StartGdiPlus());  // for the fixture's stop
    EXPECT_EQ(GdiPlusUserCount(), 1u);
}

}  // namespace
