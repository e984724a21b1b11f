// The viewer's commands as a person uses them: the menu states after each kind
// of load, Up and Down through sub-images, Left and Right through a folder,
// the open dialog, Export (the written files read back natively with Pillow),
// View > Alpha and the 3D view's Textures and Lighting toggles.
#include "image/image.h"
#include "tests/win/mesh_view_probe.h"
#include "tests/win/view_picture.h"
#include "tests/win/viewer_driver.h"
#include "tests/win/viewer_fixtures.h"

#include <algorithm>

namespace {

using namespace viewer_test;

// The dash is written as an escape, so the title does not depend on the encoding the source is
// read in. WaitForTitle compares the whole title, this prefix plus the bare file name.
const std::wstring kTitlePrefix = L"Varnok Viewer \u2013 ";
// All that the diagnostics box holds after one good load, also when a file was loaded before it.
// Tests compare the box's whole text with it, so any further message fails them.
const std::wstring kLoaded = L"file loaded successfully\r\n";

// ---- fixture folders of this run, removed at its end ----

std::wstring RunFolder() {
    // Made at the first call and kept for the whole process. The process id in the name keeps test
    // programs running at the same time out of each other's files.
    static std::wstring folder;
    if (folder.empty()) {
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        // GetTempPathW ends its answer with a backslash, so the name follows without one.
        folder = std::wstring(temp) + L"varnok-commands-" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(folder.c_str(), nullptr);
    }
    return folder;
}

// Works depth first, because RemoveDirectoryW takes only an empty folder. The "\\?\" prefix is
// needed for files such as the long test's, whose path is beyond the usual limit.
void RemoveTree(const std::wstring& folder) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((L"\\\\?\\" + folder + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            // Every listing of a folder contains these two. Following them would recurse into the
            // folder itself and then into its parent, which is not ours to delete.
            if (name == L"." || name == L"..") continue;
            const std::wstring path = folder + L"\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(path);
            } else {
                DeleteFileW((L"\\\\?\\" + path).c_str());
            }
        } while (FindNextFileW(search, &found));
        // Closed before the folder is removed, since an open search keeps the folder in use.
        FindClose(search);
    }
    RemoveDirectoryW(folder.c_str());
}

// An environment's TearDown runs once, after the last test, so the tests can share folders and
// need no clean-up of their own. When no test asked for the folder, RunFolder makes it here and it
// goes at once.
class RunFolderCleanup : public testing::Environment {
  public:
    void TearDown() override { RemoveTree(RunFolder()); }
};
// Initialising this constant registers the environment before main runs the tests. googletest owns
// the object from then on and deletes it, so nothing here may.
testing::Environment* const kRunFolderCleanup = testing::AddGlobalTestEnvironment(new RunFolderCleanup);

// An existing folder is no error: several tests ask for the same name through MixedFolder and get
// the same folder again. Only one level is created, so the name must not contain a subfolder.
std::wstring NewFolder(const std::wstring& name) {
    const std::wstring folder = RunFolder() + L"\\" + name;
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
}

// Long paths go through the "\\?\" form.
std::wstring Write(const std::wstring& folder, const std::wstring& name, const fixtures::Bytes& bytes) {
    // The path is returned without the prefix, in the form a person would hand to the viewer. The
    // prefix switches off path normalisation, so the folder must be absolute and use backslashes.
    const std::wstring path = folder + L"\\" + name;
    HANDLE file = CreateFileW((L"\\\\?\\" + path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE) << Narrow(path) << ": error " << GetLastError();
    DWORD written = 0;
    // Empty content leaves a file of zero bytes, and written stays 0, so the size check below
    // holds for it too. The menu test makes its failing file this way.
    if (!bytes.empty()) WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr);
    CloseHandle(file);
    EXPECT_EQ(written, bytes.size());
    return path;
}

// The temporary folder may have spaces in its path; the quotes keep it one argument on the
// viewer's command line.
std::wstring Quoted(const std::wstring& path) { return L"\"" + path + L"\""; }

// A Half-Life sprite of frameCount 2 x 1 frames, each of its own colours.
fixtures::Bytes FramesSprite(uint32_t frameCount, uint32_t blendMode) {
    // The nine 32-bit values after the mark are the header; the fifth to seventh are the width 2,
    // the height 1 and the frame count.
    fixtures::Bytes b("IDSP");
    for (uint32_t v : {2u, 2u, blendMode, 0u, 2u, 1u, frameCount, 0u, 0u}) fixtures::Le32(b, v);
    fixtures::Le16(b, 256);
    // No two palette entries are alike, so different indices are bound to show as different
    // colours: index 10 is (10, 5, 245) and index 30 is (30, 15, 225).
    for (uint32_t i = 0; i < 256; ++i) b += fixtures::Bytes{char(i), char(i / 2), char(255 - i)};
    for (uint32_t frame = 0; frame < frameCount; ++frame) {
        for (uint32_t v : {0u, 0u, 0u, 2u, 1u}) fixtures::Le32(b, v);
        // Frame 0 gets the indices 10 and 30, frame 1 gets 50 and 70, frame 2 gets 90 and 110.
        // From frame 6 on the sums pass 255 (30 + 240 = 270) and wrap to a byte.
        b += fixtures::Bytes{char(10 + 40 * frame), char(30 + 40 * frame)};
    }
    return b;
}

// ---- the viewer ----

void PostCommand(Viewer& viewer, UINT id) {
    // Posting returns at once, whatever the command does. It also goes round the menu, so a
    // command whose item is grayed still reaches the viewer's handler.
    PostMessageW(viewer.window, WM_COMMAND, id, 0);
    viewer.Settle();
}

// Both waits are needed. The title tells the new file from the one shown before, but a file that
// fails to load gets its name there as well, so the second wait has to confirm the load.
bool WaitForTitle(const Viewer& viewer, const std::wstring& name) {
    const bool titled = viewer.WaitUntil([&] { return viewer.Title() == kTitlePrefix + name; }, 10000);
    return titled && viewer.WaitForLoaded();
}

// Both flags are always compared: {id, false, false} demands an item that is enabled and has no
// check mark. Items a test does not list are not looked at.
struct MenuState {
    UINT id;
    bool grayed, checked;
};

// Reads the menu once and compares it with each expected item. A failed ASSERT in here leaves only
// this function; the calling test carries on.
void ExpectMenu(const Viewer& viewer, std::initializer_list<MenuState> expected, const char* when) {
    SCOPED_TRACE(when);
    // One buffer serves all calls. ReadViewerMenu fills it anew each time, and the ASSERT returns
    // before contents of an earlier call could be compared.
    static MenuDump dump;
    ASSERT_TRUE(ReadViewerMenu(viewer, &dump));
    for (const MenuState& want : expected) {
        bool found = false;
        for (int i = 0; i < dump.count; ++i) {
            const MenuDumpItem& item = dump.items[i];
            // The search does not stop at the first hit, so an id that occurs more than once has
            // each of its items checked.
            if (item.position < 0 || item.id != want.id) continue;
            found = true;
            EXPECT_EQ((item.state & MF_GRAYED) != 0, want.grayed) << want.id << " grayed";
            EXPECT_EQ((item.state & MFS_CHECKED) != 0, want.checked) << want.id << " checked";
        }
        // Without this an item that vanished from the menu would pass, since nothing would have
        // been compared for it.
        EXPECT_TRUE(found) << want.id;
    }
}

// The file name box of the common file dialog (a combo box or an edit).
HWND FileNameBox(HWND dialog) {
    // Tried in this order, and the first one that is visible wins, because a dialog may contain a
    // box that it keeps hidden. Null means that neither shows yet, which WaitForDialog takes as
    // not ready.
    for (int id : {0x47C, 0x480}) {
        HWND box = GetDlgItem(dialog, id);
        if (box && IsWindowVisible(box)) return box;
    }
    return nullptr;
}

// The top-level dialog of the viewer's process other than its main window,
// once visible with its controls filled (they are filled after it shows):
// the file types listed and one chosen, the name box and the folder's view
// made. A dialog that never gets there counts as none.
HWND WaitForDialog(const Viewer& viewer) {
    HWND dialog = nullptr;
    viewer.WaitUntil(
        [&] {
            // Passing the last window found back in walks through all top-level windows of the
            // dialog class. They are told apart by process and not by title, as other programs may
            // show dialogs at the same time.
            for (HWND w = FindWindowW(L"#32770", nullptr); w; w = FindWindowExW(nullptr, w, L"#32770", nullptr)) {
                DWORD owner = 0;
                GetWindowThreadProcessId(w, &owner);
                if (owner != viewer.process.dwProcessId || w == viewer.window || !IsWindowVisible(w) ||
                    !GetDlgItem(w, IDOK))
                    continue;
                HWND types = GetDlgItem(w, 0x470);
                // A combo box without a choice answers CB_GETCURSEL with -1, hence the comparison
                // with 0. The types, the name box and the folder view must all be there in the
                // same pass.
                if (SendMessageW(types, CB_GETCOUNT, 0, 0) > 0 && SendMessageW(types, CB_GETCURSEL, 0, 0) >= 0 &&
                    FileNameBox(w) && FindWindowExW(w, nullptr, L"SHELLDLL_DefView", nullptr)) {
                    dialog = w;
                    return true;
                }
            }
            return false;
        },
        10000);
    // Work the dialog still has queued from being opened is let through before the test types into
    // it. On a timeout the result stays null, for the caller to assert on.
    if (dialog) viewer.Settle();
    return dialog;
}

// GetWindowTextW does not fetch the text of a control in another process; WM_GETTEXT does, with
// the system copying the buffer across. Text beyond 1023 characters is cut.
std::wstring WindowText(HWND window) {
    wchar_t text[1024] = {};
    SendMessageW(window, WM_GETTEXT, 1024, LPARAM(text));
    return text;
}

// Types the name into the dialog and confirms it.
void ChooseFile(HWND dialog, const std::wstring& path, int filterIndex = 0) {
    // The index counts from one, as the dialog counts its types: 2 picks entry 1 of the box. 0
    // keeps the type that is already chosen.
    if (filterIndex) {
        HWND types = GetDlgItem(dialog, 0x470);
        // CB_SETCURSEL moves the selection without notifying the parent. The CBN_SELCHANGE sent
        // next does that, and without it the dialog would go on using its former type.
        SendMessageW(types, CB_SETCURSEL, filterIndex - 1, 0);
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(0x470, CBN_SELCHANGE), LPARAM(types));
    }
    SendMessageW(FileNameBox(dialog), WM_SETTEXT, 0, LPARAM(path.c_str()));
    // Posted and not sent: confirming may bring up a further question, as it does for an existing
    // file in the export test, and a sent message would not return until that had been answered.
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), LPARAM(GetDlgItem(dialog, IDOK)));
}

// ---- menu states ----

TEST(ViewerCommands, MenuStatesFollowImage3DAndFailedFiles) {
    // One viewer goes through an image, two 3D files and a failed file in turn, so each
    // expectation also covers what the file before left behind.
    const std::wstring folder = NewFolder(L"menu");
    Viewer viewer;
    ASSERT_TRUE(viewer.Start(Quoted(Write(folder, L"picture.pcx", fixtures::Pcx()))));
    ASSERT_TRUE(viewer.WaitForLoaded());
    // For an image the last two toggles are grayed but still show their checks: their state
    // belongs to the 3D view and outlives the moments when it cannot be changed.
    ExpectMenu(viewer,
               {{16640, false, false},
                {16643, false, false},
                {16642, false, false},
                {16641, false, false},
                {16644, false, false},
                {16645, false, false},
                {16646, false, false},
                {16647, false, false},
                {16648, false, false},
                {16649, true, true},
                {16650, true, true},
                {16651, false, false}},
               "an image");

    viewer.DropFile(Write(folder, L"tile.stl", fixtures::AsciiStl()));
    ASSERT_TRUE(WaitForTitle(viewer, L"tile.stl"));
    // The roles swap for a 3D file: the two toggles become available and four of the image's
    // commands are grayed, while 16646 stays available for both kinds.
    ExpectMenu(viewer,
               {{16643, false, false},
                {16642, false, false},
                {16644, true, false},
                {16645, true, false},
                {16646, false, false},
                {16647, true, false},
                {16648, true, false},
                {16649, false, true},
                {16650, false, true}},
               "a 3D file");

    // A toggle's check stays with the 3D view for the next 3D file.
    PostCommand(viewer, 16650);
    viewer.DropFile(Write(folder, L"second.stl", fixtures::TwoSolidStl()));
    ASSERT_TRUE(WaitForTitle(viewer, L"second.stl"));
    // 16650 was switched off on the previous file and must still be off here, with 16649
    // untouched. Alpha behaves the other way: a new file resets it, as its own test shows.
    ExpectMenu(viewer, {{16649, false, true}, {16650, false, false}}, "a second 3D file");

    viewer.DropFile(Write(folder, L"empty.bmp", ""));
    ASSERT_TRUE(viewer.WaitForFailure());
    // The two folder steps stay available after a failure, so a person can move on from a bad
    // file. The toggles are grayed again, with 16650 still remembering that it is off.
    ExpectMenu(viewer,
               {{16643, false, false},
                {16642, false, false},
                {16644, true, false},
                {16645, true, false},
                {16646, true, false},
                {16647, true, false},
                {16648, true, false},
                {16649, true, true},
                {16650, true, false}},
               "a failed file");
    // Nothing to act on: the commands change nothing.
    for (UINT id : {16644u, 16645u, 16646u, 16647u, 16648u}) PostCommand(viewer, id);
    // The five commands were posted past their grayed items, so the handlers themselves have to
    // notice that there is nothing to act on. Title and progress display stay as the failure left
    // them.
    EXPECT_EQ(viewer.Title(), kTitlePrefix + L"empty.bmp");
    EXPECT_TRUE(viewer.ProgressShown());
}

// ---- sub-images ----

TEST(ViewerCommands, UpAndDownStepThroughSubImagesWithWrap) {
    const std::wstring folder = NewFolder(L"frames");
    Viewer viewer;
    ASSERT_TRUE(viewer.Start(Quoted(Write(folder, L"three.spr", FramesSprite(3, 0)))));
    ASSERT_TRUE(viewer.WaitForLoaded());
    // Keys go to the picture and the selection is read from the list, so the test also shows that
    // a key pressed in the view moves the list.
    HWND list = viewer.Control(20), view = viewer.Control(16);
    ASSERT_EQ(viewer.SubImageLines().size(), 3u);
    auto selected = [&] { return SendMessageW(list, LB_GETCURSEL, 0, 0); };
    const Capture first = CaptureWindow(view, false);
    viewer.PostKey(view, VK_UP);
    EXPECT_EQ(selected(), 2) << "Up from the first wraps to the last";
    EXPECT_NE(CaptureWindow(view, false).pixels, first.pixels) << "the picture follows";
    // Starts from the last frame, index 2, so the first Down already wraps to 0; the next three
    // walk through the frames and wrap once more.
    for (LRESULT want : {0, 1, 2, 0}) {
        viewer.PostKey(view, VK_DOWN);
        EXPECT_EQ(selected(), want);
    }
    // Back on frame 0, the picture has to equal the first capture pixel for pixel.
    EXPECT_EQ(CaptureWindow(view, false).pixels, first.pixels);
    viewer.PostKey(view, VK_UP);
    EXPECT_EQ(selected(), 2);
    EXPECT_EQ(viewer.Diagnostics(), kLoaded) << "no load and no text";

    // A single sub-image: Up and Down do nothing.
    viewer.DropFile(Write(folder, L"one.pcx", fixtures::Pcx()));
    ASSERT_TRUE(WaitForTitle(viewer, L"one.pcx"));
    viewer.PostKey(view, VK_DOWN);
    viewer.PostKey(view, VK_UP);
    // LB_GETCURSEL gives -1 for no selection, so 0 also says that a single picture has its one
    // entry selected.
    EXPECT_EQ(selected(), 0);
    EXPECT_EQ(viewer.Diagnostics(), kLoaded);
}

// ---- folder navigation ----

// a.bmp, b.txt, c.pcx, d.dat, e.stl: the text and data files are not supported.
std::wstring MixedFolder() {
    // An unsupported file lies between each two supported ones, so every step inside the folder
    // has to skip one. Tests that share the folder write the same files over again.
    const std::wstring folder = NewFolder(L"mixed");
    Write(folder, L"a.bmp", fixtures::GradientBitmap());
    Write(folder, L"b.txt", "just some words\n");
    Write(folder, L"c.pcx", fixtures::Pcx());
    Write(folder, L"d.dat", fixtures::Bytes(300, '\x07'));
    Write(folder, L"e.stl", fixtures::AsciiStl());
    return folder;
}

void ExpectSteps(Viewer& viewer, std::initializer_list<std::pair<UINT, const wchar_t*>> steps) {
    for (const auto& step : steps) {
        // The key goes to the window with the focus, as a real one would, because a step between
        // an image and a 3D file changes which view is shown. With no focus the main window gets
        // it.
        viewer.PostKey(viewer.Focus() ? viewer.Focus() : viewer.window, step.first);
        // Each step waits for its load before the next key is posted, so a key is never judged by
        // the result of the one before.
        EXPECT_TRUE(WaitForTitle(viewer, step.second)) << (step.first == VK_RIGHT ? "Right" : "Left") << " to "
                                                       << Narrow(step.second) << ", title " << Narrow(viewer.Title());
    }
}

// Goes right through the whole folder and past its end, then left past its beginning. From a.bmp,
// Right passes b.txt to c.pcx, then d.dat to e.stl, then wraps to a.bmp.
TEST(ViewerCommands, LeftAndRightSkipUnsupportedFilesAndWrap) {
    const std::wstring folder = MixedFolder();
    Viewer viewer;
    ASSERT_TRUE(viewer.Start(Quoted(folder + L"\\a.bmp")));
    ASSERT_TRUE(viewer.WaitForLoaded());
    ExpectSteps(viewer, {{VK_RIGHT, L"c.pcx"},
                         {VK_RIGHT, L"e.stl"},
                         {VK_RIGHT, L"a.bmp"},
                         {VK_LEFT, L"e.stl"},
                         {VK_LEFT, L"c.pcx"},
                         {VK_LEFT, L"a.bmp"},
                         {VK_LEFT, L"e.stl"}});
    // The menu items run the same steps.
    PostCommand(viewer, 16642);
    // The steps above ended on e.stl, the last file, so reaching a.bmp shows that 16642 is the
    // step to the right, wrap included. 16643 then undoes it.
    EXPECT_TRUE(WaitForTitle(viewer, L"a.bmp"));
    PostCommand(viewer, 16643);
    EXPECT_TRUE(WaitForTitle(viewer, L"e.stl"));
}

TEST(ViewerCommands, RightFromTheLastFileWrapsToTheFirstSupported) {
    const std::wstring folder = MixedFolder();
    Viewer viewer;
    ASSERT_TRUE(viewer.Start(Quoted(folder + L"\\e.stl")));
    ASSERT_TRUE(viewer.WaitForLoaded());
    // Here the very first step after the start has to wrap, with no earlier steps through the
    // folder.
    ExpectSteps(viewer, {{VK_RIGHT, L"a.bmp"}});
}

// The only supported file has an unsupported one on either side. A search in either direction
// comes round to the file it started from and has to end there, leaving the picture alone.
TEST(ViewerCommands, AFolderWithoutOtherSupportedFilesLoadsNothing) {
    const std::wstring folder = NewFolder(L"alone");
    Write(folder, L"notes.txt", "nothing to see\n");
    const std::wstring only = Write(folder, L"only.pcx", fixtures::Pcx());
    Write(folder, L"zeros.dat", fixtures::Bytes(64, '\0'));
    Viewer viewer;
    ASSERT_TRUE(viewer.Start(Quoted(only)));
    ASSERT_TRUE(viewer.WaitForLoaded());
    // The steps are enabled as soon as a file is open, even though none of them will lead anywhere
    // in this folder.
    ExpectMenu(viewer, {{16642, false, false}, {16643, false, false}}, "a started navigator");
    for (UINT key : {VK_RIGHT, VK_LEFT, VK_RIGHT}) {
        viewer.PostKey(viewer.Control(16), key);
        // A neighbour that was tried and failed would leave its name in the title and other text
        // in the box, so both are compared after every key.
        EXPECT_EQ(viewer.Title(), kTitlePrefix + L"only.pcx");
        EXPECT_EQ(viewer.Diagnostics(), kLoaded) << "nothing was loaded";
        EXPECT_FALSE(viewer.ProgressShown());
        EXPECT_TRUE(IsWindowVisible(viewer.Control(16)));
    }
}

// The path is made absolute and compared as the file system compares names.
TEST(ViewerCommands, APathInOtherLetterCaseOrRelativeStillSteps) {
    const std::wstring folder = MixedFolder();
    std::wstring upper = folder + L"\\C.PCX";
    // The whole path is changed, folders included, so no part of it matches the names on disk
    // letter for letter.
    for (wchar_t& c : upper) c = towupper(c);
    {
        Viewer viewer;
        ASSERT_TRUE(viewer.Start(Quoted(upper)));
        ASSERT_TRUE(viewer.WaitForLoaded()) << Narrow(viewer.Diagnostics());
        ExpectSteps(viewer, {{VK_RIGHT, L"e.stl"}});
    }
    wchar_t previous[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, previous);
    // A new process inherits the current folder of the one that starts it, and the bare name c.pcx
    // is found only from there. The previous folder is restored before the assertion, because a
    // failure would otherwise leave the test inside a folder that RemoveTree has to delete.
    ASSERT_TRUE(SetCurrentDirectoryW(folder.c_str()));
    Viewer viewer;
    const bool started = viewer.Start(L"c.pcx");
    SetCurrentDirectoryW(previous);
    ASSERT_TRUE(started);
    ASSERT_TRUE(viewer.WaitForLoaded()) << Narrow(viewer.Diagnostics());
    ExpectSteps(viewer, {{VK_LEFT, L"a.bmp"}});
}

// A name whose path does not fit 260 characters is passed over, not cut.
TEST(ViewerCommands, AFileWhosePathIsTooLongIsPassedOver) {
    const std::wstring folder = NewFolder(L"long");
    Write(folder, L"a.bmp", fixtures::GradientBitmap());
    const std::wstring longName = L"b" + std::wstring(240, L'x') + L".pcx";
    // 259 characters and the terminating zero fill 260. The name alone has 245 (1 + 240 + 4),
    // below the 255 allowed for one name, so the file can be created while its full path is too
    // long.
    ASSERT_GT(folder.size() + 1 + longName.size(), 259u);
    Write(folder, longName, fixtures::Pcx());
    Write(folder, L"c.pcx", fixtures::Pcx());
    Viewer viewer;
    ASSERT_TRUE(viewer.Start(Quoted(folder + L"\\a.bmp")));
    ASSERT_TRUE(viewer.WaitForLoaded());
    // By name the long file sorts between the other two, so the first Right from a.bmp meets it
    // and has to go on to c.pcx. Trying a cut path would show up as another title.
    ExpectSteps(viewer, {{VK_RIGHT, L"c.pcx"}, {VK_RIGHT, L"a.bmp"}, {VK_LEFT, L"c.pcx"}});
}

TEST(ViewerCommands, ADroppedFileStepsThroughItsFolder) {
    const std::wstring folder = MixedFolder();
    Viewer viewer;
    ASSERT_TRUE(viewer.Start());
    // Without a file there is no folder to step through, so both steps are grayed; the drop has to
    // start the navigator just as a command line does.
    ExpectMenu(viewer, {{16642, true, false}, {16643, true, false}}, "no file");
    viewer.DropFile(folder + L"\\c.pcx");
    ASSERT_TRUE(WaitForTitle(viewer, L"c.pcx"));
    ExpectSteps(viewer, {{VK_LEFT, L"a.bmp"}});
}

// ---- the open dialog ----

const wchar_t* const kOpenFilterTexts[] = {
    L"All Supported Files",
    L"Amiga Interlaced Bitmap (*.iff, *.ilbm, *.lbm, *.ham, *.sham)",
    L"Amiga Contiguous Bitmap (*.acbm)",
    L"Amiga Planar Bitmap (*.pbm)",
    L"Sony PlayStation Texture (*.tim)",
    L"Windows Bitmap (*.bmp, *.dib, *.rle)",
    L"ZSoft Paintbrush (*.pcx, *.pcc)",
    L"Half-Life Textures (*.wad)",
    L"Half-Life Sprites (*.spr)",
    L"Stereolithography (*.stl, *.stl.gz)",
    L"Virtual Reality Modeling Language (*.wrl, *.wrz, *.wrl.gz)",
    L"All Files",
};

TEST(ViewerCommands, CtrlOOpensTheDialogAndLoadsTheChosenFile) {
    const std::wstring folder = MixedFolder();
    Viewer viewer;
    ASSERT_TRUE(viewer.Start());
    ASSERT_TRUE(viewer.TypeKeys(L"ctrl+o"));
    HWND dialog = WaitForDialog(viewer);
    ASSERT_NE(dialog, nullptr) << "no open dialog";
    EXPECT_EQ(GetWindow(dialog, GW_OWNER), viewer.window);
    HWND types = GetDlgItem(dialog, 0x470);
    // The order counts as much as the texts: other tests choose a type by its position in this
    // list.
    ASSERT_EQ(SendMessageW(types, CB_GETCOUNT, 0, 0), LRESULT(std::size(kOpenFilterTexts)));
    for (size_t i = 0; i < std::size(kOpenFilterTexts); ++i) {
        wchar_t text[256] = {};
        // The system copies the text of standard combo box messages between processes, so a local
        // buffer will do here, unlike for the list view in ListedNames.
        SendMessageW(types, CB_GETLBTEXT, i, LPARAM(text));
        EXPECT_STREQ(text, kOpenFilterTexts[i]);
    }
    EXPECT_EQ(SendMessageW(types, CB_GETCURSEL, 0, 0), 0);
    EXPECT_EQ(WindowText(FileNameBox(dialog)), L"");

    ChooseFile(dialog, folder + L"\\c.pcx");
    ASSERT_TRUE(WaitForTitle(viewer, L"c.pcx")) << Narrow(viewer.Title());
    EXPECT_EQ(viewer.Diagnostics(), kLoaded);
    // The navigator started for the chosen file.
    ExpectSteps(viewer, {{VK_RIGHT, L"e.stl"}});

    // A cancelled dialog changes nothing.
    PostMessageW(viewer.window, WM_COMMAND, 16640, 0);
    dialog = WaitForDialog(viewer);
    ASSERT_NE(dialog, nullptr);
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), LPARAM(GetDlgItem(dialog, IDCANCEL)));
    EXPECT_TRUE(viewer.WaitUntil([&] { return !IsWindow(dialog); }, 5000));
    viewer.Settle();
    // The step to the right left e.stl open, so that is the file a cancelled dialog has to leave
    // in place.
    EXPECT_EQ(viewer.Title(), kTitlePrefix + L"e.stl");
}

// The names the dialog's file list shows, sorted.
std::vector<std::wstring> ListedNames(const Viewer& viewer, HWND dialog) {
    // An empty result also stands for a list that does not exist yet. The caller polls, so it
    // simply asks again.
    std::vector<std::wstring> names;
    HWND view = FindWindowExW(dialog, nullptr, L"SHELLDLL_DefView", nullptr);
    HWND list = view ? FindWindowExW(view, nullptr, L"SysListView32", nullptr) : nullptr;
    if (!list) return names;
    // The system does not copy the buffers of list view messages between processes, so the item
    // and its text have to lie in the viewer's memory: the LVITEMW first, then 512 bytes for the
    // text.
    RemoteBuffer remote(viewer.process.hProcess, sizeof(LVITEMW) + 512);
    const LRESULT count = SendMessageW(list, LVM_GETITEMCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        LVITEMW item = {};
        item.pszText = remote.At<wchar_t>(sizeof(LVITEMW));
        item.cchTextMax = 200;
        remote.Write(&item, sizeof(item));
        SendMessageW(list, LVM_GETITEMTEXTW, WPARAM(i), LPARAM(remote.address));
        wchar_t text[256] = {};
        // The 400 bytes are the 200 characters announced in cchTextMax. The local buffer is larger
        // and zeroed, so the name is terminated in any case.
        remote.Read(text, 400, sizeof(LVITEMW));
        names.push_back(text);
    }
    // The order the shell shows its files in does not matter to the tests; sorting makes the
    // result comparable with their lists.
    std::sort(names.begin(), names.end());
    return names;
}

std::string Joined(const std::vector<std::wstring>& names) {
    std::string joined;
    for (const std::wstring& name : names) joined += Narrow(name) + " ";
    return joined;
}

// Each type's patterns as the dialog applies them, compressed models
// among them.
TEST(ViewerCommands, TheOpenDialogsTypesListTheirFiles) {
    const std::wstring folder = NewFolder(L"types");
    // Kept in sorted order, as ListedNames returns the names. g.gz and h.txt belong to no type but
    // All Files: a compressed file counts as a model only with .stl or .wrl before the .gz.
    const std::vector<std::wstring> all = {L"a.wrl",    L"b.wrz", L"c.wrl.gz", L"d.stl",
                                           L"e.stl.gz", L"f.pcx", L"g.gz",     L"h.txt"};
    // One byte of content is enough, since the dialog filters by name and nothing here gets
    // loaded.
    for (const std::wstring& name : all) Write(folder, name, "x");
    struct Case {
        int filterIndex;  // one-based, as the dialog counts
        std::vector<std::wstring> listed;
    } const cases[] = {
        {1, {L"a.wrl", L"b.wrz", L"c.wrl.gz", L"d.stl", L"e.stl.gz", L"f.pcx"}},
        {7, {L"f.pcx"}},
        {10, {L"d.stl", L"e.stl.gz"}},
        {11, {L"a.wrl", L"b.wrz", L"c.wrl.gz"}},
        {12, all},
    };
    Viewer viewer;
    ASSERT_TRUE(viewer.Start());
    PostMessageW(viewer.window, WM_COMMAND, 16640, 0);
    HWND dialog = WaitForDialog(viewer);
    ASSERT_NE(dialog, nullptr) << "no open dialog";
    // A folder's path confirmed in the name box opens the folder.
    SendMessageW(FileNameBox(dialog), WM_SETTEXT, 0, LPARAM(folder.c_str()));
    // Confirming a folder keeps the dialog open, so the same dialog then serves all the cases.
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), LPARAM(GetDlgItem(dialog, IDOK)));
    HWND types = GetDlgItem(dialog, 0x470);
    for (const Case& c : cases) {
        // What the box tells its dialog when a person picks an entry.
        SendMessageW(types, CB_SETCURSEL, c.filterIndex - 1, 0);
        for (WORD notification : {CBN_SELCHANGE, CBN_SELENDOK}) {
            SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(0x470, notification), LPARAM(types));
        }
        std::vector<std::wstring> listed;
        // The list is refilled some time after the type changes, hence the polling. The lambda
        // keeps its last reading in listed, so a failure message shows what the dialog had in the
        // end.
        EXPECT_TRUE(viewer.WaitUntil([&] { return (listed = ListedNames(viewer, dialog)) == c.listed; }, 5000))
            << "type " << c.filterIndex << " lists " << Joined(listed);
    }
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), LPARAM(GetDlgItem(dialog, IDCANCEL)));
    EXPECT_TRUE(viewer.WaitUntil([&] { return !IsWindow(dialog); }, 5000));
}

// ---- Export ----

struct FileImage {
    // Stays at zero size with no pixels when the file could not be read, so the tests' size checks
    // catch that.
    int width = 0, height = 0;
    std::string mode;
    std::vector<uint32_t> pixels;  // A << 24 | R << 16 | G << 8 | B, top row first
};

// The file as Pillow reads it, natively.
FileImage ReadNatively(const std::string& unixPath) {
    FileImage image;
    const std::string dump = unixPath + ".txt";
    // Under Wine, drive Z: is the Unix root, so this names the same dump file that the script gets
    // as a Unix path.
    const std::wstring dumpPath = L"Z:" + Widen(dump.c_str());
    // A dump left by an earlier run would otherwise be opened at once and taken for the new
    // result.
    DeleteFileW(dumpPath.c_str());
    const std::string script =
        std::string(getenv("VARNOK_TEST_SCRIPTS") ? getenv("VARNOK_TEST_SCRIPTS") : ".") + "/read_image.py";
    if (!RunUnixProgram(L"/usr/bin/python3 " + Widen(script.c_str()) + L" " + Widen(unixPath.c_str()) + L" " +
                          Widen(dump.c_str()))) {
        return image;
    }
    FILE* file = nullptr;
    // The dump may appear only after the program call returns, so opening it is retried for up to
    // 10 seconds (200 times 50 ms).
    for (int attempt = 0; attempt < 200 && !file; ++attempt) {
        file = _wfopen(dumpPath.c_str(), L"r");
        if (!file) Sleep(50);
    }
    if (!file) {
        ADD_FAILURE() << "Pillow gave nothing for " << unixPath;
        return image;
    }
    char mode[32] = {};
    // The dump starts with the width, the height and Pillow's mode name, followed by one
    // hexadecimal word per pixel. The limit of 31 characters leaves room for the terminating zero.
    if (fscanf(file, "%d %d %31s", &image.width, &image.height, mode) == 3) {
        image.mode = mode;
        unsigned word = 0;
        while (fscanf(file, "%x", &word) == 1) image.pixels.push_back(word);
    }
    fclose(file);
    return image;
}

struct Decoded {
    uint32_t width = 0, height = 0;
    std::vector<uint32_t> topDown;
};

// Gives the expected pixels by running the image library inside the test, apart from the viewer
// process. A width of 0 means that parsing or decoding failed.
Decoded Decode(const fixtures::Bytes& bytes, uint32_t index) {
    Decoded decoded;
    ImageDocument document = {};
    const uint8_t* first = reinterpret_cast<const uint8_t*>(bytes.data());
    if (!ParseImage(&document, first, first + bytes.size(), nullptr)) return decoded;
    const SubImageInfo info = GetSubImageInfo(document, index);
    std::vector<uint32_t> bottomUp(size_t(info.width) * info.height);
    if (DecodeSubImage(document, index, bottomUp.data(), nullptr)) {
        decoded.width = info.width;
        decoded.height = info.height;
        // The decoder delivers the bottom row first, so the rows are copied from the last to the
        // first. With a height of 4 the body sees 3, 2, 1, 0, and the unsigned counter is tested
        // before it is decremented, so no row below 0 is read.
        for (uint32_t row = info.height; row-- > 0;)
            decoded.topDown.insert(decoded.topDown.end(), bottomUp.begin() + size_t(row) * info.width,
                                   bottomUp.begin() + size_t(row + 1) * info.width);
    }
    // Reached whether or not the decoding worked; only a document that failed to parse returns
    // earlier.
    ReleaseImage(&document);
    return decoded;
}

// The Unix form of the folder that FolderFromEnvironment names for the viewer. An export is
// written through the one path and read by Pillow through the other.
std::string ArtifactsUnix() {
    const char* folder = getenv("VARNOK_ARTIFACTS");
    return folder ? folder : ".";
}

// Ctrl+S, the suggested name checked, then the given file and type chosen.
void ExportThroughDialog(Viewer& viewer, const std::wstring& suggested, const std::wstring& path, int filterIndex) {
    // The diagnostics box must hold just the text of one load when this is called, because the
    // check at the end compares all of it. A second export therefore needs a new file first, or a
    // check of its own.
    ASSERT_TRUE(viewer.TypeKeys(L"ctrl+s"));
    HWND dialog = WaitForDialog(viewer);
    ASSERT_NE(dialog, nullptr) << "no save dialog";
    // The result of the wait is not used: if the name never comes, the comparison below fails and
    // shows what stood there instead.
    viewer.WaitUntil([&] { return WindowText(FileNameBox(dialog)) == suggested; }, 5000);
    EXPECT_EQ(WindowText(FileNameBox(dialog)), suggested);
    // An existing file would make the dialog ask about replacing it, and nothing here answers that
    // question.
    DeleteFileW(path.c_str());
    ChooseFile(dialog, path, filterIndex);
    EXPECT_TRUE(viewer.WaitUntil([&] { return !IsWindow(dialog); }, 10000));
    viewer.Settle();
    EXPECT_EQ(viewer.Diagnostics(), kLoaded + L"exported to " + path + L"\r\n");
}

TEST(ViewerCommands, ExportWritesPngWithAlphaAndBmpWithTheColours) {
    const std::wstring folder = NewFolder(L"export");
    const fixtures::Bytes icon = fixtures::AlphaIcon();
    Viewer viewer;
    ASSERT_TRUE(viewer.Start(Quoted(Write(folder, L"alpha.ico", icon))));
    ASSERT_TRUE(viewer.WaitForLoaded());
    CreateDirectoryW(FolderFromEnvironment("VARNOK_ARTIFACTS").c_str(), nullptr);
    const Decoded decoded = Decode(icon, 0);
    ASSERT_EQ(decoded.width, 16u);

    const std::wstring png = FolderFromEnvironment("VARNOK_ARTIFACTS") + L"\\export-alpha.png";
    ExportThroughDialog(viewer, L"alpha.png", png, 1);
    const FileImage written = ReadNatively(ArtifactsUnix() + "/export-alpha.png");
    EXPECT_EQ(written.mode, "RGBA");
    ASSERT_EQ(written.width, 16);
    ASSERT_EQ(written.height, 16);
    // Compares whole words, so a wrong alpha, swapped colour channels or rows in the wrong order
    // would each show.
    EXPECT_EQ(written.pixels, decoded.topDown) << "same pixels and alpha, top row first";

    // The Alpha view does not change what is written.
    const std::wstring bmp = FolderFromEnvironment("VARNOK_ARTIFACTS") + L"\\export-alpha.bmp";
    PostCommand(viewer, 16648);
    SetWindowTextW(viewer.Control(19), L"");
    ASSERT_TRUE(viewer.TypeKeys(L"ctrl+s"));
    HWND dialog = WaitForDialog(viewer);
    ASSERT_NE(dialog, nullptr);
    DeleteFileW(bmp.c_str());
    // The second type is the bitmap, the first the PNG used above.
    ChooseFile(dialog, bmp, 2);
    EXPECT_TRUE(viewer.WaitUntil([&] { return !IsWindow(dialog); }, 10000));
    viewer.Settle();
    EXPECT_EQ(viewer.Diagnostics(), L"exported to " + bmp + L"\r\n");
    const FileImage colours = ReadNatively(ArtifactsUnix() + "/export-alpha.bmp");
    EXPECT_EQ(colours.mode, "RGB");
    ASSERT_EQ(colours.pixels.size(), decoded.topDown.size());
    for (size_t i = 0; i < colours.pixels.size(); ++i) {
        // The bitmap carries no alpha, so the top byte is masked off on both sides. Transparent
        // pixels are compared too: their colours must be written as they are, not blended with a
        // background.
        ASSERT_EQ(colours.pixels[i] & 0xFFFFFF, decoded.topDown[i] & 0xFFFFFF) << "pixel " << i;
    }
}

// Premultiplied kinds are divided back; additive sprites come out opaque.
TEST(ViewerCommands, ExportWritesStraightAlphaForPremultipliedKinds) {
    const std::wstring folder = NewFolder(L"export-kinds");
    const std::wstring artifacts = FolderFromEnvironment("VARNOK_ARTIFACTS");
    CreateDirectoryW(artifacts.c_str(), nullptr);

    const fixtures::Bytes tim = fixtures::Tim();
    Viewer viewer;
    ASSERT_TRUE(viewer.Start(Quoted(Write(folder, L"palettes.tim", tim))));
    ASSERT_TRUE(viewer.WaitForLoaded());
    viewer.PostKey(viewer.Control(16), VK_DOWN);  // the second palette
    ExportThroughDialog(viewer, L"palettes-1.png", artifacts + L"\\export-tim.png", 1);
    // Index 1 is the second palette, the same number that the suggested name palettes-1.png
    // carries.
    const Decoded premultiplied = Decode(tim, 1);
    const FileImage straight = ReadNatively(ArtifactsUnix() + "/export-tim.png");
    ASSERT_EQ(straight.pixels.size(), premultiplied.topDown.size());
    for (size_t i = 0; i < straight.pixels.size(); ++i) {
        const uint32_t have = straight.pixels[i], want = premultiplied.topDown[i];
        const uint32_t a = have >> 24;
        ASSERT_EQ(a, want >> 24) << "pixel " << i;
        for (int shift = 0; shift < 24; shift += 8) {
            // With alpha 0 the multiplied colour is 0 whatever it was before, so there is nothing
            // to get back and nothing to compare.
            if (a == 0) break;
            // Multiplied again, the written colour gives the decoded one.
            const int back = int((((have >> shift) & 0xFF) * a + 127) / 255);
            // One step of rounding is allowed. For alpha 128 and a decoded 50, the written colour
            // is 50 * 255 / 128, about 100, and (100 * 128 + 127) / 255 gives 50 again.
            EXPECT_NEAR(back, int((want >> shift) & 0xFF), 1) << "pixel " << i << " shift " << shift;
        }
    }

    const fixtures::Bytes sprite = FramesSprite(2, 1);
    viewer.DropFile(Write(folder, L"light.spr", sprite));
    ASSERT_TRUE(WaitForTitle(viewer, L"light.spr"));
    // With two frames the first one is numbered as well, whereas the single picture.pcx is
    // suggested as plain picture.png.
    ExportThroughDialog(viewer, L"light-0.png", artifacts + L"\\export-additive.png", 1);
    const Decoded light = Decode(sprite, 0);
    const FileImage opaque = ReadNatively(ArtifactsUnix() + "/export-additive.png");
    ASSERT_EQ(opaque.pixels.size(), light.topDown.size());
    for (size_t i = 0; i < opaque.pixels.size(); ++i) {
        EXPECT_EQ(light.topDown[i] >> 24, 0u) << "additive light has alpha 0";
        // Written with its alpha of 0 the sprite would be invisible in other programs, so the
        // export has to set alpha to 255 and leave the colours alone.
        EXPECT_EQ(opaque.pixels[i], light.topDown[i] | 0xFF000000u) << "pixel " << i;
    }
}

// A WAD texture is suggested by its name and level, and written as decoded.
TEST(ViewerCommands, ExportSuggestsAWadTexturesNameAndLevel) {
    const std::wstring folder = NewFolder(L"export-wad");
    const std::wstring artifacts = FolderFromEnvironment("VARNOK_ARTIFACTS");
    CreateDirectoryW(artifacts.c_str(), nullptr);
    const fixtures::Bytes wad = fixtures::NamedMipWad();
    Viewer viewer;
    ASSERT_TRUE(viewer.Start(Quoted(Write(folder, L"fence.wad", wad))));
    ASSERT_TRUE(viewer.WaitForLoaded());
    viewer.PostKey(viewer.Control(16), VK_DOWN);  // mip level 1
    // The suggestion joins the file's name, the texture's name {fence and the level. The brace is
    // part of the texture's name and has to survive.
    ExportThroughDialog(viewer, L"fence-{fence-mip1.png", artifacts + L"\\export-wad-mip1.png", 1);
    const Decoded level = Decode(wad, 1);
    const FileImage written = ReadNatively(ArtifactsUnix() + "/export-wad-mip1.png");
    // Level 1 has half the size of the full 16 x 8 texture in each direction.
    ASSERT_EQ(written.width, 8);
    ASSERT_EQ(written.height, 4);
    EXPECT_EQ(written.pixels, level.topDown);

    // The first level carries no level in its name.
    viewer.DropFile(Write(folder, L"walls.wad", wad));
    // The same bytes under another name: the new title is how WaitForTitle knows that the second
    // load has happened.
    ASSERT_TRUE(WaitForTitle(viewer, L"walls.wad"));
    ExportThroughDialog(viewer, L"walls-{fence.png", artifacts + L"\\export-wad.png", 1);
    const FileImage first = ReadNatively(ArtifactsUnix() + "/export-wad.png");
    EXPECT_EQ(first.pixels, Decode(wad, 0).topDown);
}

TEST(ViewerCommands, AnExportThatCannotBeWrittenSaysSoInOneLine) {
    const std::wstring folder = NewFolder(L"export-fails");
    Viewer viewer;
    ASSERT_TRUE(viewer.Start(Quoted(Write(folder, L"picture.pcx", fixtures::Pcx()))));
    ASSERT_TRUE(viewer.WaitForLoaded());
    // The test holds the file open without sharing: nobody else can write it.
    const std::wstring locked = Write(folder, L"locked.png", "x");
    // A share mode of 0 refuses every other open for as long as this handle lives, so the viewer's
    // write has to fail although the file and its folder are in order.
    HANDLE holder = CreateFileW(locked.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(viewer.TypeKeys(L"ctrl+s"));
    HWND dialog = WaitForDialog(viewer);
    ASSERT_NE(dialog, nullptr);
    viewer.WaitUntil([&] { return WindowText(FileNameBox(dialog)) == L"picture.png"; }, 5000);
    EXPECT_EQ(WindowText(FileNameBox(dialog)), L"picture.png");
    ChooseFile(dialog, locked);
    // The dialog asks before replacing the existing file: yes.
    HWND question = nullptr;
    viewer.WaitUntil(
        [&] {
            for (HWND w = FindWindowW(L"#32770", nullptr); w; w = FindWindowExW(nullptr, w, L"#32770", nullptr)) {
                DWORD owner = 0;
                GetWindowThreadProcessId(w, &owner);
                // The save dialog has the same window class and process as the question, but no
                // Yes button; that button tells the two apart.
                if (owner == viewer.process.dwProcessId && IsWindowVisible(w) && GetDlgItem(w, IDYES)) question = w;
            }
            return question != nullptr;
        },
        10000);
    ASSERT_NE(question, nullptr) << "no question about replacing the file";
    PostMessageW(question, WM_COMMAND, MAKEWPARAM(IDYES, BN_CLICKED), LPARAM(GetDlgItem(question, IDYES)));
    EXPECT_TRUE(viewer.WaitUntil([&] { return !IsWindow(dialog); }, 10000));
    viewer.Settle();
    // Released only after the dialog has gone and the viewer has settled. Any earlier, the export
    // might find the file free and succeed.
    CloseHandle(holder);
    const std::wstring texts = viewer.Diagnostics();
    ASSERT_EQ(texts.compare(0, kLoaded.size(), kLoaded), 0) << Narrow(texts);
    const std::wstring line = texts.substr(kLoaded.size());
    // The comparison stops before the status number, which the test leaves open.
    const std::wstring lead = L"export failed: cannot write " + locked + L" (GDI+ status ";
    EXPECT_EQ(line.compare(0, lead.size(), lead), 0) << Narrow(line);
    // The first line break has to be the last two characters, so the message holds no second line.
    EXPECT_EQ(line.find(L"\r\n"), line.size() - 2) << "one line";
}

// ---- View > Alpha ----

TEST(ViewerCommands, AlphaShowsTheAlphaChannelAsGreyLevels) {
    const std::wstring folder = NewFolder(L"alpha");
    const fixtures::Bytes icon = fixtures::AlphaIcon();
    const Decoded decoded = Decode(icon, 0);
    ASSERT_EQ(decoded.width, 16u);
    Viewer viewer;
    ASSERT_TRUE(viewer.Start(Quoted(Write(folder, L"alpha.ico", icon))));
    ASSERT_TRUE(viewer.WaitForLoaded());
    HWND view = viewer.Control(16);
    const COLORREF workspace = GetSysColor(COLOR_APPWORKSPACE);
    // A COLORREF has red in its lowest byte, while captures have blue there, so the channels are
    // put in the captures' order.
    const uint32_t back =
        uint32_t(GetRValue(workspace)) << 16 | uint32_t(GetGValue(workspace)) << 8 | GetBValue(workspace);

    auto expectShown = [&](bool alpha, const char* when) {
        SCOPED_TRACE(when);
        const Capture shown = CaptureWindow(view, false);
        ASSERT_GT(shown.width, 0);
        // The view shows the icon centred, so its top left pixel depends on the size of the
        // window.
        const POINT origin = CentredOrigin(16, 16, shown.width, shown.height);
        int mismatches = 0;
        for (uint32_t y = 0; y < 16; ++y) {
            for (uint32_t x = 0; x < 16; ++x) {
                const uint32_t pixel = decoded.topDown[y * 16 + x], a = pixel >> 24;
                // With Alpha on, the level goes into all three channels: alpha 0x80 has to show as
                // 0x808080. With it off, the lines below replace this by the pixel's own colour
                // or, where alpha is 0, by the view's background.
                uint32_t want = a << 16 | a << 8 | a;
                if (!alpha && a == 255) want = pixel & 0xFFFFFF;
                if (!alpha && a == 0) want = back;
                if (!alpha && a != 0 && a != 255) continue;  // blended: the loading tests check those
                const uint32_t have = shown.At(origin.x + int(x), origin.y + int(y));
                // All mismatches are counted but only the first five reported, so a wholly wrong
                // picture does not flood the log.
                if (have != want && ++mismatches <= 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << std::hex << ": have " << have << ", want " << want;
            }
        }
    };
    ExpectMenu(viewer, {{16648, false, false}}, "loaded");
    expectShown(false, "the picture");
    PostCommand(viewer, 16648);
    ExpectMenu(viewer, {{16648, false, true}}, "Alpha on");
    expectShown(true, "the alpha channel");
    PostCommand(viewer, 16648);
    ExpectMenu(viewer, {{16648, false, false}}, "Alpha off");
    expectShown(false, "the picture again");

    // A new file starts with the picture.
    PostCommand(viewer, 16648);
    viewer.DropFile(Write(folder, L"again.ico", icon));
    ASSERT_TRUE(WaitForTitle(viewer, L"again.ico"));
    // Alpha was on when the file was dropped, so an unchecked item here shows that loading resets
    // it.
    ExpectMenu(viewer, {{16648, false, false}}, "a new file");
    expectShown(false, "the new file's picture");
}

// ---- the 3D view's toggles ----

// A lit box whose faces show a bitmap texture.
fixtures::Bytes TexturedBox() {
    // The texture is named without a folder, so box.bmp has to lie beside the model that refers to
    // it.
    return "#VRML V2.0 utf8\n"
           "Shape { appearance Appearance { material Material { diffuseColor 0.9 0.9 0.9 }\n"
           "  texture ImageTexture { url \"box.bmp\" } } geometry Box {} }\n";
}

TEST(ViewerCommands, TexturesAndLightingToggleAndToggleBack) {
    const std::wstring folder = NewFolder(L"toggles");
    Write(folder, L"box.bmp", fixtures::GradientBitmap());
    Viewer viewer;
    ASSERT_TRUE(viewer.Start(Quoted(Write(folder, L"box.wrl", TexturedBox()))));
    ASSERT_TRUE(viewer.WaitForLoaded()) << Narrow(viewer.Diagnostics());
    // The reference for all comparisons below, taken with both toggles on as a new viewer has
    // them.
    const Capture initial = ReadViewPicture(viewer);
    ASSERT_GT(initial.width, 0);
    for (UINT id : {16649u, 16650u}) {
        SCOPED_TRACE(id);
        PostCommand(viewer, id);
        ExpectMenu(viewer, {{id, false, false}}, "toggled off");
        // Each toggle is switched back before the next one is tried, so a changed picture is the
        // effect of that toggle alone.
        EXPECT_NE(ReadViewPicture(viewer).pixels, initial.pixels) << "the picture changes";
        PostCommand(viewer, id);
        ExpectMenu(viewer, {{id, false, true}}, "toggled back");
        EXPECT_EQ(ReadViewPicture(viewer).pixels, initial.pixels) << "the initial rendering again";
    }
}

}  // namespace
