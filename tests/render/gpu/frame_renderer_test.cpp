// The frame renderer, drawing prepared scenes off-screen, against a CPU model
// of the camera and the shading.
#include "render/gpu/frame_renderer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

#include "foundation/memory.h"
#include "mesh/mesh_load.h"
#include "render/geometry/mesh_queries.h"
#include "tests/render/gpu/scene_test_support.h"

namespace {

using D3 = std::array<double, 3>;
D3 Sub(D3 a, D3 b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
D3 Add(D3 a, D3 b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
D3 Scale(D3 a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
double Dot(D3 a, D3 b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
D3 Unit(D3 a) { return Scale(a, 1 / std::sqrt(Dot(a, a))); }

double Srgb(double linear) {
    linear = std::min(std::max(linear, 0.0), 1.0);
    return linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
}

// What a pixel sees: a point of a surface with its world normal, the vertex
// colours (bytes R, G, B, A), the material and the texel (linear, straight).
struct Surface {
    D3 point, normal;
    uint32_t ambient, diffuse, specular, emission;
    MaterialConstants material;
    bool twoSided;
    double texel[4];
};

MaterialConstants DefaultMaterial() { return {{1, 1, 1}, 0, {0, 0, 0}, 0, {1, 1, 1}, 1, {0, 0, 0}, 1}; }
MaterialConstants EmissiveOnly() { return {{1, 1, 1}, 0, {0, 0, 0}, 0, {0, 0, 0}, 1, {0, 0, 0}, 1}; }
MaterialConstants FromScene(const SceneMaterial& m) {
    MaterialConstants c = {};
    for (int i = 0; i < 3; ++i) c.emissive[i] = m.emissive[i], c.ambient[i] = m.ambient[i], c.diffuse[i] = m.diffuse[i];
    c.coverage = 1 - m.transparency;
    for (int i = 0; i < 3; ++i) c.specular[i] = m.shininess != 0 ? m.specular[i] : 0;
    c.specularExponent = m.shininess != 0 ? 128 * m.shininess : 1;
    return c;
}

double Byte(uint32_t colour, int index) { return (colour >> (8 * index) & 255) / 255.0; }

// The renderer's shading model; premultiplied colour and opacity, sRGB-encoded.
std::array<double, 4> Shade(const Surface& s, D3 eye) {
    D3 v0 = Sub(s.point, eye), n0 = s.normal;
    if (s.twoSided && Dot(v0, n0) > 0) n0 = Scale(n0, -1);
    const D3 V = Unit(v0), N = Unit(n0);
    const D3 R = Sub(V, Scale(N, 2 * Dot(V, N)));
    const D3 L = {2 / 7.0, 6 / 7.0, 3 / 7.0};
    const double k = 0.08 * std::min(std::max(R[1] + 1, 0.0), 1.0) + 0.15 * std::max(R[1], 0.0) +
                     0.3 * std::fabs(R[0]) + 0.65 * std::max(Dot(R, L), 0.0);
    const double d = 0.2 * (0.6 + 0.3 * N[1]) + 0.08 * std::fabs(N[0]) + 0.8 * std::max(Dot(N, L), 0.0);
    const MaterialConstants& m = s.material;
    const double exponent = 1024 * Byte(s.specular, 3) * Byte(s.specular, 3) * m.specularExponent;
    const double power = std::pow(std::min(k, 1.0), exponent);
    const double opacity = (m.coverage * Byte(s.diffuse, 3) + 0.2 * m.coverage * Byte(s.ambient, 3)) * s.texel[3];
    std::array<double, 4> out;
    for (int c = 0; c < 3; ++c) {
        const double base = m.diffuse[c] * Byte(s.diffuse, c) + 0.2 * m.ambient[c] * Byte(s.ambient, c);
        const double e = m.emissive[c] * Byte(s.emission, c), shine = m.specular[c] * Byte(s.specular, c);
        const double colour = e * e * s.texel[c] + d * base * base * s.texel[c] + shine * shine * power;
        out[c] = Srgb(opacity * colour);
    }
    out[3] = std::min(std::max(opacity, 0.0), 1.0);
    return out;
}

// A flat quad in world space: centre, two unit axes, half extent, normal.
struct Quad {
    D3 centre, u, w, normal;
    double half;
    Surface surface;  // point and normal are filled per hit
};

struct Picture {
    uint32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;  // top-down, bytes B, G, R, A
};

class FrameTest : public PipelineTest {
  protected:
    void TearDown() override {
        if (built) ReleaseScene(&scene, &device);
        PipelineTest::TearDown();
    }
    bool Build(const MeshDocument* document, const uint8_t* shown = nullptr) {
        if (built) ReleaseScene(&scene, &device);
        HeapHandle heap = CreateDocumentHeap(nullptr);
        built = BuildScene(&scene, &device, nullptr, AsUtf16(FixturePath("scene.wrl")), document, shown, heap,
                           ParseImage, &recorder.sink);
        if (!built) DestroyDocumentHeap(heap);
        return built;
    }
    Picture Render(const FrameCamera& camera, uint32_t width, uint32_t height, bool textures = true,
                   bool lighting = true) {
        Picture picture;
        auto receive = [](void* context, uint32_t w, uint32_t h, const uint8_t* lastRow, intptr_t step) {
            Picture* p = static_cast<Picture*>(context);
            p->width = w;
            p->height = h;
            p->pixels.assign(size_t(w) * h, 0);
            const uint8_t* row = lastRow;
            for (uint32_t y = h; y-- > 0;) {  // bottom-up
                std::memcpy(&p->pixels[size_t(y) * w], row, size_t(w) * 4);
                row += size_t(w) * 4 + step;
            }
        };
        EXPECT_TRUE(RenderViewPicture(&device, &scene, &camera, width, height, textures, lighting, receive, &picture,
                                      &recorder.sink));
        return picture;
    }
    // The world ray through the centre of pixel (x, y).
    D3 Ray(const FrameCamera& camera, uint32_t width, uint32_t height, double x, double y) {
        const double nx = (x + 0.5) * 2 / width - 1, ny = 1 - (y + 0.5) * 2 / height;
        const double k = camera.zoom;
        const D3 view = {nx / (k * height / width), ny / k, -1};
        const Mat3& v = camera.rotation;
        const Vec4 rows[3] = {v.row[0], v.row[1], v.row[2]};
        D3 world;
        for (int i = 0; i < 3; ++i) world[i] = rows[i].x * view[0] + rows[i].y * view[1] + rows[i].z * view[2];
        return world;
    }
    // The nearest quad hit by the ray of the pixel, or -1; local coordinates out.
    int Hit(const std::vector<Quad>& quads, D3 eye, D3 ray, double* a, double* b) {
        int best = -1;
        double nearest = 1e30;
        for (size_t i = 0; i < quads.size(); ++i) {
            const Quad& q = quads[i];
            const double denominator = Dot(ray, q.normal);
            if (std::fabs(denominator) < 1e-12) continue;
            const double t = Dot(Sub(q.centre, eye), q.normal) / denominator;
            if (t <= 0 || t >= nearest) continue;
            const D3 p = Sub(Add(eye, Scale(ray, t)), q.centre);
            const double qa = Dot(p, q.u), qb = Dot(p, q.w);
            if (std::fabs(qa) > q.half || std::fabs(qb) > q.half) continue;
            if (!q.surface.twoSided && denominator > 0) continue;  // culled: seen from behind
            nearest = t;
            best = int(i);
            *a = qa;
            *b = qb;
        }
        return best;
    }
    // Compares every pixel whose neighbours all see the same quad with the
    // model; gives the number compared per quad. Background pixels (no quad in
    // the neighbourhood) must be 0.
    std::vector<int> Compare(const std::vector<Quad>& quads, const FrameCamera& camera, const Picture& picture,
                             double tolerance = 2.0) {
        std::vector<int> compared(quads.size(), 0);
        const FrameProjection projection = ProjectCamera(&camera, picture.width, picture.height);
        const D3 eye = {projection.eye.x, projection.eye.y, projection.eye.z};
        for (uint32_t y = 1; y + 1 < picture.height; ++y) {
            for (uint32_t x = 1; x + 1 < picture.width; ++x) {
                double a = 0, b = 0;
                const int quad = Hit(quads, eye, Ray(camera, picture.width, picture.height, x, y), &a, &b);
                bool uniform = true;
                for (int dy = -1; dy <= 1 && uniform; ++dy) {
                    for (int dx = -1; dx <= 1 && uniform; ++dx) {
                        double ignored1, ignored2;
                        uniform = Hit(quads, eye, Ray(camera, picture.width, picture.height, x + dx, y + dy), &ignored1,
                                      &ignored2) == quad;
                    }
                }
                if (!uniform) continue;
                const uint32_t p = picture.pixels[size_t(y) * picture.width + x];
                if (quad < 0) {
                    EXPECT_EQ(p, 0u) << x << "," << y;
                    continue;
                }
                Surface s = quads[quad].surface;
                const D3 ray = Ray(camera, picture.width, picture.height, x, y);
                const double t = Dot(Sub(quads[quad].centre, eye), quads[quad].normal) / Dot(ray, quads[quad].normal);
                s.point = Add(eye, Scale(ray, t));
                s.normal = quads[quad].normal;
                const std::array<double, 4> expected = Shade(s, eye);
                const int got[4] = {int(p >> 16 & 255), int(p >> 8 & 255), int(p & 255), int(p >> 24)};
                for (int c = 0; c < 4; ++c) {
                    EXPECT_NEAR(got[c], expected[c] * 255, tolerance)
                        << "quad " << quad << " pixel " << x << "," << y << " channel " << c;
                }
                ++compared[quad];
            }
        }
        return compared;
    }
    MeshScene scene = {};
    bool built = false;
};

Surface PlainSurface(uint32_t diffuse, MaterialConstants material, bool twoSided = false) {
    Surface s = {};
    s.diffuse = diffuse;
    s.specular = 0x08FFFFFFu;
    s.material = material;
    s.twoSided = twoSided;
    s.texel[0] = s.texel[1] = s.texel[2] = s.texel[3] = 1;
    return s;
}

Quad SquareAt(D3 centre, double half, Surface surface) {
    return {centre, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, half, surface};
}

const Mat3 kTilted = PitchYawMatrix(0xF8000000u, 0x0C000000u);  // a little from above and the right

TEST(ProjectCamera, EyeAndPlanesFollowTheCamera) {
    FrameCamera camera = {};
    camera.rotation = PitchYawMatrix(0xEBA0CFA0u, 0x145F3060u);
    camera.centre = {1, 2, 3, 1};
    camera.target = {1.5f, 2, 3, 1};
    camera.radius = 2;
    camera.zoom = 4.75f;
    const FrameProjection p = ProjectCamera(&camera, 200, 100);
    const Vec4* v = camera.rotation.row;
    const D3 backward = {v[0].z, v[1].z, v[2].z};
    EXPECT_NEAR(p.eye.x, 1.5 + 10 * backward[0], 1e-5);
    EXPECT_NEAR(p.eye.y, 2 + 10 * backward[1], 1e-5);
    EXPECT_NEAR(p.eye.z, 3 + 10 * backward[2], 1e-5);
    auto clip = [&](D3 w) {
        std::array<double, 4> c;
        for (int j = 0; j < 4; ++j) {
            c[j] = w[0] * p.worldToScreen[0][j] + w[1] * p.worldToScreen[1][j] + w[2] * p.worldToScreen[2][j] +
                   p.worldToScreen[3][j];
        }
        return c;
    };
    // The target lies at the centre of the picture.
    std::array<double, 4> target = clip({1.5, 2, 3});
    EXPECT_NEAR(target[0] / target[3], 0, 1e-5);
    EXPECT_NEAR(target[1] / target[3], 0, 1e-5);
    // Depth 0 and 1 lie n and n + 2r in front of the eye, n = dot(c, eye - centre) - r.
    const D3 eye = {p.eye.x, p.eye.y, p.eye.z};
    const double n = Dot(backward, Sub(eye, {1, 2, 3})) - 2;
    for (double distance : {n, n + 4}) {
        std::array<double, 4> c = clip(Sub(eye, Scale(backward, distance)));
        EXPECT_NEAR(c[2] / c[3], distance == n ? 0 : 1, 1e-4) << distance;
        EXPECT_NEAR(c[3], distance, 1e-4);
    }
    // Vertical scale k, horizontal k x height / width: a point one unit up at
    // distance k lands on the top edge.
    const D3 up = {v[0].y, v[1].y, v[2].y}, right = {v[0].x, v[1].x, v[2].x};
    std::array<double, 4> top = clip(Add(Sub(eye, Scale(backward, 4.75)), up));
    EXPECT_NEAR(top[1] / top[3], 1, 1e-4);
    std::array<double, 4> side = clip(Add(Sub(eye, Scale(backward, 4.75)), Scale(right, 2)));
    EXPECT_NEAR(side[0] / side[3], 1, 1e-4);
    // A camera very close to the centre keeps the near plane in front of the eye.
    camera.target = {1, 2, 3, 1};
    camera.radius = 2;
    const FrameProjection q = ProjectCamera(&camera, 100, 100);
    const double expectedNear = 5 * 2 - 2;
    std::array<double, 4> c = {};
    const D3 qeye = {q.eye.x, q.eye.y, q.eye.z};
    const D3 nearPoint = Sub(qeye, Scale(backward, expectedNear));
    for (int j = 0; j < 4; ++j) {
        c[j] = nearPoint[0] * q.worldToScreen[0][j] + nearPoint[1] * q.worldToScreen[1][j] +
               nearPoint[2] * q.worldToScreen[2][j] + q.worldToScreen[3][j];
    }
    EXPECT_NEAR(c[2] / c[3], 0, 1e-4);
}

TEST_F(FrameTest, StlCubeFacesAgainstTheModel) {
    std::string stl = "solid cube\n";
    const float faces[12][12] = {
        {0, 0, -1, 0, 0, 0, 0, 1, 0, 1, 1, 0}, {0, 0, -1, 0, 0, 0, 1, 1, 0, 1, 0, 0},
        {0, 0, 1, 0, 0, 1, 1, 0, 1, 1, 1, 1},  {0, 0, 1, 0, 0, 1, 1, 1, 1, 0, 1, 1},
        {0, -1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1}, {0, -1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1},
        {0, 1, 0, 0, 1, 0, 0, 1, 1, 1, 1, 1},  {0, 1, 0, 0, 1, 0, 1, 1, 1, 1, 1, 0},
        {-1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 1}, {-1, 0, 0, 0, 0, 0, 0, 1, 1, 0, 1, 0},
        {1, 0, 0, 1, 0, 0, 1, 1, 0, 1, 1, 1},  {1, 0, 0, 1, 0, 0, 1, 1, 1, 1, 0, 1},
    };
    for (const auto& f : faces) {
        char line[300];
        std::snprintf(line, sizeof line,
                      "facet normal %g %g %g\nouter loop\nvertex %g %g %g\nvertex %g %g %g\nvertex %g %g %g\nendloop\n"
                      "endfacet\n",
                      f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10], f[11]);
        stl += line;
    }
    stl += "endsolid cube\n";
    HeapHandle heap = CreateDocumentHeap(nullptr);
    MeshDocument document = {};
    const uint8_t* begin = reinterpret_cast<const uint8_t*>(stl.data());
    ASSERT_TRUE(LoadMesh(&document, 0, begin, begin + stl.size(), heap, nullptr));
    ASSERT_TRUE(Build(&document));
    // The viewer's first camera.
    const FrameCamera camera = FitCameraToScene(&scene, PitchYawMatrix(0xEBA0CFA0u, 0x145F3060u), 4.75f);
    Picture picture = Render(camera, 96, 80);
    // The six faces of the world box.
    const D3 lo = {scene.boxMinimum[0], scene.boxMinimum[1], scene.boxMinimum[2]};
    const D3 hi = {scene.boxMaximum[0], scene.boxMaximum[1], scene.boxMaximum[2]};
    const double half = (hi[0] - lo[0]) / 2;
    const D3 mid = Scale(Add(lo, hi), 0.5);
    const Surface white = PlainSurface(0xFFFFFFFF, DefaultMaterial());
    Surface stlSurface = white;
    stlSurface.specular = 0;
    std::vector<Quad> quads;
    for (int axis = 0; axis < 3; ++axis) {
        for (int sign : {-1, 1}) {
            Quad q;
            q.normal = {0, 0, 0};
            q.normal[axis] = sign;
            q.centre = mid;
            q.centre[axis] += sign * half;
            q.u = {0, 0, 0};
            q.w = {0, 0, 0};
            q.u[(axis + 1) % 3] = 1;
            q.w[(axis + 2) % 3] = 1;
            q.half = half;
            q.surface = stlSurface;
            quads.push_back(q);
        }
    }
    std::vector<int> compared = Compare(quads, camera, picture);
    // Three faces are seen from above-right-front, each over many pixels.
    int seen = 0;
    for (int count : compared) seen += count > 40;
    EXPECT_EQ(seen, 3);
    // With lighting off the model is black (its vertices carry no emission).
    Picture unlit = Render(camera, 96, 80, true, false);
    for (size_t i = 0; i < unlit.pixels.size(); ++i) {
        ASSERT_TRUE(unlit.pixels[i] == 0 || (unlit.pixels[i] & 0x00FFFFFF) == 0) << i;
    }
    EXPECT_NE(std::count(unlit.pixels.begin(), unlit.pixels.end(), 0xFF000000u), 0);
    DestroyDocumentHeap(heap);
    EXPECT_TRUE(recorder.reports.empty());
}

TEST_F(FrameTest, ColouredBinaryStlMultipliesTheBaseColour) {
    std::string stl(80, ' ');
    std::memcpy(&stl[0], "COLOR=\xC0\x80\x40\xFF", 10);
    stl += std::string("\x02\x00\x00\x00", 4);
    // One square facing +z in two facets, each with a 15-bit colour.
    const float facets[2][12] = {{0, 0, 1, -1, -1, 0, 1, -1, 0, 1, 1, 0}, {0, 0, 1, -1, -1, 0, 1, 1, 0, -1, 1, 0}};
    const uint16_t word = 0x7C00 | 0x01E0 | 0x0008;  // 31 in bits 10-14, 15 in 5-9, 8 in 0-4
    for (const auto& f : facets) {
        stl.append(reinterpret_cast<const char*>(f), 48);
        stl.append(reinterpret_cast<const char*>(&word), 2);
    }
    HeapHandle heap = CreateDocumentHeap(nullptr);
    MeshDocument document = {};
    const uint8_t* begin = reinterpret_cast<const uint8_t*>(stl.data());
    ASSERT_TRUE(LoadMesh(&document, 0, begin, begin + stl.size(), heap, nullptr));
    ASSERT_EQ(document.kind, kMeshBinaryStl);
    ASSERT_EQ(document.stl.solids[0].hasColours, 1);
    ASSERT_TRUE(Build(&document));
    // The colour convention of the producer decides where red is (1 reads as 2).
    auto widen = [](uint32_t c) { return (c << 3) | (c >> 2); };
    const uint32_t low = widen(word & 31), middle = widen(word >> 5 & 31), high = widen(word >> 10 & 31);
    const bool redHigh = document.stl.producer.colourConvention == kColourRedHigh;
    const uint32_t vertexColour = (redHigh ? high : low) | middle << 8 | (redHigh ? low : high) << 16 | 0xFF000000u;
    MaterialConstants base = {
        {0, 0, 0}, 0, {0, 0, 0}, 0, {0xC0 * 0.003921569f, 0x80 * 0.003921569f, 0x40 * 0.003921569f}, 1, {0, 0, 0}, 1};
    Surface s = PlainSurface(vertexColour, base);
    s.specular = 0;
    // The square in the world: the model transform of the producer's up axis and unit.
    const Affine model = ModelTransform(&document);
    const D3 centre = {model.row[3].x, model.row[3].y, model.row[3].z};
    const D3 normal = Unit({model.row[2].x, model.row[2].y, model.row[2].z});
    const D3 u = Unit({model.row[0].x, model.row[0].y, model.row[0].z});
    const D3 w = Unit({model.row[1].x, model.row[1].y, model.row[1].z});
    const double half =
        std::sqrt(model.row[0].x * model.row[0].x + model.row[0].y * model.row[0].y + model.row[0].z * model.row[0].z);
    const std::vector<Quad> quads = {{centre, u, w, normal, half, s}};
    // Looking at the square's front.
    Mat3 rotation = kTilted;
    if (normal[1] > 0.5) rotation = PitchYawMatrix(0xC8000000u, 0x04000000u);  // from above for +Z files
    const FrameCamera camera = FitCameraToScene(&scene, rotation, 4.75f);
    std::vector<int> compared = Compare(quads, camera, Render(camera, 64, 64));
    EXPECT_GT(compared[0], 100);
    DestroyDocumentHeap(heap);
}

// A VRML 1.0 file with a material: the pixels follow the document's own
// vertex colours and material record.
TEST_F(FrameTest, VrmlCubeWithMaterialAgainstTheModel) {
    const std::string vrml =
        "#VRML V1.0 ascii\n"
        "Separator {\n"
        "  Material { ambientColor 0.3 0.2 0.1 diffuseColor 0.8 0.3 0.2 specularColor 0.6 0.6 0.5\n"
        "             emissiveColor 0.05 0.1 0 shininess 0.02 transparency 0.25 }\n"
        "  Cube { width 2 height 2 depth 2 }\n"
        "}\n";
    HeapHandle heap = CreateDocumentHeap(nullptr);
    MeshDocument document = {};
    const uint8_t* begin = reinterpret_cast<const uint8_t*>(vrml.data());
    ASSERT_TRUE(LoadMesh(&document, 0, begin, begin + vrml.size(), heap, nullptr));
    ASSERT_EQ(document.kind, kMeshVrml1);
    ASSERT_EQ(document.scene.meshCount, 1u);
    const SceneMesh& mesh = document.scene.meshes[0];
    ASSERT_LT(mesh.material, document.scene.materialCount);
    const SceneVertex first = mesh.verticesBegin[0];
    for (const SceneVertex* v = mesh.verticesBegin; v != mesh.verticesEnd; ++v) {
        ASSERT_EQ(v->diffuse, first.diffuse);
        ASSERT_EQ(v->specular, first.specular);
        ASSERT_EQ(v->ambient, first.ambient);
        ASSERT_EQ(v->emissive, first.emissive);
    }
    ASSERT_TRUE(Build(&document));
    Surface surface = PlainSurface(first.diffuse, FromScene(document.scene.materials[mesh.material]), mesh.solid == 0);
    surface.specular = first.specular;
    surface.ambient = first.ambient;
    surface.emission = first.emissive;
    const FrameCamera camera = FitCameraToScene(&scene, PitchYawMatrix(0xEBA0CFA0u, 0x145F3060u), 4.75f);
    std::vector<Quad> quads;
    for (int axis = 0; axis < 3; ++axis) {
        for (int sign : {-1, 1}) {
            Quad q = {};
            q.normal[axis] = sign;
            q.centre[axis] = sign;
            q.u[(axis + 1) % 3] = 1;
            q.w[(axis + 2) % 3] = 1;
            q.half = 1;
            q.surface = surface;
            quads.push_back(q);
        }
    }
    std::vector<int> compared = Compare(quads, camera, Render(camera, 96, 96));
    int seen = 0;
    for (int count : compared) seen += count > 40;
    EXPECT_EQ(seen, 3);
    DestroyDocumentHeap(heap);
}

// A scene of squares at z = 0: materials, a half-transparent one, a hidden
// one, one-sided and two-sided backs, and a billboard.
TEST_F(FrameTest, SceneOfSquaresAgainstTheModel) {
    SceneBuilder b;
    SceneMaterial red = PlainMaterial(0.9f, 0.2f, 0.1f);
    SceneMaterial glass = PlainMaterial(0.2f, 0.6f, 0.9f);
    glass.transparency = 0.5f;
    SceneMaterial glow = PlainMaterial(0.1f, 0.1f, 0.1f);
    glow.emissive[0] = 0.5f;
    glow.emissive[1] = 1.0f;
    const uint32_t mRed = b.AddMaterial(red), mGlass = b.AddMaterial(glass), mGlow = b.AddMaterial(glow);
    const uint32_t root = b.AddNode(kNodeGroup);
    const uint32_t sRed = b.AddSquare(0, 0, 1, 0xFF80FFFF, mRed);
    const uint32_t sGlass = b.AddSquare(0, 0, 1, 0xFFFFFFFF, mGlass);
    const uint32_t sGlow = b.AddSquare(0, 0, 1, 0xFFFFFFFF, mGlow);
    b.vertices[sGlow][0].emissive = b.vertices[sGlow][1].emissive = b.vertices[sGlow][2].emissive =
        b.vertices[sGlow][3].emissive = 0xFF40FFFF;
    const uint32_t sBackOne = b.AddSquare(0, 0, 1, 0xFFFFFFFF, kNoIndex, kNoIndex, 1);
    const uint32_t sBackTwo = b.AddSquare(0, 0, 1, 0xFF00FFFF, kNoIndex, kNoIndex, 0);
    auto place = [&](uint32_t mesh, float x, float y, uint32_t parent) {
        const uint32_t node = b.AddNode(kNodeMeshInstance, mesh, parent);
        b.SetTranslation(node, x, y, 0);
        return node;
    };
    place(sRed, -3, 2.5f, root);
    place(sGlass, 0, 2.5f, root);
    const uint32_t hidden = place(sGlow, 3, 2.5f, root);
    place(sGlow, 3, -2.5f, root);
    // Backs: turned half about y (facing -z, clockwise seen from +z).
    const float turned[12] = {-1, 0, 0, 0, 1, 0, 0, 0, -1, -3, -2.5f, 0};
    const uint32_t backOne = b.AddNode(kNodeMeshInstance, sBackOne, root);
    b.SetMatrix(backOne, turned);
    const uint32_t backTwo = b.AddNode(kNodeMeshInstance, sBackTwo, root);
    float turnedTwo[12];
    std::memcpy(turnedTwo, turned, sizeof turned);
    turnedTwo[9] = 0;
    b.SetMatrix(backTwo, turnedTwo);
    // A billboard group at (0, -6, 0) with its square.
    const uint32_t group = b.AddNode(kNodeGroup, kNoIndex, root);
    b.SetTranslation(group, 0, -6, 0);
    const uint32_t billboard = b.AddNode(kNodeGroup, kNoIndex, group);
    b.nodes[billboard].node.transformKind = kTransformAxisBillboard;
    b.AddNode(kNodeMeshInstance, sRed, billboard);
    MeshDocument* document = b.Finish();
    std::vector<uint8_t> shown(document->scene.nodeCount, 1);
    shown[hidden] = 0;
    ASSERT_TRUE(Build(document, shown.data()));
    // A wider view than the viewer's: the billboard lies outside the box, which
    // has its square in the billboard's own frame.
    const FrameCamera camera = FitCameraToScene(&scene, kTilted, 3.2f);
    const Picture picture = Render(camera, 128, 128);

    std::vector<Quad> quads = {
        SquareAt({-3, 2.5, 0}, 1, PlainSurface(0xFF80FFFF, FromScene(red))),
        SquareAt({0, 2.5, 0}, 1, PlainSurface(0xFFFFFFFF, FromScene(glass))),
        SquareAt({3, -2.5, 0}, 1, PlainSurface(0xFFFFFFFF, FromScene(glow))),
        // Culled: only the background shows where it stands.
        {{-3, -2.5, 0}, {-1, 0, 0}, {0, 1, 0}, {0, 0, -1}, 1, PlainSurface(0xFFFFFFFF, DefaultMaterial())},
        {{0, -2.5, 0}, {-1, 0, 0}, {0, 1, 0}, {0, 0, -1}, 1, PlainSurface(0xFF00FFFF, DefaultMaterial(), true)},
    };
    quads[2].surface.emission = 0xFF40FFFF;
    // The billboard turns about the vertical axis to face the eye.
    const FrameProjection projection = ProjectCamera(&camera, 128, 128);
    const D3 q = {0, -6, 0};
    const D3 z = Unit(Sub({projection.eye.x, projection.eye.y, projection.eye.z}, q));
    const D3 x = Unit({z[2], 0, -z[0]});
    quads.push_back({q, x, {0, 1, 0}, {-x[2], 0, x[0]}, 1, PlainSurface(0xFF80FFFF, FromScene(red))});
    std::vector<int> compared = Compare(quads, camera, picture);
    for (size_t i = 0; i < quads.size(); ++i) {
        if (i == 3) {
            EXPECT_EQ(compared[i], 0);  // culled: the hits are skipped, so the pixels count as background
        } else {
            EXPECT_GT(compared[i], 50) << i;
        }
    }
    // The hidden square left the background where it stands: its region is
    // compared as background above, since the model has no quad there.
    EXPECT_TRUE(recorder.reports.empty());

    // Textures and lighting off: everything but emission is black, alpha kept.
    const Picture unlit = Render(camera, 128, 128, false, false);
    std::vector<Quad> unlitQuads = quads;
    for (Quad& quad : unlitQuads) quad.surface.material = EmissiveOnly();
    Compare(unlitQuads, camera, unlit);
}

TEST_F(FrameTest, TexelEdgeUnderFourSamples) {
    // A square textured with 16 x 1 texels, transparent in the left half, seen
    // straight on so that each texel covers one pixel with its centre on the
    // pixel's centre. The draw is alpha-tested: the cut-out edge is resolved
    // at sample precision.
    SceneBuilder b;
    const uint32_t texture = b.AddTexture("edge.bmp", 0, 0);
    const uint32_t mesh = b.AddSquare(0, 0, 1, 0xFFFFFFFF, kNoIndex, texture);
    b.AddNode(kNodeMeshInstance, mesh);
    ASSERT_TRUE(Build(b.Finish()));
    ASSERT_EQ(scene.draws[0].alphaTested, 0xFFFFFFFFu);
    // Half-width 1 at the eye's distance 5r spans half of the 32 columns: 8 to 24.
    FrameCamera camera = FitCameraToScene(&scene, PitchYawMatrix(0, 0), 1);
    camera.zoom = 5 * camera.radius / 2;
    const uint32_t side = 32, row = side / 2;
    // Four samples asked for by name: every device of this feature level has
    // them for this format, whatever its largest count is.
    auto render = [&]() {
        std::vector<uint32_t> pixels;
        OffscreenTarget target;
        EXPECT_TRUE(CreateOffscreenTarget(device.device, &target, side, side, 4, &recorder.sink));
        if (!target.colour) return pixels;
        D3D11_TEXTURE2D_DESC description;
        target.colour->GetDesc(&description);
        EXPECT_EQ(description.SampleDesc.Count, 4u);
        const float transparent[4] = {0, 0, 0, 0};
        RenderFrame(&device, &scene, target.renderTarget, target.depthStencil, transparent, &camera, side, side, true,
                    true, &recorder.sink);
        ResolveOffscreenTarget(device.context, &target);
        pixels = ReadTexels(device.device, device.context, target.resolved, 0);
        ReleaseOffscreenTarget(&target);
        return pixels;
    };
    const std::vector<uint32_t> tested = render();
    scene.draws[0].alphaTested = 0;
    const std::vector<uint32_t> untested = render();
    ASSERT_EQ(tested.size(), size_t(side) * side);
    ASSERT_EQ(untested.size(), size_t(side) * side);
    auto at = [&](const std::vector<uint32_t>& p, uint32_t x) { return p[size_t(row) * side + x]; };
    // Transparent texels drop every sample, the last one included (its
    // samples reach at most 6/16 into the opaque texel: alpha 0.375).
    for (uint32_t x = 9; x <= 15; ++x) EXPECT_EQ(at(tested, x), 0u) << x;
    // The first opaque texel: the sample 6/16 to its left sees alpha 0.625,
    // the others at least 0.875: three of four samples, three quarters of the
    // untested pixel's alpha.
    const uint32_t full = at(untested, 16) >> 24, partial = at(tested, 16) >> 24;
    EXPECT_GT(full, 200u);
    EXPECT_NEAR(double(partial), 0.75 * full, 3.0) << std::hex << at(tested, 16);
    for (uint32_t x = 17; x <= 22; ++x) EXPECT_EQ(at(tested, x), at(untested, x)) << x;
}

TEST_F(FrameTest, NoSceneDrawsTheBackground) {
    OffscreenTarget target;
    ASSERT_TRUE(CreateOffscreenTarget(device.device, &target, 8, 8, 0, &recorder.sink));
    FrameCamera camera = {};
    camera.rotation = PitchYawMatrix(0, 0);
    camera.radius = 1;
    camera.zoom = 4.75f;
    const float grey[4] = {0.5f, 0.25f, 0.125f, 1};
    RenderFrame(&device, nullptr, target.renderTarget, target.depthStencil, grey, &camera, 8, 8, true, true,
                &recorder.sink);
    ResolveOffscreenTarget(device.context, &target);
    std::vector<uint32_t> pixels = ReadTexels(device.device, device.context, target.resolved, 0);
    ASSERT_EQ(pixels.size(), 64u);
    const double expected[4] = {Srgb(0.125) * 255, Srgb(0.25) * 255, Srgb(0.5) * 255, 255};  // B, G, R, A
    for (uint32_t p : pixels) {
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(double(p >> (8 * c) & 255), expected[c], 1.0) << c;
    }
    ReleaseOffscreenTarget(&target);
    EXPECT_TRUE(recorder.reports.empty());
}

TEST(FitCameraToScene, InfiniteBoxFallsBack) {
    MeshScene empty = {};
    for (int c = 0; c < 3; ++c) {
        empty.boxMinimum[c] = INFINITY;
        empty.boxMaximum[c] = -INFINITY;
    }
    FrameCamera camera = FitCameraToScene(&empty, PitchYawMatrix(0, 0), 2);
    EXPECT_EQ(camera.radius, 1);
    EXPECT_EQ(camera.centre.x, 0);
    EXPECT_EQ(camera.target.z, 0);
    MeshScene box = {};
    const float lo[3] = {0, 0, 0}, hi[3] = {2, 4, 4};
    std::memcpy(box.boxMinimum, lo, 12);
    std::memcpy(box.boxMaximum, hi, 12);
    camera = FitCameraToScene(&box, PitchYawMatrix(0, 0), 2);
    EXPECT_FLOAT_EQ(camera.radius, 3);
    EXPECT_FLOAT_EQ(camera.centre.y, 2);
    EXPECT_FLOAT_EQ(camera.target.x, 1);
}

// A box of no size (a single point): the camera keeps the point as its
// centre with radius 1, so its depth planes and projection stay finite.
TEST(FitCameraToScene, PointBoxKeepsAFiniteCamera) {
    MeshScene point = {};
    const float at[3] = {3, -2, 7};
    std::memcpy(point.boxMinimum, at, 12);
    std::memcpy(point.boxMaximum, at, 12);
    const FrameCamera camera = FitCameraToScene(&point, PitchYawMatrix(0xEBA0CFA0u, 0x145F3060u), 4.75f);
    EXPECT_EQ(camera.radius, 1);
    EXPECT_EQ(camera.centre.x, 3);
    EXPECT_EQ(camera.centre.y, -2);
    EXPECT_EQ(camera.target.z, 7);
    const FrameProjection p = ProjectCamera(&camera, 320, 200);
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) EXPECT_TRUE(std::isfinite(p.worldToScreen[i][j])) << i << "," << j;
    }
    // The eye stands 5 radii from the point; the point lies between the depth
    // planes (its clip depth within 0..w).
    const double dx = p.eye.x - 3, dy = p.eye.y + 2, dz = p.eye.z - 7;
    EXPECT_NEAR(std::sqrt(dx * dx + dy * dy + dz * dz), 5.0, 1e-4);
    double clip[4];
    for (int j = 0; j < 4; ++j) {
        clip[j] = at[0] * p.worldToScreen[0][j] + at[1] * p.worldToScreen[1][j] + at[2] * p.worldToScreen[2][j] +
                  p.worldToScreen[3][j];
    }
    EXPECT_GT(clip[3], 0);
    EXPECT_GT(clip[2], 0);
    EXPECT_LT(clip[2], clip[3]);
    EXPECT_NEAR(clip[0] / clip[3], 0, 1e-5);
    EXPECT_NEAR(clip[1] / clip[3], 0, 1e-5);
}

}  // namespace

namespace {

constexpr float kLargest = 3.402823466e38f;

struct BoxCase {
    float low, high;  // on every axis
    const char* what;
};

// Clip coordinates of a world point, in double from the float matrix.
std::array<double, 4> Clip(const FrameProjection& p, const double at[3]) {
    std::array<double, 4> clip;
    for (int j = 0; j < 4; ++j) {
        clip[j] = at[0] * double(p.worldToScreen[0][j]) + at[1] * double(p.worldToScreen[1][j]) +
                  at[2] * double(p.worldToScreen[2][j]) + double(p.worldToScreen[3][j]);
    }
    return clip;
}

// The depths (distances from the eye along the view, in units of the step)
// where the clip depth is 0 and where it reaches w: the near and far planes.
void DepthPlanes(const FrameProjection& p, const double eye[3], const double backward[3], double step,
                 double* nearPlane, double* farPlane) {
    const std::array<double, 4> atEye = Clip(p, eye);
    const double ahead[3] = {eye[0] - step * backward[0], eye[1] - step * backward[1], eye[2] - step * backward[2]};
    const std::array<double, 4> atOne = Clip(p, ahead);
    // Along the view both clip depth and w change linearly with the depth t.
    const double z0 = atEye[2], zStep = atOne[2] - atEye[2], w0 = atEye[3], wStep = atOne[3] - atEye[3];
    *nearPlane = -z0 / zStep;
    *farPlane = (w0 - z0) / (zStep - wStep);
}

}  // namespace

// Boxes from far below 1 to the top of the float range: the fitted camera is
// finite, its radius half the diagonal, its target the midpoint; the depth
// planes are positive and in order, and every corner of the box lies inside
// the frustum while the box still fills most of the view.
TEST(FitCameraToScene, BoxesOfEverySizeFitTheFrustum) {
    const BoxCase cases[] = {
        {-1e-30f, 1e-30f, "1e-30"},
        {-1e-20f, 1e-20f, "1e-20"},
        {-1, 1, "1"},
        {-1e19f, 1e19f, "1e19"},
        {-1e22f, 1e22f, "1e22"},
        {-1e37f, 1e37f, "1e37"},
        {-kLargest / 2, kLargest / 2, "edge of the largest float"},
        {0, kLargest, "the largest float from 0"},
        {kLargest / 2, kLargest, "both ends high: their sum leaves float"},
        {1e-20f, 3e-20f, "small and off the origin"},
    };
    const Mat3 rotation = PitchYawMatrix(0xEBA0CFA0u, 0x145F3060u);
    const double backward[3] = {rotation.row[0].z, rotation.row[1].z, rotation.row[2].z};
    for (const BoxCase& c : cases) {
        SCOPED_TRACE(c.what);
        MeshScene scene = {};
        for (int a = 0; a < 3; ++a) scene.boxMinimum[a] = c.low, scene.boxMaximum[a] = c.high;
        const FrameCamera camera = FitCameraToScene(&scene, rotation, 4.75f);
        const double half = (double(c.high) - double(c.low)) / 2, middle = double(c.low) / 2 + double(c.high) / 2;
        EXPECT_NEAR(camera.radius / (std::sqrt(3.0) * half), 1, 1e-6);
        const float centre[3] = {camera.centre.x, camera.centre.y, camera.centre.z};
        const float target[3] = {camera.target.x, camera.target.y, camera.target.z};
        for (int a = 0; a < 3; ++a) {
            EXPECT_NEAR(centre[a], middle, 1e-6 * half) << a;
            EXPECT_EQ(target[a], centre[a]) << a;
        }

        const FrameProjection p = ProjectCamera(&camera, 320, 240);
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j) ASSERT_TRUE(std::isfinite(p.worldToScreen[i][j])) << i << "," << j;
        }
        EXPECT_TRUE(std::isfinite(p.eye.x) && std::isfinite(p.eye.y) && std::isfinite(p.eye.z));
        double eye[3];
        for (int a = 0; a < 3; ++a) eye[a] = double(target[a]) + 5.0 * double(camera.radius) * backward[a];
        double nearPlane = 0, farPlane = 0;
        DepthPlanes(p, eye, backward, camera.radius, &nearPlane, &farPlane);
        EXPECT_GT(nearPlane, 0);
        EXPECT_NEAR(nearPlane, 4, 1e-4) << "radii";
        EXPECT_NEAR(farPlane, 6, 1e-4) << "radii";

        double widest = 0;
        for (int corner = 0; corner < 8; ++corner) {
            const double at[3] = {corner & 1 ? c.high : c.low, corner & 2 ? c.high : c.low,
                                  corner & 4 ? c.high : c.low};
            const std::array<double, 4> clip = Clip(p, at);
            const double w = clip[3], slack = 1e-5 * w;
            ASSERT_GT(w, 0) << corner;
            EXPECT_LE(std::fabs(clip[0]), w + slack) << corner;
            EXPECT_LE(std::fabs(clip[1]), w + slack) << corner;
            EXPECT_GE(clip[2], -slack) << corner;
            EXPECT_LE(clip[2], w + slack) << corner;
            widest = std::max(widest, std::fabs(clip[1] / w));
        }
        EXPECT_GT(widest, 0.5) << "the box fills the view";
    }
}

// A box wider than float can measure: the radius stops at the largest float,
// the camera stays finite about the box's midpoint, which it sees straight
// ahead between its depth planes.
TEST(FitCameraToScene, ABoxBeyondTheFloatRangeKeepsAFiniteCamera) {
    MeshScene scene = {};
    for (int a = 0; a < 3; ++a) scene.boxMinimum[a] = -kLargest, scene.boxMaximum[a] = kLargest;
    const FrameCamera camera = FitCameraToScene(&scene, PitchYawMatrix(0xEBA0CFA0u, 0x145F3060u), 4.75f);
    EXPECT_EQ(camera.radius, kLargest);
    EXPECT_EQ(camera.centre.x, 0);
    EXPECT_EQ(camera.centre.y, 0);
    EXPECT_EQ(camera.target.z, 0);
    const FrameProjection p = ProjectCamera(&camera, 200, 200);
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) ASSERT_TRUE(std::isfinite(p.worldToScreen[i][j])) << i << "," << j;
    }
    EXPECT_TRUE(std::isfinite(p.eye.x) && std::isfinite(p.eye.y) && std::isfinite(p.eye.z));
    const double origin[3] = {0, 0, 0};
    const std::array<double, 4> clip = Clip(p, origin);
    ASSERT_GT(clip[3], 0);
    EXPECT_NEAR(clip[0] / clip[3], 0, 1e-6);
    EXPECT_NEAR(clip[1] / clip[3], 0, 1e-6);
    EXPECT_GT(clip[2], 0);
    EXPECT_LT(clip[2], clip[3]);
}
