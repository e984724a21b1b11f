// Copy as another program sees it: the viewer copies, this process reads the
// clipboard back (the device-independent bitmap with its version-5 header,
// field by field, its rows and alpha) and checks that a clipboard held open
// by someone else makes Copy do nothing.
#include "image/image.h"
#include "render/gpu/frame_renderer.h"
#include "render/gpu/mesh_view.h"
#include "tests/win/mesh_view_probe.h"
#include "tests/win/viewer_driver.h"
#include "tests/win/viewer_fixtures.h"

#include <cmath>

namespace {

using namespace viewer_test;

constexpr WPARAM kCopyCommand = 16646;

std::wstring WriteTempFixture(const std::wstring& name, const fixtures::Bytes& bytes) {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    const std::wstring path =
        std::wstring(temp) + L"varnok-copy-" + std::to_wstring(GetCurrentProcessId()) + L"-" + name;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr);
    CloseHandle(file);
    EXPECT_EQ(written, bytes.size());
    return path;
}

// A fixture file for the length of one test.
struct TempFixture {
    std::wstring path;
    TempFixture(const std::wstring& name, const fixtures::Bytes& bytes) : path(WriteTempFixture(name, bytes)) {}
    ~TempFixture() { DeleteFileW(path.c_str()); }
    std::wstring Quoted() const { return L"\"" + path + L"\""; }
};

// Opening can fail for a moment while another process closes it.
bool OpenClipboardSoon(HWND owner) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (OpenClipboard(owner)) return true;
        Sleep(20);
    }
    return false;
}

void EmptyTheClipboard() {
    ASSERT_TRUE(OpenClipboardSoon(nullptr));
    EmptyClipboard();
    CloseClipboard();
}

// The clipboard's device-independent bitmap as this process reads it.
struct ClipboardBitmap {
    bool present = false;
    BITMAPV5HEADER header = {};
    std::vector<uint8_t> rows;  // what follows the header
};

ClipboardBitmap ReadClipboardBitmap() {
    ClipboardBitmap bitmap;
    if (!OpenClipboardSoon(nullptr)) {
        ADD_FAILURE() << "the clipboard cannot be opened";
        return bitmap;
    }
    if (HANDLE data = GetClipboardData(CF_DIB)) {
        const SIZE_T size = GlobalSize(data);
        const uint8_t* bytes = static_cast<const uint8_t*>(GlobalLock(data));
        if (bytes && size >= sizeof(BITMAPV5HEADER)) {
            bitmap.present = true;
            memcpy(&bitmap.header, bytes, sizeof(bitmap.header));
            bitmap.rows.assign(bytes + sizeof(BITMAPV5HEADER), bytes + size);
        }
        if (bytes) GlobalUnlock(data);
    }
    CloseClipboard();
    return bitmap;
}

std::wstring ClipboardText() {
    std::wstring text;
    if (!OpenClipboardSoon(nullptr)) return L"<closed>";
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (const wchar_t* chars = static_cast<const wchar_t*>(GlobalLock(data))) {
            text = chars;
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return text;
}

// Every field of the header for a picture of the size.
void ExpectHeader(const ClipboardBitmap& bitmap, LONG width, LONG height) {
    ASSERT_TRUE(bitmap.present) << "no bitmap on the clipboard";
    const BITMAPV5HEADER& h = bitmap.header;
    EXPECT_EQ(h.bV5Size, 124u);
    EXPECT_EQ(h.bV5Width, width);
    EXPECT_EQ(h.bV5Height, height);  // positive: bottom-up
    EXPECT_EQ(h.bV5Planes, 1);
    EXPECT_EQ(h.bV5BitCount, 32);
    EXPECT_EQ(h.bV5Compression, DWORD(BI_BITFIELDS));
    EXPECT_EQ(h.bV5SizeImage, DWORD(width * 4 * height));
    EXPECT_EQ(h.bV5XPelsPerMeter, 0);
    EXPECT_EQ(h.bV5YPelsPerMeter, 0);
    EXPECT_EQ(h.bV5ClrUsed, 0u);
    EXPECT_EQ(h.bV5ClrImportant, 0u);
    EXPECT_EQ(h.bV5RedMask, 0x00FF0000u);
    EXPECT_EQ(h.bV5GreenMask, 0x0000FF00u);
    EXPECT_EQ(h.bV5BlueMask, 0x000000FFu);
    EXPECT_EQ(h.bV5AlphaMask, 0xFF000000u);
    EXPECT_EQ(memcmp(&h.bV5CSType, "BGRs", 4), 0) << std::hex << h.bV5CSType;
    const BITMAPV5HEADER zero = {};
    EXPECT_EQ(memcmp(&h.bV5Endpoints, &zero.bV5Endpoints, sizeof(h.bV5Endpoints)), 0);
    EXPECT_EQ(h.bV5GammaRed, 0u);
    EXPECT_EQ(h.bV5GammaGreen, 0u);
    EXPECT_EQ(h.bV5GammaBlue, 0u);
    EXPECT_EQ(h.bV5Intent, 0u);
    EXPECT_EQ(h.bV5ProfileData, 0u);
    EXPECT_EQ(h.bV5ProfileSize, 0u);
    EXPECT_EQ(h.bV5Reserved, 0u);
    EXPECT_EQ(bitmap.rows.size(), size_t(width) * 4 * height);
}

// The pixels of the bitmap as A<<24 | R<<16 | G<<8 | B, bottom row first.
std::vector<uint32_t> Pixels(const ClipboardBitmap& bitmap) {
    std::vector<uint32_t> pixels(bitmap.rows.size() / 4);
    memcpy(pixels.data(), bitmap.rows.data(), pixels.size() * 4);
    return pixels;
}

// The fixture's sub-image exactly as the decoder gives it.
std::vector<uint32_t> Decoded(const fixtures::Bytes& bytes, uint32_t index, SubImageInfo* info) {
    ImageDocument document = {};
    const uint8_t* first = reinterpret_cast<const uint8_t*>(bytes.data());
    if (!ParseImage(&document, first, first + bytes.size(), nullptr)) {
        ADD_FAILURE() << "the fixture does not parse";
        return {};
    }
    *info = GetSubImageInfo(document, index);
    std::vector<uint32_t> pixels(size_t(info->width) * info->height);
    EXPECT_TRUE(DecodeSubImage(document, index, pixels.data(), nullptr));
    ReleaseImage(&document);
    return pixels;
}

void SendCopy(const Viewer& viewer) {
    SendMessageTimeoutW(viewer.window, WM_COMMAND, kCopyCommand, 0, SMTO_BLOCK, 20000, nullptr);
}

struct SubImageCase {
    const wchar_t* name;
    fixtures::Bytes (*build)();
    uint32_t index;
};

// Straight alpha from 0 to 255 (the icon), premultiplied pixels (the
// additive sprite's second frame: also the current sub-image, not the first)
// and an opaque picture whose rows all differ (the gradient).
const SubImageCase kSubImageCases[] = {
    {L"alpha.ico", fixtures::AlphaIcon, 0},
    {L"additive.spr", fixtures::Sprite, 1},
    {L"gradient.bmp", fixtures::GradientBitmap, 0},
};

TEST(ViewerCopy, ASubImageGoesAsDecodedWithItsAlpha) {
    for (const SubImageCase& c : kSubImageCases) {
        SCOPED_TRACE(Narrow(c.name));
        const fixtures::Bytes bytes = c.build();
        TempFixture file(c.name, bytes);
        Viewer viewer;
        ASSERT_TRUE(viewer.Start(file.Quoted()));
        ASSERT_TRUE(viewer.WaitForLoaded()) << Narrow(viewer.Diagnostics());
        if (c.index) {
            HWND list = viewer.Control(20);
            SendMessageW(list, LB_SETCURSEL, c.index, 0);
            PostMessageW(viewer.window, WM_COMMAND, MAKEWPARAM(20, LBN_SELCHANGE), LPARAM(list));
            viewer.Settle();
        }
        EmptyTheClipboard();
        SendCopy(viewer);
        // Owned by the main window: a clipboard emptied without an owner has
        // none, and Windows then refuses the data.
        EXPECT_EQ(GetClipboardOwner(), viewer.window);
        const ClipboardBitmap bitmap = ReadClipboardBitmap();
        SubImageInfo info = {};
        const std::vector<uint32_t> expected = Decoded(bytes, c.index, &info);
        ExpectHeader(bitmap, LONG(info.width), LONG(info.height));
        EXPECT_EQ(Pixels(bitmap), expected);
    }
}

TEST(ViewerCopy, TransparentPixelsKeepAlphaZero) {
    TempFixture file(L"alpha.ico", fixtures::AlphaIcon());
    Viewer viewer;
    ASSERT_TRUE(viewer.Start(file.Quoted()));
    ASSERT_TRUE(viewer.WaitForLoaded());
    EmptyTheClipboard();
    SendCopy(viewer);
    const ClipboardBitmap bitmap = ReadClipboardBitmap();
    ExpectHeader(bitmap, 16, 16);
    const std::vector<uint32_t> pixels = Pixels(bitmap);
    ASSERT_EQ(pixels.size(), 256u);
    // Alpha x * 17 in every row, colour kept where alpha is 0.
    for (uint32_t row = 0; row < 16; ++row) {
        EXPECT_EQ(pixels[row * 16], 0x00E0u << 16 | (row * 16) << 8 | 0x20) << "row " << row;
        EXPECT_EQ(pixels[row * 16 + 15] >> 24, 255u) << "row " << row;
    }
}

TEST(ViewerCopy, AHeldClipboardMakesCopyDoNothing) {
    TempFixture file(L"held.bmp", fixtures::GradientBitmap());
    Viewer viewer;
    ASSERT_TRUE(viewer.Start(file.Quoted()));
    ASSERT_TRUE(viewer.WaitForLoaded());

    const wchar_t marker[] = L"held by the test";
    ASSERT_TRUE(OpenClipboardSoon(nullptr));
    EmptyClipboard();
    HGLOBAL text = GlobalAlloc(GMEM_MOVEABLE, sizeof(marker));
    memcpy(GlobalLock(text), marker, sizeof(marker));
    GlobalUnlock(text);
    EXPECT_NE(SetClipboardData(CF_UNICODETEXT, text), nullptr);
    // Still open while the viewer copies.
    SendCopy(viewer);
    CloseClipboard();
    EXPECT_FALSE(ReadClipboardBitmap().present);
    EXPECT_EQ(ClipboardText(), marker);

    // Once free, the same command copies.
    SendCopy(viewer);
    ExpectHeader(ReadClipboardBitmap(), fixtures::kGradientWidth, fixtures::kGradientHeight);
    EXPECT_EQ(ClipboardText(), L"") << "the copy replaces what was there";
}

// A flat triangle seen from both sides, in a world whose up is +y (a VRML
// world is drawn as it stands); its box has centre 0 and radius sqrt(2).
const float kWedge[3][3] = {{-1, 1, 0}, {1, 1, 0}, {0, -1, 0}};
fixtures::Bytes Wedge() {
    fixtures::Bytes world =
        "#VRML V2.0 utf8\nShape { geometry IndexedFaceSet { solid FALSE\n"
        "coord Coordinate { point [";
    for (const float* v : kWedge) {
        char point[64];
        snprintf(point, sizeof(point), " %g %g %g,", v[0], v[1], v[2]);
        world += point;
    }
    return world + " ] }\ncoordIndex [ 0 1 2 -1 ] } }\n";
}

struct Point {
    double x, y;
};

// Where the wedge's corners land in a view of the size (row 0 at the top)
// under the camera of a newly opened file.
std::vector<Point> ProjectedWedge(int width, int height) {
    FrameCamera camera = {};
    camera.centre = {0, 0, 0, 1};
    camera.target = camera.centre;
    camera.rotation = PitchYawMatrix(kInitialPitch, kInitialYaw);
    camera.radius = sqrtf(2.0f);
    camera.zoom = kInitialZoom;
    const FrameProjection projection = ProjectCamera(&camera, uint32_t(width), uint32_t(height));
    std::vector<Point> corners;
    for (const float* v : kWedge) {
        double clip[4] = {};
        for (int j = 0; j < 4; ++j) {
            for (int i = 0; i < 3; ++i) clip[j] += v[i] * projection.worldToScreen[i][j];
            clip[j] += projection.worldToScreen[3][j];
        }
        corners.push_back({(clip[0] / clip[3] + 1) * 0.5 * width, (1 - clip[1] / clip[3]) * 0.5 * height});
    }
    return corners;
}

bool InsideTriangle(const std::vector<Point>& t, Point p) {
    auto side = [](Point a, Point b, Point c) { return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x); };
    const double d0 = side(t[0], t[1], p), d1 = side(t[1], t[2], p), d2 = side(t[2], t[0], p);
    return (d0 >= 0 && d1 >= 0 && d2 >= 0) || (d0 <= 0 && d1 <= 0 && d2 <= 0);
}

// The copy as a person would see it over black, for the artifacts.
void SaveTopDown(const std::wstring& name, const std::vector<uint32_t>& bottomUp, int width, int height) {
    Capture picture;
    picture.width = width;
    picture.height = height;
    for (int y = 0; y < height; ++y) {
        const uint32_t* row = &bottomUp[size_t(height - 1 - y) * width];
        picture.pixels.insert(picture.pixels.end(), row, row + width);
    }
    for (uint32_t& p : picture.pixels) p &= 0xFFFFFF;
    SaveArtifact(name.c_str(), picture);
}

uint32_t SrgbEncoded(double linear) {
    const double c = linear <= 0.0031308 ? linear * 12.92 : 1.055 * pow(linear, 1 / 2.4) - 0.055;
    return uint32_t(c * 255 + 0.5);
}

TEST(ViewerCopy, The3DViewGoesAtItsSizeOnATransparentBackground) {
    TempFixture file(L"wedge.wrl", Wedge());
    Viewer viewer;
    ASSERT_TRUE(viewer.Start(file.Quoted()));
    ASSERT_TRUE(viewer.WaitForLoaded()) << Narrow(viewer.Diagnostics());
    for (SIZE window : {SIZE{900, 700}, SIZE{760, 820}}) {
        viewer.Resize(window.cx, window.cy);
        RECT client = {};
        GetClientRect(viewer.Control(17), &client);
        SCOPED_TRACE(std::to_string(client.right) + " x " + std::to_string(client.bottom));
        ASSERT_GT(client.right, 100);
        ASSERT_GT(client.bottom, 100);
        EmptyTheClipboard();
        SendCopy(viewer);
        const ClipboardBitmap bitmap = ReadClipboardBitmap();
        ExpectHeader(bitmap, client.right, client.bottom);
        if (!bitmap.present) continue;
        const std::vector<uint32_t> pixels = Pixels(bitmap);
        const int width = client.right, height = client.bottom;
        SaveTopDown(L"copied-3d-view-" + std::to_wstring(width) + L"x" + std::to_wstring(height) + L".png", pixels,
                    width, height);
        // Nothing drawn at the corners: transparent black.
        for (size_t at : {size_t(0), size_t(width - 1), pixels.size() - width, pixels.size() - 1}) {
            EXPECT_EQ(pixels[at], 0u) << "corner " << at;
        }
        // Premultiplied in linear light, then sRGB-encoded: no channel above
        // the encoding of alpha (edges are partly covered); the model opaque.
        uint32_t opaque = 0, aboveAlpha = 0;
        for (uint32_t p : pixels) {
            const uint32_t limit = SrgbEncoded((p >> 24) / 255.0) + 1;
            for (int shift : {16, 8, 0}) aboveAlpha += ((p >> shift) & 0xFF) > limit;
            if (p >> 24 == 255) ++opaque;
        }
        EXPECT_EQ(aboveAlpha, 0u);
        EXPECT_GT(opaque, uint32_t(width * height / 50)) << "the wedge covers a good part of the view";
        // Points inside the wedge near its corners are drawn where row 0 is
        // the view's top; their mirror images across the middle row, where
        // those fall outside the wedge, are not.
        const std::vector<Point> wedge = ProjectedWedge(width, height);
        const Point middle = {(wedge[0].x + wedge[1].x + wedge[2].x) / 3, (wedge[0].y + wedge[1].y + wedge[2].y) / 3};
        auto alphaAt = [&](Point p) {
            const int x = int(p.x), y = int(p.y);
            if (x < 0 || y < 0 || x >= width || y >= height) return 0xFFFFFFFFu;
            return pixels[size_t(height - 1 - y) * width + x] >> 24;  // bottom row first
        };
        int inView = 0, mirrored = 0;
        for (const Point& corner : wedge) {
            const Point inside = {corner.x + 0.2 * (middle.x - corner.x), corner.y + 0.2 * (middle.y - corner.y)};
            if (alphaAt(inside) == 0xFFFFFFFFu) continue;  // a narrow view cuts the wedge
            ++inView;
            EXPECT_EQ(alphaAt(inside), 255u) << "near corner " << corner.x << ", " << corner.y;
            const Point mirror = {inside.x, height - 1 - inside.y};
            if (InsideTriangle(wedge, mirror) || fabs(mirror.y - inside.y) < 8) continue;
            EXPECT_EQ(alphaAt(mirror), 0u) << "mirror of the point near corner " << corner.x << ", " << corner.y;
            ++mirrored;
        }
        EXPECT_GE(inView, 2);
        EXPECT_GT(mirrored, 0) << "the wedge must not look the same upside down";
    }
}

// Nothing to copy (no document; a 3D view whose device was lost): Copy leaves
// the clipboard as it was, not even emptied.
TEST(ViewerCopy, WithNothingToCopyTheClipboardStaysAsItWas) {
    const wchar_t marker[] = L"left alone";
    auto putMarker = [&] {
        ASSERT_TRUE(OpenClipboardSoon(nullptr));
        EmptyClipboard();
        HGLOBAL text = GlobalAlloc(GMEM_MOVEABLE, sizeof(marker));
        memcpy(GlobalLock(text), marker, sizeof(marker));
        GlobalUnlock(text);
        EXPECT_NE(SetClipboardData(CF_UNICODETEXT, text), nullptr);
        CloseClipboard();
    };
    struct Case {
        const char* what;
        bool model;
    };
    for (const Case c : {Case{"no document", false}, Case{"a 3D view without a device", true}}) {
        SCOPED_TRACE(c.what);
        TempFixture file(L"nothing.stl", fixtures::AsciiStl());
        Viewer viewer;
        ASSERT_TRUE(viewer.Start(c.model ? file.Quoted() : L""));
        if (c.model) {
            ASSERT_TRUE(viewer.WaitForLoaded());
            SwapChainFault fault = {kFailPresent, DXGI_ERROR_DEVICE_REMOVED, 0};
            ASSERT_TRUE(RunInViewer(viewer, "BreakSwapChain", &fault, &fault, sizeof fault));
            ASSERT_EQ(fault.done, 1u);
            InvalidateRect(viewer.Control(17), nullptr, FALSE);
            viewer.Settle();
            MeshViewReading reading = {};
            ASSERT_TRUE(viewer.WaitUntil([&] {
                return RunInViewer(viewer, "ReadMeshView", nullptr, &reading, sizeof reading) && !reading.hasDevice;
            }, 5000)) << "the device was not dropped";
        }
        putMarker();
        const DWORD sequence = GetClipboardSequenceNumber();
        SendCopy(viewer);
        viewer.Settle();
        EXPECT_EQ(GetClipboardSequenceNumber(), sequence) << "the clipboard was touched";
        EXPECT_EQ(ClipboardText(), marker);
        EXPECT_FALSE(ReadClipboardBitmap().present);
    }
}

}  // namespace
