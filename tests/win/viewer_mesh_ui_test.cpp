// The 3D view as a person uses it: STL and VRML files written by the tests
// open with their scene tree and a picture; what the screen shows of the
// view is compared with a model of the camera after each action: the load,
// drags (and the picture while a drag is under way), the wheel, a resize,
// the Textures and Lighting toggles, a second file, hidden nodes, the sample
// choice, and a lost device's error picture.
#include <algorithm>
#include <array>
#include <cmath>

#include "render/geometry/vector_math.h"
#include "tests/win/mesh_view_probe.h"
#include "tests/win/view_picture.h"
#include "tests/win/viewer_files.h"

#include <d3d11.h>

namespace {

using namespace viewer_test;

MeshViewReading ReadView(const Viewer& viewer) {
    MeshViewReading reading = {};
    EXPECT_TRUE(RunInViewer(viewer, "ReadMeshView", nullptr, &reading, sizeof reading));
    return reading;
}


uint32_t WorkspaceColour() {
    const COLORREF c = GetSysColor(COLOR_APPWORKSPACE);
    return uint32_t(GetRValue(c)) << 16 | uint32_t(GetGValue(c)) << 8 | GetBValue(c);
}

bool IsBackground(uint32_t pixel) {
    const uint32_t back = WorkspaceColour();
    for (int shift = 0; shift < 24; shift += 8) {
        const int d = int((pixel >> shift) & 0xFF) - int((back >> shift) & 0xFF);
        if (d < -2 || d > 2) return false;
    }
    return true;
}

// Pixels of the model (not the background) in a column range.
int ModelPixels(const Capture& picture, int fromX = 0, int toX = -1) {
    if (toX < 0) toX = picture.width;
    int count = 0;
    for (int y = 0; y < picture.height; ++y) {
        for (int x = fromX; x < toX; ++x) count += !IsBackground(picture.At(x, y));
    }
    return count;
}

// The red pixels of the system's error icon where the view without a device
// draws it: its corner at the middle of the view.
int ErrorIconPixels(const Capture& picture) {
    const int left = picture.width / 2, top = picture.height / 2;
    int red = 0;
    for (int y = top; y < top + 32; ++y) {
        for (int x = left; x < left + 32; ++x) {
            const uint32_t p = picture.At(x, y);
            red += p != 0xFFFFFFFFu && (p >> 16 & 0xFF) > 150 && (p >> 8 & 0xFF) < 100 && (p & 0xFF) < 100;
        }
    }
    return red;
}

// The view without a device: the workspace colour with the error icon.
void ExpectErrorPicture(const Capture& picture) {
    ASSERT_GT(picture.width, 64);
    ASSERT_GT(picture.height, 64);
    const int left = picture.width / 2, top = picture.height / 2;
    int icon = 0, outside = 0;
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            if (IsBackground(picture.At(x, y))) continue;
            const bool inBox = x >= left && x < left + 32 && y >= top && y < top + 32;
            ++(inBox ? icon : outside);
        }
    }
    EXPECT_GT(icon, 200) << "the error icon";
    EXPECT_GT(ErrorIconPixels(picture), 100) << "a red icon";
    EXPECT_EQ(outside, 0) << "nothing but the workspace colour around it";
}

// ---- the camera model: the eye 5 radii from the target along the view's
// backward axis, a perspective of vertical scale zoom ----

struct Point2 {
    double x, y;
};

Point2 ProjectToPixel(const MeshViewReading& view, const double p[3]) {
    const Mat3 v = PitchYawMatrix(view.pitch, view.yaw);
    const double rows[3][3] = {{v.row[0].x, v.row[0].y, v.row[0].z},
                               {v.row[1].x, v.row[1].y, v.row[1].z},
                               {v.row[2].x, v.row[2].y, v.row[2].z}};
    double eye[3], d[3], inView[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        eye[i] = view.target[i] + 5.0 * view.radius * rows[i][2];
        d[i] = p[i] - eye[i];
    }
    for (int j = 0; j < 3; ++j) {
        for (int i = 0; i < 3; ++i) inView[j] += d[i] * rows[i][j];
    }
    const double w = view.width, h = view.height;
    const double nx = view.zoom * h / w * inView[0] / -inView[2], ny = view.zoom * inView[1] / -inView[2];
    return {(nx + 1) * w / 2, (1 - ny) * h / 2};
}

// Compares the picture with the projected convex outline: pixels well inside
// show the model, pixels well outside the background.
void ExpectSilhouette(const Capture& picture, const MeshViewReading& view, const std::vector<std::array<double, 3>>& corners,
                      const char* when) {
    SCOPED_TRACE(when);
    ASSERT_EQ(picture.width, view.width);
    ASSERT_EQ(picture.height, view.height);
    std::vector<Point2> outline;
    for (const auto& c : corners) outline.push_back(ProjectToPixel(view, c.data()));
    // Signed distance to the outline (positive inside), either winding.
    auto inside = [&](double x, double y) {
        double nearest = 1e30;
        double sign = 0;
        for (size_t i = 0; i < outline.size(); ++i) {
            const Point2 a = outline[i], b = outline[(i + 1) % outline.size()];
            const double ex = b.x - a.x, ey = b.y - a.y, length = std::sqrt(ex * ex + ey * ey);
            const double s = (ex * (y - a.y) - ey * (x - a.x)) / length;
            if (sign == 0) sign = s >= 0 ? 1 : -1;
            if ((s >= 0 ? 1 : -1) != sign) return -1.0;
            nearest = std::min(nearest, std::fabs(s));
        }
        return nearest;
    };
    int in = 0, out = 0, wrong = 0;
    for (int y = 1; y < picture.height; y += 3) {
        for (int x = 1; x < picture.width; x += 3) {
            double distance = inside(x + 0.5, y + 0.5);
            // Well outside: the pixel and its neighbours 3 pixels away all are.
            bool wellOutside = distance < 0;
            for (int dy = -3; wellOutside && dy <= 3; dy += 3) {
                for (int dx = -3; wellOutside && dx <= 3; dx += 3) wellOutside = inside(x + 0.5 + dx, y + 0.5 + dy) < 0;
            }
            const bool model = !IsBackground(picture.At(x, y));
            if (distance > 2.5) {
                ++in;
                if (!model && ++wrong <= 5) ADD_FAILURE() << "background inside the outline at " << x << "," << y;
            } else if (wellOutside) {
                ++out;
                if (model && ++wrong <= 5) ADD_FAILURE() << "model outside the outline at " << x << "," << y;
            }
        }
    }
    EXPECT_GT(in, 50) << "the outline covers too little of the view";
    EXPECT_GT(out, 50);
    EXPECT_EQ(wrong, 0);
}

const std::vector<std::array<double, 3>> kSquareCorners = {{-1, 0, -1}, {1, 0, -1}, {1, 0, 1}, {-1, 0, 1}};

// What the view does with a drag or the wheel, from its own formulas: the
// turn in binary-angle units rounded to nearest, wrapping.
uint32_t AngleStep(float radians) { return uint32_t(int64_t(std::nearbyint(radians * 683565248.0f))); }

class MeshViewUi : public testing::Test {
protected:
    void Open(const std::wstring& name, const fixtures::Bytes& bytes) {
        path = WriteFixture(name, bytes);
        ASSERT_TRUE(viewer.Start(Quoted(path)));
        ASSERT_TRUE(viewer.WaitForLoaded()) << Narrow(viewer.Diagnostics());
        view = viewer.Control(17);
        ASSERT_TRUE(IsWindowVisible(view));
    }
    void Post(UINT message, WPARAM wParam, int x, int y) { PostMessageW(view, message, wParam, MAKELPARAM(x, y)); }
    void Drag(UINT down, UINT up, WPARAM buttons, int x, int y, int dx, int dy) {
        Post(down, buttons, x, y);
        Post(WM_MOUSEMOVE, buttons, x + dx / 2, y + dy / 2);
        Post(WM_MOUSEMOVE, buttons, x + dx, y + dy);
        Post(up, 0, x + dx, y + dy);
        viewer.Settle();
    }
    void Wheel(int delta) {
        PostMessageW(view, WM_MOUSEWHEEL, MAKEWPARAM(0, WORD(short(delta))), MAKELPARAM(100, 100));
        viewer.Settle();
    }

    Viewer viewer;
    std::wstring path;
    HWND view = nullptr;
};

struct ModelCase {
    const wchar_t* name;
    fixtures::Bytes (*build)();
    std::vector<std::wstring> labels;  // the root, then its children
    std::vector<int> icons;
    bool red;  // the model's pixels are red
};

fixtures::Bytes AsciiSolids() { return fixtures::LeftAndRightStl(); }
fixtures::Bytes BinarySquare() { return fixtures::BinaryStl({{0, 0, 1}}); }
fixtures::Bytes ColouredSquare() {
    // Red in the header; the facets' word has red in both halves, so either
    // colour convention keeps the picture red.
    return fixtures::BinaryStl({{0, 0, 1}}, "\xFF\x20\x20\xFF", uint16_t(31 | 4 << 5 | 31 << 10));
}

// Every 3D kind: the tree's labels and icons (3 a visible group, 5 a visible
// mesh instance), a device and a scene, and pixels of the model.
TEST(MeshViewFiles, EveryModelKindOpensWithItsTreeAndPicture) {
    const ModelCase cases[] = {
        {L"solids.stl", AsciiSolids, {L"(Unnamed)", L"left", L"right"}, {3, 5, 5}, false},
        {L"binary.stl", BinarySquare, {L"(Unnamed)", L"(Unnamed)"}, {3, 5}, false},
        {L"coloured.stl", ColouredSquare, {L"(Unnamed)", L"(Unnamed)"}, {3, 5}, true},
        {L"cube.wrl", fixtures::Vrml1Cube, {L"(Unnamed)", L"Base"}, {3, 3}, false},
        {L"square.wrl", fixtures::Vrml2Square, {L"(Unnamed)", L"Square"}, {3, 5}, false},
    };
    for (const ModelCase& c : cases) {
        SCOPED_TRACE(Narrow(c.name));
        const std::wstring path = WriteFixture(c.name, c.build());
        Viewer viewer;
        ASSERT_TRUE(viewer.Start(Quoted(path)));
        ASSERT_TRUE(viewer.WaitForLoaded()) << Narrow(viewer.Diagnostics());
        const std::wstring texts = viewer.Diagnostics();
        EXPECT_EQ(texts.substr(texts.size() - kLoaded.size()), kLoaded) << Narrow(texts);
        const std::vector<TreeItem> items = ReadTree(viewer);
        ASSERT_EQ(items.size(), c.labels.size());
        for (size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(items[i].text, c.labels[i]) << i;
            EXPECT_EQ(items[i].image, c.icons[i]) << i;
        }
        const MeshViewReading reading = ReadView(viewer);
        EXPECT_TRUE(reading.hasDevice);
        EXPECT_TRUE(reading.hasScene);
        EXPECT_TRUE(reading.readsBack) << "under Wine the child window's frames are drawn with GDI";
        const Capture picture = ReadViewPicture(viewer);
        const int model = ModelPixels(picture);
        EXPECT_GT(model, 500) << "the model shows";
        EXPECT_GT(picture.width * picture.height - model, 500) << "the background shows";
        if (c.red) {
            int red = 0;
            for (uint32_t p : picture.pixels) {
                const int r = p >> 16 & 0xFF, g = p >> 8 & 0xFF, b = p & 0xFF;
                red += !IsBackground(p) && r > g + 40 && r > b + 40;
            }
            EXPECT_GT(red, model * 9 / 10) << "the colours of the file";
        }
        // The background is the workspace colour, through the sRGB round trip.
        EXPECT_TRUE(IsBackground(picture.At(0, 0))) << std::hex << picture.At(0, 0);
    }
}

// At the start the camera looks from pitch -0.5 and yaw 0.5 radian, 5 radii
// from the box centre, at zoom 4.75.
TEST_F(MeshViewUi, TheFirstCameraMatchesTheModel) {
    Open(L"start.wrl", fixtures::Vrml2Square());
    const MeshViewReading start = ReadView(viewer);
    EXPECT_EQ(start.pitch, 0xEBA0CFA0u);
    EXPECT_EQ(start.yaw, 0x145F3060u);
    EXPECT_EQ(start.zoom, 4.75f);
    EXPECT_FLOAT_EQ(start.radius, std::sqrt(2.0f));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(start.centre[i], 0) << i;
        EXPECT_EQ(start.target[i], 0) << i;
    }
    EXPECT_EQ(start.rotating + start.panning, 0);
    EXPECT_EQ(start.texturesOn, 1);
    EXPECT_EQ(start.lightingOn, 1);
    const Capture picture = ReadViewPicture(viewer);
    ExpectSilhouette(picture, start, kSquareCorners, "at the start");
    SaveArtifact(L"viewer-3d-start.png", picture);
    // The whole window as the screen shows it, the model in its view.
    RECT window = {};
    GetWindowRect(viewer.window, &window);
    SaveArtifact(L"viewer-3d-screen.png", CaptureScreen(window));
}

// The square of Vrml2Square with its corners at +-half.
fixtures::Bytes Vrml2SquareOf(const char* half) {
    const std::string h = half, m = std::string("-") + half;
    return "#VRML V2.0 utf8\n"
           "Shape { appearance Appearance { material Material { diffuseColor 1 0.5 0.2 } }\n"
           "  geometry IndexedFaceSet { solid FALSE coord Coordinate { point [" +
           m + " 0 " + m + ", " + h + " 0 " + m + ", " + h + " 0 " + h + ", " + m + " 0 " + h +
           "] }\n    coordIndex [0 1 2 3 -1] } }\n";
}

struct ScaledSquare {
    const wchar_t* name;
    fixtures::Bytes bytes;
    double half;  // in the scene, where a binary STL counts in millimetres
};

// Models in odd units, far above and far below 1: the camera frames them as
// any other (radius half the diagonal about the midpoint) and the picture
// shows the square where the camera puts it.
TEST(MeshViewFiles, HugeAndTinyModelsShow) {
    const ScaledSquare cases[] = {
        {L"huge.wrl", Vrml2SquareOf("1e22"), 1e22},
        {L"tiny.wrl", Vrml2SquareOf("1e-20"), 1e-20},
        {L"huge.stl", fixtures::BinaryStl({{0, 0, 1e22f}}), 1e19},
        {L"tiny.stl", fixtures::BinaryStl({{0, 0, 1e-20f}}), 1e-23},
    };
    for (const ScaledSquare& c : cases) {
        SCOPED_TRACE(Narrow(c.name));
        const std::wstring file = WriteFixture(c.name, c.bytes);
        Viewer one;
        ASSERT_TRUE(one.Start(Quoted(file)));
        ASSERT_TRUE(one.WaitForLoaded()) << Narrow(one.Diagnostics());
        const MeshViewReading reading = ReadView(one);
        ASSERT_TRUE(reading.hasScene);
        EXPECT_NEAR(reading.radius / (std::sqrt(2.0) * c.half), 1, 1e-6);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(reading.target[i], 0, 1e-6 * c.half) << i;
        // The STL square, z up in the file, lies in the scene's x-z plane as
        // the VRML one does.
        std::vector<std::array<double, 3>> corners;
        for (const auto& corner : kSquareCorners) corners.push_back({corner[0] * c.half, 0, corner[2] * c.half});
        const Capture picture = ReadViewPicture(one);
        EXPECT_GT(ModelPixels(picture), 500) << "the model shows";
        ExpectSilhouette(picture, reading, corners, "framed");
    }
}

// A drag with the left button turns the camera, with the right button it
// pans; with both it only turns; a notch of the wheel widens the view. Each
// time the picture follows the model of the camera.
TEST_F(MeshViewUi, DragsAndTheWheelMoveTheCameraAsWritten) {
    Open(L"moves.wrl", fixtures::Vrml2Square());
    const MeshViewReading start = ReadView(viewer);

    // While the button is down the picture follows each move.
    Post(WM_LBUTTONDOWN, MK_LBUTTON, 200, 150);
    Post(WM_MOUSEMOVE, MK_LBUTTON, 215, 156);
    viewer.Settle();
    MeshViewReading now = ReadView(viewer);
    EXPECT_EQ(now.rotating, 1);
    ExpectSilhouette(ReadViewPicture(viewer), now, kSquareCorners, "half way through the turn");
    Post(WM_MOUSEMOVE, MK_LBUTTON, 230, 162);
    Post(WM_LBUTTONUP, 0, 230, 162);
    viewer.Settle();
    now = ReadView(viewer);
    const float turn = -0.04f / start.zoom;
    // Two moves of half the drag each.
    EXPECT_EQ(now.yaw, start.yaw + AngleStep(15 * turn) + AngleStep(15 * turn));
    EXPECT_EQ(now.pitch, start.pitch + AngleStep(6 * turn) + AngleStep(6 * turn));
    EXPECT_EQ(now.rotating, 0);
    ExpectSilhouette(ReadViewPicture(viewer), now, kSquareCorners, "turned");

    const MeshViewReading turned = now;
    Drag(WM_RBUTTONDOWN, WM_RBUTTONUP, MK_RBUTTON, 200, 150, 40, -20);
    now = ReadView(viewer);
    EXPECT_EQ(now.yaw, turned.yaw);
    const float pan = turned.radius * -0.0135f / turned.zoom;
    const Mat3 v = PitchYawMatrix(turned.pitch, turned.yaw);
    const float right[3] = {v.row[0].x, v.row[1].x, v.row[2].x}, up[3] = {v.row[0].y, v.row[1].y, v.row[2].y};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(now.target[i], 40 * pan * right[i] + 20 * pan * up[i], 1e-5) << i;
        EXPECT_EQ(now.centre[i], 0) << "panning moves the target only";
    }
    ExpectSilhouette(ReadViewPicture(viewer), now, kSquareCorners, "panned");

    const MeshViewReading panned = now;
    const int pannedPixels = ModelPixels(ReadViewPicture(viewer));
    Wheel(120);
    now = ReadView(viewer);
    EXPECT_FLOAT_EQ(now.zoom, panned.zoom * 0.9375f);
    const Capture wider = ReadViewPicture(viewer);
    ExpectSilhouette(wider, now, kSquareCorners, "one notch forward");
    EXPECT_LT(ModelPixels(wider), pannedPixels) << "a wider view: the model looks smaller";
    Wheel(-120);
    now = ReadView(viewer);
    EXPECT_FLOAT_EQ(now.zoom, panned.zoom * 0.9375f * 1.0625f);
    ExpectSilhouette(ReadViewPicture(viewer), now, kSquareCorners, "one notch back");

    // Both buttons: rotating wins, the target stays.
    const MeshViewReading before = ReadView(viewer);
    Post(WM_LBUTTONDOWN, MK_LBUTTON, 100, 100);
    Post(WM_RBUTTONDOWN, MK_LBUTTON | MK_RBUTTON, 100, 100);
    Post(WM_MOUSEMOVE, MK_LBUTTON | MK_RBUTTON, 110, 100);
    Post(WM_RBUTTONUP, MK_LBUTTON, 110, 100);
    Post(WM_LBUTTONUP, 0, 110, 100);
    viewer.Settle();
    now = ReadView(viewer);
    EXPECT_EQ(now.yaw, before.yaw + AngleStep(10 * (-0.04f / before.zoom)));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(now.target[i], before.target[i]) << i;
    EXPECT_EQ(now.rotating + now.panning, 0);
}

// A model as wide as float allows: its radius stops at the largest float,
// and a long pan, whose steps grow with the radius, holds the target at the
// edge of the range instead of sending the camera to infinity.
TEST_F(MeshViewUi, APanStopsAtTheEdgeOfTheFloatRange) {
    const float largest = 3.402823466e38f;
    Open(L"widest.wrl", Vrml2SquareOf("3e38"));
    const MeshViewReading start = ReadView(viewer);
    EXPECT_EQ(start.radius, largest);
    Drag(WM_RBUTTONDOWN, WM_RBUTTONUP, MK_RBUTTON, 20, 300, 600, 0);
    const MeshViewReading now = ReadView(viewer);
    float farthest = 0;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(std::isfinite(now.target[i])) << i;
        farthest = std::max(farthest, std::fabs(now.target[i]));
    }
    EXPECT_EQ(farthest, largest) << "the pan reached the edge";
    // The sideways direction of the view, right, is the way the target went
    // (a drag to the right moves it left).
    const Mat3 v = PitchYawMatrix(now.pitch, now.yaw);
    const float right[3] = {v.row[0].x, v.row[1].x, v.row[2].x};
    for (int i = 0; i < 3; ++i) {
        if (std::fabs(right[i]) > 0.1f) EXPECT_EQ(now.target[i] > 0, right[i] < 0) << i;
    }
    const MeshViewReading after = ReadView(viewer);
    EXPECT_TRUE(after.hasDevice);
    // A picture, not the error picture of a lost device.
    EXPECT_LT(ErrorIconPixels(ReadViewPicture(viewer)), 10);
}

struct WheelStep {
    int delta;
    float zoom;  // after the message
    const char* what;
};

// Wheel deltas of many notches in one message (a free-spinning wheel, a
// touchpad's driver): the zoom stays positive and within its limits, and the
// picture still shows the model. Each step follows the one before it.
TEST_F(MeshViewUi, LargeWheelDeltasKeepTheZoomPositive) {
    Open(L"spin.wrl", fixtures::Vrml2Square());
    const float smallest = 4.75f / 32, largest = 4.75f * 1024, back = 1 + 32768.0f / 1920;
    const WheelStep steps[] = {
        {960, 4.75f * 0.5f, "half of the factor's reach: one factor, 0.5"},
        {1920, 4.75f * 0.5f * 0.25f, "two pieces of 960"},
        {-1920, 4.75f * 0.5f * 0.25f * 2, "back: one factor, 2"},
        {2400, 4.75f * 0.25f * 0.1875f, "two pieces and a remainder of 480"},
        {120, 4.75f * 0.25f * 0.1875f * 0.9375f, "one notch after them"},
        {32767, smallest, "the largest forward delta stops at the smallest zoom"},
        {32767, smallest, "and stays there"},
        {-120, smallest * 1.0625f, "one notch back from there"},
        {-32768, smallest * 1.0625f * back, "the largest backward delta: one factor"},
        {-32768, smallest * 1.0625f * back * back, "again"},
        {-32768, smallest * 1.0625f * back * back * back, "and again"},
        {-32768, largest, "stops at the largest zoom"},
        {-32768, largest, "and stays there"},
        {120, largest * 0.9375f, "one notch forward from there"},
    };
    for (const WheelStep& step : steps) {
        SCOPED_TRACE(step.what);
        Wheel(step.delta);
        const MeshViewReading now = ReadView(viewer);
        EXPECT_TRUE(std::isfinite(now.zoom));
        EXPECT_FLOAT_EQ(now.zoom, step.zoom) << step.delta;
        const Capture picture = ReadViewPicture(viewer);
        EXPECT_GT(ModelPixels(picture), 20) << "the model still shows at zoom " << now.zoom;
    }
}

HWND CaptureOf(const Viewer& viewer) {
    GUITHREADINFO info = {};
    info.cbSize = sizeof(info);
    GetGUIThreadInfo(viewer.process.dwThreadId, &info);
    return info.hwndCapture;
}

// With both buttons down, letting go of one leaves the other's drag with the
// mouse captured, so that its button-up reaches the view even outside it and
// no drag stays behind; the capture goes with the last button. Either order.
TEST_F(MeshViewUi, TheMouseStaysCapturedUntilTheLastButtonIsUp) {
    Open(L"buttons.wrl", fixtures::Vrml2Square());
    struct Order {
        UINT firstDown, secondDown, firstUp, secondUp;
        WPARAM both, afterFirstUp;
        uint8_t rotatingLeft, panningLeft;  // once the first button is up
    };
    const Order orders[] = {
        {WM_LBUTTONDOWN, WM_RBUTTONDOWN, WM_LBUTTONUP, WM_RBUTTONUP, MK_LBUTTON | MK_RBUTTON, MK_RBUTTON, 0, 1},
        {WM_RBUTTONDOWN, WM_LBUTTONDOWN, WM_RBUTTONUP, WM_LBUTTONUP, MK_LBUTTON | MK_RBUTTON, MK_LBUTTON, 1, 0},
    };
    for (const Order& order : orders) {
        SCOPED_TRACE(order.firstUp == WM_LBUTTONUP ? "left up first" : "right up first");
        Post(order.firstDown, order.both, 100, 100);
        Post(order.secondDown, order.both, 100, 100);
        Post(order.firstUp, order.afterFirstUp, 100, 100);
        viewer.Settle();
        MeshViewReading now = ReadView(viewer);
        EXPECT_EQ(now.rotating, order.rotatingLeft);
        EXPECT_EQ(now.panning, order.panningLeft);
        EXPECT_EQ(CaptureOf(viewer), view) << "the other button's drag keeps the mouse";
        // Its button-up, wherever the pointer is, ends the drag.
        Post(order.secondUp, 0, -500, 3000);
        viewer.Settle();
        now = ReadView(viewer);
        EXPECT_EQ(now.rotating + now.panning, 0);
        EXPECT_EQ(CaptureOf(viewer), nullptr);
        // Moving the mouse without a button changes nothing.
        const MeshViewReading still = now;
        Post(WM_MOUSEMOVE, 0, 150, 140);
        viewer.Settle();
        now = ReadView(viewer);
        EXPECT_EQ(now.yaw, still.yaw);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(now.target[i], still.target[i]) << i;
    }
}

// Dragged up across the top, the camera keeps turning past the pole: the
// pitch is not limited, and the picture is the model's from there (upside down).
TEST_F(MeshViewUi, ADragKeepsTurningPastThePole) {
    Open(L"pole.wrl", fixtures::Vrml2Square());
    const MeshViewReading start = ReadView(viewer);
    Post(WM_LBUTTONDOWN, MK_LBUTTON, 200, 400);
    Post(WM_MOUSEMOVE, MK_LBUTTON, 200, 50);
    Post(WM_LBUTTONUP, 0, 200, 50);
    viewer.Settle();
    const MeshViewReading now = ReadView(viewer);
    const uint32_t step = AngleStep(-350 * (-0.04f / start.zoom));
    EXPECT_EQ(now.pitch, start.pitch + step);
    // From -0.5 radian to beyond a quarter turn up: past the pole.
    EXPECT_GT(int32_t(now.pitch), 0x40000000);
    ExpectSilhouette(ReadViewPicture(viewer), now, kSquareCorners, "past the pole");
}

// A second file keeps the angles and the zoom but the camera centres on it.
TEST_F(MeshViewUi, ASecondFileKeepsAnglesAndZoomButRecentres) {
    Open(L"first.wrl", fixtures::Vrml2Square());
    Drag(WM_LBUTTONDOWN, WM_LBUTTONUP, MK_LBUTTON, 200, 150, 24, -10);
    Drag(WM_RBUTTONDOWN, WM_RBUTTONUP, MK_RBUTTON, 200, 150, 30, 30);
    Wheel(-120);
    const MeshViewReading before = ReadView(viewer);
    viewer.DropFile(WriteFixture(L"second.wrl", fixtures::Vrml2MovedSquare()));
    ASSERT_TRUE(viewer.WaitUntil([&] { return viewer.Title() == kTitlePrefix + L"second.wrl"; }));
    ASSERT_TRUE(viewer.WaitForLoaded());
    const MeshViewReading after = ReadView(viewer);
    EXPECT_EQ(after.pitch, before.pitch);
    EXPECT_EQ(after.yaw, before.yaw);
    EXPECT_EQ(after.zoom, before.zoom);
    const float centre[3] = {5, 1, -2};
    for (int i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(after.centre[i], centre[i]) << i;
        EXPECT_FLOAT_EQ(after.target[i], centre[i]) << i;
    }
    EXPECT_FLOAT_EQ(after.radius, 3 * std::sqrt(2.0f));
    std::vector<std::array<double, 3>> moved;
    for (const auto& c : kSquareCorners) moved.push_back({5 + 3 * c[0], 1 + 3 * c[1], -2 + 3 * c[2]});
    ExpectSilhouette(ReadViewPicture(viewer), after, moved, "the second file");
}

// A solid hidden by a double-click in the tree leaves the picture; shown
// again, it returns. Hiding every node leaves only the background.
TEST_F(MeshViewUi, HiddenNodesLeaveThePicture) {
    Open(L"apart.stl", fixtures::LeftAndRightStl());
    Capture picture = ReadViewPicture(viewer);
    const int half = picture.width / 2;
    const int left = ModelPixels(picture, 0, half), right = ModelPixels(picture, half);
    ASSERT_GT(left, 200);
    ASSERT_GT(right, 200);
    const std::vector<TreeItem> items = ReadTree(viewer);
    ASSERT_EQ(items.size(), 3u);
    // A double-click without a caret item, or on an item whose node index is
    // beyond the nodes, changes nothing and leaves the tree its own handling.
    HWND tree = viewer.Control(21);
    const NMHDR doubleClick = {tree, 21, UINT(NM_DBLCLK)};
    SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, 0);
    EXPECT_EQ(NotifyMainWindow(viewer, doubleClick), FALSE);
    auto setItemData = [&](HTREEITEM handle, LPARAM data) {
        RemoteBuffer remote(viewer.process.hProcess, sizeof(TVITEMW));
        TVITEMW item = {};
        item.mask = TVIF_HANDLE | TVIF_PARAM;
        item.hItem = handle;
        item.lParam = data;
        remote.Write(&item, sizeof item);
        SendMessageW(tree, TVM_SETITEMW, 0, LPARAM(remote.address));
    };
    setItemData(items[1].handle, 3);  // three nodes: 0 to 2
    SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, LPARAM(items[1].handle));
    EXPECT_EQ(NotifyMainWindow(viewer, doubleClick), FALSE);
    setItemData(items[1].handle, 1);
    viewer.Settle();
    picture = ReadViewPicture(viewer);
    EXPECT_EQ(ModelPixels(picture, 0, half), left);
    EXPECT_EQ(ModelPixels(picture, half), right);
    EXPECT_EQ(ReadTreeItem(viewer, items[1].handle).image, 5) << "still shown";

    // The left solid is on the left of the picture from this camera.
    NotifyTreeDoubleClick(viewer, items[1].handle);
    picture = ReadViewPicture(viewer);
    EXPECT_EQ(ModelPixels(picture, 0, half), 0) << "the hidden solid's pixels are gone";
    EXPECT_EQ(ModelPixels(picture, half), right);
    NotifyTreeDoubleClick(viewer, items[0].handle);  // the file node: everything hidden
    picture = ReadViewPicture(viewer);
    EXPECT_EQ(ModelPixels(picture), 0) << "only the background";
    NotifyTreeDoubleClick(viewer, items[0].handle);
    picture = ReadViewPicture(viewer);
    EXPECT_EQ(ModelPixels(picture, 0, half), left);
    EXPECT_EQ(ModelPixels(picture, half), right);
}

// The darkest pixel of an item's text as the tree shows it on the screen: the
// text's own colour (its smoothed edges are lighter).
uint32_t DarkestTextPixel(const Viewer& viewer, HTREEITEM handle) {
    HWND tree = viewer.Control(21);
    RemoteBuffer remote(viewer.process.hProcess, sizeof(RECT));
    RECT rect = {};
    *reinterpret_cast<HTREEITEM*>(&rect) = handle;
    remote.Write(&rect, sizeof rect);
    if (!SendMessageW(tree, TVM_GETITEMRECT, TRUE, LPARAM(remote.address)) || !remote.Read(&rect, sizeof rect)) {
        ADD_FAILURE() << "no rectangle for the item";
        return 0xFFFFFFFFu;
    }
    const Capture shown = CaptureWindow(tree, false);
    uint32_t darkest = 0xFFFFFFFFu, darkestSum = 3 * 256;
    for (int y = rect.top; y < rect.bottom && y < shown.height; ++y) {
        for (int x = rect.left; x < rect.right && x < shown.width; ++x) {
            const uint32_t c = shown.At(x, y), sum = (c >> 16 & 255) + (c >> 8 & 255) + (c & 255);
            if (sum < darkestSum) darkest = c, darkestSum = sum;
        }
    }
    return darkest;
}

uint32_t SystemColour(int index) {
    const COLORREF c = GetSysColor(index);
    return uint32_t(GetRValue(c)) << 16 | uint32_t(GetGValue(c)) << 8 | GetBValue(c);
}

// A hidden node's name is drawn in grey text, a shown one's in the window's
// text colour; shown again, the name is drawn as before.
TEST_F(MeshViewUi, HiddenNodesAreNamedInGreyText) {
    Open(L"grey.stl", fixtures::LeftAndRightStl());
    const std::vector<TreeItem> items = ReadTree(viewer);
    ASSERT_EQ(items.size(), 3u);
    const uint32_t text = SystemColour(COLOR_WINDOWTEXT), grey = SystemColour(COLOR_GRAYTEXT);
    ASSERT_NE(text, grey);
    HWND tree = viewer.Control(21);
    // The caret on the file node, so that neither solid is drawn selected.
    SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, LPARAM(items[0].handle));
    viewer.Settle();
    EXPECT_EQ(DarkestTextPixel(viewer, items[1].handle), text);
    EXPECT_EQ(DarkestTextPixel(viewer, items[2].handle), text);

    NotifyTreeDoubleClick(viewer, items[1].handle);
    SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, LPARAM(items[0].handle));
    viewer.Settle();
    EXPECT_EQ(DarkestTextPixel(viewer, items[1].handle), grey) << "the hidden solid";
    EXPECT_EQ(DarkestTextPixel(viewer, items[2].handle), text) << "the shown solid";
    SaveArtifact(L"viewer-tree-hidden-grey.png", CaptureWindow(tree, false));

    NotifyTreeDoubleClick(viewer, items[1].handle);
    SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, LPARAM(items[0].handle));
    viewer.Settle();
    EXPECT_EQ(DarkestTextPixel(viewer, items[1].handle), text) << "shown again";
}

// A level-of-detail group shows its first level; hidden and shown again, it
// shows the first level only, as at the start.
TEST_F(MeshViewUi, ALevelOfDetailGroupShowsItsFirstLevel) {
    Open(L"apart.wrl", fixtures::LevelsApart());
    const Capture start = ReadViewPicture(viewer);
    EXPECT_GT(ModelPixels(start), 200);
    const std::vector<TreeItem> top = ReadTree(viewer);
    ASSERT_EQ(top.size(), 2u);
    NotifyTreeDoubleClick(viewer, top[1].handle);
    EXPECT_EQ(ModelPixels(ReadViewPicture(viewer)), 0);
    NotifyTreeDoubleClick(viewer, top[1].handle);
    EXPECT_TRUE(ReadViewPicture(viewer).pixels == start.pixels) << "the first level alone, as at the start";
}

// What this machine's device has, asked the same way. Asked once, before any
// test runs: under Wine a device made in this process later in the run (after
// the viewer's save dialogs have come and gone) can fail to find its output.
class MachineSampleCounts : public testing::Environment {
  public:
    void SetUp() override {
        ID3D11Device* device = nullptr;
        made = SUCCEEDED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                                           D3D11_SDK_VERSION, &device, nullptr, nullptr));
        if (!made) return;
        for (uint32_t count = 1; count <= 8; count *= 2) {
            UINT colour = 0, depth = 0;
            const bool has =
                count == 1 ||
                (SUCCEEDED(device->CheckMultisampleQualityLevels(DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, count, &colour)) &&
                 SUCCEEDED(device->CheckMultisampleQualityLevels(DXGI_FORMAT_D24_UNORM_S8_UINT, count, &depth)) &&
                 colour > 0 && depth > 0);
            if (has) counts |= count;
        }
        device->Release();
    }
    bool made = false;
    uint32_t counts = 0;  // one bit per sample count the device has
};
MachineSampleCounts* const kMachineSampleCounts =
    static_cast<MachineSampleCounts*>(testing::AddGlobalTestEnvironment(new MachineSampleCounts));

bool DeviceHasSamples(uint32_t count) { return (kMachineSampleCounts->counts & count) != 0; }

// The Options tab's choice sets the window target's sample count; a count
// the device lacks falls to the largest below it that it has, and the box
// shows the count in use.
TEST_F(MeshViewUi, TheSampleChoiceChangesTheTarget) {
    Open(L"samples.wrl", fixtures::Vrml2Square());
    HWND combo = viewer.Control(26);
    EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 2) << "4 samples shown";
    EXPECT_EQ(ReadView(viewer).sampleCount, 4u) << "and used";

    ASSERT_TRUE(kMachineSampleCounts->made) << "a device of this machine's own to ask";
    const uint32_t counts[] = {1, 2, 4, 8};
    for (int choice : {0, 2, 3, 1, 2}) {
        uint32_t expected = counts[choice];
        while (!DeviceHasSamples(expected)) expected /= 2;
        SendMessageW(combo, CB_SETCURSEL, choice, 0);
        PostMessageW(viewer.window, WM_COMMAND, MAKEWPARAM(26, CBN_SELCHANGE), LPARAM(combo));
        viewer.Settle();
        const MeshViewReading reading = ReadView(viewer);
        EXPECT_EQ(reading.sampleCount, expected) << "choice " << choice;
        EXPECT_EQ(counts[SendMessageW(combo, CB_GETCURSEL, 0, 0)], reading.sampleCount) << "choice " << choice;
        ExpectSilhouette(ReadViewPicture(viewer), reading, kSquareCorners, "after a sample choice");
    }
    EXPECT_EQ(viewer.Diagnostics().find(L"error"), std::wstring::npos) << Narrow(viewer.Diagnostics());

    // The choice holds for the next file's scene.
    SendMessageW(combo, CB_SETCURSEL, 0, 0);
    PostMessageW(viewer.window, WM_COMMAND, MAKEWPARAM(26, CBN_SELCHANGE), LPARAM(combo));
    viewer.DropFile(WriteFixture(L"samples2.wrl", fixtures::Vrml2MovedSquare()));
    ASSERT_TRUE(viewer.WaitUntil([&] { return viewer.Title() == kTitlePrefix + L"samples2.wrl"; }));
    ASSERT_TRUE(viewer.WaitForLoaded());
    EXPECT_EQ(ReadView(viewer).sampleCount, 1u);
}

// A resize of the window: the picture on the screen fills the view at its
// new size with the same camera.
TEST_F(MeshViewUi, AResizedViewShowsTheModelAtItsNewSize) {
    Open(L"resized.wrl", fixtures::Vrml2Square());
    const MeshViewReading before = ReadView(viewer);
    const RECT r = viewer.Client();
    for (const SIZE size : {SIZE{r.right + 180, r.bottom + 90}, SIZE{r.right - 120, r.bottom - 60}}) {
        viewer.Resize(size.cx, size.cy);
        const MeshViewReading now = ReadView(viewer);
        RECT client = {};
        GetClientRect(view, &client);
        EXPECT_EQ(now.width, client.right);
        EXPECT_EQ(now.height, client.bottom);
        EXPECT_NE(now.width, before.width);
        ExpectSilhouette(ReadViewPicture(viewer), now, kSquareCorners, "resized");
    }
}

// Lighting off shows every face by its emission alone, one flat colour; the
// outline stays where the camera puts it. On again, the lit picture returns.
TEST_F(MeshViewUi, TheLightingToggleRedrawsTheScreen) {
    Open(L"lit.wrl", fixtures::Vrml2Square());
    const MeshViewReading reading = ReadView(viewer);
    const Capture lit = ReadViewPicture(viewer);
    PostMessageW(viewer.window, WM_COMMAND, 16650, 0);
    viewer.Settle();
    EXPECT_EQ(ReadView(viewer).lightingOn, 0);
    const Capture unlit = ReadViewPicture(viewer);
    ExpectSilhouette(unlit, reading, kSquareCorners, "unlit");
    EXPECT_NE(unlit.pixels, lit.pixels);
    std::vector<uint32_t> colours;
    for (int y = 2; y < unlit.height - 2; ++y) {
        for (int x = 2; x < unlit.width - 2; ++x) {
            bool inside = true;
            for (int d = -2; d <= 2 && inside; ++d) inside = !IsBackground(unlit.At(x + d, y)) && !IsBackground(unlit.At(x, y + d));
            if (inside) colours.push_back(unlit.At(x, y));
        }
    }
    ASSERT_GT(colours.size(), 500u);
    std::sort(colours.begin(), colours.end());
    EXPECT_EQ(colours.front(), colours.back()) << "one flat colour inside the outline";
    PostMessageW(viewer.window, WM_COMMAND, 16650, 0);
    viewer.Settle();
    EXPECT_EQ(ReadViewPicture(viewer).pixels, lit.pixels) << "the lit picture again";
}

struct LossCase {
    uint32_t call;
    HRESULT result;
    const wchar_t* text;
};

// A failing Present (the device lost) or a failing resize reports its text
// and drops the device; the view paints without it until the next file makes
// a new device.
TEST(MeshViewFiles, ALostDevicePaintsWithoutOneUntilTheNextFile) {
    const LossCase cases[] = {
        {kFailPresent, DXGI_ERROR_DEVICE_REMOVED,
         L"Direct3D 11 error: lost GPU (may be overload or driver problems)\r\n"},
        {kFailResize, E_INVALIDARG, L"Direct3D 11 error: call, parameter, or state invalid\r\n"},
    };
    for (const LossCase& c : cases) {
        SCOPED_TRACE(c.call);
        const std::wstring path = WriteFixture(L"lost.wrl", fixtures::Vrml2Square());
        Viewer viewer;
        ASSERT_TRUE(viewer.Start(Quoted(path)));
        ASSERT_TRUE(viewer.WaitForLoaded()) << Narrow(viewer.Diagnostics());
        // Read before breaking: a paint still pending from the load may be the
        // one that meets the fault, and that reports the same text once.
        viewer.Settle();
        const std::wstring before = viewer.Diagnostics();
        SwapChainFault fault = {c.call, c.result, 0};
        ASSERT_TRUE(RunInViewer(viewer, "BreakSwapChain", &fault, &fault, sizeof fault));
        ASSERT_EQ(fault.done, 1u);
        if (c.call == kFailResize) {
            const RECT r = viewer.Client();
            viewer.Resize(r.right + 60, r.bottom + 40);
        } else {
            InvalidateRect(viewer.Control(17), nullptr, FALSE);
        }
        viewer.Settle();
        ASSERT_TRUE(viewer.WaitUntil([&] { return viewer.Diagnostics() != before; }, 5000));
        EXPECT_EQ(viewer.Diagnostics(), before + c.text);
        const MeshViewReading reading = ReadView(viewer);
        EXPECT_FALSE(reading.hasDevice);
        EXPECT_TRUE(reading.hasScene) << "the scene stays until the next one";
        // Painting now takes the way without a device: the error picture.
        ExpectErrorPicture(ReadViewPicture(viewer));
        InvalidateRect(viewer.Control(17), nullptr, FALSE);
        ExpectErrorPicture(ReadViewPicture(viewer));
        EXPECT_EQ(viewer.Diagnostics(), before + c.text) << "painting without a device reports nothing more";

        viewer.DropFile(path);
        ASSERT_TRUE(viewer.WaitForLoaded()) << Narrow(viewer.Diagnostics());
        const MeshViewReading again = ReadView(viewer);
        EXPECT_TRUE(again.hasDevice);
        ExpectSilhouette(ReadViewPicture(viewer), again, kSquareCorners, "the next file's device");
    }
}

// A lit, textured box: its texture in the Textures tab and its texels in the
// picture; the screenshot goes to the artifacts.
TEST_F(MeshViewUi, ScreenshotOfALitTexturedModel) {
    WriteFixture(L"crate.bmp", fixtures::GradientBitmap());
    Open(L"crate.wrl", fixtures::TexturedBox("crate.bmp"));
    viewer.Resize(1000, 720);
    EXPECT_EQ(SendMessageW(viewer.Control(24), LVM_GETITEMCOUNT, 0, 0), 1);
    EXPECT_EQ(viewer.Diagnostics().find(L"error"), std::wstring::npos) << Narrow(viewer.Diagnostics());
    const Capture picture = ReadViewPicture(viewer);
    // The gradient's texels run from green to red; a white box without its
    // texture would show shades of grey only.
    int reddish = 0, greenish = 0;
    for (uint32_t p : picture.pixels) {
        const int r = p >> 16 & 0xFF, g = p >> 8 & 0xFF;
        reddish += !IsBackground(p) && r > g + 40;
        greenish += !IsBackground(p) && g > r + 40;
    }
    EXPECT_GT(reddish, 100);
    EXPECT_GT(greenish, 100);
    EXPECT_TRUE(SaveArtifact(L"viewer-3d-textured.png", picture));

    // Textures off: the box's white material alone, shades of grey; on again,
    // the texels return.
    PostMessageW(viewer.window, WM_COMMAND, 16649, 0);
    viewer.Settle();
    EXPECT_EQ(ReadView(viewer).texturesOn, 0);
    const Capture plain = ReadViewPicture(viewer);
    int coloured = 0;
    for (uint32_t p : plain.pixels) {
        const int r = p >> 16 & 0xFF, g = p >> 8 & 0xFF, b = p & 0xFF;
        coloured += std::abs(r - g) > 12 || std::abs(g - b) > 12;
    }
    EXPECT_EQ(coloured, 0) << "no texels without textures";
    EXPECT_GT(ModelPixels(plain), 1000) << "the box still shows";
    PostMessageW(viewer.window, WM_COMMAND, 16649, 0);
    viewer.Settle();
    EXPECT_EQ(ReadViewPicture(viewer).pixels, picture.pixels) << "the textured picture again";
}

// Resizes the window every 20 ms, posted, so that a viewer that stops
// answering cannot stop the resizing.
struct ResizeRun {
    HWND window;
    RECT start;
};
DWORD WINAPI ResizeFortyTimes(void* parameter) {
    const ResizeRun* run = static_cast<const ResizeRun*>(parameter);
    for (int i = 0; i < 40; ++i) {
        SetWindowPos(run->window, nullptr, 0, 0, run->start.right + 200 + (i % 2) * 40,
                     run->start.bottom + 120 + (i % 3) * 30,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_ASYNCWINDOWPOS);
        Sleep(20);
    }
    return 0;
}

// Whether the window answers within 10 s once the resizes are in.
bool AnswersAfterResizes(const Viewer& viewer, HANDLE resizer) {
    if (WaitForSingleObject(resizer, 10000) != WAIT_OBJECT_0) return false;
    DWORD_PTR answer = 0;
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (SendMessageTimeoutW(viewer.window, WM_NULL, 0, 0, SMTO_NORMAL, 1000, &answer)) return true;
    }
    return false;
}

// A binary STL of many small squares, a file that takes a moment to open.
fixtures::Bytes ManySquares(int side) {
    fixtures::Bytes b(80, ' ');
    const uint32_t triangles = uint32_t(side * side * 2);
    for (int i = 0; i < 4; ++i) b.push_back(char(triangles >> (8 * i)));
    auto put = [&b](float value) {
        char bytes[4];
        memcpy(bytes, &value, 4);
        b.append(bytes, 4);
    };
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const float corners[4][2] = {{float(x), float(y)}, {x + 0.9f, float(y)}, {x + 0.9f, y + 0.9f}, {float(x), y + 0.9f}};
            static const int kFacets[2][3] = {{0, 1, 2}, {0, 2, 3}};
            for (const auto& f : kFacets) {
                put(0), put(0), put(1);
                for (int k = 0; k < 3; ++k) put(corners[f[k]][0]), put(corners[f[k]][1]), put(0);
                b.append(2, '\0');
            }
        }
    }
    return b;
}

// A folder of a picture, a model that takes a moment to open and another
// picture, in that order; removed at the end.
struct KeyFolder {
    std::wstring folder;
    const wchar_t* names[3] = {L"a-picture.bmp", L"b-model.stl", L"c-picture.bmp"};
    std::vector<std::wstring> paths;

    explicit KeyFolder(const wchar_t* name) : folder(FixtureFolder() + L"\\" + name) {
        CreateDirectoryW(folder.c_str(), nullptr);
        const fixtures::Bytes contents[] = {fixtures::GradientBitmap(), ManySquares(300),
                                            fixtures::SixteenColourBitmap()};
        for (int i = 0; i < 3; ++i) {
            paths.push_back(folder + L"\\" + names[i]);
            HANDLE file = CreateFileW(paths.back().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
            DWORD written = 0;
            WriteFile(file, contents[i].data(), DWORD(contents[i].size()), &written, nullptr);
            CloseHandle(file);
        }
    }
    ~KeyFolder() {
        for (const std::wstring& path : paths) DeleteFileW(path.c_str());
        RemoveDirectoryW(folder.c_str());
    }
    std::wstring Title(int index) const { return kTitlePrefix + names[index]; }
};

// Real arrow keys step the folder while a 3D file opens and after: when
// Right leaves a picture for a model, the hidden picture's view keeps the
// focus while the model loads (hiding it would hand the focus to the main
// window, whose dialog manager eats the arrow keys), so a Right typed then
// steps on; once the model is shown, its view has the focus.
TEST(MeshViewFiles, TypedArrowKeysStepTheFolderWhileA3DFileOpens) {
    const KeyFolder files(L"keys");
    Viewer viewer;
    ASSERT_TRUE(viewer.Start(Quoted(files.paths[0])));
    ASSERT_TRUE(viewer.WaitForLoaded()) << Narrow(viewer.Diagnostics());
    HWND imageView = viewer.Control(16), meshView = viewer.Control(17);
    ASSERT_EQ(viewer.Focus(), imageView) << "the picture's view has the focus";
    ASSERT_TRUE(viewer.TypeKeys(L"Right"));
    ASSERT_TRUE(viewer.WaitUntil([&] { return viewer.Title() == files.Title(1); }, 5000));
    // While the model loads the hidden picture's view has the focus, then
    // the model's view.
    EXPECT_EQ(viewer.Focus(), imageView) << "not the main window";
    ASSERT_TRUE(viewer.WaitForLoaded()) << Narrow(viewer.Diagnostics());
    EXPECT_EQ(viewer.Focus(), meshView);
    ASSERT_TRUE(viewer.TypeKeys(L"Right"));
    EXPECT_TRUE(viewer.WaitUntil([&] { return viewer.Title() == files.Title(2); }, 5000));
    ASSERT_TRUE(viewer.WaitForLoaded()) << Narrow(viewer.Diagnostics());
    EXPECT_EQ(viewer.Focus(), imageView);

    // Onto the model again (its device is up) and on as soon as its name
    // is in the title.
    ASSERT_TRUE(viewer.TypeKeys(L"Left"));
    ASSERT_TRUE(viewer.WaitUntil([&] { return viewer.Title() == files.Title(1); }, 5000));
    const bool loading = viewer.ProgressShown();
    ASSERT_TRUE(viewer.TypeKeys(L"Right"));
    EXPECT_TRUE(viewer.WaitUntil([&] { return viewer.Title() == files.Title(2); }, 5000))
        << "the Right typed " << (loading ? "while the model loaded" : "after the model loaded") << " is lost";
    ASSERT_TRUE(viewer.WaitForLoaded()) << Narrow(viewer.Diagnostics());
    EXPECT_EQ(viewer.Focus(), imageView);

    // Back to the model, loaded this time, and on to the first picture.
    ASSERT_TRUE(viewer.TypeKeys(L"Left"));
    ASSERT_TRUE(viewer.WaitUntil([&] { return viewer.Title() == files.Title(1); }, 5000));
    ASSERT_TRUE(viewer.WaitUntil([&] { return !viewer.ProgressShown() && IsWindowVisible(meshView); }));
    viewer.Settle();
    EXPECT_EQ(viewer.Focus(), meshView) << "the model's view has the focus";
    EXPECT_GT(ModelPixels(ReadViewPicture(viewer)), 500) << "and shows the model";
    ASSERT_TRUE(viewer.TypeKeys(L"Left"));
    EXPECT_TRUE(viewer.WaitUntil([&] { return viewer.Title() == files.Title(0); }, 5000));
    ASSERT_TRUE(viewer.WaitForLoaded());
    EXPECT_EQ(viewer.Focus(), imageView);
}

// The session's first model opens while the Direct3D device starts on a
// pool thread: a Right typed as soon as the model's name is in the title
// still steps on, and the picture after it has the focus.
TEST(MeshViewFiles, ARightTypedWhileTheFirstModelOpensStepsOn) {
    const KeyFolder files(L"first-keys");
    Viewer viewer;
    ASSERT_TRUE(viewer.Start(Quoted(files.paths[0])));
    ASSERT_TRUE(viewer.WaitForLoaded()) << Narrow(viewer.Diagnostics());
    ASSERT_TRUE(viewer.TypeKeys(L"Right"));
    ASSERT_TRUE(viewer.WaitUntil([&] { return viewer.Title() == files.Title(1); }, 5000));
    ASSERT_TRUE(viewer.ProgressShown()) << "the model was shown before the key could be typed";
    ASSERT_FALSE(ReadView(viewer).hasDevice) << "the device was up before the key could be typed";
    ASSERT_TRUE(viewer.TypeKeys(L"Right"));
    EXPECT_TRUE(viewer.WaitUntil([&] { return viewer.Title() == files.Title(2); }, 5000))
        << "the Right typed while the first model loaded is lost";
    ASSERT_TRUE(viewer.WaitForLoaded()) << Narrow(viewer.Diagnostics());
    EXPECT_EQ(viewer.Focus(), viewer.Control(16));
}

struct StartCase {
    const wchar_t* name;
    fixtures::Bytes (*build)();
    bool loads;
};
fixtures::Bytes CutStl() { return "solid x\nfacet normal 0 0 1\nouter loop\nvertex 1 2\n"; }

// The device starts on a pool thread while the window is resized, and making
// the swap chain there needs the window's thread: the window keeps answering,
// the file's load ends as it should, and the next 3D file's picture (the same
// device) fits the view as it is now.
TEST(MeshViewFiles, ResizesWhileTheDeviceStartsKeepTheWindowAnswering) {
    const StartCase cases[] = {
        {L"cut.stl", CutStl, false},
        {L"tile.stl", fixtures::AsciiStl, true},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(Narrow(c.name));
        const std::wstring path = WriteFixture(c.name, c.build());
        Viewer viewer;
        ASSERT_TRUE(viewer.Start());
        SwapChainDetour detour = {500, 0};
        ASSERT_TRUE(RunInViewer(viewer, "SendFromSwapChainCreation", &detour, &detour, sizeof detour));
        ASSERT_EQ(detour.done, 1u);
        const ResizeRun run = {viewer.window, viewer.Client()};
        viewer.DropFile(path);
        HANDLE resizer = CreateThread(nullptr, 0, ResizeFortyTimes, const_cast<ResizeRun*>(&run), 0, nullptr);
        ASSERT_NE(resizer, nullptr);
        const bool answers = AnswersAfterResizes(viewer, resizer);
        if (!answers) TerminateProcess(viewer.process.hProcess, 98);
        WaitForSingleObject(resizer, 10000);
        CloseHandle(resizer);
        ASSERT_TRUE(answers) << "the window stopped answering";
        if (c.loads) {
            ASSERT_TRUE(viewer.WaitForLoaded()) << Narrow(viewer.Diagnostics());
        } else {
            ASSERT_TRUE(viewer.WaitForFailure()) << Narrow(viewer.Diagnostics());
        }

        const std::wstring next = WriteFixture(L"after.wrl", fixtures::Vrml2Square());
        viewer.DropFile(next);
        ASSERT_TRUE(viewer.WaitForLoaded()) << Narrow(viewer.Diagnostics());
        EXPECT_TRUE(ReadView(viewer).hasDevice);
        const Capture picture = ReadViewPicture(viewer);
        RECT view = {};
        GetClientRect(viewer.Control(17), &view);
        EXPECT_EQ(picture.width, view.right);
        EXPECT_EQ(picture.height, view.bottom);
        EXPECT_GT(ModelPixels(picture), 500);
    }
}

// The device of a file named on the command line starts with the program
// when the file looks like a 3D file, never for an image: an image's viewer
// gets its device from the load of a later 3D file. A 3D-looking file that
// fails to load keeps its early device for the next file. Either way the
// model's picture shows on the screen with the sample count of the choice.
TEST(MeshViewFiles, TheProgramsDeviceStartsOnlyForA3DFile) {
    struct StartCase {
        const wchar_t* name;
        fixtures::Bytes bytes;
        bool loads, earlyDevice;
    };
    const StartCase cases[] = {
        {L"first.bmp", fixtures::GradientBitmap(), true, false},
        {L"first.stl", fixtures::BinaryStl({{0, 0, 1}}), true, true},
        {L"cut.wrl", "#VRML V2.0 utf8\nShape { geometry IndexedFaceSet { coord Coordinate { point [0 0 0,", false,
         true},
    };
    const uint32_t kChoiceCounts[] = {1, 2, 4, 8};
    auto readMoments = [](const Viewer& viewer) {
        OpenMomentsReading reading = {};
        EXPECT_TRUE(RunInViewer(viewer, "ReadOpenMoments", nullptr, &reading, sizeof reading));
        return reading.moments;
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(Narrow(c.name));
        Viewer viewer;
        ASSERT_TRUE(viewer.Start(Quoted(WriteFixture(c.name, c.bytes))));
        if (c.loads) {
            ASSERT_TRUE(viewer.WaitForLoaded()) << Narrow(viewer.Diagnostics());
        } else {
            ASSERT_TRUE(viewer.WaitForFailure()) << Narrow(viewer.Diagnostics());
            EXPECT_FALSE(IsWindowVisible(viewer.Control(17))) << "a failed load shows no view";
            // The device may still be starting when the load has failed.
            EXPECT_TRUE(viewer.WaitUntil([&] { return ReadView(viewer).hasDevice != 0; }))
                << "the early device stays for the next file";
        }
        if (!c.loads || !c.earlyDevice) {
            viewer.DropFile(WriteFixture(L"next.stl", fixtures::BinaryStl({{0, 0, 1}})));
            ASSERT_TRUE(viewer.WaitForLoaded()) << Narrow(viewer.Diagnostics());
        }
        // Only the start with the program stamps the device and pipeline's
        // moment; the loader's start does not.
        EXPECT_EQ(readMoments(viewer).deviceCreated != 0, c.earlyDevice);
        const MeshViewReading reading = ReadView(viewer);
        EXPECT_TRUE(reading.hasDevice);
        const LRESULT choice = SendMessageW(viewer.Control(26), CB_GETCURSEL, 0, 0);
        ASSERT_GE(choice, 0);
        ASSERT_LT(choice, 4);
        EXPECT_EQ(reading.sampleCount, kChoiceCounts[choice]);
        EXPECT_GT(reading.sampleCount, 1u) << "the frames have the samples of the choice";
        const Capture picture = ReadViewPicture(viewer);
        const int model = ModelPixels(picture);
        EXPECT_GT(model, 500) << "the model shows";
        EXPECT_GT(picture.width * picture.height - model, 500) << "the background shows";
        EXPECT_TRUE(IsBackground(picture.At(0, 0))) << std::hex << picture.At(0, 0);
        // The early start reports nothing: the device's level notice is not
        // among the file's texts.
        if (c.earlyDevice) {
            EXPECT_EQ(viewer.Diagnostics().find(L"D3D info"), std::wstring::npos) << Narrow(viewer.Diagnostics());
        }
    }
}

}  // namespace
