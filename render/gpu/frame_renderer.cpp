#include "render/gpu/frame_renderer.h"

#include "foundation/bytes.h"
#include "render/gpu/render_pipeline.h"

namespace {

// Matches neither 0 nor 0xFFFFFFFF, so that the first draw sets its state.
constexpr uint32_t kNoState = 1;

float Dot3(Vec4 a, Vec4 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

Vec4 Normalized(Vec4 v) {
    const float inverse = 1.0f / __builtin_sqrtf(Dot3(v, v));
    return {v.x * inverse, v.y * inverse, v.z * inverse, 0};
}

Affine AffineOfRows(const float m[12]) {
    Affine a;
    for (int r = 0; r < 4; ++r) a.row[r] = {m[3 * r], m[3 * r + 1], m[3 * r + 2], r == 3 ? 1.0f : 0.0f};
    return a;
}

void StoreInstance(const Affine& world, InstanceRecord* out) {
    const Mat3 linear = {{world.row[0], world.row[1], world.row[2]}};
    const Mat3 normal = InverseTransposeOrthogonal(linear);
    for (int r = 0; r < 4; ++r) {
        out->world[3 * r] = world.row[r].x;
        out->world[3 * r + 1] = world.row[r].y;
        out->world[3 * r + 2] = world.row[r].z;
    }
    for (int r = 0; r < 3; ++r) {
        out->normal[3 * r] = normal.row[r].x;
        out->normal[3 * r + 1] = normal.row[r].y;
        out->normal[3 * r + 2] = normal.row[r].z;
    }
}

// Turns every billboard about the world's vertical axis to face the eye and
// rewrites the instance records of the nodes it governs.
void UpdateBillboards(ID3D11DeviceContext* context, const MeshScene* scene, Vec4 eye) {
    const Vec4 up = {0, 1, 0, 0};
    for (uint32_t b = 0; b < scene->billboardCount; ++b) {
        const BillboardRecord& billboard = scene->billboards[b];
        if (billboard.node >= scene->nodeCount) continue;
        const float* stored = scene->nodes[billboard.node].world;
        const Vec4 q = {stored[9], stored[10], stored[11], 1};
        const Vec4 z = Normalized({eye.x - q.x, eye.y - q.y, eye.z - q.z, 0});
        // up x z; straight above or below the billboard it has no direction.
        Vec4 x = {z.z, 0, -z.x, 0};
        x = CanNormalize(x) ? Normalized(x) : Vec4{1, 0, 0, 0};
        Affine frame;
        frame.row[0] = x;
        frame.row[1] = up;
        frame.row[2] = {-x.z, 0, x.x, 0};  // x cross up
        frame.row[3] = q;
        const uint64_t end = uint64_t(billboard.node) + billboard.count;
        const uint32_t last = end < scene->nodeCount ? uint32_t(end) : scene->nodeCount;
        for (uint32_t k = billboard.node; k < last; ++k) {
            InstanceRecord record;
            StoreInstance(MulAffine(AffineOfRows(scene->nodes[k].world), frame), &record);
            const D3D11_BOX box = {k * kInstanceStride, 0, 0, (k + 1) * kInstanceStride, 1, 1};
            context->UpdateSubresource(scene->instanceBuffer.buffer, 0, &box, &record, 0, 0);
        }
    }
}

bool WriteShading(ID3D11DeviceContext* context, ID3D11Buffer* buffer, uint32_t twoSided, uint32_t alphaTested,
                  const DiagnosticSink* sink) {
    void* mapped = MapForWrite(context, buffer, sink);
    if (!mapped) return false;
    const ShadingConstants shading = {twoSided, alphaTested, {0, 0}};
    CopyBytes(mapped, &shading, sizeof shading);
    context->Unmap(buffer, 0);
    return true;
}

}  // namespace

namespace {

constexpr float kSmallestNormalFloat = 1.175494351e-38f;

bool IsFinite(float value) { return value - value == 0; }

// The row-vector product of two 4 x 4 matrices.
void MultiplyRows(const float a[4][4], const float b[4][4], float out[4][4]) {
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            out[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j] + a[i][3] * b[3][j];
        }
    }
}

// The camera's figures in single precision; false when one of them left the
// normal range of float (the product of the depth planes, the eye or the
// matrix), which happens for radii beyond about 4e18 or below about 2e-20.
[[gnu::cold]]
bool ProjectInFloat(const FrameCamera* camera, uint32_t width, uint32_t height, FrameProjection* result) {
    const Mat3& v = camera->rotation;
    const Vec4 backward = {v.row[0].z, v.row[1].z, v.row[2].z, 0};
    const float distance = 5.0f * camera->radius;
    result->eye = {camera->target.x + distance * backward.x, camera->target.y + distance * backward.y,
                   camera->target.z + distance * backward.z, 1};
    const Vec4 toEye = {result->eye.x - camera->centre.x, result->eye.y - camera->centre.y,
                        result->eye.z - camera->centre.z, 0};
    float nearPlane = Dot3(backward, toEye) - camera->radius;
    if (nearPlane < 0.001f * camera->radius) nearPlane = 0.001f * camera->radius;
    const float farPlane = nearPlane + 2.0f * camera->radius;
    const float depthProduct = nearPlane * farPlane;
    if (!(depthProduct >= kSmallestNormalFloat && depthProduct <= kLargestFloat)) return false;
    const float k = camera->zoom;
    const float projection[4][4] = {
        {k * float(height) / float(width), 0, 0, 0},
        {0, k, 0, 0},
        {0, 0, farPlane / (nearPlane - farPlane), -1},
        {0, 0, depthProduct / (nearPlane - farPlane), 0},
    };
    const Vec4& e = result->eye;
    const float view[4][4] = {
        {v.row[0].x, v.row[0].y, v.row[0].z, 0},
        {v.row[1].x, v.row[1].y, v.row[1].z, 0},
        {v.row[2].x, v.row[2].y, v.row[2].z, 0},
        {-(e.x * v.row[0].x + e.y * v.row[1].x + e.z * v.row[2].x),
         -(e.x * v.row[0].y + e.y * v.row[1].y + e.z * v.row[2].y),
         -(e.x * v.row[0].z + e.y * v.row[1].z + e.z * v.row[2].z), 1},
    };
    MultiplyRows(view, projection, result->worldToScreen);
    bool finite = IsFinite(e.x) && IsFinite(e.y) && IsFinite(e.z);
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) finite = finite && IsFinite(result->worldToScreen[i][j]);
    }
    return finite;
}

// 2^exponent for exponents within the normal floats, -126..127.
float PowerOfTwo(int exponent) {
    const uint32_t bits = uint32_t(exponent + 127) << 23;
    float value;
    CopyBytes(&value, &bits, sizeof value);
    return value;
}

// The binary exponent of a positive float, held within -126..126.
int ExponentOf(float value) {
    uint32_t bits;
    CopyBytes(&bits, &value, sizeof bits);
    const int exponent = int(bits >> 23 & 0xFF) - 127;
    return exponent < -126 ? -126 : exponent > 126 ? 126 : exponent;
}

// A camera whose figures float cannot hold, seen through the same camera in
// a world scaled by a power of two to a radius near 1 (exact in float). Its
// matrix takes scaled points: the rows that take the coordinates are scaled
// back, and clip coordinates being homogeneous, every row may be scaled
// alike, which keeps those rows clear of the subnormal floats and of
// overflow for the largest and the smallest radii. The eye is scaled back in
// double and held at the edge of float; it only steers the view direction of
// the shading.
[[gnu::cold]]
void ProjectScaled(const FrameCamera* camera, uint32_t width, uint32_t height, FrameProjection* result) {
    const int exponent = ExponentOf(camera->radius);
    const float shrink = PowerOfTwo(-exponent);
    FrameCamera scaled = *camera;
    scaled.radius = camera->radius * shrink;
    scaled.centre = {camera->centre.x * shrink, camera->centre.y * shrink, camera->centre.z * shrink, 1};
    scaled.target = {camera->target.x * shrink, camera->target.y * shrink, camera->target.z * shrink, 1};
    ProjectInFloat(&scaled, width, height, result);
    // The rows that take the coordinates scaled by at most 2^100 either way.
    const int common = exponent > 100 ? exponent - 100 : exponent < -100 ? exponent + 100 : 0;
    const float coordinateRows = PowerOfTwo(common - exponent), constantRow = PowerOfTwo(common);
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) result->worldToScreen[i][j] *= i < 3 ? coordinateRows : constantRow;
    }
    const double grow = double(PowerOfTwo(exponent));
    result->eye = {FloatWithin(result->eye.x * grow), FloatWithin(result->eye.y * grow),
                   FloatWithin(result->eye.z * grow), 1};
}

}  // namespace

float FloatWithin(double value) {
    if (value > double(kLargestFloat)) return kLargestFloat;
    if (value < -double(kLargestFloat)) return -kLargestFloat;
    return float(value);
}

[[gnu::cold]]
FrameProjection ProjectCamera(const FrameCamera* camera, uint32_t width, uint32_t height) {
    FrameProjection result;
    if (!ProjectInFloat(camera, width, height, &result)) ProjectScaled(camera, width, height, &result);
    return result;
}

namespace {

// Half the length of the box's diagonal. Squares of float differences leave
// float for diagonals beyond about 1.8e19 or below about 1e-19; those are
// taken in double and a radius beyond float held at the largest float.
float HalfDiagonal(const float low[3], const float high[3]) {
    const float dx = high[0] - low[0], dy = high[1] - low[1], dz = high[2] - low[2];
    const float squared = dx * dx + dy * dy + dz * dz;
    if (squared >= kSmallestNormalFloat && squared <= kLargestFloat) return 0.5f * __builtin_sqrtf(squared);
    double length = 0;
    for (int c = 0; c < 3; ++c) {
        const double d = double(high[c]) - double(low[c]);
        length += d * d;
    }
    const double half = 0.5 * __builtin_sqrt(length);
    // Not finite (also NaN) stays so: the caller's test for an empty box.
    if (!(half <= 1.7976931348623157e308)) return __builtin_inff();
    if (half > double(kLargestFloat)) return kLargestFloat;
    // A radius below the normal floats would give depth planes the device
    // flushes to 0.
    if (half > 0 && half < double(kSmallestNormalFloat)) return kSmallestNormalFloat;
    return float(half);
}

// The midpoint; halves added where the sum of two large coordinates of one
// sign would leave float.
float Midpoint(float low, float high) {
    const float sum = low + high;
    return IsFinite(sum) ? 0.5f * sum : 0.5f * low + 0.5f * high;
}

}  // namespace

// The camera is fitted and projected once per frame or view change: built for size.
[[gnu::cold]]
FrameCamera FitCameraToScene(const MeshScene* scene, Mat3 rotation, float zoom) {
    FrameCamera camera;
    camera.rotation = rotation;
    camera.zoom = zoom;
    camera.radius = HalfDiagonal(scene->boxMinimum, scene->boxMaximum);
    camera.centre = {Midpoint(scene->boxMinimum[0], scene->boxMaximum[0]),
                     Midpoint(scene->boxMinimum[1], scene->boxMaximum[1]),
                     Midpoint(scene->boxMinimum[2], scene->boxMaximum[2]), 1};
    // Not finite: also NaN, which fails every comparison.
    if (!(camera.radius <= kLargestFloat)) {
        camera.radius = 1;
        camera.centre = {0, 0, 0, 1};
    } else if (camera.radius == 0) {
        // A box of no size (one point): with radius 0 both depth planes would be
        // 0 and the projection NaN.
        camera.radius = 1;
    }
    camera.target = camera.centre;
    return camera;
}

void RenderFrame(RenderDevice* device, const MeshScene* scene, ID3D11RenderTargetView* renderTarget,
                 ID3D11DepthStencilView* depthStencil, const float clearColour[4], const FrameCamera* camera,
                 uint32_t width, uint32_t height, bool texturesOn, bool lightingOn, const DiagnosticSink* sink) {
    ID3D11DeviceContext* context = device->context;
    // 1. Eye and projection.
    const FrameProjection projection = ProjectCamera(camera, width, height);

    // 2. Targets and the state every draw shares.
    context->ClearRenderTargetView(renderTarget, clearColour);
    context->ClearDepthStencilView(depthStencil, D3D11_CLEAR_DEPTH | D3D11_CLEAR_STENCIL, 1.0f, 0);
    context->VSSetShader(device->vertexShader, nullptr, 0);
    context->IASetInputLayout(device->inputLayout);
    context->PSSetConstantBuffers(0, 1, &device->shadingBuffer);
    context->RSSetState(device->twoSidedState);
    const D3D11_VIEWPORT viewport = {0, 0, float(width), float(height), 0, 1};
    context->RSSetViewports(1, &viewport);
    context->PSSetShader(device->pixelShader, nullptr, 0);
    context->PSSetSamplers(0, 1, &device->defaultSampler);
    context->PSSetShaderResources(0, 1, &device->defaultTexture);
    context->OMSetRenderTargets(1, &renderTarget, depthStencil);
    context->OMSetDepthStencilState(nullptr, 0);

    // 3. The Eye buffer; a failed map (reported) leaves it unbound this frame.
    if (void* mapped = MapForWrite(context, device->eyeBuffer, sink)) {
        EyeConstants eye = {};
        CopyBytes(eye.worldToScreen, projection.worldToScreen, sizeof eye.worldToScreen);
        eye.eye_xyzInWorld[0] = projection.eye.x;
        eye.eye_xyzInWorld[1] = projection.eye.y;
        eye.eye_xyzInWorld[2] = projection.eye.z;
        CopyBytes(mapped, &eye, sizeof eye);
        context->Unmap(device->eyeBuffer, 0);
        context->VSSetConstantBuffers(0, 1, &device->eyeBuffer);
    }
    if (!scene) return;

    // 4. Billboards face the eye.
    UpdateBillboards(context, scene, projection.eye);

    // 5. Without lighting every draw is lit by emission only.
    if (!lightingOn) context->VSSetConstantBuffers(1, 1, &device->emissiveMaterial);

    // 6. The shared geometry.
    BindVertexBuffer(context, 0, scene->vertexBuffer.buffer, kVertexStride);
    BindVertexBuffer(context, 1, scene->instanceBuffer.buffer, kInstanceStride);
    context->IASetIndexBuffer(scene->indexBuffer.buffer, DXGI_FORMAT_R32_UINT, 0);
    context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);

    // 7. One instanced draw per shown node, state changed only where it differs.
    ID3D11ShaderResourceView* boundTexture = device->defaultTexture;
    ID3D11SamplerState* boundSampler = device->defaultSampler;
    ID3D11Buffer* boundMaterial = nullptr;
    uint32_t currentTwoSided = kNoState, currentAlphaTested = kNoState;
    for (uint32_t k = 0; k < scene->nodeCount; ++k) {
        if (scene->shownFlags && scene->shownFlags[k] == 0) continue;
        const uint32_t mesh = scene->nodes[k].mesh;
        if (mesh >= scene->meshCount) continue;
        const DrawRecord& draw = scene->draws[mesh];
        if (draw.triangleCount == 0) continue;
        if (texturesOn && draw.texture != boundTexture) {
            boundTexture = draw.texture;
            context->PSSetShaderResources(0, 1, &boundTexture);
        }
        if (draw.sampler != boundSampler) {
            boundSampler = draw.sampler;
            context->PSSetSamplers(0, 1, &boundSampler);
        }
        if (draw.twoSided != currentTwoSided) {
            currentTwoSided = draw.twoSided;
            context->RSSetState(draw.twoSided ? device->twoSidedState : device->oneSidedState);
            // A failed map (reported) leaves the flags unknown, so the next draw tries again.
            currentAlphaTested = WriteShading(context, device->shadingBuffer, draw.twoSided, draw.alphaTested, sink)
                                     ? draw.alphaTested
                                     : kNoState;
        } else if (draw.alphaTested != currentAlphaTested) {
            currentAlphaTested = WriteShading(context, device->shadingBuffer, draw.twoSided, draw.alphaTested, sink)
                                     ? draw.alphaTested
                                     : kNoState;
        }
        if (lightingOn && draw.material != boundMaterial) {
            boundMaterial = draw.material;
            context->VSSetConstantBuffers(1, 1, &boundMaterial);
        }
        context->DrawIndexedInstanced(3 * draw.triangleCount, 1, draw.firstIndex, 0, k);
    }
}

bool RenderViewPicture(RenderDevice* device, const MeshScene* scene, const FrameCamera* camera, uint32_t width,
                       uint32_t height, bool texturesOn, bool lightingOn, PictureReceiver receiver, void* context,
                       const DiagnosticSink* sink) {
    OffscreenTarget target;
    if (!CreateOffscreenTarget(device->device, &target, width, height, 0, sink)) return false;
    const float transparent[4] = {0, 0, 0, 0};
    RenderFrame(device, scene, target.renderTarget, target.depthStencil, transparent, camera, width, height, texturesOn,
                lightingOn, sink);
    ResolveOffscreenTarget(device->context, &target);

    D3D11_TEXTURE2D_DESC description;
    target.resolved->GetDesc(&description);
    description.Usage = D3D11_USAGE_STAGING;
    description.BindFlags = 0;
    description.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    description.MiscFlags = 0;
    ID3D11Texture2D* staging = nullptr;
    HRESULT result = device->device->CreateTexture2D(&description, nullptr, &staging);
    bool handed = false;
    if (SUCCEEDED(result)) {
        device->context->CopyResource(staging, target.resolved);
        D3D11_MAPPED_SUBRESOURCE mapped;
        result = device->context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped);
        if (SUCCEEDED(result)) {
            const uint8_t* lastRow = static_cast<const uint8_t*>(mapped.pData) + uint64_t(height - 1) * mapped.RowPitch;
            receiver(context, width, height, lastRow, -intptr_t(mapped.RowPitch) - intptr_t(4) * width);
            device->context->Unmap(staging, 0);
            handed = true;
        }
    }
    if (FAILED(result)) MapHresult(result, sink);
    ReleaseAndClear(&staging);
    ReleaseOffscreenTarget(&target);
    return handed;
}
