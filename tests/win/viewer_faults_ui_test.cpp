// The viewer where rare things happen to it: a file dropped while the save
// dialog is open, typed names with other extensions, the mouse capture taken
// away in the middle of a drag, a palette left behind by a closed document.
// Faults that cannot be had from outside are made inside the viewer by the
// test helper library (tests/win/viewer_fault_probe.cpp).
#include "tests/win/viewer_files.h"

#include <string>

namespace {

using namespace viewer_test;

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

HWND FileNameBox(HWND dialog) {
    for (int id : {0x47C, 0x480}) {
        HWND box = GetDlgItem(dialog, id);
        if (box && IsWindowVisible(box)) return box;
    }
    return nullptr;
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

struct FileImage {
    int width = 0, height = 0;
    std::string mode;
    std::string format;
    std::vector<uint32_t> pixels;  // A << 24 | R << 16 | G << 8 | B, top row first
};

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

// The file as Pillow reads it, natively (the file's own type from its bytes).
FileImage ReadNatively(const std::wstring& path) {
    FileImage image;
    const std::wstring dump = path + L".txt";
    DeleteFileW(dump.c_str());
    const std::string script =
        std::string(getenv("VARNOK_TEST_SCRIPTS") ? getenv("VARNOK_TEST_SCRIPTS") : ".") + "/read_image.py";
    if (!RunUnixProgram(L"/usr/bin/python3 " + Widen(script.c_str()) + L" " + Widen(UnixPath(path).c_str()) + L" " +
                          Widen(UnixPath(dump).c_str()))) {
        return image;
    }
    FILE* file = nullptr;
    for (int attempt = 0; attempt < 200 && !file; ++attempt) {
        file = _wfopen(dump.c_str(), L"r");
        if (!file) Sleep(50);
    }
    if (!file) {
        ADD_FAILURE() << "Pillow gave nothing for " << Narrow(path);
        return image;
    }
    char mode[32] = {};
    if (fscanf(file, "%d %d %31s", &image.width, &image.height, mode) == 3) {
        image.mode = mode;
        unsigned word = 0;
        while (fscanf(file, "%x", &word) == 1) image.pixels.push_back(word);
    }
    fclose(file);
    DeleteFileW(dump.c_str());
    return image;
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
    before();
    ChooseFile(dialog, path, filterIndex);
    EXPECT_TRUE(viewer.WaitUntil([&] { return !IsWindow(dialog); }, 10000));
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
    const FileImage image = ReadNatively(written);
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
        SetWindowTextW(viewer.Control(19), L"");
        ExportThroughDialog(viewer, ExportFolder() + L"\\" + c.typed, c.filterIndex, [] {});
        EXPECT_EQ(viewer.Diagnostics(), L"exported to " + path + L"\r\n");
        const std::string signature = Signature(path);
        EXPECT_EQ(signature.compare(0, strlen(c.signature), c.signature), 0) << signature;
        const FileImage image = ReadNatively(path);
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

}  // namespace
