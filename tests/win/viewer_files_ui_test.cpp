// Opening files as a person does, by command line and by drop: every raster
// kind written by the test, then the title, the side panel's lines, the exact
// diagnostics texts, the progress bar and the shown pixels against the decoded
// ones composited over the workspace colour; the palette grid and its tooltip;
// zoom and drag; failures; a load superseded by a newer one; compressed models.
#include "image/image.h"
#include "tests/image/premultiplied_formats.h"
#include "tests/win/mesh_view_probe.h"
#include "tests/win/viewer_driver.h"
#include "tests/win/viewer_files.h"
#include "tests/win/viewer_fixtures.h"

#include <fstream>

namespace {

using namespace viewer_test;

struct RasterCase {
    const wchar_t* name;
    fixtures::Bytes (*build)();
    std::vector<std::wstring> lines;
};

fixtures::Bytes DefaultPcx() { return fixtures::Pcx(); }
fixtures::Bytes DefaultIlbm() { return fixtures::Ilbm(); }

// One of every kind, with the side panel's lines.
const RasterCase kRasterCases[] = {
    {L"gradient.bmp", fixtures::GradientBitmap, {L"0:  (64x48), True Color (B8G8R8)"}},
    {L"sixteen.bmp", fixtures::SixteenColourBitmap, {L"0:  (40x24), 256 colors (8-bit indexed)"}},
    {L"alpha.ico", fixtures::AlphaIcon, {L"0:  (16x16), True Color + Alpha (B8G8R8A8)"}},
    {L"picture.war", fixtures::RawWar, {L"0:  (320x200), High Color (R6G6B6)"}},
    {L"frames.did", fixtures::DidSprite, {L"0: Frame (4x1), 256 colors (8-bit indexed)"}},
    {L"additive.spr", fixtures::Sprite,
     {L"0:  (2x1), 256 colors (8-bit indexed)", L"1:  (2x1), 256 colors (8-bit indexed)"}},
    {L"textures.wad", fixtures::Wad, {L"0: nnnnnnnnnnnnnnnn (2x1), 256 colors (8-bit indexed)"}},
    {L"fence.wad", fixtures::NamedMipWad,
     {L"0: {fence (16x8), 256 colors (8-bit indexed)", L"1: {fence, mip 1 (8x4), 256 colors (8-bit indexed)",
      L"2: {fence, mip 2 (4x2), 256 colors (8-bit indexed)", L"3: {fence, mip 3 (2x1), 256 colors (8-bit indexed)"}},
    {L"picture.iff", DefaultIlbm, {L"0:  (16x2), monochrome", L"1: Thumbnail (2x1), monochrome"}},
    {L"palettes.tim", fixtures::Tim,
     {L"0: Palette (4x2), 16 colors (4-bit indexed)", L"1: Palette (4x2), 16 colors (4-bit indexed)"}},
    {L"picture.pcx", DefaultPcx, {L"0:  (3x1), 256 colors (8-bit indexed)"}},
};

// The decoded pixels of a fixture's sub-image, composited over the workspace
// colour as the view must show them (straight or premultiplied alpha).
struct Expected {
    uint32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;  // 0x00RRGGBB, bottom row first
    std::vector<uint32_t> palette;
};

uint32_t CompositeChannel(uint32_t p, uint32_t c, uint32_t a, bool premultiplied) {
    const uint32_t sum = p * (premultiplied ? 255 : a) + c * (255 - a);
    const uint32_t value = (sum + 127) / 255;
    return value > 255 ? 255 : value;
}

Expected DecodeFixture(const fixtures::Bytes& bytes, uint32_t index) {
    Expected expected;
    ImageDocument document = {};
    const uint8_t* first = reinterpret_cast<const uint8_t*>(bytes.data());
    if (!ParseImage(&document, first, first + bytes.size(), nullptr)) {
        ADD_FAILURE() << "the fixture does not parse";
        return expected;
    }
    const SubImageInfo info = GetSubImageInfo(document, index);
    expected.width = info.width;
    expected.height = info.height;
    std::vector<uint32_t> decoded(size_t(info.width) * info.height);
    EXPECT_TRUE(DecodeSubImage(document, index, decoded.data(), nullptr));
    const bool premultiplied = FormatPremultiplies(ImageKind(document.kind), bytes);
    const COLORREF workspace = GetSysColor(COLOR_APPWORKSPACE);
    const uint32_t back[3] = {GetRValue(workspace), GetGValue(workspace), GetBValue(workspace)};
    for (uint32_t pixel : decoded) {
        const uint32_t a = pixel >> 24;
        const uint32_t r = CompositeChannel((pixel >> 16) & 0xFF, back[0], a, premultiplied);
        const uint32_t g = CompositeChannel((pixel >> 8) & 0xFF, back[1], a, premultiplied);
        const uint32_t b = CompositeChannel(pixel & 0xFF, back[2], a, premultiplied);
        expected.pixels.push_back(r << 16 | g << 8 | b);
    }
    if (info.paletteSize) {
        expected.palette.resize(256);
        EXPECT_TRUE(GetSubImagePalette(document, index, expected.palette.data()));
        expected.palette.resize(info.paletteSize);
    }
    ReleaseImage(&document);
    return expected;
}

bool CloseEnough(uint32_t a, uint32_t b) {
    for (int shift = 0; shift < 24; shift += 8) {
        const int d = int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF);
        if (d < -1 || d > 1) return false;
    }
    return true;
}

// Compares the image view's pixels with the composited sub-image at 1:1,
// centred: every pixel of small pictures, a grid of them for large ones, and
// the workspace colour just outside the picture.
void ExpectPictureShown(const Viewer& viewer, const Expected& expected) {
    const Capture shown = CaptureWindow(viewer.Control(16), false);
    ASSERT_GT(shown.width, 0);
    const POINT origin = CentredOrigin(expected.width, expected.height, shown.width, shown.height);
    const uint32_t step = expected.width * expected.height > 4096 ? 7 : 1;
    int mismatches = 0;
    for (uint32_t y = 0; y < expected.height; y += step) {
        for (uint32_t x = 0; x < expected.width; x += step) {
            const int cx = origin.x + int(x), cy = origin.y + int(y);
            if (cx < 0 || cy < 0 || cx >= shown.width || cy >= shown.height) continue;
            const uint32_t want = expected.pixels[size_t(expected.height - 1 - y) * expected.width + x];
            const uint32_t have = shown.At(cx, cy);
            if (!CloseEnough(have, want) && ++mismatches <= 5) {
                ADD_FAILURE() << "pixel " << x << "," << y << ": have " << std::hex << have << ", want " << want;
            }
        }
    }
    const COLORREF workspace = GetSysColor(COLOR_APPWORKSPACE);
    const uint32_t back = uint32_t(GetRValue(workspace)) << 16 | uint32_t(GetGValue(workspace)) << 8 | GetBValue(workspace);
    if (origin.x > 0) {
        EXPECT_EQ(shown.At(origin.x - 1, origin.y), back) << "left of the picture";
    }
    if (origin.y > 0) {
        EXPECT_EQ(shown.At(origin.x, origin.y - 1), back) << "above the picture";
    }
}

void ExpectLoaded(const Viewer& viewer, const RasterCase& c, const std::wstring& warnings = L"") {
    SCOPED_TRACE(Narrow(c.name));
    EXPECT_EQ(viewer.Title(), kTitlePrefix + c.name);
    EXPECT_EQ(viewer.SubImageLines(), c.lines);
    EXPECT_EQ(SendMessageW(viewer.Control(20), LB_GETCURSEL, 0, 0), 0);
    EXPECT_EQ(viewer.Diagnostics(), warnings + kLoaded);
    EXPECT_FALSE(viewer.ProgressShown());
    EXPECT_TRUE(IsWindowVisible(viewer.Control(16)));
    EXPECT_TRUE(IsWindowVisible(viewer.Control(20))) << "the Tree tab lists the sub-images";
    EXPECT_EQ(viewer.Focus(), viewer.Control(16));
    ExpectPictureShown(viewer, DecodeFixture(c.build(), 0));
}

TEST(ViewerFiles, EveryRasterKindOpensFromTheCommandLine) {
    for (const RasterCase& c : kRasterCases) {
        const std::wstring path = WriteFixture(c.name, c.build());
        Viewer viewer;
        ASSERT_TRUE(viewer.Start(Quoted(path)));
        ASSERT_TRUE(viewer.WaitForLoaded()) << Narrow(c.name) << ": " << Narrow(viewer.Diagnostics());
        ExpectLoaded(viewer, c);
    }
}

// One window, every kind dropped on it in turn: each drop closes the shown
// document first, so no line or text of the one before remains.
TEST_F(ViewerUi, EveryRasterKindOpensWhenDropped) {
    for (const RasterCase& c : kRasterCases) {
        viewer.DropFile(WriteFixture(c.name, c.build()));
        ASSERT_TRUE(viewer.WaitUntil([&] { return viewer.Title() == kTitlePrefix + c.name; })) << Narrow(c.name);
        ASSERT_TRUE(viewer.WaitForLoaded()) << Narrow(c.name) << ": " << Narrow(viewer.Diagnostics());
        ExpectLoaded(viewer, c);
    }
}

// A 3D file takes the same road: the scene is prepared on the pool thread and
// the 3D view takes the image view's place.
TEST(ViewerFiles, A3DFileLoadsIntoThe3DView) {
    const std::wstring path = WriteFixture(L"tile.stl", fixtures::AsciiStl());
    Viewer viewer;
    ASSERT_TRUE(viewer.Start(Quoted(path)));
    ASSERT_TRUE(viewer.WaitForLoaded()) << Narrow(viewer.Diagnostics());
    EXPECT_EQ(viewer.Title(), kTitlePrefix + L"tile.stl");
    const std::wstring texts = viewer.Diagnostics();
    ASSERT_GE(texts.size(), kLoaded.size());
    EXPECT_EQ(texts.substr(texts.size() - kLoaded.size()), kLoaded) << Narrow(texts);
    EXPECT_TRUE(IsWindowVisible(viewer.Control(17)));
    EXPECT_FALSE(IsWindowVisible(viewer.Control(16)));
    EXPECT_TRUE(viewer.SubImageLines().empty());
    EXPECT_EQ(viewer.Focus(), viewer.Control(17));

    // The next file, a picture, hides the 3D view again.
    viewer.DropFile(WriteFixture(L"after.pcx", fixtures::Pcx()));
    ASSERT_TRUE(viewer.WaitUntil([&] { return viewer.Title() == kTitlePrefix + L"after.pcx"; }));
    ASSERT_TRUE(viewer.WaitForLoaded());
    EXPECT_FALSE(IsWindowVisible(viewer.Control(17)));
    EXPECT_TRUE(IsWindowVisible(viewer.Control(16)));
    EXPECT_EQ(viewer.Diagnostics(), kLoaded);
}

// The Tree tab of an STL file: the file and its solids, icons of visible
// (odd) and hidden (even) nodes; hiding every solid hides the file node,
// showing one shows it again.
TEST(ViewerFiles, SceneTreeOfAnStlFileHidesAndShowsNodes) {
    const std::wstring path = WriteFixture(L"solids.stl", fixtures::TwoSolidStl());
    Viewer viewer;
    ASSERT_TRUE(viewer.Start(Quoted(path)));
    ASSERT_TRUE(viewer.WaitForLoaded()) << Narrow(viewer.Diagnostics());
    ASSERT_TRUE(IsWindowVisible(viewer.Control(21)));
    std::vector<TreeItem> items = ReadTree(viewer);
    ASSERT_EQ(items.size(), 3u);
    // A tab in a name shows as the symbol for horizontal tabulation.
    EXPECT_EQ(items[1].text, L"first");
    EXPECT_EQ(items[2].text, L"sec\u2409ond");
    const int group = 3, solid = 5;  // visible; hidden is one less
    EXPECT_EQ(items[0].image, group);
    EXPECT_EQ(items[1].image, solid);
    EXPECT_EQ(items[2].image, solid);

    struct Step {
        int item;
        int root, first, second;
    };
    const Step steps[] = {
        {1, group, solid - 1, solid},
        {2, group - 1, solid - 1, solid - 1},
        {2, group, solid - 1, solid},
        {0, group - 1, solid - 1, solid - 1},
        {0, group, solid, solid},
    };
    for (const Step& step : steps) {
        // Sent from inside the viewer: clicks through X on the same item pair
        // with the ones before under Wine, and a pointer already in place
        // stalls xdotool.
        NotifyTreeDoubleClick(viewer, items[size_t(step.item)].handle);
        const std::vector<TreeItem> now = ReadTree(viewer);
        ASSERT_EQ(now.size(), 3u);
        EXPECT_EQ(now[0].image, step.root) << "after a double-click on " << step.item;
        EXPECT_EQ(now[1].image, step.first) << "after a double-click on " << step.item;
        EXPECT_EQ(now[2].image, step.second) << "after a double-click on " << step.item;
    }
    EXPECT_EQ(SendMessageW(viewer.Control(24), LVM_GETITEMCOUNT, 0, 0), 0) << "STL files have no textures";
}

// A VRML world's title names the root, a DEF name its node; the Textures tab
// lists the texture's location.
TEST(ViewerFiles, SceneTreeAndTexturesOfAVrmlWorld) {
    const std::wstring path = WriteFixture(L"world.wrl", fixtures::TitledWorld());
    Viewer viewer;
    ASSERT_TRUE(viewer.Start(Quoted(path)));
    ASSERT_TRUE(viewer.WaitForLoaded()) << Narrow(viewer.Diagnostics());
    const std::vector<TreeItem> items = ReadTree(viewer);
    ASSERT_GE(items.size(), 2u);
    EXPECT_EQ(items[0].text, L"Tiny world");
    EXPECT_EQ(items[1].text, L"Crate");
    HWND list = viewer.Control(24);
    ASSERT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 1);
    RemoteBuffer remote(viewer.process.hProcess, sizeof(LVITEMW) + 512);
    LVITEMW item = {};
    item.pszText = remote.At<wchar_t>(sizeof(LVITEMW));
    item.cchTextMax = 200;
    remote.Write(&item, sizeof(item));
    SendMessageW(list, LVM_GETITEMTEXTW, 0, LPARAM(remote.address));
    wchar_t text[256] = {};
    remote.Read(text, 400, sizeof(LVITEMW));
    EXPECT_STREQ(text, L"crate.png");
    HWND tabs = viewer.Control(25);
    viewer.PostKey(tabs, VK_RIGHT);
    viewer.PostKey(tabs, VK_RIGHT);
    EXPECT_TRUE(IsWindowVisible(list)) << "the Textures tab shows the list";
}

// Making a level-of-detail group visible shows its first level only.
TEST(ViewerFiles, ShowingALevelOfDetailGroupShowsItsFirstLevel) {
    const std::wstring path = WriteFixture(L"levels.wrl", fixtures::LevelsOfDetail());
    Viewer viewer;
    ASSERT_TRUE(viewer.Start(Quoted(path)));
    ASSERT_TRUE(viewer.WaitForLoaded()) << Narrow(viewer.Diagnostics());
    const std::vector<TreeItem> top = ReadTree(viewer);
    ASSERT_EQ(top.size(), 2u);
    const TreeItem group = top[1];
    ASSERT_EQ(group.text, L"Levels");
    const int lodVisible = 7, meshVisible = 5;
    auto expectIcons = [&](int groupIcon, int nearIcon, int farIcon, const char* when) {
        const std::vector<TreeItem> levels = ReadChildren(viewer, group.handle);
        ASSERT_EQ(levels.size(), 2u);
        EXPECT_EQ(levels[0].text, L"Near");
        EXPECT_EQ(levels[1].text, L"Far");
        EXPECT_EQ(ReadTreeItem(viewer, group.handle).image, groupIcon) << when;
        EXPECT_EQ(levels[0].image, nearIcon) << when;
        EXPECT_EQ(levels[1].image, farIcon) << when;
    };
    NotifyTreeDoubleClick(viewer, group.handle);
    expectIcons(lodVisible - 1, meshVisible - 1, meshVisible - 1, "hidden");
    NotifyTreeDoubleClick(viewer, group.handle);
    expectIcons(lodVisible, meshVisible, meshVisible - 1, "shown again");
}

struct MenuState {
    UINT id;
    bool grayed, checked;
};

void ExpectMenuStates(const Viewer& viewer, std::initializer_list<MenuState> expected) {
    static MenuDump dump;
    ASSERT_TRUE(ReadViewerMenu(viewer, &dump));
    for (const MenuState& want : expected) {
        bool found = false;
        for (int i = 0; i < dump.count; ++i) {
            const MenuDumpItem& item = dump.items[i];
            if (item.position < 0 || item.id != want.id) continue;
            found = true;
            EXPECT_EQ((item.state & MF_GRAYED) != 0, want.grayed) << want.id;
            EXPECT_EQ((item.state & MFS_CHECKED) != 0, want.checked) << want.id;
        }
        EXPECT_TRUE(found) << want.id;
    }
}

// A shown picture enables the Image items and Alpha (unchecked); closing it
// for a file that fails grays them again.
TEST(ViewerFiles, MenuFollowsTheDocument) {
    const std::wstring path = WriteFixture(L"menu.pcx", fixtures::Pcx());
    Viewer viewer;
    ASSERT_TRUE(viewer.Start(Quoted(path)));
    ASSERT_TRUE(viewer.WaitForLoaded());
    ExpectMenuStates(viewer, {{16644, false, false}, {16645, false, false}, {16646, false, false},
                              {16647, false, false}, {16648, false, false}, {16649, true, true},
                              {16650, true, true}});
    viewer.DropFile(WriteFixture(L"menu-empty.bmp", ""));
    ASSERT_TRUE(viewer.WaitForFailure());
    ExpectMenuStates(viewer, {{16644, true, false}, {16645, true, false}, {16646, true, false},
                              {16647, true, false}, {16648, true, false}});
}

TEST(ViewerFiles, AWarningComesBeforeTheSuccess) {
    const std::wstring path = WriteFixture(L"warning.pcx", fixtures::Pcx(7));
    Viewer viewer;
    ASSERT_TRUE(viewer.Start(Quoted(path)));
    ASSERT_TRUE(viewer.WaitForLoaded());
    EXPECT_EQ(viewer.Diagnostics(), L"PCX warning: bad header (unknown palette flags); ignoring\r\n" + kLoaded);
    EXPECT_EQ(viewer.SubImageLines(), (std::vector<std::wstring>{L"0:  (3x1), 256 colors (8-bit indexed)"}));
}

// More text than an edit control takes by default (30,000 characters): every
// warning and the closing line still arrive.
TEST(ViewerFiles, ManyWarningsAllReachTheBox) {
    const std::wstring path = WriteFixture(L"cycles.iff", fixtures::IlbmWithColourCycles(500));
    Viewer viewer;
    ASSERT_TRUE(viewer.Start(Quoted(path)));
    ASSERT_TRUE(viewer.WaitForLoaded());
    std::wstring expected;
    for (int i = 0; i < 500; ++i) {
        expected += L"IFF bitmap warning: CRNG (Deluxe Paint color cycle) is not supported; skipping\r\n";
    }
    expected += kLoaded;
    ASSERT_GT(expected.size(), 30000u);
    const std::wstring shown = viewer.Diagnostics();
    EXPECT_EQ(shown.size(), expected.size());
    EXPECT_TRUE(shown == expected) << Narrow(shown.substr(shown.size() > 200 ? shown.size() - 200 : 0));
}

struct FailureCase {
    const wchar_t* name;
    fixtures::Bytes bytes;
    const wchar_t* texts;
};

TEST(ViewerFiles, FailedLoadsSayWhy) {
    const FailureCase cases[] = {
        {L"empty.bmp", "",
         L"unsupported file format: neither an image nor a 3D model this viewer reads\r\n"},
        {L"unknown.dat", fixtures::Bytes(300, 'x'),
         L"unsupported file format: neither an image nor a 3D model this viewer reads\r\n"},
        {L"depth.bmp", fixtures::BadDepthBitmap(), L"BMP error: bad color depth; aborting\r\n"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(Narrow(c.name));
        const std::wstring path = WriteFixture(c.name, c.bytes);
        Viewer viewer;
        ASSERT_TRUE(viewer.Start(Quoted(path)));
        ASSERT_TRUE(viewer.WaitForFailure());
        EXPECT_EQ(viewer.Title(), kTitlePrefix + c.name);
        EXPECT_EQ(viewer.Diagnostics(), c.texts);
        EXPECT_EQ(viewer.ProgressPosition(), 0);
        EXPECT_FALSE(IsWindowVisible(viewer.Control(16)));
        EXPECT_TRUE(viewer.SubImageLines().empty());
    }
}

// gzip-compressed models (the mesh tests' fixtures) open as the files they
// hold; line numbers count in the inflated text.
TEST(ViewerFiles, CompressedModelsOpenAsTheFilesTheyHold) {
    auto fixture = [](const char* name) {
        std::ifstream in(std::string(VARNOK_GZIP_FIXTURES) + "/" + name, std::ios::binary);
        EXPECT_TRUE(in.good()) << name;
        return fixtures::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    struct Case {
        const wchar_t* name;
        const char* fixture;
        bool loads;
        std::wstring texts;  // of a load: the first texts (the renderer's come after them)
    } cases[] = {
        {L"world.wrz", "vrml2.wrl.gz", true,
         L"VRML 2 compatibility warning (line 4): name starts with a digit; loading anyway\r\n"},
        {L"part.stl.gz", "binary.stl.multi.gz", true, L"STL info: written by Materialise Magics\r\n"},
        {L"broken.wrl.gz", "vrml2-error.wrl.gz", false,
         L"VRML 2 error (line 3): missing floating-point literal; aborting\r\n"},
        {L"damaged.wrz", "bad-crc.gz", false,
         L"gzip error: bad CRC-32 in trailer (damaged compressed data); aborting\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.name));
        Viewer viewer;
        ASSERT_TRUE(viewer.Start(Quoted(WriteFixture(c.name, fixture(c.fixture)))));
        ASSERT_TRUE(c.loads ? viewer.WaitForLoaded() : viewer.WaitForFailure()) << Narrow(viewer.Diagnostics());
        EXPECT_EQ(viewer.Title(), kTitlePrefix + c.name);
        const std::wstring texts = viewer.Diagnostics();
        EXPECT_EQ(IsWindowVisible(viewer.Control(17)) != 0, c.loads);
        if (!c.loads) {
            EXPECT_EQ(texts, c.texts);
            continue;
        }
        EXPECT_EQ(texts.substr(0, c.texts.size()), c.texts);
        ASSERT_GE(texts.size(), kLoaded.size());
        EXPECT_EQ(texts.substr(texts.size() - kLoaded.size()), kLoaded) << Narrow(texts);
    }
}

// The system's own text for the error, as the catalogue takes it (one line).
TEST(ViewerFiles, AMissingFileShowsTheSystemsText) {
    Viewer viewer;
    ASSERT_TRUE(viewer.Start(Quoted(FixtureFolder() + L"\\absent.bmp")));
    ASSERT_TRUE(viewer.WaitForFailure());
    wchar_t system[512] = {};
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                                            FORMAT_MESSAGE_MAX_WIDTH_MASK,
                                        nullptr, ERROR_FILE_NOT_FOUND, 0, system, 512, nullptr);
    ASSERT_GT(length, 0u);
    EXPECT_EQ(viewer.Diagnostics(), std::wstring(system, length) + L"\r\n");
    EXPECT_EQ(viewer.Title(), kTitlePrefix + L"absent.bmp");
}

// A 3D load starts the 3D view's device on a pool thread while the file is
// read; a picture that comes while the device is still starting (the 3D file
// failed, or the picture superseded it) must be what the window shows: the
// image view in front with the picture, the 3D view hidden, still once the
// device has finished starting.
struct PictureAfter3DCase {
    const char* name;
    bool pictureFirst;     // a picture is shown before the 3D file comes
    bool waitForFailure;   // the picture comes once the 3D file's error shows
    fixtures::Bytes (*model)();
};

fixtures::Bytes BrokenStl() { return "solid x\nfacet normal 0 0 1\nouter loop\nvertex 1 2\n"; }

// Many facets, so that reading still runs when the picture comes.
fixtures::Bytes LargeStl() {
    fixtures::Bytes stl = "solid big\n";
    for (int i = 0; i < 60000; ++i) {
        stl += "facet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\n";
    }
    return stl + "endsolid big\n";
}

const PictureAfter3DCase kPictureAfter3DCases[] = {
    {"after a failed 3D file", false, true, BrokenStl},
    {"superseding a 3D file", false, false, LargeStl},
    {"superseding a failing 3D file at once", false, false, BrokenStl},
    {"after a picture and a failed 3D file", true, false, BrokenStl},
};

void ExpectPictureInFront(const Viewer& viewer) {
    HWND image = viewer.Control(16), mesh = viewer.Control(17);
    EXPECT_TRUE(IsWindowVisible(image));
    EXPECT_FALSE(IsWindowVisible(mesh)) << "the 3D view shows over the picture";
    const RECT place = viewer.Place(16);
    const POINT middle = {(place.left + place.right) / 2, (place.top + place.bottom) / 2};
    EXPECT_EQ(ChildWindowFromPointEx(viewer.window, middle, CWP_SKIPINVISIBLE), image) << "the view in front";
    ExpectPictureShown(viewer, DecodeFixture(fixtures::GradientBitmap(), 0));
}

TEST(ViewerFiles, APictureAfterA3DFileWhoseDeviceStillStartsIsShown) {
    for (const PictureAfter3DCase& c : kPictureAfter3DCases) {
        SCOPED_TRACE(c.name);
        const std::wstring model = WriteFixture(L"starting.stl", c.model());
        const std::wstring picture = WriteFixture(L"shown.bmp", fixtures::GradientBitmap());
        Viewer viewer;
        if (c.pictureFirst) {
            ASSERT_TRUE(viewer.Start(Quoted(picture)));
            ASSERT_TRUE(viewer.WaitForLoaded());
            viewer.DropFile(model);
        } else {
            ASSERT_TRUE(viewer.Start(Quoted(model)));
        }
        if (c.waitForFailure) {
            ASSERT_TRUE(viewer.WaitUntil([&] { return !viewer.Diagnostics().empty(); }));
        }
        viewer.DropFile(picture);
        ASSERT_TRUE(viewer.WaitUntil([&] { return viewer.Diagnostics() == kLoaded; })) << Narrow(viewer.Diagnostics());
        ASSERT_TRUE(viewer.WaitForLoaded());
        ExpectPictureInFront(viewer);
        // Once the device has its window target, whatever that did to the window.
        const bool started = viewer.WaitUntil([&] {
            MeshViewReading reading = {};
            return RunInViewer(viewer, "ReadMeshView", nullptr, &reading, sizeof reading) && reading.sampleCount > 0;
        });
        EXPECT_TRUE(started) << "the 3D view's device did not start";
        viewer.Settle();
        ExpectPictureInFront(viewer);
    }
}

// Whether a view of a file of this name is mapped in the viewer.
bool MapsFile(const Viewer& viewer, const std::wstring& name) {
    MEMORY_BASIC_INFORMATION region = {};
    for (const char* at = nullptr;
         VirtualQueryEx(viewer.process.hProcess, at, &region, sizeof region) == sizeof region;
         at = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
        if (region.Type != MEM_MAPPED || region.BaseAddress != region.AllocationBase) continue;
        wchar_t path[1024] = {};
        const DWORD length = GetMappedFileNameW(viewer.process.hProcess, region.BaseAddress, path, 1024);
        const std::wstring mapped(path, length);
        if (mapped.size() >= name.size() && mapped.compare(mapped.size() - name.size(), name.size(), name) == 0)
            return true;
    }
    return false;
}

// A drop's block written into the viewer's memory, to be posted later.
WPARAM PreparedDrop(const Viewer& viewer, const std::wstring& path) {
    std::vector<uint8_t> block(sizeof(DROPFILES) + (path.size() + 2) * sizeof(wchar_t), 0);
    DROPFILES* header = reinterpret_cast<DROPFILES*>(block.data());
    header->pFiles = sizeof(DROPFILES);
    header->fWide = TRUE;
    memcpy(block.data() + sizeof(DROPFILES), path.c_str(), path.size() * sizeof(wchar_t));
    void* remote =
        VirtualAllocEx(viewer.process.hProcess, nullptr, block.size(), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    SIZE_T written = 0;
    if (remote) WriteProcessMemory(viewer.process.hProcess, remote, block.data(), block.size(), &written);
    return written == block.size() ? WPARAM(remote) : 0;
}

// The first file: a 24-bit bitmap of 4096 x 2048 pixels (25 MB). Both drops
// are posted before the viewer handles the first, so the second is queued
// ahead of the end of the first load whatever the machine's speed: it
// supersedes a load that has begun. It shows alone, and stays alone once the
// first load has ended.
TEST(ViewerFiles, ASecondFileSupersedesASlowFirstOne) {
    constexpr uint32_t kWidth = 4096, kHeight = 2048, kPixelBytes = kWidth * kHeight * 3;
    std::string bmp = "BM";
    auto le32 = [&bmp](uint32_t v) {
        for (int i = 0; i < 4; ++i) bmp += char(v >> (8 * i));
    };
    le32(54 + kPixelBytes);
    le32(0);
    le32(54);
    for (uint32_t v : {40u, kWidth, kHeight}) le32(v);
    bmp += std::string("\x01\x00\x18\x00", 4);  // one plane, 24 bits
    for (int i = 0; i < 6; ++i) le32(0);
    bmp.resize(54 + size_t(kPixelBytes), '\x5A');
    const std::wstring slow = WriteFixture(L"slow.bmp", bmp);
    const std::wstring quick = WriteFixture(L"quick.pcx", fixtures::Pcx());
    Viewer viewer;
    ASSERT_TRUE(viewer.Start());
    const WPARAM slowDrop = PreparedDrop(viewer, slow), quickDrop = PreparedDrop(viewer, quick);
    ASSERT_TRUE(slowDrop && quickDrop);
    PostMessageW(viewer.window, WM_DROPFILES, slowDrop, 0);
    PostMessageW(viewer.window, WM_DROPFILES, quickDrop, 0);
    ASSERT_TRUE(viewer.WaitUntil([&] { return viewer.Title() == kTitlePrefix + L"quick.pcx"; }));
    ASSERT_TRUE(viewer.WaitForLoaded());
    EXPECT_EQ(viewer.Diagnostics(), kLoaded);
    EXPECT_TRUE(MapsFile(viewer, L"quick.pcx")) << "the shown file's view is not seen: its release would prove nothing";
    // The first load has ended, and the viewer has handled its end, once the
    // first file is no longer mapped in the viewer: it is unmapped there.
    const bool released = viewer.WaitUntil([&] { return !MapsFile(viewer, L"slow.bmp"); }, 60000);
    ASSERT_TRUE(released) << "the first load never ended";
    viewer.Settle();
    EXPECT_EQ(viewer.Title(), kTitlePrefix + L"quick.pcx");
    EXPECT_EQ(viewer.Diagnostics(), kLoaded);
    EXPECT_EQ(viewer.SubImageLines(), (std::vector<std::wstring>{L"0:  (3x1), 256 colors (8-bit indexed)"}));
    ExpectPictureShown(viewer, DecodeFixture(fixtures::Pcx(), 0));
}

TEST(ViewerFiles, TitlesCutNamesBeyond240Characters) {
    for (size_t length : {size_t(240), size_t(241)}) {
        const std::wstring name = std::wstring(length - 4, L'n') + L".pcx";
        const std::wstring path = WriteFixture(name, fixtures::Pcx());
        Viewer viewer;
        ASSERT_TRUE(viewer.Start(Quoted(path)));
        const std::wstring shown = length == 240 ? name : name.substr(0, 240) + L"\u2026";
        EXPECT_EQ(viewer.Title(), kTitlePrefix + shown) << length;
        EXPECT_TRUE(viewer.WaitForLoaded()) << length << ": " << Narrow(viewer.Diagnostics());
    }
}

// Choosing a line of the list shows that sub-image, with its own palette.
TEST(ViewerFiles, SelectingASubImageShowsIt) {
    const std::wstring path = WriteFixture(L"select.tim", fixtures::Tim());
    Viewer viewer;
    ASSERT_TRUE(viewer.Start(Quoted(path)));
    ASSERT_TRUE(viewer.WaitForLoaded());
    HWND list = viewer.Control(20);
    SendMessageW(list, LB_SETCURSEL, 1, 0);
    PostMessageW(viewer.window, WM_COMMAND, MAKEWPARAM(20, LBN_SELCHANGE), LPARAM(list));
    viewer.Settle();
    const Expected second = DecodeFixture(fixtures::Tim(), 1);
    ASSERT_NE(second.pixels, DecodeFixture(fixtures::Tim(), 0).pixels) << "the fixture's palettes must differ";
    ExpectPictureShown(viewer, second);
}

// The picture's pixel under a client point of the gradient, from its colour.
POINT GradientPixelAt(const Capture& shown, int x, int y) {
    const uint32_t c = shown.At(x, y);
    return {LONG(((c >> 16) & 0xFF) / 4), LONG(((c >> 8) & 0xFF) / 5)};
}

// First the left edge, counting from the left: the client column where the
// picture's column px begins.
int FirstColumnShowing(const Capture& shown, int y, LONG px) {
    for (int x = 0; x < shown.width; ++x) {
        if ((shown.At(x, y) & 0xFF) == fixtures::kGradientBlue && GradientPixelAt(shown, x, y).x == px) return x;
    }
    return -1;
}

class ViewerZoom : public testing::Test {
protected:
    void SetUp() override {
        path = WriteFixture(L"zoom.bmp", fixtures::GradientBitmap());
        ASSERT_TRUE(viewer.Start(Quoted(path)));
        ASSERT_TRUE(viewer.WaitForLoaded());
        view = viewer.Control(16);
        RECT client;
        GetClientRect(view, &client);
        width = client.right;
        height = client.bottom;
        origin = CentredOrigin(fixtures::kGradientWidth, fixtures::kGradientHeight, width, height);
    }

    void Wheel(int x, int y, int delta) {
        POINT screen = {x, y};
        ClientToScreen(view, &screen);
        PostMessageW(view, WM_MOUSEWHEEL, MAKEWPARAM(0, WORD(short(delta))), MAKELPARAM(screen.x, screen.y));
        viewer.Settle();
    }

    void Drag(int x, int y, int dx, int dy) {
        PostMessageW(view, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
        PostMessageW(view, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x + dx / 2, y + dy / 2));
        PostMessageW(view, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x + dx, y + dy));
        PostMessageW(view, WM_LBUTTONUP, 0, MAKELPARAM(x + dx, y + dy));
        viewer.Settle();
    }

    // How many client pixels one picture column covers, and the picture pixel
    // under the point.
    int ColumnWidthAt(const Capture& shown, int x, int y) {
        const LONG px = GradientPixelAt(shown, x, y).x;
        int left = x, right = x;
        while (left > 0 && GradientPixelAt(shown, left - 1, y).x == px) --left;
        while (right + 1 < shown.width && GradientPixelAt(shown, right + 1, y).x == px) ++right;
        return right - left + 1;
    }

    Viewer viewer;
    std::wstring path;
    HWND view = nullptr;
    int width = 0, height = 0;
    POINT origin = {};
};

// Three steps toward the picture reach 8:1 and stop; the point under the
// pointer stays under it. Steps back reach 1:2 and stop.
TEST_F(ViewerZoom, WheelZoomsAboutThePointerInPowersOfTwo) {
    const int px = 21, py = 13;
    const int x = origin.x + px, y = origin.y + py;
    Capture shown = CaptureWindow(view, false);
    ASSERT_GT(shown.width, x) << "client " << width << "x" << height;
    ASSERT_EQ(GradientPixelAt(shown, x, y).x, px);
    ASSERT_EQ(GradientPixelAt(shown, x, y).y, py);
    const int widths[] = {2, 4, 8, 8};
    for (int expected : widths) {
        Wheel(x, y, 120);
        shown = CaptureWindow(view, false);
        EXPECT_EQ(GradientPixelAt(shown, x, y).x, px) << "zoomed to " << expected;
        EXPECT_EQ(GradientPixelAt(shown, x, y).y, py) << "zoomed to " << expected;
        EXPECT_EQ(ColumnWidthAt(shown, x, y), expected);
    }
    for (int i = 0; i < 4; ++i) Wheel(x, y, -120);  // back to 1:1, then 1:2
    shown = CaptureWindow(view, false);
    // A client pixel covers two picture columns there, and the picture's left
    // edge is rounded down to a whole client pixel: two columns either way.
    EXPECT_LE(std::abs(GradientPixelAt(shown, x, y).x - px), 2);
    // At 1:2 every client pixel shows every second picture column.
    const LONG here = GradientPixelAt(shown, x, y).x, next = GradientPixelAt(shown, x + 1, y).x;
    EXPECT_EQ(next - here, 2);
    Wheel(x, y, -120);
    const Capture again = CaptureWindow(view, false);
    EXPECT_EQ(again.pixels, shown.pixels) << "1:2 is the smallest zoom";
    SaveArtifact(L"viewer-image-zoomed-out.png", CaptureWindow(viewer.window, true));
}

TEST_F(ViewerZoom, DragMovesThePictureWithTheMouse) {
    const int x = origin.x + 10, y = origin.y + 10;
    Drag(x, y, 7, 5);
    const Capture shown = CaptureWindow(view, false);
    EXPECT_EQ(GradientPixelAt(shown, x + 7, y + 5).x, 10);
    EXPECT_EQ(GradientPixelAt(shown, x + 7, y + 5).y, 10);
    EXPECT_EQ(FirstColumnShowing(shown, y + 5, 0), origin.x + 7);
}

// Dragged far away, 32 pixels of the picture stay in view.
TEST_F(ViewerZoom, DragStopsWith32PixelsInView) {
    Drag(origin.x + 5, origin.y + 5, 4000, 0);
    Capture shown = CaptureWindow(view, false);
    const int y = origin.y + 5;
    EXPECT_EQ(FirstColumnShowing(shown, y, 0), width - 32);
    Drag(width - 20, y, -8000, 0);
    shown = CaptureWindow(view, false);
    // The picture's right edge (column 63) ends 32 pixels into the view.
    EXPECT_EQ(FirstColumnShowing(shown, y, LONG(fixtures::kGradientWidth) - 32), 0);
    EXPECT_NE(shown.At(32, y) & 0xFF, fixtures::kGradientBlue) << "right of the picture is the workspace";
}

// The picture in a window of the size a person would use, checked and then
// left in the artifacts folder for a person to look at.
TEST(ViewerFiles, AnImageInALargeWindowIsShownAndKeptAsAScreenshot) {
    const std::wstring path = WriteFixture(L"varnok-demo.bmp", fixtures::GradientBitmap());
    Viewer viewer;
    ASSERT_TRUE(viewer.Start());
    viewer.Resize(1000, 720);
    viewer.DropFile(path);
    ASSERT_TRUE(viewer.WaitForLoaded());
    ExpectPictureShown(viewer, DecodeFixture(fixtures::GradientBitmap(), 0));
    EXPECT_TRUE(SaveArtifact(L"viewer-image.png", CaptureWindow(viewer.window, true)));
}

// The Palette tab: a 16-entry palette fills half of the first row; the
// tooltip names the colour under the mouse and hides beyond the entries.
TEST(ViewerFiles, PaletteGridAndTooltip) {
    const std::wstring path = WriteFixture(L"palette.bmp", fixtures::SixteenColourBitmap());
    Viewer viewer;
    ASSERT_TRUE(viewer.Start(Quoted(path)));
    ASSERT_TRUE(viewer.WaitForLoaded());
    viewer.Resize(1000, 720);
    HWND tabs = viewer.Control(25), palette = viewer.Control(23);
    viewer.PostKey(tabs, VK_RIGHT);
    ASSERT_TRUE(IsWindowVisible(palette));
    viewer.Settle();

    const DialogUnits du = MeasureDialogUnits();
    const int P = du.x5, S = du.x3, G = P - S;
    ASSERT_GT(S, 0);
    const Capture grid = CaptureWindow(palette, false);
    // The panel can be narrower than the whole grid; the cells it shows are checked.
    ASSERT_GE(grid.width, 16 * P + G + S);
    ASSERT_GE(grid.height, 8 * P);
    const COLORREF faceRef = GetSysColor(COLOR_BTNFACE);
    const uint32_t face = uint32_t(GetRValue(faceRef)) << 16 | uint32_t(GetGValue(faceRef)) << 8 | GetBValue(faceRef);
    for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 32 && c * P + G + S <= grid.width; ++c) {
            const int entry = 32 * r + c;
            const uint32_t want = entry < 16 ? fixtures::SixteenColour(uint32_t(entry)) & 0xFFFFFF : face;
            EXPECT_EQ(grid.At(c * P + G + S / 2, r * P + G + S / 2), want) << "cell " << c << "," << r;
            EXPECT_EQ(grid.At(c * P + G - 1, r * P + G + S / 2), face) << "gap left of " << c << "," << r;
            EXPECT_EQ(grid.At(c * P + G + S - 1, r * P + G - 1), face) << "gap above " << c << "," << r;
        }
    }
    if (grid.width > 32 * P) {
        EXPECT_EQ(grid.At(32 * P, 4 * P), face) << "right of the grid";
    }
    SaveArtifact(L"viewer-palette.png", CaptureWindow(viewer.window, true));

    // The tooltip is a popup of the viewer's thread; its tool is the palette view.
    PostMessageW(palette, WM_MOUSEMOVE, 0, MAKELPARAM(3 * P + G + 1, G + 1));
    viewer.Settle();
    std::vector<HWND> tooltips;
    EnumThreadWindows(
        viewer.process.dwThreadId,
        [](HWND w, LPARAM parameter) -> BOOL {
            wchar_t name[64] = {};
            GetClassNameW(w, name, 64);
            if (_wcsicmp(name, TOOLTIPS_CLASSW) == 0) reinterpret_cast<std::vector<HWND>*>(parameter)->push_back(w);
            return TRUE;
        },
        LPARAM(&tooltips));
    auto toolText = [&](HWND tooltip) {
        RemoteBuffer remote(viewer.process.hProcess, sizeof(TOOLINFOW) + 256);
        TOOLINFOW tool = {};
        tool.cbSize = sizeof(tool);
        tool.hwnd = palette;
        tool.uId = UINT_PTR(palette);
        tool.lpszText = remote.At<wchar_t>(sizeof(TOOLINFOW));
        remote.Write(&tool, sizeof(tool));
        remote.Write(L"", sizeof(wchar_t), sizeof(TOOLINFOW));
        SendMessageW(tooltip, TTM_GETTEXTW, 100, LPARAM(remote.address));
        wchar_t text[128] = {};
        remote.Read(text, 200, sizeof(TOOLINFOW));
        return std::wstring(text);
    };
    HWND tooltip = nullptr;
    for (HWND candidate : tooltips) {
        if (toolText(candidate).compare(0, 6, L"Color ") == 0) tooltip = candidate;
    }
    ASSERT_NE(tooltip, nullptr) << "no tooltip names a colour (" << tooltips.size() << " tooltips)";
    const uint32_t three = fixtures::SixteenColour(3);
    const std::wstring expected = L"Color 3: R " + std::to_wstring((three >> 16) & 0xFF) + L": G " +
                                  std::to_wstring((three >> 8) & 0xFF) + L": B " + std::to_wstring(three & 0xFF);
    EXPECT_EQ(toolText(tooltip), expected);
    EXPECT_TRUE(IsWindowVisible(tooltip));

    PostMessageW(palette, WM_MOUSEMOVE, 0, MAKELPARAM(16 * P + G + 1, G + 1));  // the 17th cell
    viewer.Settle();
    EXPECT_FALSE(IsWindowVisible(tooltip)) << "the tooltip over an empty cell is hidden";

    // A palette with transparent entries (a DID sprite's): their alpha follows " / C ".
    viewer.DropFile(WriteFixture(L"palette.did", fixtures::DidSprite()));
    ASSERT_TRUE(viewer.WaitUntil([&] { return viewer.Title() == kTitlePrefix + L"palette.did"; }));
    ASSERT_TRUE(viewer.WaitForLoaded());
    ASSERT_TRUE(IsWindowVisible(palette)) << "the Palette tab stays chosen";
    const std::vector<uint32_t> entries = DecodeFixture(fixtures::DidSprite(), 0).palette;
    ASSERT_GE(entries.size(), 2u);
    for (int entry : {0, 1}) {
        PostMessageW(palette, WM_MOUSEMOVE, 0, MAKELPARAM(entry * P + G + 1, G + 2));
        viewer.Settle();
        const uint32_t c = entries[size_t(entry)];
        std::wstring want = L"Color " + std::to_wstring(entry) + L": R " + std::to_wstring((c >> 16) & 0xFF) +
                            L": G " + std::to_wstring((c >> 8) & 0xFF) + L": B " + std::to_wstring(c & 0xFF);
        if ((c >> 24) < 255) want += L" / C " + std::to_wstring(c >> 24);
        EXPECT_EQ(toolText(tooltip), want);
        EXPECT_EQ((c >> 24) < 255, entry == 0) << "the fixture's first entry is the transparent one";
    }
}

}  // namespace
