// The viewer where rare things happen to it: a file dropped while the save
// dialog is open, typed names with other extensions, the mouse capture taken
// away in the middle of a drag, a palette left behind by a closed document.
// Faults that cannot be had from outside are made inside the viewer by the
// test helper library (tests/win/viewer_fault_probe.cpp).
#include "tests/win/mesh_view_probe.h"
#include "tests/win/viewer_exports.h"
#include "tests/win/viewer_fault_probe.h"
#include "tests/win/viewer_files.h"

#include <cstdio>
#include <string>

namespace {

using namespace viewer_test;

// The viewer runs at most this many load jobs at once (viewer/load.h).
constexpr SIZE_T kMaxRunningJobsForTest = 3;

bool WaitForTitle(const Viewer& viewer, const std::wstring& name) {
    const bool titled = viewer.WaitUntil([&] { return viewer.Title() == kTitlePrefix + name; }, 10000);
    return titled && viewer.WaitForLoaded();
}

// ---- the save dialog ----

// The top-level dialog of the viewer's process other than its main window,
// once visible with its OK button.
HWND WaitForDialog(const Viewer& viewer) {
    HWND dialog = nullptr;
    viewer.WaitUntil(
        [&] {
            for (HWND w = FindWindowW(L"#32770", nullptr); w; w = FindWindowExW(nullptr, w, L"#32770", nullptr)) {
                DWORD owner = 0;
                GetWindowThreadProcessId(w, &owner);
                if (owner == viewer.process.dwProcessId && w != viewer.window && IsWindowVisible(w) &&
                    GetDlgItem(w, IDOK)) {
                    dialog = w;
                    return true;
                }
            }
            return false;
        },
        10000);
    return dialog;
}

// Picks the type (1-based), types the name and confirms it.
void ChooseFile(HWND dialog, const std::wstring& path, int filterIndex) {
    HWND types = GetDlgItem(dialog, 0x470);
    SendMessageW(types, CB_SETCURSEL, filterIndex - 1, 0);
    // What the box tells its dialog when a person picks an entry.
    for (WORD notification : {CBN_SELCHANGE, CBN_SELENDOK}) {
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(0x470, notification), LPARAM(types));
    }
    SendMessageW(FileNameBox(dialog), WM_SETTEXT, 0, LPARAM(path.c_str()));
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), LPARAM(GetDlgItem(dialog, IDOK)));
}

// Exports go where the native reader finds them: a folder of the artifacts,
// which has a Unix path behind its drive letter.
std::wstring ExportFolder() {
    const std::wstring artifacts = FolderFromEnvironment("VARNOK_ARTIFACTS");
    CreateDirectoryW(artifacts.c_str(), nullptr);
    const std::wstring folder = artifacts + L"\\faults";
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
}

std::string UnixPath(const std::wstring& windowsPath) {
    std::string path;
    for (size_t i = 2; i < windowsPath.size(); ++i) path += windowsPath[i] == L'\\' ? '/' : char(windowsPath[i]);
    return path;
}

std::string Signature(const std::wstring& path) {
    FILE* file = _wfopen(path.c_str(), L"rb");
    if (!file) return "<none>";
    char bytes[4] = {};
    const size_t read = fread(bytes, 1, 4, file);
    fclose(file);
    return std::string(bytes, read);
}

// Ctrl+S, then the name and type confirmed once the before step has run with
// the dialog open; waits until the dialog is gone.
template <typename Before>
void ExportThroughDialog(Viewer& viewer, const std::wstring& path, int filterIndex, Before before) {
    ASSERT_TRUE(viewer.TypeKeys(L"ctrl+s"));
    HWND dialog = WaitForDialog(viewer);
    ASSERT_NE(dialog, nullptr) << "no save dialog";
    // Ready once its name box holds the suggested name.
    ASSERT_TRUE(viewer.WaitUntil(
        [&] { return FileNameBox(dialog) && SendMessageW(FileNameBox(dialog), WM_GETTEXTLENGTH, 0, 0) > 0; }, 10000))
        << "box " << FileNameBox(dialog) << " ok " << GetDlgItem(dialog, IDOK) << " visible " << IsWindowVisible(dialog);
    before();
    ChooseFile(dialog, path, filterIndex);
    EXPECT_TRUE(viewer.WaitUntil([&] { return !IsWindow(dialog); }, 10000));
    if (IsWindow(dialog)) {
        SaveArtifact(L"faults-dialog-stuck.png", CaptureWindow(GetDesktopWindow(), true));
        wchar_t text[512] = {};
        SendMessageW(FileNameBox(dialog), WM_GETTEXT, 512, LPARAM(text));
        ADD_FAILURE() << "name box: " << Narrow(text);
    }
    viewer.Settle();
}

// A file dropped while the dialog is open replaces the document; what is
// written is the picture shown when the dialog closes, whole and at its size.
TEST(ViewerFaults, ExportWritesThePictureShownWhenTheDialogCloses) {
    Viewer viewer;
    ASSERT_TRUE(viewer.Start(Quoted(WriteFixture(L"export-small.pcx", fixtures::Pcx()))));
    ASSERT_TRUE(viewer.WaitForLoaded());
    const std::wstring gradient = WriteFixture(L"export-gradient.bmp", fixtures::GradientBitmap());
    const std::wstring written = ExportFolder() + L"\\dropped-meanwhile.png";
    DeleteFileW(written.c_str());
    ExportThroughDialog(viewer, written, 1, [&] {
        viewer.DropFile(gradient);
        EXPECT_TRUE(WaitForTitle(viewer, L"export-gradient.bmp")) << Narrow(viewer.Title());
    });
    ASSERT_EQ(WaitForSingleObject(viewer.process.hProcess, 0), DWORD(WAIT_TIMEOUT)) << "the viewer ended";
    EXPECT_EQ(viewer.Diagnostics(), kLoaded + L"exported to " + written + L"\r\n");
    const FileImage image = ReadNatively(UnixPath(written));
    ASSERT_EQ(image.width, int(fixtures::kGradientWidth));
    ASSERT_EQ(image.height, int(fixtures::kGradientHeight));
    for (uint32_t y = 0; y < fixtures::kGradientHeight; ++y) {
        for (uint32_t x = 0; x < fixtures::kGradientWidth; ++x) {
            ASSERT_EQ(image.pixels[y * fixtures::kGradientWidth + x], fixtures::GradientColour(x, y))
                << "pixel " << x << ", " << y;
        }
    }
}

// A typed extension other than .png and .bmp keeps the chosen type, which adds
// its own extension once; "x." loses its dot.
TEST(ViewerFaults, ExportNamesGetTheChosenTypesExtensionOnce) {
    Viewer viewer;
    ASSERT_TRUE(viewer.Start(Quoted(WriteFixture(L"export-names.pcx", fixtures::Pcx()))));
    ASSERT_TRUE(viewer.WaitForLoaded());
    struct Case {
        const wchar_t* typed;
        int filterIndex;
        const wchar_t* written;
        const char* signature;
    };
    const Case cases[] = {
        {L"typed.jpg", 1, L"typed.jpg.png", "\x89PNG"},
        {L"dotted.", 1, L"dotted.png", "\x89PNG"},
        {L"typed.gif", 2, L"typed.gif.bmp", "BM"},
        {L"upper.BMP", 1, L"upper.BMP", "BM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.typed));
        const std::wstring path = ExportFolder() + L"\\" + c.written;
        DeleteFileW(path.c_str());
        // A typed name that exists would make the dialog ask first.
        DeleteFileW((ExportFolder() + L"\\" + c.typed).c_str());
        SetWindowTextW(viewer.Control(19), L"");
        ExportThroughDialog(viewer, ExportFolder() + L"\\" + c.typed, c.filterIndex, [] {});
        EXPECT_EQ(viewer.Diagnostics(), L"exported to " + path + L"\r\n");
        const std::string signature = Signature(path);
        EXPECT_EQ(signature.compare(0, strlen(c.signature), c.signature), 0) << signature;
        const FileImage image = ReadNatively(UnixPath(path));
        EXPECT_EQ(image.width, 3);
        EXPECT_EQ(image.height, 1);
    }
}

// ---- the palette view ----

// The 3 x 1 PCX's VGA palette: entry i is (i, 255 - i, i / 2).
uint32_t PcxEntry(uint32_t i) { return i << 16 | (255 - i) << 8 | i / 2; }

uint32_t ButtonFace() {
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    return uint32_t(GetRValue(face)) << 16 | uint32_t(GetGValue(face)) << 8 | GetBValue(face);
}

// The square of every cell of the grid as the screen shows it.
std::vector<uint32_t> ShownSquares(const Viewer& viewer, const DialogUnits& du) {
    const int P = du.x5, S = du.x3, G = P - S;
    const Capture grid = CaptureWindow(viewer.Control(23), false);
    std::vector<uint32_t> squares;
    for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 32; ++c) squares.push_back(grid.At(c * P + G + S / 2, r * P + G + S / 2));
    }
    return squares;
}

// The whole grid is on the screen, its last column too (the layout's unit
// test covers larger fonts); closing the image document (a 3D file opened, a file
// that fails) takes its palette away.
TEST(ViewerFaults, PaletteViewShowsTheWholeGridAndEmptiesWithTheDocument) {
    const std::wstring pcx = WriteFixture(L"palette-vga.pcx", fixtures::Pcx());
    Viewer viewer;
    ASSERT_TRUE(viewer.Start(Quoted(pcx)));
    ASSERT_TRUE(viewer.WaitForLoaded());
    viewer.Resize(1000, 720);
    viewer.PostKey(viewer.Control(25), VK_RIGHT);
    ASSERT_TRUE(IsWindowVisible(viewer.Control(23)));
    viewer.Settle();
    const DialogUnits du = MeasureDialogUnits();
    ASSERT_GT(du.x3, 0);

    std::vector<uint32_t> vga;
    for (uint32_t i = 0; i < 256; ++i) vga.push_back(PcxEntry(i));
    const std::vector<uint32_t> shown = ShownSquares(viewer, du);
    for (int c = 0; c < 32; ++c) {
        EXPECT_EQ(shown[size_t(c)], vga[size_t(c)]) << "column " << c << " of the first row";
        EXPECT_EQ(shown[size_t(224 + c)], vga[size_t(224 + c)]) << "column " << c << " of the last row";
    }
    SaveArtifact(L"viewer-palette-whole.png", CaptureWindow(viewer.window, true));

    const std::vector<uint32_t> empty(256, ButtonFace());
    viewer.DropFile(WriteFixture(L"palette-then.stl", fixtures::AsciiStl()));
    ASSERT_TRUE(WaitForTitle(viewer, L"palette-then.stl"));
    ASSERT_TRUE(IsWindowVisible(viewer.Control(23)));
    EXPECT_EQ(ShownSquares(viewer, du), empty) << "the palette of the closed picture";

    viewer.DropFile(pcx);
    ASSERT_TRUE(WaitForTitle(viewer, L"palette-vga.pcx"));
    EXPECT_EQ(ShownSquares(viewer, du), vga);
    viewer.DropFile(WriteFixture(L"palette-fails.bin", fixtures::Bytes(64, 'x')));
    ASSERT_TRUE(viewer.WaitUntil([&] { return viewer.Title() == kTitlePrefix + L"palette-fails.bin"; }));
    ASSERT_TRUE(viewer.WaitForFailure());
    EXPECT_EQ(ShownSquares(viewer, du), empty) << "the palette of the closed picture";
}

// ---- the diagnostics box ----

std::vector<std::wstring> Lines(const std::wstring& text) {
    std::vector<std::wstring> lines;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find(L"\r\n", at);
        if (end == std::wstring::npos) {
            lines.push_back(text.substr(at));
            break;
        }
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

// 10,005 warnings (a name of dots), then the error that ends the load: the box
// shows the first 10,000 warnings, the error and the count of the rest.
TEST(ViewerFaults, TheErrorThatEndsALoadIsShownPastTheFloodOfWarnings) {
    const std::wstring path = WriteFixture(
        L"flood-then-error.wrl", "#VRML V1.0 ascii\nDEF a" + std::string(10005, '.') + " Separator {\n");
    Viewer viewer;
    ASSERT_TRUE(viewer.Start(Quoted(path)));
    ASSERT_TRUE(viewer.WaitForFailure());
    viewer.Settle();
    EXPECT_TRUE(viewer.ProgressShown()) << "the load failed";
    const std::vector<std::wstring> lines = Lines(viewer.Diagnostics());
    ASSERT_EQ(lines.size(), 10002u) << Narrow(lines.back());
    for (size_t i = 0; i < 10000; i += 1111) {
        EXPECT_EQ(lines[i].find(L"VRML 1 compatibility warning: name contains"), 0u) << i;
    }
    EXPECT_NE(lines[10000].find(L"error"), std::wstring::npos) << Narrow(lines[10000]);
    EXPECT_EQ(lines[10000].find(L"VRML 1"), 0u) << Narrow(lines[10000]);
    EXPECT_EQ(lines[10001], L"... and 5 more diagnostics (not shown)");
}

// A model read straight from its file (not inflated first) names the line of
// its error: line 7 of a VRML 2 file, whether its lines end in LF or CR LF,
// and when a long line of points before it puts the error far into the file.
TEST(ViewerFaults, AnErrorInAnUncompressedModelNamesItsLine) {
    const char* const lines[] = {
        "#VRML V2.0 utf8", "# a comment",       "Shape {",     "  geometry IndexedFaceSet {",
        "    coord Coordinate {", "      point [", "        0 0 x ]", "    }", "  }", "}",
    };
    struct Case {
        const wchar_t* name;
        const char* ending;
        int pointsBefore;  // on line 6
    } cases[] = {
        {L"error-line-lf.wrl", "\n", 0},
        {L"error-line-crlf.wrl", "\r\n", 0},
        {L"error-line-far.wrl", "\n", 30000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.name));
        std::string model;
        for (const char* line : lines) {
            model += line;
            if (line == lines[5]) {
                for (int i = 0; i < c.pointsBefore; ++i) model += " 0 0 0,";
            }
            model += c.ending;
        }
        Viewer viewer;
        ASSERT_TRUE(viewer.Start(Quoted(WriteFixture(c.name, model))));
        ASSERT_TRUE(viewer.WaitForFailure());
        EXPECT_EQ(viewer.Diagnostics(), L"VRML 2 error (line 7): missing floating-point literal; aborting\r\n");
    }
}

// ---- drags that lose the mouse ----

// How a drag loses the capture: the system's cancel (a menu or a message box
// opens), or another window of the thread taking the mouse.
enum class CaptureLoss { kCancelMode, kTakenAway };

void LoseCapture(const Viewer& viewer, HWND view, CaptureLoss loss) {
    if (loss == CaptureLoss::kCancelMode) {
        SendMessageW(view, WM_CANCELMODE, 0, 0);
        return;
    }
    CaptureTaken taken = {};
    ASSERT_TRUE(RunInViewer(viewer, "TakeMouseCapture", nullptr, &taken, sizeof taken));
    EXPECT_EQ(taken.before, view) << "the drag held the mouse";
}

CursorReading ReadCursor(const Viewer& viewer) {
    CursorReading reading = {};
    EXPECT_TRUE(RunInViewer(viewer, "ReadCursor", nullptr, &reading, sizeof reading));
    EXPECT_EQ(reading.ok, 1u);
    return reading;
}

const char* Named(CaptureLoss loss) { return loss == CaptureLoss::kCancelMode ? "cancel mode" : "capture taken"; }

// Where the gradient's top-left pixel is on the screen.
POINT GradientOrigin(const Viewer& viewer) {
    const Capture shown = CaptureWindow(viewer.Control(16), false);
    for (int y = 0; y < shown.height; ++y) {
        for (int x = 0; x < shown.width; ++x) {
            if (shown.At(x, y) == (fixtures::GradientColour(0, 0) & 0xFFFFFF)) return {x, y};
        }
    }
    return {-1, -1};
}

void PostMouse(const Viewer& viewer, HWND view, UINT message, WPARAM keys, int x, int y) {
    PostMessageW(view, message, keys, MAKELPARAM(x, y));
    viewer.Settle();
}

// After the capture is lost, plain mouse moves no longer move the picture,
// and the cursor hidden for the drag is back.
TEST(ViewerFaults, ImageViewDragsEndWhenTheCaptureIsLost) {
    Viewer viewer;
    ASSERT_TRUE(viewer.Start(Quoted(WriteFixture(L"drag.bmp", fixtures::GradientBitmap()))));
    ASSERT_TRUE(viewer.WaitForLoaded());
    HWND view = viewer.Control(16);
    for (CaptureLoss loss : {CaptureLoss::kCancelMode, CaptureLoss::kTakenAway}) {
        SCOPED_TRACE(Named(loss));
        const POINT start = GradientOrigin(viewer);
        ASSERT_GE(start.x, 0) << "the picture is not on the screen";
        PostMouse(viewer, view, WM_LBUTTONDOWN, MK_LBUTTON, 100, 100);
        PostMouse(viewer, view, WM_MOUSEMOVE, MK_LBUTTON, 110, 105);
        const POINT dragged = GradientOrigin(viewer);
        EXPECT_EQ(dragged.x, start.x + 10);
        EXPECT_EQ(dragged.y, start.y + 5);
        EXPECT_EQ(ReadCursor(viewer).showing, 0u) << "no cursor while dragging";

        LoseCapture(viewer, view, loss);
        viewer.Settle();
        PostMouse(viewer, view, WM_MOUSEMOVE, 0, 150, 160);
        const POINT after = GradientOrigin(viewer);
        EXPECT_EQ(after.x, dragged.x) << "a plain move dragged the picture";
        EXPECT_EQ(after.y, dragged.y);
        const CursorReading cursor = ReadCursor(viewer);
        EXPECT_EQ(cursor.showing, 1u) << "the cursor stays hidden";
        EXPECT_EQ(cursor.capture, nullptr);
        // The button's release, when it comes, changes nothing.
        PostMouse(viewer, view, WM_LBUTTONUP, 0, 150, 160);
        EXPECT_EQ(ReadCursor(viewer).showing, 1u);
    }
}

MeshViewReading ReadMeshView(const Viewer& viewer) {
    MeshViewReading reading = {};
    EXPECT_TRUE(RunInViewer(viewer, "ReadMeshView", nullptr, &reading, sizeof reading));
    return reading;
}

// The same for the 3D view's turning (left button) and panning (right
// button): the drag ends with the capture, and the cursor is hidden from the
// drag's start to its end.
TEST(ViewerFaults, MeshViewDragsEndWhenTheCaptureIsLostAndHideTheCursor) {
    Viewer viewer;
    ASSERT_TRUE(viewer.Start(Quoted(WriteFixture(L"drag.stl", fixtures::AsciiStl()))));
    ASSERT_TRUE(viewer.WaitForLoaded());
    HWND view = viewer.Control(17);
    ASSERT_TRUE(IsWindowVisible(view));
    struct Button {
        const char* what;
        UINT down, up;
        WPARAM keys;
    };
    const Button buttons[] = {{"turn", WM_LBUTTONDOWN, WM_LBUTTONUP, MK_LBUTTON},
                              {"pan", WM_RBUTTONDOWN, WM_RBUTTONUP, MK_RBUTTON}};
    for (const Button& button : buttons) {
        for (CaptureLoss loss : {CaptureLoss::kCancelMode, CaptureLoss::kTakenAway}) {
            SCOPED_TRACE(testing::Message() << button.what << ", " << Named(loss));
            EXPECT_EQ(ReadCursor(viewer).showing, 1u);
            PostMouse(viewer, view, button.down, button.keys, 100, 100);
            const MeshViewReading before = ReadMeshView(viewer);
            PostMouse(viewer, view, WM_MOUSEMOVE, button.keys, 120, 110);
            const MeshViewReading dragged = ReadMeshView(viewer);
            EXPECT_TRUE(dragged.yaw != before.yaw || dragged.target[0] != before.target[0] ||
                        dragged.target[1] != before.target[1] || dragged.target[2] != before.target[2])
                << "the drag moved nothing";
            EXPECT_EQ(ReadCursor(viewer).showing, 0u) << "no cursor while dragging";

            LoseCapture(viewer, view, loss);
            viewer.Settle();
            PostMouse(viewer, view, WM_MOUSEMOVE, 0, 160, 150);
            const MeshViewReading after = ReadMeshView(viewer);
            EXPECT_EQ(after.rotating + after.panning, 0) << "the drag goes on";
            EXPECT_EQ(after.yaw, dragged.yaw);
            EXPECT_EQ(after.pitch, dragged.pitch);
            for (int i = 0; i < 3; ++i) EXPECT_EQ(after.target[i], dragged.target[i]) << i;
            const CursorReading cursor = ReadCursor(viewer);
            EXPECT_EQ(cursor.showing, 1u) << "the cursor stays hidden";
            EXPECT_EQ(cursor.capture, nullptr);
            PostMouse(viewer, view, button.up, 0, 160, 150);
            EXPECT_EQ(ReadCursor(viewer).showing, 1u);
        }
    }
}

// ---- load jobs that end unusually ----

FileViewCount CountFileViews(const Viewer& viewer, const std::wstring& path) {
    FileViewCount count = {};
    const std::wstring name = path.substr(path.find_last_of(L'\\') + 1);
    wcsncpy(count.name, name.c_str(), 127);
    EXPECT_TRUE(RunInViewer(viewer, "CountFileViews", &count, &count, sizeof count));
    return count;
}

// With every completion refused (as by a full queue), loads still end: the
// shown one is completed by the window, a superseded one frees itself with
// its file's view; the progress bar does not wait for the next file.
TEST(ViewerFaults, ALoadWhoseCompletionCannotBePostedStillEnds) {
    const std::wstring flood = WriteFixture(
        L"refused-flood.wrl", "#VRML V1.0 ascii\nDEF a" + std::string(1000000, '.') + " Separator { }\n");
    const std::wstring picture = WriteFixture(L"refused.pcx", fixtures::Pcx());
    Viewer viewer;
    ASSERT_TRUE(viewer.Start());
    FaultSet fault = {};
    ASSERT_TRUE(RunInViewer(viewer, "RefuseLoadCompletions", &fault, &fault, sizeof fault));
    ASSERT_EQ(fault.done, 1u);

    viewer.DropFile(picture);
    ASSERT_TRUE(WaitForTitle(viewer, L"refused.pcx"));
    EXPECT_EQ(viewer.Diagnostics(), kLoaded);
    EXPECT_EQ(SendMessageW(viewer.Control(20), LB_GETCOUNT, 0, 0), 1);
    viewer.DropFile(WriteFixture(L"refused.bin", fixtures::Bytes(16, 'x')));
    ASSERT_TRUE(viewer.WaitUntil([&] { return viewer.Title() == kTitlePrefix + L"refused.bin"; }));
    EXPECT_TRUE(viewer.WaitForFailure());

    // The flood is still being read when the picture supersedes it.
    viewer.DropFile(flood);
    EXPECT_EQ(CountFileViews(viewer, flood).views, 1u) << "the flood is loading";
    viewer.DropFile(picture);
    ASSERT_TRUE(WaitForTitle(viewer, L"refused.pcx"));
    EXPECT_TRUE(viewer.WaitUntil([&] { return CountFileViews(viewer, flood).views == 0; }, 10000))
        << "the superseded job kept its file's view";
}

// Memory runs out as a job starts (its record cannot be had): the box says so,
// the progress bar stays at its start, and the next file loads as ever.
TEST(ViewerFaults, OutOfMemoryAsAJobStartsIsReportedAndTheViewerGoesOn) {
    const std::wstring picture = WriteFixture(L"no-memory.pcx", fixtures::Pcx());
    Viewer viewer;
    ASSERT_TRUE(viewer.Start());
    FaultSet fault = {};
    ASSERT_TRUE(RunInViewer(viewer, "FailNextJobAllocation", &fault, &fault, sizeof fault));
    ASSERT_EQ(fault.done, 1u);

    viewer.DropFile(picture);
    ASSERT_TRUE(viewer.WaitUntil([&] { return viewer.Title() == kTitlePrefix + L"no-memory.pcx"; }));
    ASSERT_TRUE(viewer.WaitUntil([&] { return !viewer.Diagnostics().empty(); }));
    viewer.Settle();
    ASSERT_EQ(WaitForSingleObject(viewer.process.hProcess, 0), DWORD(WAIT_TIMEOUT)) << "the viewer ended";
    EXPECT_EQ(viewer.Diagnostics(), L"out of memory\r\n");
    EXPECT_EQ(viewer.ProgressPosition(), 0);
    EXPECT_FALSE(IsWindowVisible(viewer.Control(16))) << "no picture";
    EXPECT_EQ(CountFileViews(viewer, picture).views, 0u) << "no job holds the file";

    viewer.DropFile(picture);
    ASSERT_TRUE(WaitForTitle(viewer, L"no-memory.pcx"));
    EXPECT_EQ(viewer.Diagnostics(), kLoaded);
    EXPECT_TRUE(IsWindowVisible(viewer.Control(16)));
}

// A job that finished loading a 3D file after another file superseded it:
// its document, scene and file view go, nothing of it is shown.
TEST(ViewerFaults, ASupersededJobThatFinishedLoadedLeavesNothingBehind) {
    const std::wstring first = WriteFixture(L"first.stl", fixtures::AsciiStl());
    const std::wstring superseded = WriteFixture(L"superseded.stl", fixtures::TwoSolidStl());
    const std::wstring picture = WriteFixture(L"after.pcx", fixtures::Pcx());
    Viewer viewer;
    // A first model starts the device, so that the next one loads at once.
    ASSERT_TRUE(viewer.Start(Quoted(first)));
    ASSERT_TRUE(viewer.WaitForLoaded());
    viewer.DropFile(picture);
    ASSERT_TRUE(WaitForTitle(viewer, L"after.pcx"));
    const uint32_t heaps = CountFileViews(viewer, superseded).heaps;

    viewer.DropFile(superseded);
    // The picture's drop waits in the queue while the model loads to its end;
    // its completion queues up behind the drop.
    FaultSet drop = {};
    wcsncpy(drop.text, picture.c_str(), 127);
    drop.done = 2000;
    ASSERT_TRUE(RunInViewer(viewer, "DropThenPause", &drop, &drop, sizeof drop));
    ASSERT_TRUE(WaitForTitle(viewer, L"after.pcx"));
    viewer.Settle();
    EXPECT_EQ(viewer.Diagnostics(), kLoaded) << "none of the superseded job's texts";
    EXPECT_FALSE(IsWindowVisible(viewer.Control(17)));
    EXPECT_EQ(SendMessageW(viewer.Control(21), TVM_GETCOUNT, 0, 0), 0) << "the superseded model's tree";
    const FileViewCount after = CountFileViews(viewer, superseded);
    EXPECT_EQ(after.views, 0u);
    EXPECT_EQ(after.heaps, heaps) << "the model's document heap or scene heap stayed";
}

// ---- the device lost while a scene is built ----

// The window's thread drops the 3D view's device (a failed resize of the
// hidden view) while the load's worker builds the scene, just as it opens
// the model's texture: the worker neither uses the dropped device nor
// installs a scene made on it; it builds the scene again on a new device.
TEST(ViewerFaults, ADeviceLostWhileTheSceneIsBuiltIsReplacedBeforeTheSceneIsShown) {
    fixtures::Bytes texture = fixtures::GradientBitmap();
    WriteFixture(L"device-drop.bmp", texture);
    const std::wstring model = WriteFixture(L"device-drop.wrl", fixtures::TexturedBox("device-drop.bmp"));
    const std::wstring first = WriteFixture(L"device-first.stl", fixtures::AsciiStl());
    Viewer viewer;
    ASSERT_TRUE(viewer.Start(Quoted(first)));
    ASSERT_TRUE(viewer.WaitForLoaded());
    FaultSet fault = {};
    wcscpy(fault.text, L"device-drop.bmp");
    ASSERT_TRUE(RunInViewer(viewer, "DropDeviceOnOpening", &fault, &fault, sizeof fault));
    ASSERT_EQ(fault.done, 1u);

    viewer.DropFile(model);
    ASSERT_TRUE(viewer.WaitUntil([&] { return viewer.Title() == kTitlePrefix + L"device-drop.wrl"; }));
    const bool loaded = viewer.WaitForLoaded();
    ASSERT_EQ(WaitForSingleObject(viewer.process.hProcess, 0), DWORD(WAIT_TIMEOUT)) << "the viewer ended";
    ASSERT_TRUE(loaded) << Narrow(viewer.Diagnostics());
    const std::wstring texts = viewer.Diagnostics();
    EXPECT_NE(texts.find(L"lost GPU"), std::wstring::npos) << "the drop is reported: " << Narrow(texts);
    EXPECT_EQ(texts.substr(texts.size() - kLoaded.size()), kLoaded);
    const MeshViewReading view = ReadMeshView(viewer);
    EXPECT_EQ(view.hasDevice, 1u) << "a new device";
    EXPECT_EQ(view.hasScene, 1u);
    FaultSet scene = {};
    ASSERT_TRUE(RunInViewer(viewer, "SceneIsOnTheViewsDevice", &scene, &scene, sizeof scene));
    EXPECT_EQ(scene.done, 1u) << "the shown scene was made on another device";
}

// ---- Right held through a folder of large models ----

// Committed private bytes of the viewer (Wine keeps them in PagefileUsage).
SIZE_T PrivateBytes(const Viewer& viewer) {
    PROCESS_MEMORY_COUNTERS_EX counters = {};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(viewer.process.hProcess, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                              sizeof counters)) {
        return 0;
    }
    return counters.PagefileUsage;
}

// The highest private bytes seen while it runs, sampled every few milliseconds.
struct PeakSampler {
    const Viewer* viewer;
    volatile LONG stop = 0;
    SIZE_T peak = 0;
    HANDLE thread = nullptr;

    explicit PeakSampler(const Viewer* viewer) : viewer(viewer) {
        thread = CreateThread(nullptr, 0, &PeakSampler::Run, this, 0, nullptr);
    }
    static DWORD WINAPI Run(void* self) {
        PeakSampler* sampler = static_cast<PeakSampler*>(self);
        while (!sampler->stop) {
            const SIZE_T now = PrivateBytes(*sampler->viewer);
            if (now > sampler->peak) sampler->peak = now;
            Sleep(5);
        }
        return 0;
    }
    SIZE_T Finish() {
        InterlockedExchange(&stop, 1);
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
        return peak;
    }
};

// A 256 x 256 texture for the models below.
fixtures::Bytes Texture() {
    fixtures::Bytes pixels(size_t(256) * 256 * 3, '\0');
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = char(i * 7 / 3);
    return fixtures::BitmapFile(fixtures::InfoHeader(256, 256, 24, 0), "", pixels);
}

// A textured height field of 300 x 300 points: about 180,000 triangles,
// whose scene arrays are written before the texture is loaded.
fixtures::Bytes LargeModel() {
    std::string model = "#VRML V2.0 utf8\nShape { appearance Appearance { texture ImageTexture { url "
                        "\"textures/large.bmp\" } }\n geometry ElevationGrid { xDimension 300 zDimension 300 "
                        "xSpacing 0.01 zSpacing 0.01 height [";
    for (int i = 0; i < 300 * 300; ++i) model += i % 7 ? " 0" : " 0.01";
    return model + " ] } }\n";
}

// 50 presses of Right, as fast as a held key repeats, through large models
// whose texture is slow to open: the viewer's memory stays within a few
// models' worth of the one shown, and the last model is shown.
TEST(ViewerFaults, HoldingRightThroughLargeModelsKeepsMemoryBounded) {
    const std::wstring folder = FixtureFolder() + L"\\held-right";
    CreateDirectoryW(folder.c_str(), nullptr);
    CreateDirectoryW((folder + L"\\textures").c_str(), nullptr);
    const std::wstring texture = folder + L"\\textures\\large.bmp";
    {
        const fixtures::Bytes bytes = Texture();
        HANDLE file = CreateFileW(texture.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD written = 0;
        WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr);
        CloseHandle(file);
        ASSERT_EQ(written, bytes.size());
    }
    constexpr int kModels = 6;
    std::vector<std::wstring> models;
    for (int i = 0; i < kModels; ++i) {
        models.push_back(folder + L"\\model-" + std::to_wstring(i) + L".wrl");
        const fixtures::Bytes model = LargeModel();
        HANDLE file = CreateFileW(models.back().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD written = 0;
        WriteFile(file, model.data(), DWORD(model.size()), &written, nullptr);
        CloseHandle(file);
    }
    struct Cleanup {
        std::wstring folder, texture;
        std::vector<std::wstring> models;
        ~Cleanup() {
            for (const std::wstring& model : models) DeleteFileW(model.c_str());
            DeleteFileW(texture.c_str());
            RemoveDirectoryW((folder + L"\\textures").c_str());
            RemoveDirectoryW(folder.c_str());
        }
    } cleanup{folder, texture, models};

    Viewer viewer;
    ASSERT_TRUE(viewer.Start(Quoted(models[0])));
    ASSERT_TRUE(viewer.WaitForLoaded());
    // One more model by Right: what a single load adds at its peak.
    const SIZE_T shown = PrivateBytes(viewer);
    PeakSampler single(&viewer);
    viewer.PostKey(viewer.Focus() ? viewer.Focus() : viewer.window, VK_RIGHT);
    ASSERT_TRUE(WaitForTitle(viewer, L"model-1.wrl"));
    const SIZE_T singlePeak = single.Finish();
    const SIZE_T oneLoad = singlePeak > shown ? singlePeak - shown : 0;
    ASSERT_GT(oneLoad, SIZE_T(16) << 20) << "a load of the model costs its arrays";

    // The texture's file is slow to open, so that every job spends a while in
    // that step, holding its scene's arrays, where nothing asks whether to go on.
    FaultSet slow = {};
    wcscpy(slow.text, L"large.bmp");
    slow.done = 300;
    ASSERT_TRUE(RunInViewer(viewer, "SlowOpenings", &slow, &slow, sizeof slow));
    ASSERT_EQ(slow.done, 1u);
    const SIZE_T before = PrivateBytes(viewer);
    PeakSampler held(&viewer);
    constexpr int kPresses = 50;
    for (int press = 0; press < kPresses; ++press) {
        HWND target = viewer.Focus() ? viewer.Focus() : viewer.window;
        PostMessageW(target, WM_KEYDOWN, VK_RIGHT, 1);
        PostMessageW(target, WM_KEYUP, VK_RIGHT, 0xC0000001);
        Sleep(33);  // a held key's repeat
    }
    const std::wstring last = L"model-" + std::to_wstring((1 + kPresses) % kModels) + L".wrl";
    const bool ended = viewer.WaitUntil([&] { return viewer.Title() == kTitlePrefix + last && !viewer.ProgressShown(); },
                                        120000);
    const SIZE_T peak = held.Finish();
    std::printf("held Right: %d presses; one load adds %zu MB at its peak; peak %zu MB over %zu MB before\n",
                kPresses, oneLoad >> 20, (peak > before ? peak - before : 0) >> 20, before >> 20);
    EXPECT_TRUE(ended) << Narrow(viewer.Title());
    // No more than the jobs that may run at once (the model shown before is
    // in the measure taken before).
    EXPECT_LT(peak, before + kMaxRunningJobsForTest * oneLoad)
        << "peak " << (peak >> 20) << " MB, one load " << (oneLoad >> 20) << " MB";
    EXPECT_EQ(viewer.Diagnostics().substr(viewer.Diagnostics().size() - kLoaded.size()), kLoaded);
}

// ---- scenes that grow without end ----

// A small file whose scene grows past what the viewer's documents may hold
// (half the machine's memory, here a machine of 1 GiB) while it is built
// fails with out of memory, its memory bounded, and the window goes on
// opening files.
TEST(ViewerFaults, ScenesGrowingPastTheMemoryLimitFailAndTheWindowGoesOn) {
    std::string spheres = "#VRML V2.0 utf8\nTransform { children [\n";
    for (int i = 0; i < 40000; ++i) spheres += "Shape { geometry Sphere {} }\n";
    spheres += "] }\n";
    std::string spine, cross;
    for (int i = 0; i < 20000; ++i) {
        spine += "0 " + std::to_string(i) + " 0,";
        cross += std::to_string(i % 7) + " " + std::to_string(i % 5) + ",";
    }
    const std::string extrusion = "#VRML V2.0 utf8\nShape { geometry Extrusion { spine [" + spine +
                                  "] crossSection [" + cross + "] } }\n";
    const std::wstring normal =
        WriteFixture(L"few-spheres.wrl", "#VRML V2.0 utf8\nShape { geometry Sphere {} }\nShape { geometry Box {} }\n");
    const std::pair<const wchar_t*, std::string> hostile[] = {
        {L"many-spheres.wrl", spheres},
        {L"huge-extrusion.wrl", extrusion},
    };
    Viewer viewer;
    ASSERT_TRUE(viewer.Start(Quoted(normal)));
    ASSERT_TRUE(viewer.WaitForLoaded());
    FaultSet claim = {};
    claim.done = 1024;
    ASSERT_TRUE(RunInViewer(viewer, "ClaimPhysicalMemory", &claim, &claim, sizeof claim));
    ASSERT_EQ(claim.done, 1u);
    for (const auto& [name, text] : hostile) {
        SCOPED_TRACE(Narrow(name));
        const std::wstring path = WriteFixture(name, text);
        ASSERT_EQ(viewer.Diagnostics().find(L"out of memory"), std::wstring::npos);
        const SIZE_T before = PrivateBytes(viewer);
        const DWORD start = GetTickCount();
        PeakSampler sampler(&viewer);
        viewer.DropFile(path);
        const bool failed = viewer.WaitUntil(
            [&] { return viewer.Diagnostics().find(L"out of memory") != std::wstring::npos; }, 120000);
        const SIZE_T peak = sampler.Finish();
        std::printf("%ls: failed after %lu ms, %zu MB above the %zu MB before\n", name, GetTickCount() - start,
                    (peak > before ? peak - before : 0) >> 20, before >> 20);
        EXPECT_TRUE(failed) << Narrow(viewer.Diagnostics().substr(0, 400));
        // The documents' 512 MiB, with the heaps' records and the window's own
        // growth; unbounded, the spheres passed 5 GB.
        EXPECT_LT(peak > before ? peak - before : 0, SIZE_T(900) << 20) << "peak " << (peak >> 20) << " MB";
        viewer.DropFile(normal);
        EXPECT_TRUE(WaitForTitle(viewer, L"few-spheres.wrl")) << Narrow(viewer.Title());
        EXPECT_EQ(viewer.Diagnostics().substr(viewer.Diagnostics().size() - kLoaded.size()), kLoaded);
    }
}

// A figure of no memory at all is no figure: under Wine a thread that asks
// for the machine's memory while another thread's first request of the
// process is still filling the system's cache reads zeros (the device
// starting with the viewer asks at about the time the load does). The load
// takes no limit from it, where half of nothing would fail every allocation.
TEST(ViewerFaults, AMachineOfNoMemoryLimitsNoLoad) {
    const std::wstring first = WriteFixture(L"before-zero.wrl", "#VRML V2.0 utf8\nShape { geometry Box {} }\n");
    Viewer viewer;
    ASSERT_TRUE(viewer.Start(Quoted(first)));
    ASSERT_TRUE(viewer.WaitForLoaded()) << Narrow(viewer.Diagnostics());
    FaultSet claim = {};
    claim.done = 0;  // megabytes
    ASSERT_TRUE(RunInViewer(viewer, "ClaimPhysicalMemory", &claim, &claim, sizeof claim));
    ASSERT_EQ(claim.done, 1u);
    const std::pair<const wchar_t*, std::string> models[] = {
        {L"after-zero.wrl", "#VRML V2.0 utf8\nShape { geometry Sphere {} }\n"},
        {L"after-zero.stl", "solid s\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n"
                            "endloop\nendfacet\nendsolid s\n"},
    };
    for (const auto& [name, text] : models) {
        SCOPED_TRACE(Narrow(name));
        viewer.DropFile(WriteFixture(name, text));
        ASSERT_TRUE(WaitForTitle(viewer, name)) << Narrow(viewer.Title());
        EXPECT_TRUE(viewer.WaitForLoaded()) << Narrow(viewer.Diagnostics());
        EXPECT_EQ(viewer.Diagnostics().find(L"out of memory"), std::wstring::npos) << Narrow(viewer.Diagnostics());
        EXPECT_EQ(viewer.Diagnostics().substr(viewer.Diagnostics().size() - kLoaded.size()), kLoaded);
    }
}

// ---- a sub-image that does not decode ----

// An icon of two entries: the 16 x 16 one of AlphaIcon, then a 4 x 4 one-bit
// entry in modified Huffman whose two bytes of zero bits end before any pixel.
// Both parse; only the first decodes.
fixtures::Bytes IconWithUndecodableSecond() {
    const fixtures::Bytes alpha = fixtures::AlphaIcon();
    const fixtures::Bytes first = alpha.substr(6 + 16);
    fixtures::Bytes second;
    fixtures::Le32(second, 64);  // a 64-byte header, where 3 is Huffman
    fixtures::Le32(second, 4);
    fixtures::Le32(second, 8);  // colour and mask
    fixtures::Le16(second, 1);
    fixtures::Le16(second, 1);
    fixtures::Le32(second, 3);
    fixtures::Le32(second, 2);
    second.resize(64, '\0');
    second += fixtures::Bytes{0, 0, 0, 0, char(0xFF), char(0xFF), char(0xFF), 0};
    second += fixtures::Bytes(2, '\0');
    fixtures::Bytes b;
    fixtures::Le16(b, 0);
    fixtures::Le16(b, 1);  // icon
    fixtures::Le16(b, 2);
    const uint32_t firstAt = 6 + 2 * 16, secondAt = firstAt + uint32_t(first.size());
    b += fixtures::Bytes{16, 16, 0, 0};
    fixtures::Le16(b, 1);
    fixtures::Le16(b, 32);
    fixtures::Le32(b, uint32_t(first.size()));
    fixtures::Le32(b, firstAt);
    b += fixtures::Bytes{4, 4, 2, 0};
    fixtures::Le16(b, 1);
    fixtures::Le16(b, 1);
    fixtures::Le32(b, uint32_t(second.size()));
    fixtures::Le32(b, secondAt);
    return b + first + second;
}

bool MenuItemGrayed(const Viewer& viewer, UINT id) {
    static MenuDump dump;
    if (!ReadViewerMenu(viewer, &dump)) {
        ADD_FAILURE() << "the menu was not read";
        return false;
    }
    for (int i = 0; i < dump.count; ++i) {
        if (dump.items[i].position >= 0 && dump.items[i].id == id) return (dump.items[i].state & MF_GRAYED) != 0;
    }
    ADD_FAILURE() << "no menu item " << id;
    return false;
}

constexpr UINT kCopyCommand = 16646, kExportCommand = 16647;

// Stepping from a sub-image that decoded to one that does not: the view shows
// only its background, the decoder's text is in the box, and Copy and Export,
// which the first sub-image allowed, are grayed; stepping back allows them again.
TEST(ViewerFaults, ASubImageThatFailsToDecodeShowsTheBackgroundAndGraysCopyAndExport) {
    Viewer viewer;
    ASSERT_TRUE(viewer.Start(Quoted(WriteFixture(L"second-fails.ico", IconWithUndecodableSecond()))));
    ASSERT_TRUE(viewer.WaitForLoaded());
    ASSERT_EQ(viewer.SubImageLines().size(), 2u);
    EXPECT_EQ(viewer.Diagnostics(), kLoaded);
    EXPECT_FALSE(MenuItemGrayed(viewer, kCopyCommand));
    EXPECT_FALSE(MenuItemGrayed(viewer, kExportCommand));
    HWND view = viewer.Control(16);
    const Capture first = CaptureWindow(view, false);

    viewer.PostKey(view, VK_DOWN);
    ASSERT_EQ(SendMessageW(viewer.Control(20), LB_GETCURSEL, 0, 0), 1);
    viewer.Settle();
    EXPECT_NE(viewer.Diagnostics().find(L"BMP error: unexpected end of file in pixels"), std::wstring::npos)
        << Narrow(viewer.Diagnostics());
    const Capture shown = CaptureWindow(view, false);
    ASSERT_GT(shown.width, 0);
    const COLORREF workspace = GetSysColor(COLOR_APPWORKSPACE);
    const uint32_t back =
        uint32_t(GetRValue(workspace)) << 16 | uint32_t(GetGValue(workspace)) << 8 | GetBValue(workspace);
    int others = 0;
    for (int y = 0; y < shown.height; ++y) {
        for (int x = 0; x < shown.width; ++x) others += shown.At(x, y) != back;
    }
    EXPECT_EQ(others, 0) << "pixels other than the background";
    EXPECT_TRUE(MenuItemGrayed(viewer, kCopyCommand)) << "Copy stays allowed";
    EXPECT_TRUE(MenuItemGrayed(viewer, kExportCommand)) << "Export stays allowed";

    viewer.PostKey(view, VK_UP);
    viewer.Settle();
    EXPECT_EQ(CaptureWindow(view, false).pixels, first.pixels);
    EXPECT_FALSE(MenuItemGrayed(viewer, kCopyCommand));
    EXPECT_FALSE(MenuItemGrayed(viewer, kExportCommand));
}

// ---- a superseded job among its textures ----

uint32_t SlowOpeningsSoFar(const Viewer& viewer) {
    FaultSet count = {};
    EXPECT_TRUE(RunInViewer(viewer, "CountSlowOpenings", &count, &count, sizeof count));
    return count.done;
}

// A model of six shapes, each with a texture of its own that is slow to
// open, is superseded while its first texture opens: its job stops before
// the next texture rather than opening all six.
TEST(ViewerFaults, ASupersededJobStopsBetweenTheTexturesOfItsScene) {
    constexpr int kTextures = 6;
    std::string model = "#VRML V2.0 utf8\n";
    for (int i = 0; i < kTextures; ++i) {
        const std::string texture = "between-" + std::to_string(i) + "-slow.bmp";
        WriteFixture(Widen(texture.c_str()), fixtures::GradientBitmap());
        model += "Transform { translation " + std::to_string(3 * i) +
                 " 0 0 children Shape { appearance Appearance { texture ImageTexture { url \"" + texture +
                 "\" } } geometry Box { } } }\n";
    }
    const std::wstring path = WriteFixture(L"between-textures.wrl", model);
    const std::wstring picture = WriteFixture(L"between-after.pcx", fixtures::Pcx());
    Viewer viewer;
    // A first model starts the device; the picture shown gives the heaps to come back to.
    ASSERT_TRUE(viewer.Start(Quoted(WriteFixture(L"between-first.stl", fixtures::AsciiStl()))));
    ASSERT_TRUE(viewer.WaitForLoaded());
    viewer.DropFile(picture);
    ASSERT_TRUE(WaitForTitle(viewer, L"between-after.pcx"));
    const uint32_t heaps = CountFileViews(viewer, path).heaps;
    FaultSet slow = {};
    wcscpy(slow.text, L"-slow.bmp");
    slow.done = 400;
    ASSERT_TRUE(RunInViewer(viewer, "SlowOpenings", &slow, &slow, sizeof slow));
    ASSERT_EQ(slow.done, 1u);

    viewer.DropFile(path);
    ASSERT_TRUE(viewer.WaitUntil([&] { return SlowOpeningsSoFar(viewer) > 0; }, 20000)) << "no texture opened";
    viewer.DropFile(picture);
    const uint32_t atSupersession = SlowOpeningsSoFar(viewer);
    ASSERT_TRUE(WaitForTitle(viewer, L"between-after.pcx"));
    // The superseded job has ended once its document and scene heaps are gone.
    EXPECT_TRUE(viewer.WaitUntil([&] { return CountFileViews(viewer, path).heaps == heaps; }, 20000))
        << "the superseded job still runs";
    const uint32_t opened = SlowOpeningsSoFar(viewer);
    EXPECT_LE(opened, atSupersession + 1) << "textures opened after the job was superseded";
    EXPECT_LT(opened, uint32_t(kTextures));
    EXPECT_EQ(viewer.Diagnostics(), kLoaded) << "none of the superseded job's texts";
}

// ---- the palette's tooltip ----

// The tooltip that names the colour under the mouse goes when the mouse
// leaves the view.
TEST(ViewerFaults, PaletteTooltipHidesWhenTheMouseLeaves) {
    Viewer viewer;
    ASSERT_TRUE(viewer.Start(Quoted(WriteFixture(L"tooltip.pcx", fixtures::Pcx()))));
    ASSERT_TRUE(viewer.WaitForLoaded());
    HWND palette = viewer.Control(23);
    viewer.PostKey(viewer.Control(25), VK_RIGHT);
    ASSERT_TRUE(IsWindowVisible(palette));
    const DialogUnits du = MeasureDialogUnits();
    const int P = du.x5, G = du.x5 - du.x3;
    PostMessageW(palette, WM_MOUSEMOVE, 0, MAKELPARAM(3 * P + G + 1, G + 1));
    viewer.Settle();
    auto shownTooltip = [&] {
        HWND shown = nullptr;
        EnumThreadWindows(
            viewer.process.dwThreadId,
            [](HWND w, LPARAM found) {
                wchar_t name[32] = {};
                GetClassNameW(w, name, 32);
                if (lstrcmpiW(name, TOOLTIPS_CLASSW) == 0 && IsWindowVisible(w)) *reinterpret_cast<HWND*>(found) = w;
                return TRUE;
            },
            LPARAM(&shown));
        return shown;
    };
    ASSERT_NE(shownTooltip(), nullptr) << "no tooltip over the fourth colour";
    PostMessageW(palette, WM_MOUSELEAVE, 0, 0);
    viewer.Settle();
    EXPECT_TRUE(viewer.WaitUntil([&] { return shownTooltip() == nullptr; }, 5000)) << "the tooltip stays";
}

}  // namespace
