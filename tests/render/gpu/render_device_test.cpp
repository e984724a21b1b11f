// Runs under Wine (wined3d on a software rasterizer) in the Windows build.
#include "render/gpu/render_device.h"
#include "render/gpu/render_pipeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "tests/foundation/test_support.h"

namespace {

// The rows need not be one to one: 0x80070057 and 0x887A0001 both become 0x80000D01. The raw
// HRESULT is therefore expected back as the report's argument, which still tells the two apart.
TEST(MapHresult, Table) {
    struct {
        uint32_t hresult, code;
    } cases[] = {
        {0x80004005, 0x80000D00}, {0x8007000E, 0x80000006}, {0x887A0004, 0x80000D05}, {0x887A0005, 0x80000D07},
        {0x887C0001, 0x80000D02}, {0x887C0003, 0x80000D03}, {0x80070057, 0x80000D01}, {0x887A0001, 0x80000D01},
    };
    for (const auto& c : cases) {
        RecordingSink recorder;
        // The table holds unsigned values because failure HRESULTs have the top bit set; the cast
        // only reinterprets the bits. A 64-bit argument has to carry them zero-extended:
        // 0xFFFFFFFF80004005 would not equal 0x80004005 below.
        MapHresult(static_cast<HRESULT>(c.hresult), &recorder.sink);
        ASSERT_EQ(recorder.reports.size(), 1u);
        EXPECT_EQ(recorder.reports[0].code, c.code) << std::hex << c.hresult;
        EXPECT_EQ(recorder.reports[0].argument, c.hresult);
        MapHresult(static_cast<HRESULT>(c.hresult), nullptr);  // nothing, no crash
    }
}

// Three threads add to a plain counter, 100000 times each, with nothing but the lock between them.
// Two threads inside it at once can read the same value and lose an increment, so the sum falls
// short of 3 x 100000 = 300000.
TEST(DeviceLock, SerialisesThreads) {
    volatile uint32_t lock = 0;
    struct Shared {
        volatile uint32_t* lock;
        uint32_t counter;
    } shared = {&lock, 0};
    // The lambda captures nothing, so it converts to the plain function pointer CreateThread
    // takes; what it shares comes in through the context pointer.
    auto work = [](void* context) -> DWORD {
        Shared* s = static_cast<Shared*>(context);
        for (int i = 0; i < 100000; ++i) {
            LockDevice(s->lock);
            // Reading and writing back are separate steps, which leaves a gap another thread would
            // fall into if the lock let it in.
            uint32_t value = s->counter;
            s->counter = value + 1;
            UnlockDevice(s->lock);
        }
        return 0;
    };
    HANDLE threads[3];
    for (HANDLE& thread : threads) thread = CreateThread(nullptr, 0, work, &shared, 0, nullptr);
    // The lock and the counter live on this stack frame, so the threads have to end before the
    // test may return.
    WaitForMultipleObjects(3, threads, TRUE, INFINITE);
    for (HANDLE thread : threads) CloseHandle(thread);
    EXPECT_EQ(shared.counter, 300000u);
    EXPECT_EQ(lock, 0u);
}

// Both driver types have to behave alike: the first report is 0x10000D00 with the feature level as
// its argument. Level 11.0 is 0xB000, so a 10.1 device (0xA100) is expected to add a second report
// and an 11.0 device none.
TEST(Device, CreationReportsTheLevel) {
    for (D3D_DRIVER_TYPE type : {D3D_DRIVER_TYPE_HARDWARE, D3D_DRIVER_TYPE_WARP}) {
        RecordingSink recorder;
        RenderDevice device = {};
        ASSERT_TRUE(CreateDeviceOfType(&device, type, &recorder.sink));
        ASSERT_NE(device.device, nullptr);
        ASSERT_NE(device.context, nullptr);
        ASSERT_GE(recorder.reports.size(), 1u);
        EXPECT_EQ(recorder.reports[0].code, 0x10000D00u);
        uint64_t level = recorder.reports[0].argument;
        EXPECT_EQ(level, static_cast<uint64_t>(device.device->GetFeatureLevel()));
        // The compute option notice comes only below level 11.0.
        EXPECT_EQ(recorder.reports.size(), level < 0xB000 ? 2u : 1u);
        // Releasing also nulls both pointers; the fixtures' TearDown tests device.device to decide
        // whether anything is left to release.
        ReleaseDevice(&device);
        EXPECT_EQ(device.device, nullptr);
        EXPECT_EQ(device.context, nullptr);
    }
}

// Two failures at different depths: one before there is a device, one after the device and its
// pipeline were made. In both the caller's structures must end up null, so that a later attempt
// starts from nothing.
TEST(Device, FailuresAreReportedAndLeaveNothing) {
    // A software driver type without a module is refused by the first call.
    RecordingSink recorder;
    RenderDevice device = {};
    EXPECT_FALSE(CreateDeviceOfType(&device, D3D_DRIVER_TYPE_SOFTWARE, &recorder.sink));
    EXPECT_EQ(device.device, nullptr);
    EXPECT_EQ(device.context, nullptr);
    ASSERT_EQ(recorder.reports.size(), 1u);
    // The low byte is masked off because the HRESULT behind the failure is up to the runtime; only
    // the family 0x80000Dxx is fixed.
    EXPECT_EQ(recorder.reports[0].code & 0xFFFFFF00u, 0x80000D00u);
    // Without a window the swap chain fails: the device and pipeline go again.
    recorder.reports.clear();
    WindowTarget target = {};
    volatile uint32_t lock = 0;
    EXPECT_FALSE(EnsureRenderDevice(&device, &target, nullptr, &lock, &recorder.sink));
    // The failing path has to give the lock back too, or the next caller would wait for ever.
    EXPECT_EQ(lock, 0u);
    EXPECT_EQ(device.device, nullptr);
    EXPECT_EQ(device.context, nullptr);
    EXPECT_EQ(device.vertexShader, nullptr);
    EXPECT_EQ(device.emissiveMaterial, nullptr);
    EXPECT_EQ(target.swapChain, nullptr);
    EXPECT_EQ(target.renderTarget, nullptr);
    // The order tells how far it got: the level notice comes first because the device was made,
    // the error last. A device below level 11.0 may put its compute notice between them, hence at
    // least two and not exactly two.
    ASSERT_GE(recorder.reports.size(), 2u);
    EXPECT_EQ(recorder.reports.front().code, 0x10000D00u);
    EXPECT_TRUE(IsErrorCode(recorder.reports.back().code));
}

// Gives a test a hardware device with the pipeline on it and a recorder that is still empty, so a
// test can count its own reports from zero.
class DeviceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // No sink here: creating a device reports its feature level even when it succeeds, and
        // that would break the check for an empty recorder below.
        ASSERT_TRUE(CreateDeviceOfType(&device, D3D_DRIVER_TYPE_HARDWARE, nullptr));
        ASSERT_TRUE(CreatePipeline(&device, &recorder.sink));
        EXPECT_TRUE(recorder.reports.empty());
    }
    void TearDown() override {
        // ReleasePipeline lets go of the device as well, so no ReleaseDevice follows. The test on
        // the pointer covers tests that have already released the pipeline themselves.
        if (device.device) ReleasePipeline(&device);
    }
    RenderDevice device = {};
    RecordingSink recorder;
};

// The count must be usable for colour and depth together, since both views of a target need the
// same one, and it must be the highest such count: the loop tries the rest up to 16.
TEST_F(DeviceTest, MaxSampleCountAgreesWithTheDevice) {
    uint32_t count = MaxSampleCount(device.device, kOffscreenFormat);
    UINT colour = 0, depth = 0;
    device.device->CheckMultisampleQualityLevels(kOffscreenFormat, count, &colour);
    device.device->CheckMultisampleQualityLevels(kDepthFormat, count, &depth);
    // One sample is the answer when nothing better is offered, so only a higher count has to be
    // backed by quality levels.
    if (count > 1) {
        EXPECT_GT(colour, 0u);
        EXPECT_GT(depth, 0u);
    }
    for (uint32_t higher = count + 1; higher <= 16; ++higher) {
        // Zeroed for each count, so a query that fails without writing can't pass off the previous
        // count's result as its own.
        colour = depth = 0;
        device.device->CheckMultisampleQualityLevels(kOffscreenFormat, higher, &colour);
        device.device->CheckMultisampleQualityLevels(kDepthFormat, higher, &depth);
        // One refusal is enough. If colour offers 8 samples and depth doesn't, 8 is no use for a
        // target and a smaller maximum is right.
        EXPECT_TRUE(colour == 0 || depth == 0) << higher;
    }
    // A block-compressed format renders with no multi-sampling at all.
    EXPECT_EQ(MaxSampleCount(device.device, DXGI_FORMAT_BC1_UNORM), 1u);
}

TEST_F(DeviceTest, Buffers) {
    // Starts with a junk pointer and count, so the checks show that an empty request overwrites
    // both. Zero elements are a success with a null buffer, not an error, and nothing may be
    // reported.
    GpuBuffer empty = {reinterpret_cast<ID3D11Buffer*>(1), 7};
    EXPECT_TRUE(CreateBufferWithData(device.device, &empty, 48, 0, D3D11_BIND_VERTEX_BUFFER, nullptr,
                                     D3D11_USAGE_IMMUTABLE, &recorder.sink));
    EXPECT_EQ(empty.buffer, nullptr);
    EXPECT_EQ(empty.count, 0u);
    const uint32_t indices[3] = {0, 1, 2};
    GpuBuffer buffer;
    ASSERT_TRUE(CreateBufferWithData(device.device, &buffer, 4, 3, D3D11_BIND_INDEX_BUFFER, indices,
                                     D3D11_USAGE_IMMUTABLE, &recorder.sink));
    EXPECT_NE(buffer.buffer, nullptr);
    EXPECT_EQ(buffer.count, 3u);
    D3D11_BUFFER_DESC description;
    buffer.buffer->GetDesc(&description);
    // The width in bytes is stride times count: 4 x 3 = 12.
    EXPECT_EQ(description.ByteWidth, 12u);
    buffer.buffer->Release();
    EXPECT_TRUE(recorder.reports.empty());
    // An immutable buffer without data is refused and reported.
    GpuBuffer refused;
    EXPECT_FALSE(CreateBufferWithData(device.device, &refused, 4, 3, D3D11_BIND_INDEX_BUFFER, nullptr,
                                      D3D11_USAGE_IMMUTABLE, &recorder.sink));
    EXPECT_EQ(refused.buffer, nullptr);
    ASSERT_EQ(recorder.reports.size(), 1u);
    // This is the code the MapHresult table gives for 0x80070057, an invalid argument.
    EXPECT_EQ(recorder.reports[0].code, 0x80000D01u);
    // A byte width beyond 32 bits never reaches the device.
    recorder.reports.clear();
    // 0x10000 x 0x10000 is 2^32, which wraps to 0 in 32 bits, so the product has to be checked in
    // a wider type. The data behind the pointer is only 12 bytes long; the call must refuse before
    // reading it.
    EXPECT_FALSE(CreateBufferWithData(device.device, &refused, 0x10000, 0x10000, D3D11_BIND_VERTEX_BUFFER, indices,
                                      D3D11_USAGE_IMMUTABLE, &recorder.sink));
    EXPECT_EQ(recorder.reports.size(), 1u);
    // Constant buffers are dynamic and writable.
    ID3D11Buffer* constants = nullptr;
    // Initial data may be null here, unlike for the immutable buffer above: a dynamic buffer can
    // be filled later by mapping.
    ASSERT_TRUE(CreateConstantBuffer(device.device, &constants, nullptr, 64, &recorder.sink));
    constants->GetDesc(&description);
    EXPECT_EQ(description.Usage, D3D11_USAGE_DYNAMIC);
    EXPECT_EQ(description.CPUAccessFlags, static_cast<UINT>(D3D11_CPU_ACCESS_WRITE));
    void* mapped = MapForWrite(device.context, constants, &recorder.sink);
    ASSERT_NE(mapped, nullptr);
    // A mapped buffer can't be used by the GPU, so each successful MapForWrite needs its Unmap
    // before the next draw.
    device.context->Unmap(constants, 0);
    constants->Release();
}

// Copies one subresource into a staging texture the CPU can map and returns its texels row after
// row without padding. The width and height must be those of that mip level, not of the texture,
// and the texels must be four bytes. The source must be single-sampled, as staging textures can't
// be multi-sampled. A failure gives an empty vector, so callers check the size first.
std::vector<uint32_t> ReadTexture(ID3D11Device* d, ID3D11DeviceContext* context, ID3D11Texture2D* texture,
                                  UINT subresource, uint32_t width, uint32_t height) {
    D3D11_TEXTURE2D_DESC description;
    texture->GetDesc(&description);
    // Starting from the source's own description keeps the format equal, which the copy needs. The
    // rest is cut down to one level with no bind or misc flags, because a staging resource may not
    // be bound and can't generate mip maps.
    description.Width = width;
    description.Height = height;
    description.MipLevels = 1;
    description.Usage = D3D11_USAGE_STAGING;
    description.BindFlags = 0;
    description.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    description.MiscFlags = 0;
    ID3D11Texture2D* staging = nullptr;
    std::vector<uint32_t> pixels;
    if (FAILED(d->CreateTexture2D(&description, nullptr, &staging))) return pixels;
    context->CopySubresourceRegion(staging, 0, 0, 0, 0, texture, subresource, nullptr);
    D3D11_MAPPED_SUBRESOURCE mapped;
    if (SUCCEEDED(context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped))) {
        for (uint32_t y = 0; y < height; ++y) {
            // The driver may pad rows, so the step from row to row is RowPitch in bytes and not
            // width x 4.
            const uint32_t* row =
                reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(mapped.pData) + y * mapped.RowPitch);
            pixels.insert(pixels.end(), row, row + width);
        }
        context->Unmap(staging, 0);
    }
    staging->Release();
    return pixels;
}

TEST_F(DeviceTest, MipMappedTexturesGetTheirChain) {
    // 4 x 2 texels: left half black, right half white.
    uint32_t pixels[8] = {0xFF000000, 0xFF000000, 0xFFFFFFFF, 0xFFFFFFFF,
                          0xFF000000, 0xFF000000, 0xFFFFFFFF, 0xFFFFFFFF};
    // The 16 is the row pitch of the source data: 4 texels of 4 bytes.
    ID3D11ShaderResourceView* view =
        CreateTexture(device.device, 4, 2, DXGI_FORMAT_B8G8R8A8_UNORM, true, pixels, 16, &recorder.sink);
    ASSERT_NE(view, nullptr);
    ID3D11Resource* resource = nullptr;
    // GetResource adds a reference of its own, which is why the texture is released separately
    // from the view.
    view->GetResource(&resource);
    ID3D11Texture2D* texture = static_cast<ID3D11Texture2D*>(resource);
    D3D11_TEXTURE2D_DESC description;
    texture->GetDesc(&description);
    // The chain halves down to a single texel: 4 x 2, 2 x 1, 1 x 1.
    EXPECT_EQ(description.MipLevels, 3u);
    // Level 1 is 2 x 1: one black, one white texel; level 2 the grey average.
    std::vector<uint32_t> level1 = ReadTexture(device.device, device.context, texture, 1, 2, 1);
    // With one array slice the subresource index is simply the mip level, so 1 and 2 can be passed
    // straight to ReadTexture.
    ASSERT_EQ(level1.size(), 2u);
    EXPECT_EQ(level1[0], 0xFF000000u);
    EXPECT_EQ(level1[1], 0xFFFFFFFFu);
    std::vector<uint32_t> level2 = ReadTexture(device.device, device.context, texture, 2, 1, 1);
    ASSERT_EQ(level2.size(), 1u);
    // (0 + 255) / 2 is 127.5, and the tolerance leaves room for rounding. The format is plain
    // UNORM, so stored values are averaged; an sRGB format would average linear light and store
    // about 188.
    EXPECT_NEAR(static_cast<int>(level2[0] & 0xFF), 128, 2);
    texture->Release();
    view->Release();
    // Without mip maps: one immutable level.
    view = CreateTexture(device.device, 4, 2, DXGI_FORMAT_B8G8R8A8_UNORM, false, pixels, 16, &recorder.sink);
    ASSERT_NE(view, nullptr);
    view->GetResource(&resource);
    static_cast<ID3D11Texture2D*>(resource)->GetDesc(&description);
    EXPECT_EQ(description.MipLevels, 1u);
    EXPECT_EQ(description.Usage, D3D11_USAGE_IMMUTABLE);
    resource->Release();
    view->Release();
    EXPECT_TRUE(recorder.reports.empty());
}

// Uses the device's reference count to find leaks. Objects made by a device hold a reference to
// it, so a shader, state or buffer that ReleasePipeline forgot would keep the count above zero.
TEST_F(DeviceTest, ReleasingThePipelineLeavesNothingAlive) {
    ID3D11Device* d = device.device;
    // The extra reference keeps the device alive past ReleasePipeline, which nulls the pointer in
    // the structure; without it the final Release would touch a destroyed object.
    d->AddRef();
    ReleasePipeline(&device);
    EXPECT_EQ(device.device, nullptr);
    EXPECT_EQ(device.vertexShader, nullptr);
    EXPECT_EQ(device.emissiveMaterial, nullptr);
    // Every child object holds the device: our reference is the last one.
    EXPECT_EQ(d->Release(), 0u);
}

TEST_F(DeviceTest, OffscreenTargetFailureReleasesEverything) {
    ID3D11Device* d = device.device;
    // Left uninitialised on purpose of the checks below: a refused creation has to null these
    // members itself, whatever they held. A width of 0 is what gets it refused.
    OffscreenTarget target;
    EXPECT_FALSE(CreateOffscreenTarget(d, &target, 0, 16, 4, &recorder.sink));
    EXPECT_EQ(target.colour, nullptr);
    EXPECT_EQ(target.renderTarget, nullptr);
    EXPECT_EQ(target.depthStencil, nullptr);
    EXPECT_EQ(target.resolved, nullptr);
    ASSERT_EQ(recorder.reports.size(), 1u);
    EXPECT_EQ(recorder.reports[0].code, 0x80000D01u);
    // A good one: the sample count asked for, single-sample resolve texture.
    ASSERT_TRUE(CreateOffscreenTarget(d, &target, 32, 8, 0, &recorder.sink));
    D3D11_TEXTURE2D_DESC description;
    target.colour->GetDesc(&description);
    // The creation above asked for 0 samples, which means the best count the device offers for the
    // format.
    EXPECT_EQ(description.SampleDesc.Count, MaxSampleCount(d, kOffscreenFormat));
    EXPECT_EQ(description.Format, kOffscreenFormat);
    target.resolved->GetDesc(&description);
    EXPECT_EQ(description.SampleDesc.Count, 1u);
    // The resolved texture gets its contents from the resolve and is never drawn into, so it
    // carries no render target flag.
    EXPECT_EQ(description.BindFlags, static_cast<UINT>(D3D11_BIND_SHADER_RESOURCE));
    EXPECT_EQ(description.Width, 32u);
    ReleaseOffscreenTarget(&target);
    EXPECT_EQ(target.colour, nullptr);
    EXPECT_EQ(target.resolved, nullptr);
}

// Builds the pipeline with its centroid argument set, on a WARP device of its own beside the
// fixture's. The device is made without a sink, so a report in the recorder can only come from the
// pipeline.
TEST_F(DeviceTest, CentroidPipelineIsAccepted) {
    RenderDevice other = {};
    ASSERT_TRUE(CreateDeviceOfType(&other, D3D_DRIVER_TYPE_WARP, nullptr));
    EXPECT_TRUE(CreatePipelineWithCentroid(&other, true, &recorder.sink));
    EXPECT_TRUE(recorder.reports.empty());
    ReleasePipeline(&other);
}

// ---- drawing through the pipeline, against a CPU model of the shading ----

struct Vertex {
    // This layout goes to the GPU byte for byte. The colour bytes count as fractions of 255, and
    // some alphas have special jobs: those of ambient and diffuse make up the opacity, that of
    // specular scales the highlight's exponent.
    float pos[3];
    float normal[3];
    uint8_t ambient[4], diffuse[4], specular[4], emission[4];
    float uv[2];
};
// Matrices for row vectors: a point is multiplied from the left, so the fourth row of obj2wrl is
// the translation. Normals have their own 3 x 3 matrix and are not moved.
struct Instance {
    float obj2wrl[4][3];
    float nrm2wrl[3][3];
};
// The buffers are bound with these sizes as strides, so they must agree with the pipeline's input
// layout. Vertex is 12 + 12 + 16 + 8 = 48 bytes and Instance 48 + 36 = 84; all parts align to four
// bytes or less, so there is no padding.
static_assert(sizeof(Vertex) == kVertexStride, "vertex stride");
static_assert(sizeof(Instance) == kInstanceStride, "instance stride");

// The quad spans -1 to 1 across this many pixels, so one pixel is 2 / 16 = 0.125 wide. The alpha
// test's 16-texel texture relies on the value to put one texel on each pixel.
constexpr uint32_t kSide = 16;

// Input for both sides of a comparison: Draw turns it into GPU state, ReferencePixel into expected
// values. The two must describe the same picture; when transformed is set, the test works out the
// world values by hand instead of letting the model derive them from the matrices.
struct Scene {
    Vertex colours;  // pos, normal and uv are filled per corner
    MaterialConstants material;
    float eye[3];
    // Independent switches: doubleSided and alphaTested are flags for the shaders, oneSided picks
    // the rasterizer state that culls, and clockwise reverses the order of the corners.
    bool doubleSided, alphaTested, oneSided, clockwise;
    float normalZ;
    ID3D11ShaderResourceView* texture;  // null: the default texture
    // Transforms: identity unless set (transformed is true).
    bool transformed;
    Instance instance;
    float worldToScreen[4][4];
    // What the reference needs to know of them: the world z of the quad and
    // the world normal; and the linear texel colour (default white).
    double worldZ, worldNormal[3], texel[4];
};

// Linear light to an sRGB value from 0 to 1, as the hardware does when it writes an sRGB target.
// The input is clamped first because the shading sum can exceed 1. For example 0.5 gives 1.055 x
// 0.749 - 0.055, about 0.735.
double Srgb(double linear) {
    linear = linear < 0 ? 0 : linear > 1 ? 1 : linear;
    return linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
}

// The shading model for the full-screen quad at z 0.5 with identity
// transforms, for the pixel centre (x, y), on the default (white) texture.
void ReferencePixel(const Scene& s, uint32_t px, uint32_t py, double out[4]) {
    // World position of the pixel's centre. Pixel (0, 0) gives x = 0.5 / 8 - 1 = -0.9375 and y =
    // 0.9375; y is turned round because rows count downwards while world y points up.
    double w[3] = {(px + 0.5) / (kSide / 2.0) - 1, 1 - (py + 0.5) / (kSide / 2.0), s.transformed ? s.worldZ : 0.5};
    double v0[3] = {w[0] - s.eye[0], w[1] - s.eye[1], w[2] - s.eye[2]};
    double n0[3] = {0, 0, s.normalZ};
    if (s.transformed) {
        for (int i = 0; i < 3; ++i) n0[i] = s.worldNormal[i];
    }
    const double white[4] = {1, 1, 1, 1};
    // A texel alpha of 0 means the test set no texel, so white is used. A fully transparent texel
    // therefore can't be expressed in this model.
    const double* t = s.texel[3] > 0 ? s.texel : white;
    auto dot = [](const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
    // v0 runs from the eye to the surface, so a positive product means the normal points away from
    // the viewer. Only then is it flipped; a front face is left alone.
    if (s.doubleSided && dot(v0, n0) > 0) {
        for (double& c : n0) c = -c;
    }
    double lv = std::sqrt(dot(v0, v0)), ln = std::sqrt(dot(n0, n0));
    double V[3] = {v0[0] / lv, v0[1] / lv, v0[2] / lv}, N[3] = {n0[0] / ln, n0[1] / ln, n0[2] / ln};
    double vn = dot(V, N);
    // The view ray mirrored at the surface. V and N must have unit length for this formula, hence
    // the division by lv and ln first.
    double R[3] = {V[0] - 2 * vn * N[0], V[1] - 2 * vn * N[1], V[2] - 2 * vn * N[2]};
    // Already of unit length: 4 + 36 + 9 = 49, the square of 7.
    const double L[3] = {2 / 7.0, 6 / 7.0, 3 / 7.0};
    // The highlight depends on the mirrored ray, the diffuse light d on the normal. Looking
    // straight at a quad facing the eye along z gives R = N = (0, 0, -1): both products with L are
    // negative and drop out, so k is 0.08 and d is 0.2 x 0.6 = 0.12.
    double k = 0.08 * std::min(std::max(R[1] + 1, 0.0), 1.0) + 0.15 * std::max(R[1], 0.0) + 0.3 * std::fabs(R[0]) +
               0.65 * std::max(dot(R, L), 0.0);
    double d = 0.2 * (0.6 + 0.3 * N[1]) + 0.08 * std::fabs(N[0]) + 0.8 * std::max(dot(N, L), 0.0);
    const Vertex& c = s.colours;
    const MaterialConstants& m = s.material;
    // The vertex's specular alpha enters squared. With a specularExponent of 1, alpha 255 gives an
    // exponent of 1024 and alpha 40 only about 25, a much broader highlight.
    double exponent = 1024.0 * (c.specular[3] / 255.0) * (c.specular[3] / 255.0) * m.specularExponent;
    double power = std::pow(std::min(k, 1.0), exponent);
    // May exceed 1: full coverage with both alphas at 255 and an opaque texel gives 1.2. The
    // colour is scaled by this unclamped value; only the alpha written at the end is limited to 1.
    double opacity = (m.coverage * c.diffuse[3] / 255.0 + 0.2 * m.coverage * c.ambient[3] / 255.0) * t[3];
    for (int ch = 0; ch < 3; ++ch) {
        double base = m.diffuse[ch] * c.diffuse[ch] / 255.0 + 0.2 * m.ambient[ch] * c.ambient[ch] / 255.0;
        double e = m.emissive[ch] * c.emission[ch] / 255.0;
        double shine = m.specular[ch] * c.specular[ch] / 255.0;
        // Material and vertex colours are multiplied as stored and the product squared, while the
        // texel, already linear, is not. The texel tints the emissive and diffuse parts but not
        // the highlight.
        double colour = e * e * t[ch] + d * base * base * t[ch] + shine * shine * power;
        out[ch] = Srgb(opacity * colour);
    }
    // Alpha is only clamped, not passed through Srgb, since sRGB formats store alpha linearly.
    out[3] = std::min(std::max(opacity, 0.0), 1.0);
}

// Adds a small multi-sampled target to the device and pipeline, draws one full-screen quad per
// Draw call and compares the result with ReferencePixel.
class DrawTest : public DeviceTest {
  protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // Feature level 10.1 and above offer 4 samples for this format.
        samples = 4;
        ASSERT_TRUE(CreateOffscreenTarget(device.device, &target, kSide, kSide, samples, &recorder.sink));
    }
    void TearDown() override {
        // Released before the base class lets the pipeline and the device go, in the reverse of
        // the order of creation.
        ReleaseOffscreenTarget(&target);
        DeviceTest::TearDown();
    }

    // Pixels of the resolved target (bytes B, G, R, A), cleared to 0 first.
    std::vector<uint32_t> Draw(const Scene& s) {
        // Draw sets all the state it depends on and clears the target first, so one test can call
        // it several times and compare the pictures.
        ID3D11DeviceContext* c = device.context;
        Vertex corners[4];
        // With the identity matrices these corners are also the corners of clip space, so the quad
        // covers the whole target.
        const float positions[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (int i = 0; i < 4; ++i) {
            corners[i] = s.colours;
            corners[i].pos[0] = positions[i][0];
            corners[i].pos[1] = positions[i][1];
            corners[i].pos[2] = 0.5f;
            corners[i].normal[0] = corners[i].normal[1] = 0;
            corners[i].normal[2] = s.normalZ;
            // u follows x across the 16 pixels; v follows y downwards.
            corners[i].uv[0] = (positions[i][0] + 1) / 2;
            corners[i].uv[1] = (1 - positions[i][1]) / 2;
        }
        // Counter-clockwise as seen on the screen (x right, y up), or reversed.
        Vertex triangles[6] = {corners[0], corners[1], corners[2], corners[0], corners[2], corners[3]};
        if (s.clockwise) {
            // Exchanging the last two corners of a triangle turns its winding round and leaves the
            // area it covers unchanged.
            std::swap(triangles[1], triangles[2]);
            std::swap(triangles[4], triangles[5]);
        }
        Instance instance = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
        if (s.transformed) instance = s.instance;
        GpuBuffer vertices, instances;
        EXPECT_TRUE(CreateBufferWithData(device.device, &vertices, sizeof(Vertex), 6, D3D11_BIND_VERTEX_BUFFER,
                                         triangles, D3D11_USAGE_IMMUTABLE, &recorder.sink));
        EXPECT_TRUE(CreateBufferWithData(device.device, &instances, sizeof(Instance), 1, D3D11_BIND_VERTEX_BUFFER,
                                         &instance, D3D11_USAGE_DEFAULT, &recorder.sink));
        ID3D11Buffer* material = nullptr;
        EXPECT_TRUE(CreateConstantBuffer(device.device, &material, &s.material, sizeof s.material, &recorder.sink));

        EyeConstants eye = {
            {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}, {s.eye[0], s.eye[1], s.eye[2]}, 0};
        // Only the matrix is replaced; the eye position set above stays. The eye affects the
        // shading alone, and where the quad lands is up to the matrix.
        if (s.transformed) std::memcpy(eye.worldToScreen, s.worldToScreen, sizeof eye.worldToScreen);
        void* mapped = MapForWrite(c, device.eyeBuffer, &recorder.sink);
        std::memcpy(mapped, &eye, sizeof eye);
        c->Unmap(device.eyeBuffer, 0);
        // A flag that is on is written with all its bits set, not as 1.
        ShadingConstants shading = {s.doubleSided ? 0xFFFFFFFFu : 0u, s.alphaTested ? 0xFFFFFFFFu : 0u, {0, 0}};
        mapped = MapForWrite(c, device.shadingBuffer, &recorder.sink);
        std::memcpy(mapped, &shading, sizeof shading);
        c->Unmap(device.shadingBuffer, 0);

        // Cleared to zero including alpha, so a pixel that nothing was drawn on reads back as 0.
        // The culling and alpha tests depend on that.
        const float clear[4] = {0, 0, 0, 0};
        c->OMSetRenderTargets(1, &target.renderTarget, target.depthStencil);
        c->ClearRenderTargetView(target.renderTarget, clear);
        // Depth 1 is the far end, so the quad, at 0.5 or at 0.85 with the transformed test's
        // matrices, lies in front of it.
        c->ClearDepthStencilView(target.depthStencil, D3D11_CLEAR_DEPTH | D3D11_CLEAR_STENCIL, 1.0f, 0);
        D3D11_VIEWPORT viewport = {0, 0, static_cast<float>(kSide), static_cast<float>(kSide), 0, 1};
        c->RSSetViewports(1, &viewport);
        c->RSSetState(s.oneSided ? device.oneSidedState : device.twoSidedState);
        c->IASetInputLayout(device.inputLayout);
        c->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
        // Slot 0 steps per vertex, slot 1 per instance; the instance carries the object's
        // matrices.
        BindVertexBuffer(c, 0, vertices.buffer, sizeof(Vertex));
        BindVertexBuffer(c, 1, instances.buffer, sizeof(Instance));
        c->VSSetShader(device.vertexShader, nullptr, 0);
        // The order is the slot order: the eye constants in slot 0, the material in slot 1. The
        // pixel shader has slots of its own, with the shading flags in its slot 0.
        ID3D11Buffer* vertexConstants[2] = {device.eyeBuffer, material};
        c->VSSetConstantBuffers(0, 2, vertexConstants);
        c->PSSetShader(device.pixelShader, nullptr, 0);
        c->PSSetConstantBuffers(0, 1, &device.shadingBuffer);
        ID3D11ShaderResourceView* texture = s.texture ? s.texture : device.defaultTexture;
        c->PSSetShaderResources(0, 1, &texture);
        c->PSSetSamplers(0, 1, &device.defaultSampler);
        c->DrawInstanced(6, 1, 0, 0);
        // The samples are averaged into the single-sample texture here. The read-back has to come
        // after this and must use the resolved texture, as the multi-sampled one can't be copied
        // into a staging texture.
        ResolveOffscreenTarget(c, &target);

        std::vector<uint32_t> pixels = ReadTexture(device.device, c, target.resolved, 0, kSide, kSide);
        // The context holds its own references to what is bound, so these may be released while
        // still bound.
        material->Release();
        vertices.buffer->Release();
        instances.buffer->Release();
        return pixels;
    }

    void ExpectMatchesReference(const Scene& s, const std::vector<uint32_t>& pixels) {
        ASSERT_EQ(pixels.size(), kSide * kSide);
        // Steps of 5 check columns and rows 0, 5, 10 and 15, that is 16 pixels spread out to the
        // edges of the target.
        for (uint32_t py = 0; py < kSide; py += 5) {
            for (uint32_t px = 0; px < kSide; px += 5) {
                double expected[4];
                ReferencePixel(s, px, py, expected);
                uint32_t p = pixels[py * kSide + px];
                // Read as a little-endian word, the bytes B, G, R, A become 0xAARRGGBB, so red is
                // at bit 16 and blue at bit 0. They are put in the model's order, R, G, B, A.
                const int got[4] = {static_cast<int>(p >> 16 & 255), static_cast<int>(p >> 8 & 255),
                                    static_cast<int>(p & 255), static_cast<int>(p >> 24)};
                for (int ch = 0; ch < 4; ++ch) {
                    EXPECT_NEAR(got[ch], expected[ch] * 255, 2.0) << "pixel " << px << "," << py << " channel " << ch;
                }
            }
        }
    }

    Scene BasicScene() {
        Scene s = {};
        s.colours = Vertex{{0, 0, 0},         {0, 0, 0}, {255, 128, 64, 255}, {200, 150, 100, 255}, {255, 200, 160, 40},
                           {90, 60, 30, 255}, {0, 0}};
        s.material = MaterialConstants{{0.5f, 0.6f, 0.7f}, 0, {0.5f, 0.5f, 0.5f}, 0,
                                       {0.6f, 0.4f, 0.2f}, 1, {0.7f, 0.7f, 0.7f}, 1.5f};
        // The quad lies at z 0.5, so the eye looks along +z and a normal of -1 faces it.
        s.eye[2] = -1;
        s.normalZ = -1;  // towards the eye
        return s;
    }

    OffscreenTarget target = {};
    uint32_t samples = 1;
};

// The first picture has the eye on the axis through the quad's centre, the second moves it aside,
// which changes the view rays without moving the quad.
TEST_F(DrawTest, ShadingFollowsTheModel) {
    Scene s = BasicScene();
    ExpectMatchesReference(s, Draw(s));
    // Off-centre eye: the view ray, the mirrored ray and the sheen change per pixel.
    s.eye[0] = 0.7f;
    s.eye[1] = -0.4f;
    ExpectMatchesReference(s, Draw(s));
    EXPECT_TRUE(recorder.reports.empty());
}

TEST_F(DrawTest, InstanceAndScreenMatricesAreRowVectorRows) {
    Scene s = BasicScene();
    s.transformed = true;
    // Object to world: a quarter turn about z, lifted by 0.1; the normal
    // matrix turns (0, 0, -1) into (0.6, 0, -0.8). A transposed use of either
    // would light, place or clip the quad differently.
    s.instance = Instance{{{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 0, 0.1f}}, {{1, 0, 0}, {0, 1, 0}, {-0.6f, 0, 0.8f}}};
    // The translation is in the fourth row: world z 0.5 + 0.1 = 0.6 becomes depth 0.85 with w
    // still 1. Used transposed, w would be 1 + 0.25 x 0.6 = 1.15 and the quad would shrink away
    // from the edges.
    const float screen[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0.25f, 1}};
    std::memcpy(s.worldToScreen, screen, sizeof screen);
    // Results of the matrices above, worked out by hand. The quarter turn maps the square onto
    // itself, so the same pixels stay covered and only height, normal and lighting change.
    s.worldZ = 0.6;
    s.worldNormal[0] = 0.6;
    s.worldNormal[2] = -0.8;
    s.eye[0] = 0.3f;
    s.eye[1] = 0.2f;
    ExpectMatchesReference(s, Draw(s));
}

TEST_F(DrawTest, TexelColourIsLinearised) {
    const uint32_t texel = 0xFF8040C0;  // B 0xC0, G 0x40, R 0x80 in an sRGB texture
    // All four texels are equal, so filtering and wrapping can't change the colour and only the
    // conversion to linear light is tested.
    uint32_t texels[4] = {texel, texel, texel, texel};
    ID3D11ShaderResourceView* texture =
        CreateTexture(device.device, 2, 2, DXGI_FORMAT_B8G8R8A8_UNORM_SRGB, false, texels, 8, &recorder.sink);
    ASSERT_NE(texture, nullptr);
    Scene s = BasicScene();
    s.texture = texture;
    // The inverse of Srgb. For red, 0x80 / 255 = 0.502 becomes about 0.216; without the conversion
    // the picture would be clearly too bright.
    auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    s.texel[0] = linear(0x80 / 255.0);
    s.texel[1] = linear(0x40 / 255.0);
    s.texel[2] = linear(0xC0 / 255.0);
    // Opaque, and being above 0 it also tells ReferencePixel to use this texel instead of white.
    s.texel[3] = 1;
    ExpectMatchesReference(s, Draw(s));
    texture->Release();
}

TEST_F(DrawTest, HalfTransparencyHalvesTheColourWithoutBlending) {
    Scene s = BasicScene();
    // Both vertex alphas are 255, so the opacity is 0.5 x 1.2 = 0.6 and alpha comes out near 153.
    // The colour is scaled by it once, in linear light; blending over the cleared target by source
    // alpha would scale it a second time.
    s.material.coverage = 0.5f;
    ExpectMatchesReference(s, Draw(s));
}

// The quad is 1.5 in front of the eye, so the view ray times the normal is -1.5 for the front and
// +1.5 for the back at all pixels. Only the back is flipped, and both end up with the same normal.
TEST_F(DrawTest, DoubleSidedFlipLightsTheBackAsTheFront) {
    Scene front = BasicScene();
    front.doubleSided = true;
    Scene back = front;
    back.normalZ = 1;  // pointing away from the eye
    std::vector<uint32_t> seenFront = Draw(front), seenBack = Draw(back);
    EXPECT_EQ(seenFront, seenBack);
    ExpectMatchesReference(back, seenBack);
    // Without the flag the back is lit as a back (a different picture).
    back.doubleSided = false;
    // Unflipped, the normal (0, 0, 1) faces the light: d is 0.12 + 0.8 x 3 / 7, about 0.46,
    // instead of 0.12.
    EXPECT_NE(Draw(back), seenFront);
}

// Counter-clockwise on the screen is the front. The corner order alone decides about culling; the
// normals, which stay the same here, have no part in it.
TEST_F(DrawTest, OneSidedCullsClockwiseFaces) {
    Scene s = BasicScene();
    s.oneSided = true;
    std::vector<uint32_t> drawn = Draw(s);
    ExpectMatchesReference(s, drawn);
    s.clockwise = true;
    std::vector<uint32_t> culled = Draw(s);
    // Culled faces leave the clear value, 0 in alpha as well, so this can't be mistaken for a quad
    // drawn in black.
    for (uint32_t pixel : culled) ASSERT_EQ(pixel, 0u);
    s.oneSided = false;  // the two-sided state draws both windings
    EXPECT_EQ(Draw(s), drawn);
}

TEST_F(DrawTest, EmissiveOnlyMaterialLeavesUnlitVerticesBlack) {
    Scene s = BasicScene();
    s.material = MaterialConstants{{1, 1, 1}, 0, {0, 0, 0}, 0, {0, 0, 0}, 1, {0, 0, 0}, 1};
    s.colours.emission[0] = s.colours.emission[1] = s.colours.emission[2] = 0;
    // Black but opaque: the opacity comes from the coverage and the vertex alphas, which stay
    // full. The quad was drawn, unlike a culled one, which would leave 0.
    for (uint32_t pixel : Draw(s)) ASSERT_EQ(pixel, 0xFF000000u);
}

TEST_F(DrawTest, AlphaTestedCoveragePerSample) {
    // 16 x 1 texels, transparent in the left half, opaque in the right; one
    // texel per pixel, texel centres on pixel centres.
    uint32_t texels[16];
    for (int i = 0; i < 16; ++i) texels[i] = i < 8 ? 0x00FFFFFF : 0xFFFFFFFF;
    ID3D11ShaderResourceView* texture =
        CreateTexture(device.device, 16, 1, DXGI_FORMAT_B8G8R8A8_UNORM_SRGB, false, texels, 64, &recorder.sink);
    ASSERT_NE(texture, nullptr);
    // The pipeline's sampler wraps, which blends the two ends: only columns 2
    // to 13 are checked.
    Scene s = BasicScene();
    s.texture = texture;
    s.oneSided = true;  // the multi-sampling rasterizer state
    s.alphaTested = true;
    std::vector<uint32_t> pixels = Draw(s);
    // The same picture without the test serves as the yardstick, so the checks below don't depend
    // on the shading model.
    s.alphaTested = false;
    std::vector<uint32_t> untested = Draw(s);
    ASSERT_EQ(pixels.size(), kSide * kSide);
    // Index of the first pixel in row 8. The texture is one texel high, so its alpha doesn't
    // change from row to row.
    uint32_t row = 8 * kSide;
    // Fully transparent texels drop every sample; opaque ones keep all.
    for (uint32_t x = 2; x <= 6; ++x) EXPECT_EQ(pixels[row + x], 0u) << x;
    for (uint32_t x = 9; x <= 13; ++x) EXPECT_EQ(pixels[row + x], untested[row + x]) << x;
    // Column 7: alpha at the samples is at most 0.375, all dropped. Column 8:
    // three of the four samples (offsets -2, 6, 2 sixteenths) reach 0.66.
    EXPECT_EQ(pixels[row + 7], 0u);
    // Alpha isn't sRGB encoded, so it shows the share of samples kept directly: three of four turn
    // a full 255 into about 191.
    uint32_t full = untested[row + 8] >> 24, partial = pixels[row + 8] >> 24;
    EXPECT_NEAR(static_cast<double>(partial), 0.75 * full, 3.0) << std::hex << pixels[row + 8];
    // The two-sided state (multisample off, which concerns lines only) keeps
    // the per-sample coverage of triangles.
    s.oneSided = false;
    s.alphaTested = true;
    std::vector<uint32_t> twoSided = Draw(s);
    EXPECT_EQ(twoSided[row + 8], pixels[row + 8]);
    texture->Release();
}

// ---- window targets ----

class WindowTest : public ::testing::Test {
  protected:
    // The window stays hidden here; a test that reads pixels from the screen has to show it. The
    // 120 x 90 include the frame, so the client area the target covers is smaller.
    void SetUp() override {
        window = CreateWindowExW(0, L"STATIC", L"render test", WS_OVERLAPPEDWINDOW, 0, 0, 120, 90, nullptr, nullptr,
                                 nullptr, nullptr);
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override {
        // The target goes before the pipeline and its device, and the window last, as the swap
        // chain presents into it. Without a device there is nothing to release but the window.
        if (device.device) {
            ReleaseWindowTarget(&target);
            ReleasePipeline(&device);
        }
        DestroyWindow(window);
    }
    HWND window = nullptr;
    RenderDevice device = {};
    WindowTarget target = {};
    volatile uint32_t lock = 0;
    RecordingSink recorder;
};

// Follows one target through its life: created, asked for again, changed in its sample count,
// refused a change, and resized.
TEST_F(WindowTest, EnsureCreatesOnceAndSampleCountsChange) {
    ASSERT_TRUE(EnsureRenderDevice(&device, &target, window, &lock, &recorder.sink));
    EXPECT_EQ(lock, 0u);
    ASSERT_NE(target.swapChain, nullptr);
    ASSERT_NE(target.renderTarget, nullptr);
    ASSERT_NE(target.depthStencil, nullptr);
    ASSERT_FALSE(recorder.reports.empty());
    EXPECT_EQ(recorder.reports[0].code, 0x10000D00u);
    DXGI_SWAP_CHAIN_DESC description;
    target.swapChain->GetDesc(&description);
    EXPECT_EQ(description.SampleDesc.Count, 4u);
    EXPECT_EQ(description.BufferDesc.Format, kWindowFormat);
    // The device is there: nothing new, nothing reported.
    recorder.reports.clear();
    // Remembered to show that the second call returns the same device and doesn't build another.
    ID3D11Device* first = device.device;
    ASSERT_TRUE(EnsureRenderDevice(&device, &target, window, &lock, &recorder.sink));
    EXPECT_EQ(device.device, first);
    EXPECT_TRUE(recorder.reports.empty());

    // One sample works; a count the device does not offer is reported and the
    // old target stays.
    ASSERT_TRUE(SetSampleCount(&device, &target, window, &lock, 1, &recorder.sink));
    target.swapChain->GetDesc(&description);
    EXPECT_EQ(description.SampleDesc.Count, 1u);
    // A refused count must leave this very swap chain in place, so a replacement may only take
    // over once it has been made successfully.
    IDXGISwapChain* kept = target.swapChain;
    int refused = 0;
    for (uint32_t count : {3u, 5u, 7u, 8u}) {
        UINT levels = 0;
        device.device->CheckMultisampleQualityLevels(kWindowFormat, count, &levels);
        // Which counts are offered depends on the device; 8 often is. Such counts are skipped, and
        // the check after the loop makes sure at least one refusal was really tested.
        if (levels != 0) continue;
        recorder.reports.clear();
        EXPECT_FALSE(SetSampleCount(&device, &target, window, &lock, count, &recorder.sink));
        EXPECT_EQ(target.swapChain, kept);
        target.swapChain->GetDesc(&description);
        EXPECT_EQ(description.SampleDesc.Count, 1u);
        ASSERT_EQ(recorder.reports.size(), 1u);
        EXPECT_EQ(recorder.reports[0].code & 0xFFFFFF00u, 0x80000D00u);
        ++refused;
    }
    EXPECT_GE(refused, 1);  // odd counts are not offered
    EXPECT_EQ(lock, 0u);

    // Resizing keeps a usable target of the window's new size.
    SetWindowPos(window, nullptr, 0, 0, 200, 150, SWP_NOMOVE | SWP_NOZORDER);
    ASSERT_TRUE(ResizeWindowTarget(device.context, &target, &recorder.sink));
    ASSERT_NE(target.renderTarget, nullptr);
    ID3D11Resource* buffer = nullptr;
    target.depthStencil->GetResource(&buffer);
    D3D11_TEXTURE2D_DESC depth;
    static_cast<ID3D11Texture2D*>(buffer)->GetDesc(&depth);
    // Drops only the reference GetResource added; the depth view still holds the texture.
    buffer->Release();
    RECT client;
    // 200 x 150 is the outer size, so the expected size is read from the client area. The depth
    // buffer must follow it, since it has to match the back buffer to be bound together with it.
    GetClientRect(window, &client);
    EXPECT_EQ(depth.Width, static_cast<UINT>(client.right));
    EXPECT_EQ(depth.Height, static_cast<UINT>(client.bottom));
    EXPECT_EQ(depth.Format, kDepthFormat);
}

// Two threads ask for the same device at once. Both calls must succeed, but one does the work and
// the other finds it done.
TEST_F(WindowTest, ConcurrentEnsureCreatesOneDevice) {
    struct Call {
        RenderDevice* device;
        WindowTarget* target;
        HWND window;
        volatile uint32_t* lock;
        // One recorder per thread, since the two threads would otherwise write to the same list at
        // once.
        RecordingSink recorder;
        bool result;
    } calls[2];
    auto work = [](void* context) -> DWORD {
        Call* call = static_cast<Call*>(context);
        call->result = EnsureRenderDevice(call->device, call->target, call->window, call->lock, &call->recorder.sink);
        return 0;
    };
    HANDLE threads[2];
    for (int i = 0; i < 2; ++i) {
        calls[i].device = &device;
        calls[i].target = &target;
        calls[i].window = window;
        calls[i].lock = &lock;
        threads[i] = CreateThread(nullptr, 0, work, &calls[i], 0, nullptr);
    }
    WaitForMultipleObjects(2, threads, TRUE, INFINITE);
    int levelNotices = 0;
    for (int i = 0; i < 2; ++i) {
        CloseHandle(threads[i]);
        EXPECT_TRUE(calls[i].result);
        // The comparison adds 0 or 1. One notice over both recorders means one device was made:
        // the caller that came second reports no level.
        for (const RecordedReport& report : calls[i].recorder.reports) levelNotices += report.code == 0x10000D00u;
    }
    EXPECT_EQ(levelNotices, 1);
    EXPECT_NE(target.swapChain, nullptr);
    EXPECT_EQ(lock, 0u);
}

// A start makes its objects with the lock free (the window's thread must be
// able to paint and resize meanwhile) and puts them in place under it.
TEST_F(WindowTest, AStartLeavesTheLockFreeWhileItMakesTheDevice) {
    struct Call {
        RenderDevice* device;
        WindowTarget* target;
        HWND window;
        volatile uint32_t* lock;
        bool result;
    } call = {&device, &target, window, &lock, false};
    auto work = [](void* context) -> DWORD {
        Call* c = static_cast<Call*>(context);
        c->result = EnsureRenderDevice(c->device, c->target, c->window, c->lock, nullptr);
        return 0;
    };
    HANDLE thread = CreateThread(nullptr, 0, work, &call, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    // Taken here while the start is under way, the lock keeps it from finishing.
    bool seen = false;
    // Polls until the start has been caught in the act or the thread has ended. The wait of 0
    // returns at once and only asks whether the thread still runs.
    while (!seen && WaitForSingleObject(thread, 0) == WAIT_TIMEOUT) {
        LockDevice(&lock);
        // The lock word carries a flag for a start under way besides the lock itself, so it is
        // read while holding the lock.
        seen = (lock & kDeviceStarting) != 0;
        if (seen) {
            // Objects are put in place only under the lock, which is held here. As long as the
            // flag is set, the caller's structures must still be empty.
            EXPECT_EQ(device.device, nullptr);
            EXPECT_EQ(target.swapChain, nullptr);
        }
        UnlockDevice(&lock);
    }
    EXPECT_TRUE(seen) << "the lock was never free during the start";
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    EXPECT_TRUE(call.result);
    EXPECT_NE(device.device, nullptr);
    EXPECT_NE(target.swapChain, nullptr);
    // Zero means both that nobody holds the lock and that the flag of the start has been taken
    // back.
    EXPECT_EQ(lock, 0u);
}

// Wine's ntdll exports this function and that of Windows doesn't. The module is loaded in every
// process, and GetModuleHandle adds no reference that would have to be freed.
bool UnderWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// What the window shows at a point, through its own DC.
COLORREF WindowPixel(HWND window, int x, int y) {
    // GetPixel fails for a point outside the visible part, so the window has to be shown and the
    // point has to lie inside it.
    HDC dc = GetDC(window);
    const COLORREF pixel = GetPixel(dc, x, y);
    ReleaseDC(window, dc);
    return pixel;
}

// Fills the target with one colour and presents it, so any point of the window can be checked.
// S_OK is asked for exactly: other success codes, such as the one for an occluded window, would
// not prove that the frame was shown.
void ClearAndPresent(RenderDevice* device, WindowTarget* target, const float colour[4]) {
    device->context->OMSetRenderTargets(1, &target->renderTarget, target->depthStencil);
    device->context->ClearRenderTargetView(target->renderTarget, colour);
    EXPECT_EQ(PresentWindowTarget(device->context, target), S_OK);
}

// Under Wine a child window's frames are read back and drawn into it with
// GDI, at the window's size and with the sample count asked for; a top-level
// window keeps its swap chain.
TEST_F(WindowTest, AChildWindowUnderWineTakesTheReadBackPath) {
    if (!UnderWine()) GTEST_SKIP() << "Windows shows every swap chain";
    // The child is only visible if its parent is. Showing it without activation leaves the focus
    // where it was.
    ShowWindow(window, SW_SHOWNOACTIVATE);
    HWND child = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 4, 4, 64, 48, window, nullptr, nullptr,
                                 nullptr);
    ASSERT_NE(child, nullptr);
    EXPECT_TRUE(WindowTargetReadsBack(child));
    // The choice of path belongs to the window, not the process: under the same Wine the top-level
    // window still gets a swap chain, and the format differs with the path.
    EXPECT_FALSE(WindowTargetReadsBack(window));
    EXPECT_EQ(WindowTargetFormat(child), kOffscreenFormat);
    EXPECT_EQ(WindowTargetFormat(window), kWindowFormat);

    ASSERT_TRUE(EnsureRenderDevice(&device, &target, child, &lock, &recorder.sink));
    EXPECT_EQ(target.swapChain, nullptr);
    EXPECT_EQ(target.window, child);
    ASSERT_NE(target.staging, nullptr);
    uint32_t width = 0, height = 0, samples = 0;
    ASSERT_TRUE(DescribeWindowTarget(&target, &width, &height, &samples));
    EXPECT_EQ(width, 64u);
    EXPECT_EQ(height, 48u);
    EXPECT_EQ(samples, 4u);
    // Red first and blue later: with red and blue exchanged on the way from the GPU to GDI, either
    // one would show up as the other.
    const float red[4] = {1, 0, 0, 1}, blue[4] = {0, 0, 1, 1};
    ClearAndPresent(&device, &target, red);
    EXPECT_EQ(WindowPixel(child, 0, 0), RGB(255, 0, 0));
    // The last pixel of 64 x 48. Together with (0, 0) it shows that the copy reaches both corners.
    EXPECT_EQ(WindowPixel(child, 63, 47), RGB(255, 0, 0));

    // A resize follows the window; one sample is copied without a resolve.
    SetWindowPos(child, nullptr, 0, 0, 100, 70, SWP_NOMOVE | SWP_NOZORDER);
    ASSERT_TRUE(ResizeWindowTarget(device.context, &target, &recorder.sink));
    ASSERT_TRUE(DescribeWindowTarget(&target, &width, &height, &samples));
    EXPECT_EQ(width, 100u);
    EXPECT_EQ(height, 70u);
    // Resizing rebuilds the buffers but must keep the sample count that was asked for.
    EXPECT_EQ(samples, 4u);
    ASSERT_TRUE(SetSampleCount(&device, &target, child, &lock, 1, &recorder.sink));
    ASSERT_TRUE(DescribeWindowTarget(&target, &width, &height, &samples));
    EXPECT_EQ(samples, 1u);
    ClearAndPresent(&device, &target, blue);
    // The window last showed red, so blue proves that this frame arrived through the path without
    // a resolve.
    EXPECT_EQ(WindowPixel(child, 40, 30), RGB(0, 0, 255));
    EXPECT_EQ(lock, 0u);
}

// Changing the sample count needs a device that is already there; it doesn't start one. The
// refusal is no error either: nothing is reported, nothing is made, and the lock is free again.
TEST_F(WindowTest, NoDeviceNoSampleCountChange) {
    EXPECT_FALSE(SetSampleCount(&device, &target, window, &lock, 4, &recorder.sink));
    EXPECT_EQ(target.swapChain, nullptr);
    EXPECT_TRUE(recorder.reports.empty());
    EXPECT_EQ(lock, 0u);
}

}  // namespace
