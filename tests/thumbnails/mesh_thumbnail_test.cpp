// 3D thumbnails through the mesh server's file path, of STL and VRML files
// written here (also gzip-compressed, from the mesh tests' fixtures): a square picture at most twice the requested size, cropped to
// the model with its shorter extent centred on a transparent background, and
// the failures of an empty drawing and of a missing document.
#include "tests/thumbnails/server_support.h"

#include <chrono>
#include <cmath>
#include <cstdio>

#include "tests/thumbnails/raster_fixtures.h"
#include "image/gdiplus_encode.h"

namespace {

using namespace server_support;

// A binary STL of an axis-aligned box from the origin to the size.
std::string BoxStl(float sx, float sy, float sz) {
    const float c[8][3] = {{0, 0, 0}, {sx, 0, 0}, {sx, sy, 0}, {0, sy, 0},
                           {0, 0, sz}, {sx, 0, sz}, {sx, sy, sz}, {0, sy, sz}};
    const int faces[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                              {3, 6, 2}, {3, 7, 6}, {0, 4, 7}, {0, 7, 3}, {1, 2, 6}, {1, 6, 5}};
    std::string file(80, ' ');
    const uint32_t count = 12;
    file.append(reinterpret_cast<const char*>(&count), 4);
    for (const auto& f : faces) {
        const float normal[3] = {0, 0, 0};
        file.append(reinterpret_cast<const char*>(normal), 12);
        for (int v : f) file.append(reinterpret_cast<const char*>(c[v]), 12);
        file.append(2, '\0');
    }
    return file;
}

// A VRML 2.0 box in white with an optional image texture.
std::string TexturedBox(const std::string& url) {
    std::string appearance = "appearance Appearance { material Material { diffuseColor 1 1 1 } ";
    if (!url.empty()) appearance += "texture ImageTexture { url \"" + url + "\" } ";
    return "#VRML V2.0 utf8\nShape { " + appearance + "} geometry Box { size 2 1 1 } }\n";
}

struct Extent {
    uint32_t left, top, right, bottom;  // inclusive; left > right when nothing is drawn
};

Extent DrawnExtent(const Thumbnail& t) {
    Extent e = {t.width, t.height, 0, 0};
    for (uint32_t y = 0; y < t.height; ++y) {
        for (uint32_t x = 0; x < t.width; ++x) {
            if (t.At(x, y) == 0) continue;
            e.left = std::min(e.left, x);
            e.right = std::max(e.right, x);
            e.top = std::min(e.top, y);
            e.bottom = std::max(e.bottom, y);
        }
    }
    return e;
}

// Mean of one channel (0 blue, 1 green, 2 red) over the drawn pixels.
double MeanChannel(const Thumbnail& t, int channel) {
    double sum = 0;
    size_t count = 0;
    for (uint32_t p : t.pixels) {
        if (p >> 24 == 0) continue;
        sum += p >> (8 * channel) & 255;
        ++count;
    }
    return count ? sum / double(count) : 0;
}

TEST(MeshThumbnail, ASquareAtMostTwiceTheSizeCroppedToTheModel) {
    Folder folder;
    const std::wstring path = folder.Write("box.stl", BoxStl(1, 1, 1));
    for (UINT size : {32u, 256u}) {
        SCOPED_TRACE(size);
        HRESULT initialized = E_FAIL;
        const Thumbnail t = MeshThumbnail(path, size, &initialized);
        ASSERT_EQ(initialized, S_OK);
        ASSERT_EQ(t.result, S_OK);
        EXPECT_EQ(t.alpha, WTSAT_ARGB);
        EXPECT_EQ(t.width, t.height);
        EXPECT_LE(t.width, 2 * size);
        // The sphere around the box fills most of the 2 x size picture.
        EXPECT_GE(t.width, size);
        EXPECT_TRUE(t.topDown);
        // Cropped: drawn pixels touch both sides of the longer extent.
        const Extent e = DrawnExtent(t);
        EXPECT_TRUE((e.left == 0 && e.right == t.width - 1) || (e.top == 0 && e.bottom == t.height - 1));
        // Transparent where nothing was drawn: alpha 0 means no colour either.
        size_t transparent = 0;
        for (uint32_t p : t.pixels) {
            if (p >> 24 == 0) {
                ASSERT_EQ(p, 0u);
                ++transparent;
            }
        }
        EXPECT_GT(transparent, 0u);  // the corners of a box seen at an angle
    }
}

// Large requests are rendered at 2048 at most, which the shell scales; a
// request without a size has no picture.
TEST(MeshThumbnail, LargeSizesRenderAtMost2048AndSizeZeroIsRefused) {
    Folder folder;
    const std::wstring path = folder.Write("box.stl", BoxStl(1, 1, 1));
    for (UINT size : {1024u, 2560u}) {
        SCOPED_TRACE(size);
        const Thumbnail t = MeshThumbnail(path, size);
        ASSERT_EQ(t.result, S_OK);
        EXPECT_EQ(t.width, t.height);
        EXPECT_LE(t.width, 2048u);
        EXPECT_GE(t.width, 1024u);  // the box fills most of the 2048 picture
    }
    const Thumbnail small = MeshThumbnail(path, 256), large = MeshThumbnail(path, 2560);
    ASSERT_EQ(small.result, S_OK);
    ASSERT_EQ(large.result, S_OK);
    // The same framing at four times the side.
    EXPECT_NEAR(double(large.width) / small.width, 4.0, 0.05);

    HRESULT initialized = E_FAIL;
    const Thumbnail none = MeshThumbnail(path, 0, &initialized);
    EXPECT_EQ(initialized, S_OK);
    EXPECT_EQ(none.result, E_INVALIDARG);
    EXPECT_EQ(MeshServer().canUnloadNow(), S_OK);
}

TEST(MeshThumbnail, AFlatPlateSpansItsLongerExtentWithTheShorterCentred) {
    Folder folder;
    // Seen from a little above and aside: much wider than tall.
    const Thumbnail t = MeshThumbnail(folder.Write("plate.stl", BoxStl(10, 0.01f, 0.5f)), 64);
    ASSERT_EQ(t.result, S_OK);
    EXPECT_EQ(t.width, t.height);
    const Extent e = DrawnExtent(t);
    EXPECT_EQ(e.left, 0u);
    EXPECT_EQ(e.right, t.width - 1);
    const uint32_t above = e.top, below = t.height - 1 - e.bottom;
    EXPECT_GT(above + below, t.height / 2) << "the plate is thin";
    EXPECT_LE(std::max(above, below) - std::min(above, below), 1u) << "above " << above << ", below " << below;
}

// A VRML 2.0 cube of the given edge about the origin.
std::string VrmlCube(const char* edge) {
    const std::string e = edge;
    return "#VRML V2.0 utf8\nShape { appearance Appearance { material Material { diffuseColor 1 1 1 } } "
           "geometry Box { size " + e + " " + e + " " + e + " } }\n";
}

struct SizedCube {
    const char* name;
    std::string file;
    uint32_t slack;  // pixels the drawn extent may differ from the unit cube's
};

// Cubes in odd units, from far below 1 to near the top of the float range
// (where the thumbnail's distant eye would pass it): each is drawn and
// cropped as the unit cube is, with transparent corners. At the very top the
// eye stops at the edge of the range, under 7 half-diagonals away, and the
// stronger perspective moves the outline by a few pixels.
TEST(MeshThumbnail, CubesOfAnySizeFillThePicture) {
    Folder folder;
    const Thumbnail unit = MeshThumbnail(folder.Write("unit.stl", BoxStl(1, 1, 1)), 64);
    ASSERT_EQ(unit.result, S_OK);
    const Extent expected = DrawnExtent(unit);
    const SizedCube cases[] = {
        {"tiny.stl", BoxStl(1e-20f, 1e-20f, 1e-20f), 1},
        {"huge.stl", BoxStl(1e22f, 1e22f, 1e22f), 1},
        {"unit.wrl", VrmlCube("1"), 1},
        {"far.wrl", VrmlCube("1e37"), 1},
        {"top.wrl", VrmlCube("3e38"), 4},
    };
    for (const SizedCube& c : cases) {
        SCOPED_TRACE(c.name);
        const Thumbnail t = MeshThumbnail(folder.Write(c.name, c.file), 64);
        ASSERT_EQ(t.result, S_OK);
        EXPECT_EQ(t.width, unit.width);
        EXPECT_EQ(t.height, unit.height);
        const Extent e = DrawnExtent(t);
        ASSERT_LE(e.left, e.right) << "something is drawn";
        const uint32_t got[4] = {e.left, e.top, e.right, e.bottom};
        const uint32_t want[4] = {expected.left, expected.top, expected.right, expected.bottom};
        for (int i = 0; i < 4; ++i) EXPECT_LE(std::max(got[i], want[i]) - std::min(got[i], want[i]), c.slack) << i;
        EXPECT_EQ(t.At(0, 0), 0u) << "a corner of a cube seen at an angle stays transparent";
    }
}

TEST(MeshThumbnail, ModelsDrawingNothingGiveNotImplemented) {
    Folder folder;
    const std::string hidden =
        "#VRML V2.0 utf8\nSwitch { whichChoice -1 choice [ Shape { geometry Box { } } ] }\n";
    const std::string empty = "#VRML V2.0 utf8\nGroup { children [ ] }\n";
    const std::string noTriangles = "#VRML V1.0 ascii\nSeparator { Coordinate3 { point [ 0 0 0 ] } }\n";
    for (const auto& [name, text] : {std::pair<const char*, std::string>{"hidden.wrl", hidden},
                                     {"empty.wrl", empty}, {"points.wrl", noTriangles}}) {
        SCOPED_TRACE(name);
        HRESULT initialized = E_FAIL;
        const Thumbnail t = MeshThumbnail(folder.Write(name, text), 64, &initialized);
        ASSERT_EQ(initialized, S_OK);
        EXPECT_EQ(t.result, E_NOTIMPL);
    }
}

// A 2 x 2 green PNG, a texture that only GDI+ reads here.
bool WriteGreenPng(const std::filesystem::path& path) {
    uint32_t green[4] = {0xFF00FF00u, 0xFF00FF00u, 0xFF00FF00u, 0xFF00FF00u};
    const std::wstring name = path.wstring();
    return EncodeWithGdiPlus(reinterpret_cast<const Utf16*>(name.c_str()), green, 2, 2, kGdiPlusPng) == 0;
}

TEST(MeshThumbnail, TexturesComeFromTheModelsFolderThroughBitmapsTimOrGdiPlus) {
    Folder folder;
    using thumbnail_fixtures::Bitmap32;
    const uint32_t red = 0xFFFF0000;
    folder.Write("red.bmp", Bitmap32(2, 2, {red, red, red, red}));
    folder.Write("blue.tim", thumbnail_fixtures::TimOfColour(0x7C00));
    ASSERT_TRUE(WriteGreenPng(folder.path / "green.png"));
    // A PCX and an IFF picture that the viewer decodes itself: this server
    // hands them to GDI+, which reads neither.
    const std::filesystem::path seeds = VARNOK_IMAGE_SEEDS;
    folder.Write("texture.pcx", ReadFile(seeds / "pcx-8bit-rle.pcx"));
    folder.Write("texture.iff", ReadFile(seeds / "iff-palette.iff"));

    const Thumbnail plain = MeshThumbnail(folder.Write("plain.wrl", TexturedBox("")), 48);
    const Thumbnail missing = MeshThumbnail(folder.Write("missing.wrl", TexturedBox("nowhere.png")), 48);
    const Thumbnail pcx = MeshThumbnail(folder.Write("pcx.wrl", TexturedBox("texture.pcx")), 48);
    const Thumbnail iff = MeshThumbnail(folder.Write("iff.wrl", TexturedBox("texture.iff")), 48);
    const Thumbnail bitmap = MeshThumbnail(folder.Write("bmp.wrl", TexturedBox("red.bmp")), 48);
    const Thumbnail png = MeshThumbnail(folder.Write("png.wrl", TexturedBox("green.png")), 48);
    const Thumbnail tim = MeshThumbnail(folder.Write("tim.wrl", TexturedBox("blue.tim")), 48);
    for (const Thumbnail* t : {&plain, &missing, &pcx, &iff, &bitmap, &png, &tim}) {
        ASSERT_EQ(t->result, S_OK);
    }
    // A texture that cannot be had leaves the surfaces white: the same picture as none.
    EXPECT_EQ(missing.pixels, plain.pixels);
    EXPECT_EQ(pcx.pixels, plain.pixels);
    EXPECT_EQ(iff.pixels, plain.pixels);
    EXPECT_GT(MeanChannel(plain, 1), 100);
    EXPECT_NEAR(MeanChannel(plain, 2), MeanChannel(plain, 1), 2);
    // Read textures colour the box.
    EXPECT_GT(MeanChannel(bitmap, 2), 4 * MeanChannel(bitmap, 1) + 20);
    EXPECT_GT(MeanChannel(png, 1), 4 * MeanChannel(png, 2) + 20);
    EXPECT_GT(MeanChannel(tim, 0), 4 * MeanChannel(tim, 2) + 20);
}

// The shell asks for thumbnails on several threads at once, with both
// servers in its process: textured models (GDI+ started and stopped by each
// call) and raster files drawn together give the pictures they give alone.
TEST(MeshThumbnail, ConcurrentCallsOfBothServersDrawWhatTheyDrawAlone) {
    Folder folder;
    ASSERT_TRUE(WriteGreenPng(folder.path / "green.png"));
    folder.Write("red.bmp", thumbnail_fixtures::Bitmap32(2, 2, {0xFFFF0000, 0xFFFF0000, 0xFFFF0000, 0xFFFF0000}));
    static std::wstring s_models[2];
    s_models[0] = folder.Write("png.wrl", TexturedBox("green.png"));
    s_models[1] = folder.Write("bmp.wrl", TexturedBox("red.bmp"));
    static std::string s_picture;
    s_picture = thumbnail_fixtures::RawWar();
    static Thumbnail s_alone[3];
    s_alone[0] = MeshThumbnail(s_models[0], 40);
    s_alone[1] = MeshThumbnail(s_models[1], 40);
    s_alone[2] = ImageThumbnail(s_picture);
    for (const Thumbnail& t : s_alone) ASSERT_EQ(t.result, S_OK);
    ASSERT_GT(MeanChannel(s_alone[0], 1), 4 * MeanChannel(s_alone[0], 2) + 20) << "the PNG texture is read";

    struct Worker {
        int kind;  // 0, 1: the models; 2: the raster picture
        int differing;
    };
    Worker workers[8];
    std::vector<HANDLE> threads;
    for (int i = 0; i < 8; ++i) {
        workers[i] = {i % 3, 0};
        threads.push_back(CreateThread(
            nullptr, 0,
            [](void* context) -> DWORD {
                Worker* w = static_cast<Worker*>(context);
                CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
                for (int round = 0; round < 3; ++round) {
                    const Thumbnail t =
                        w->kind < 2 ? MeshThumbnail(s_models[w->kind], 40) : ImageThumbnail(s_picture);
                    const Thumbnail& alone = s_alone[w->kind];
                    if (t.result != S_OK || t.width != alone.width || t.pixels != alone.pixels) ++w->differing;
                }
                CoUninitialize();
                return 0;
            },
            &workers[i], 0, nullptr));
    }
    for (HANDLE thread : threads) {
        EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
        CloseHandle(thread);
    }
    for (const Worker& w : workers) EXPECT_EQ(w.differing, 0) << "kind " << w.kind;
    EXPECT_EQ(MeshServer().canUnloadNow(), S_OK);
    EXPECT_EQ(ImageServer().canUnloadNow(), S_OK);
}

// A binary STL of a unit sphere of 2 x rings x rings triangles.
std::string SphereStl(int rings) {
    const double pi = 3.14159265358979323846;
    auto at = [&](int i, int j, float* out) {
        const double theta = pi * i / rings, phi = 2 * pi * j / rings;
        out[0] = float(std::sin(theta) * std::cos(phi));
        out[1] = float(std::sin(theta) * std::sin(phi));
        out[2] = float(std::cos(theta) * 0.6);  // flattened, so the view shows a shaded ellipsoid
    };
    const uint32_t count = 2 * uint32_t(rings) * uint32_t(rings);
    std::string file(84 + size_t(count) * 50, '\0');
    std::memcpy(&file[80], &count, 4);
    char* record = &file[84];
    for (int i = 0; i < rings; ++i) {
        for (int j = 0; j < rings; ++j) {
            float a[3], b[3], c[3], d[3];
            at(i, j, a), at(i + 1, j, b), at(i + 1, j + 1, c), at(i, j + 1, d);
            const float* triangles[2][3] = {{a, b, c}, {a, c, d}};
            for (const auto& t : triangles) {
                for (int v = 0; v < 3; ++v) std::memcpy(record + 12 + 12 * v, t[v], 12);
                record += 50;
            }
        }
    }
    return file;
}

// Pixels drawn in one picture and not the other, over those drawn in either.
double DifferingSilhouette(const Thumbnail& a, const Thumbnail& b) {
    if (a.width != b.width || a.height != b.height) return 1;
    size_t differing = 0, either = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) {
        const bool inA = a.pixels[i] >> 24 != 0, inB = b.pixels[i] >> 24 != 0;
        differing += inA != inB;
        either += inA || inB;
    }
    return either ? double(differing) / double(either) : 1;
}

// The mean over every pixel of the colour channels' absolute differences
// (0 to 255); 255 for pictures of different sizes.
double MeanColourDifference(const Thumbnail& a, const Thumbnail& b) {
    if (a.width != b.width || a.height != b.height || a.pixels.empty()) return 255;
    double sum = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) {
        for (int channel = 0; channel < 3; ++channel) {
            sum += std::abs(int(a.pixels[i] >> (8 * channel) & 255) - int(b.pixels[i] >> (8 * channel) & 255));
        }
    }
    return sum / (3.0 * double(a.pixels.size()));
}

// An STL with more triangles than a thumbnail may draw is reduced from the
// file and drawn; its picture is that of the same shape made of fewer.
TEST(MeshThumbnail, AnStlTooLargeToDrawWholeIsReducedToTheSamePicture) {
    Folder folder;
    const std::wstring huge = folder.Write("huge.stl", SphereStl(930));  // 1,729,800 triangles, 86 MB
    const std::wstring small = folder.Write("small.stl", SphereStl(300));
    HRESULT initialized = E_FAIL;
    const Thumbnail reduced = MeshThumbnail(huge, 256, &initialized);
    EXPECT_EQ(initialized, S_OK);
    const Thumbnail whole = MeshThumbnail(small, 256);
    ASSERT_EQ(reduced.result, S_OK);
    ASSERT_EQ(whole.result, S_OK);
    EXPECT_LT(DifferingSilhouette(reduced, whole), 0.005);
    for (int channel = 0; channel < 3; ++channel) {
        EXPECT_NEAR(MeanChannel(reduced, channel), MeanChannel(whole, channel), 3) << "channel " << channel;
    }
    EXPECT_EQ(MeshServer().canUnloadNow(), S_OK);
}

// An STL of more triangles than the 256 thumbnail's rendered square has
// pixels (512 x 512) is drawn from its reduced model, whose cells are about a
// pixel wide there: the picture is that of the same shape made of fewer
// triangles, at 256 and, drawn whole, at 1024.
TEST(MeshThumbnail, AnStlFinerThanItsPixelsIsDrawnAsTheSamePicture) {
    Folder folder;
    const std::wstring fine = folder.Write("fine.stl", SphereStl(400));  // 320,000 triangles
    const std::wstring coarse = folder.Write("coarse.stl", SphereStl(300));  // 180,000
    for (UINT size : {256u, 1024u}) {
        SCOPED_TRACE(size);
        const Thumbnail reduced = MeshThumbnail(fine, size);
        const Thumbnail whole = MeshThumbnail(coarse, size);
        ASSERT_EQ(reduced.result, S_OK);
        ASSERT_EQ(whole.result, S_OK);
        EXPECT_LT(DifferingSilhouette(reduced, whole), 0.005);
        for (int channel = 0; channel < 3; ++channel) {
            EXPECT_NEAR(MeanChannel(reduced, channel), MeanChannel(whole, channel), 3) << "channel " << channel;
        }
        // Pixel by pixel, too: under Wine the reduced sphere differs by 0.12 of 255 on average.
        EXPECT_LT(MeanColourDifference(reduced, whole), 0.5);
    }
    EXPECT_EQ(MeshServer().canUnloadNow(), S_OK);
}

// A model too large for the 2048 picture and finer than the 512 one's pixels
// is reduced on two grids, the small picture's coarser: one object asked for
// both sizes, in either order and again, draws each as a fresh object would.
TEST(MeshThumbnail, OneObjectDrawsEachSizeFromItsOwnReduction) {
    Folder folder;
    const std::wstring path = folder.Write("large.stl", SphereStl(720));  // 1,036,800 triangles
    const UINT sizes[] = {1024, 256, 1024, 256};
    Thumbnail fresh[2];
    for (int k = 0; k < 2; ++k) {
        fresh[k] = MeshThumbnail(path, sizes[k]);
        ASSERT_EQ(fresh[k].result, S_OK);
    }
    EXPECT_NE(fresh[0].width, fresh[1].width);
    IInitializeWithFile* init = MeshServer().Create<IInitializeWithFile>(kIidInitializeWithFile);
    ASSERT_NE(init, nullptr);
    ASSERT_EQ(init->Initialize(path.c_str(), STGM_READ), S_OK);
    IThumbnailProvider* provider = nullptr;
    init->QueryInterface(kIidThumbnailProvider, reinterpret_cast<void**>(&provider));
    init->Release();
    ASSERT_NE(provider, nullptr);
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        const Thumbnail again = Draw(provider, sizes[k]);
        ASSERT_EQ(again.result, S_OK);
        EXPECT_EQ(again.width, fresh[k % 2].width);
        EXPECT_TRUE(again.pixels == fresh[k % 2].pixels);
    }
    provider->Release();
    EXPECT_EQ(MeshServer().canUnloadNow(), S_OK);
}

std::string GzipFixture(const std::string& name);

// A scene whose document or drawing would pass the thumbnail's budget is
// refused when it is found, without drawing.
TEST(MeshThumbnail, ScenesBeyondTheBudgetAreRefused) {
    Folder folder;
    // More text than a document within the budget is made of: refused before it is read.
    std::string large = "#VRML V2.0 utf8\n";
    large.resize(48u << 20, ' ');
    large += "Shape { geometry Box {} }\n";
    // One mesh of 20,000 triangles drawn by many nodes: little memory, many triangles to rasterize.
    std::string once = "#VRML V2.0 utf8\nDEF S Shape { geometry IndexedFaceSet { coord Coordinate { point [";
    for (int i = 0; i <= 100; ++i) {
        for (int j = 0; j <= 100; ++j) once += std::to_string(i) + " " + std::to_string(j) + " 0,";
    }
    once += "] } coordIndex [";
    for (int i = 0; i < 100; ++i) {
        for (int j = 0; j < 100; ++j) {
            const int a = i * 101 + j;
            once += std::to_string(a) + "," + std::to_string(a + 101) + "," + std::to_string(a + 102) + "," +
                         std::to_string(a + 1) + ",-1,";
        }
    }
    once += "] } }\n";
    auto drawnBy = [&](int nodes) {
        std::string text = once;
        for (int k = 1; k < nodes; ++k) {
            text += "Transform { translation 0 0 " + std::to_string(k) + " children USE S }\n";
        }
        return text;
    };
    struct Case {
        const char* name;
        std::string text;
        UINT size;
        HRESULT initialized, drawn;
    };
    const Case cases[] = {
        {"48 MiB of text", large, 64, E_OUTOFMEMORY, E_INVALIDARG},
        {"a mesh drawn by 200 nodes", drawnBy(200), 64, E_OUTOFMEMORY, E_INVALIDARG},
        {"the mesh drawn once", once, 64, S_OK, S_OK},
        // 2.4 million triangles fit beside a picture of 512, not beside one of 2048.
        {"the mesh drawn by 120 nodes at 256", drawnBy(120), 256, S_OK, S_OK},
        {"the mesh drawn by 120 nodes at 2560", drawnBy(120), 2560, S_OK, E_OUTOFMEMORY},
        // Compressed files are bounded as they inflate.
        {"48 MiB of VRML compressed 100 to 1", GzipFixture("large.wrl.gz"), 64, E_OUTOFMEMORY, E_INVALIDARG},
        {"8 MB of STL compressed 1000 to 1", GzipFixture("bomb.gz"), 64, E_OUTOFMEMORY, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HRESULT initialized = E_FAIL;
        const Thumbnail t = MeshThumbnail(folder.Write(std::string(c.name) + ".wrl", c.text), c.size, &initialized);
        EXPECT_EQ(initialized, c.initialized);
        EXPECT_EQ(t.result, c.drawn);
    }
    EXPECT_EQ(MeshServer().canUnloadNow(), S_OK);
}

// Small files whose scenes grow far past the budget while they are built
// (each sphere its own 256 triangles, an extrusion of a huge spine by a huge
// cross-section, groups and prototypes used within each other) fail during
// the load, holding no more than the budget; a few of the same shapes draw.
TEST(MeshThumbnail, ScenesGrowingPastTheBudgetWhileBuiltFailWithinIt) {
    Folder folder;
    const std::string v2 = "#VRML V2.0 utf8\n";
    auto spheres = [&](int count) {
        std::string text = v2 + "Transform { children [\n";
        for (int i = 0; i < count; ++i) text += "Shape { geometry Sphere {} }\n";
        return text + "] }\n";
    };
    std::string spine, cross;
    for (int i = 0; i < 20000; ++i) {
        spine += "0 " + std::to_string(i) + " 0,";
        cross += std::to_string(i % 7) + " " + std::to_string(i % 5) + ",";
    }
    const std::string extrusion =
        v2 + "Shape { geometry Extrusion { spine [" + spine + "] crossSection [" + cross + "] } }\n";
    // Each level holds four uses of the one below: 4^12 spheres.
    std::string groups = v2 + "DEF L0 Shape { geometry Sphere {} }\n";
    std::string groups1 = "#VRML V1.0 ascii\nSeparator { DEF L0 Sphere {}\n";
    std::string protos = v2 + "PROTO P0 [] { Shape { geometry Sphere {} } }\n";
    for (int i = 1; i <= 12; ++i) {
        const std::string level = std::to_string(i), below = std::to_string(i - 1);
        const std::string use = "USE L" + below;
        groups += "DEF L" + level + " Transform { translation 1 0 0 children [ " + use +
                  " Transform { translation 0 1 0 children " + use + " } Transform { translation 0 0 1 children " +
                  use + " } " + use + " ] }\n";
        groups1 += "DEF L" + level + " Separator { " + use + " Translation { translation 1 0 0 } " + use +
                   " Translation { translation 0 1 0 } " + use + " " + use + " }\n";
        const std::string p = "P" + below + " {} ";
        protos += "PROTO P" + level + " [] { Group { children [ " + p + p + p + p + "] } }\n";
    }
    groups1 += "}\n";
    protos += "P12 {}\n";
    struct Case {
        const char* name;
        std::string text;
        HRESULT initialized, drawn;
    };
    const Case cases[] = {
        {"40,000 spheres in 1 MB", spheres(40000), E_OUTOFMEMORY, E_INVALIDARG},
        {"an extrusion of 20,000 by 20,000 points", extrusion, E_OUTOFMEMORY, E_INVALIDARG},
        {"VRML 1.0 groups used four times in each other", groups1, E_OUTOFMEMORY, E_INVALIDARG},
        // The VRML 2.0 evaluator counts its instances and stops on its own.
        {"VRML 2.0 groups used four times in each other", groups, E_INVALIDARG, E_INVALIDARG},
        {"prototypes instantiated four times in each other", protos, E_INVALIDARG, E_INVALIDARG},
        {"40 spheres", spheres(40), S_OK, S_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring path = folder.Write(std::string(c.name) + ".wrl", c.text);
        HRESULT initialized = E_FAIL;
        MemorySampler sampler;
        const auto start = std::chrono::steady_clock::now();
        const Thumbnail t = MeshThumbnail(path, 256, &initialized);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double megabytes = sampler.Stop();
        EXPECT_EQ(initialized, c.initialized);
        EXPECT_EQ(t.result, c.drawn);
        // The budget is 512 MiB; the heaps' records and the process's own
        // growth come on top. Unbounded, the spheres took 1.4 GB and the
        // extrusion passed 6 GB.
        EXPECT_LT(megabytes, 768) << seconds << " s";
        EXPECT_LT(seconds, 60);  // a hang, not a speed target
    }
    EXPECT_EQ(MeshServer().canUnloadNow(), S_OK);
}

std::string GzipFixture(const std::string& name) {
    std::ifstream in(std::string(VARNOK_GZIP_FIXTURES) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(MeshThumbnail, CompressedFilesDrawAsTheFilesTheyHold) {
    Folder folder;
    struct Case {
        const char* plain;
        const char* compressed;
        const char* name;  // as the shell would name it
    } cases[] = {
        {"binary.stl", "binary.stl.gz", "model.stl.gz"},
        {"ascii.stl", "ascii.stl.multi.gz", "two-members.stl.gz"},
        {"vrml1.wrl", "vrml1.wrl.tool.gz", "model1.wrz"},
        {"vrml2.wrl", "vrml2.wrl.fields.gz", "model2.wrl.gz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.compressed);
        const Thumbnail plain = MeshThumbnail(folder.Write(c.plain, GzipFixture(c.plain)), 64);
        HRESULT initialized = E_FAIL;
        const Thumbnail packed = MeshThumbnail(folder.Write(c.name, GzipFixture(c.compressed)), 64, &initialized);
        EXPECT_EQ(initialized, S_OK);
        ASSERT_EQ(plain.result, S_OK);
        EXPECT_EQ(packed.result, S_OK);
        EXPECT_EQ(packed.width, plain.width);
        EXPECT_EQ(packed.height, plain.height);
        EXPECT_TRUE(packed.pixels == plain.pixels);
    }
    // A damaged stream is no document.
    HRESULT initialized = S_OK;
    const Thumbnail damaged = MeshThumbnail(folder.Write("damaged.wrz", GzipFixture("bad-crc.gz")), 64, &initialized);
    EXPECT_EQ(initialized, E_INVALIDARG);
    EXPECT_EQ(damaged.result, E_INVALIDARG);
}

TEST(MeshThumbnail, InitializeOnceAndNoThumbnailWithoutADocument) {
    Folder folder;
    const std::wstring box = folder.Write("box.stl", BoxStl(1, 2, 3));
    const std::wstring garbage = folder.Write("garbage.stl", "this is no model at all");
    struct Case {
        const char* name;
        std::wstring path;
        HRESULT want;
    };
    const Case cases[] = {
        {"missing file", (folder.path / "absent.stl").wstring(), HRESULT(0x80070002)},
        {"not a model", garbage, E_INVALIDARG},
        {"empty file", folder.Write("empty.stl", ""), E_INVALIDARG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HRESULT initialized = S_OK;
        const Thumbnail t = MeshThumbnail(c.path, 64, &initialized);
        EXPECT_EQ(initialized, c.want);
        EXPECT_EQ(t.result, E_INVALIDARG);  // the empty document is not read
    }

    IInitializeWithFile* init = MeshServer().Create<IInitializeWithFile>(kIidInitializeWithFile);
    ASSERT_NE(init, nullptr);
    IThumbnailProvider* provider = nullptr;
    ASSERT_EQ(init->QueryInterface(kIidThumbnailProvider, reinterpret_cast<void**>(&provider)), S_OK);
    EXPECT_EQ(Draw(provider, 64).result, E_INVALIDARG);  // never initialised
    EXPECT_EQ(init->Initialize(garbage.c_str(), STGM_READ), E_INVALIDARG);
    // A second call is refused, after a failed load as after a good one.
    EXPECT_EQ(init->Initialize(box.c_str(), STGM_READ), kAlreadyInitialized);
    EXPECT_EQ(Draw(provider, 64).result, E_INVALIDARG);
    init->Release();
    provider->Release();

    init = MeshServer().Create<IInitializeWithFile>(kIidInitializeWithFile);
    ASSERT_NE(init, nullptr);
    EXPECT_EQ(init->Initialize(box.c_str(), STGM_READ), S_OK);
    EXPECT_EQ(init->Initialize(garbage.c_str(), STGM_READ), kAlreadyInitialized);
    ASSERT_EQ(init->QueryInterface(kIidThumbnailProvider, reinterpret_cast<void**>(&provider)), S_OK);
    init->Release();
    // The document stays with the object and draws again.
    const Thumbnail first = Draw(provider, 40), second = Draw(provider, 40);
    ASSERT_EQ(first.result, S_OK);
    EXPECT_EQ(first.pixels, second.pixels);
    EXPECT_EQ(provider->Release(), 0u);
    EXPECT_EQ(MeshServer().canUnloadNow(), S_OK);
}

}  // namespace
