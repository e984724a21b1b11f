// The viewer's window as a person sees it: controls, menu, layout, keys,
// resources and the exit paths. A new check is a TEST_F with a few calls of
// the driver's helpers.
#include "tests/win/viewer_driver.h"
#include "tests/win/viewer_files.h"

namespace {

using namespace viewer_test;

// One row of expectations per child control. Style is a minimum: a missing bit fails, an extra one
// passes, and 0 asks for nothing beyond WS_CHILD.
struct ControlExpectation {
    int id;
    const wchar_t* className;
    DWORD style;  // bits that must be set (beyond child)
    bool visibleAtStart;
};

// Creation order, which is also the z-order and the tab order.
const ControlExpectation kControls[] = {
    {16, L"ImageView", WS_BORDER | WS_TABSTOP, false},
    {17, L"MeshView", WS_BORDER | WS_TABSTOP, false},
    // The themed bar replaces its border by its own frame.
    {18, L"msctls_progress32", 0, true},
    {25, L"SysTabControl32", WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_TABSTOP, true},
    // The list shows its scroll bar (and the style bit) only when it needs one.
    {20, L"ListBox", WS_BORDER | WS_TABSTOP | LBS_NOINTEGRALHEIGHT | LBS_NOTIFY, false},
    {21, L"SysTreeView32", WS_BORDER | WS_TABSTOP | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT, false},
    {23, L"PaletteView", WS_BORDER | WS_TABSTOP, false},
    {24, L"SysListView32", WS_BORDER | WS_TABSTOP | LVS_REPORT | LVS_NOLABELWRAP, false},
    {19, L"Edit", WS_VSCROLL | WS_BORDER | WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL | ES_READONLY, true},
    // The combo box hands its scroll bar on to its drop-down list.
    {26, L"ComboBox", WS_TABSTOP | CBS_DROPDOWNLIST, false},
    {27, L"Static", SS_LEFT, false},
};

TEST_F(ViewerUi, MainWindowTitleAndStyles) {
    wchar_t title[64] = {};
    GetWindowTextW(viewer.window, title, 64);
    EXPECT_STREQ(title, L"Varnok Viewer");
    wchar_t className[64] = {};
    GetClassNameW(viewer.window, className, 64);
    EXPECT_STREQ(className, L"#32770");  // a dialog
    const DWORD style = DWORD(GetWindowLongW(viewer.window, GWL_STYLE));
    // WS_OVERLAPPEDWINDOW is several bits, so the masked style is compared with the whole mask; a
    // plain truth test would pass with only one of them set.
    EXPECT_EQ(style & WS_OVERLAPPEDWINDOW, DWORD(WS_OVERLAPPEDWINDOW));
    EXPECT_TRUE(style & WS_VISIBLE);
    EXPECT_TRUE(style & WS_CLIPCHILDREN);
    EXPECT_FALSE(style & WS_CHILD);
    EXPECT_TRUE(GetWindowLongW(viewer.window, GWL_EXSTYLE) & WS_EX_ACCEPTFILES);
    EXPECT_EQ(GetParent(viewer.window), nullptr);
    // Window text of the progress bar and the diagnostics box: empty at start.
    EXPECT_EQ(GetWindowTextLengthW(viewer.Control(19)), 0);
    EXPECT_EQ(SendMessageW(viewer.Control(18), PBM_GETPOS, 0, 0), 0);
}

// Walks the window's children in step with kControls. GW_CHILD gives the top of the z-order and
// GW_HWNDNEXT the next one down, so each row's control, found by its id, must also be the next
// sibling. A new control therefore needs its row at the matching place in the table.
TEST_F(ViewerUi, ControlsIdsClassesStylesAndOrder) {
    HWND child = GetWindow(viewer.window, GW_CHILD);
    for (const ControlExpectation& expected : kControls) {
        SCOPED_TRACE(expected.id);
        HWND control = viewer.Control(expected.id);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control, child) << "creation order";
        child = GetWindow(child, GW_HWNDNEXT);
        EXPECT_EQ(GetDlgCtrlID(control), expected.id);
        wchar_t className[64] = {};
        GetClassNameW(control, className, 64);
        // Windows treats class names without regard to case, so the comparison does too.
        EXPECT_EQ(_wcsicmp(className, expected.className), 0) << Narrow(className);
        DWORD style = DWORD(GetWindowLongW(control, GWL_STYLE));
        // The dialog manager may turn a border into a sunken client edge.
        if (GetWindowLongW(control, GWL_EXSTYLE) & (WS_EX_CLIENTEDGE | WS_EX_STATICEDGE)) style |= WS_BORDER;
        // Both sides are cut down to the expected bits, so styles that the system or the control
        // adds by itself do not matter. On failure the whole style is printed in hexadecimal.
        EXPECT_EQ(style & (WS_CHILD | expected.style), WS_CHILD | expected.style) << std::hex << style;
        EXPECT_EQ(IsWindowVisible(control) != 0, expected.visibleAtStart);
    }
    wchar_t label[64] = {};
    GetWindowTextW(viewer.Control(27), label, 64);
    EXPECT_STREQ(label, L"Antialiasing");
}

// One expected menu row. For a separator (id 0) only the popup and the separator type are
// compared; text and states are ignored.
struct MenuExpectation {
    int popup;  // index of the top-level menu
    UINT id;    // 0: separator
    const wchar_t* text;
    bool grayed, checked;
};

// Indexed by MenuExpectation::popup, so the order here must match the popup numbers in kMenu.
const wchar_t* const kMenuTitles[] = {L"File", L"Image", L"View", L"Tools"};
// Rows of one popup must stand in their order on screen. The part of a text after the tab is the
// shortcut; it is compared too, so an item without a shortcut still needs its trailing tab.
const MenuExpectation kMenu[] = {
    {0, 16640, L"&Open \u2026\tCtrl+O", false, false},
    {0, 16643, L"Previous File\tLeft", true, false},
    {0, 16642, L"&Next File\tRight", true, false},
    {0, 0, L"", false, false},
    {0, 16641, L"&Exit\tEsc", false, false},
    {1, 16644, L"&Previous\tUp", true, false},
    {1, 16645, L"&Next\tDown", true, false},
    {1, 0, L"", false, false},
    {1, 16646, L"&Copy\tCtrl+C", true, false},
    {1, 16647, L"&Export \u2026\tCtrl+S", true, false},
    {2, 16648, L"Alpha\t", true, true},
    {2, 0, L"", false, false},
    {2, 16649, L"Textures\t", true, true},
    {2, 16650, L"Lighting\t", true, true},
    {3, 16651, L"Bind File Extensions\t", false, false},
};

// The dump is one flat list: a popup's title at position -1, then its items, then the next title.
// With five File rows the File title is item 0, its rows are items 1 to 5 and the Image title is
// item 6. Four titles and fifteen rows make 19 items, which is where next must end.
TEST_F(ViewerUi, MenuItemsTextsIdsAndStates) {
    ASSERT_NE(GetMenu(viewer.window), nullptr);
    static MenuDump dump;
    ASSERT_TRUE(ReadViewerMenu(viewer, &dump));
    int next = 0;
    for (int popup = 0; popup < 4; ++popup) {
        // Checked before each read, so that a menu that is too short ends the test instead of
        // comparing entries the dump never filled.
        ASSERT_LT(next, dump.count);
        const MenuDumpItem& title = dump.items[next++];
        EXPECT_EQ(title.position, -1);
        EXPECT_STREQ(title.text, kMenuTitles[popup]);
        for (const MenuExpectation& expected : kMenu) {
            if (expected.popup != popup) continue;
            SCOPED_TRACE(Narrow(expected.text));
            ASSERT_LT(next, dump.count);
            const MenuDumpItem& item = dump.items[next++];
            EXPECT_EQ(item.popup, popup);
            if (!expected.id) {
                EXPECT_TRUE(item.type & MFT_SEPARATOR);
                continue;
            }
            EXPECT_EQ(item.id, expected.id);
            EXPECT_STREQ(item.text, expected.text) << Narrow(item.text);
            EXPECT_EQ((item.state & MF_GRAYED) != 0, expected.grayed);  // grayed, and so disabled
            EXPECT_EQ((item.state & MFS_CHECKED) != 0, expected.checked);
        }
    }
    EXPECT_EQ(next, dump.count) << "more menu items than expected";
}

TEST_F(ViewerUi, TabsComboBoxAndLists) {
    const wchar_t* const tabs[] = {L"Tree", L"Palette", L"Textures", L"Materials", L"Options"};
    ASSERT_EQ(SendMessageW(viewer.Control(25), TCM_GETITEMCOUNT, 0, 0), 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(viewer.TabText(i), tabs[i]) << i;
    EXPECT_EQ(SendMessageW(viewer.Control(25), TCM_GETCURSEL, 0, 0), 0);

    const wchar_t* const counts[] = {L"1\u00D7 MSAA", L"2\u00D7 MSAA", L"4\u00D7 MSAA", L"8\u00D7 MSAA"};
    HWND combo = viewer.Control(26);
    ASSERT_EQ(SendMessageW(combo, CB_GETCOUNT, 0, 0), 4);
    for (int i = 0; i < 4; ++i) {
        wchar_t text[64] = {};
        // The system itself carries the text of this standard combo box message across the process
        // border, so a local buffer will do. The list view messages below get no such help.
        SendMessageW(combo, CB_GETLBTEXT, i, LPARAM(text));
        EXPECT_STREQ(text, counts[i]) << Narrow(text);
    }
    // The 3D view's first target has 4 samples: the box starts on what is used.
    EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 2);

    HWND list = viewer.Control(24);
    // The list view lives in the viewer's process and can only use pointers valid there. The
    // buffer in that process holds the LVCOLUMNW first and the text right behind it.
    RemoteBuffer remote(viewer.process.hProcess, sizeof(LVCOLUMNW) + 512);
    LVCOLUMNW column = {};
    column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT;
    // This is an address in the viewer's process and must not be dereferenced here; the text is
    // fetched with a second Read.
    column.pszText = remote.At<wchar_t>(sizeof(LVCOLUMNW));
    column.cchTextMax = 200;
    remote.Write(&column, sizeof(column));
    ASSERT_TRUE(SendMessageW(list, LVM_GETCOLUMNW, 0, LPARAM(remote.address)));
    remote.Read(&column, sizeof(column));
    wchar_t text[256] = {};
    // 400 bytes are the 200 characters allowed by cchTextMax, and they fit the 512 bytes kept for
    // text. The local array is larger and zeroed, so the string stays terminated.
    remote.Read(text, 400, sizeof(LVCOLUMNW));
    EXPECT_STREQ(text, L"Path");
    EXPECT_EQ(column.cx, 128);
    EXPECT_EQ(column.fmt & LVCFMT_JUSTIFYMASK, LVCFMT_LEFT);
    // Asking for the second column has to fail, which shows that the first is the only one.
    EXPECT_FALSE(SendMessageW(list, LVM_GETCOLUMNW, 1, LPARAM(remote.address))) << "one column only";
    EXPECT_EQ(SendMessageW(list, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0) & LVS_EX_DOUBLEBUFFER, LVS_EX_DOUBLEBUFFER);

    HWND tree = viewer.Control(21);
    // The handle belongs to the viewer's process, so it is only tested for being set and not used.
    EXPECT_NE(SendMessageW(tree, TVM_GETIMAGELIST, TVSIL_NORMAL, 0), 0);
    // The tree's double buffering is not checked: Wine 8's tree keeps no extended styles.
    EXPECT_EQ(SendMessageW(viewer.Control(20), LB_GETCOUNT, 0, 0), 0);
}

// Works out the expected places from the present client size and the dialog units, then compares
// every control, hidden ones included. It takes whatever size the window has, so a caller that
// wants a certain size must check that the resize took effect.
void ExpectLayout(const Viewer& viewer, const DialogUnits& du) {
    const RECT client = viewer.Client();
    const int W = client.right, H = client.bottom, mx = du.x2, my = du.y2;
    SCOPED_TRACE(testing::Message() << "client " << W << "x" << H);
    // The palette view's window for a (32 P + G) x (8 P + G) client.
    const int P = du.x5, G = du.x5 - du.x3;
    // P is the step from one cell to the next and G the gap between cells, so 32 steps need one
    // more gap to close the row. With x5 = 10 and x3 = 6, G is 4 and the client is 324 by 84.
    RECT palette = {0, 0, 32 * P + G, 8 * P + G};
    HWND paletteView = viewer.Control(23);
    // Adds the view's own border to the client size. The styles are read from the live window
    // because the border can differ from the one asked for at creation.
    AdjustWindowRectEx(&palette, DWORD(GetWindowLongW(paletteView, GWL_STYLE)), FALSE,
                       DWORD(GetWindowLongW(paletteView, GWL_EXSTYLE)));
    const int pw = palette.right - palette.left;

    // The right column is just wide enough for the tab control to show the
    // whole palette view in its display area.
    const RECT tabs = viewer.Place(25);
    // Split and band are the middle lines of the gaps between the areas. One side keeps half a
    // margin rounded down, the other half rounded up, so the gap is exactly one margin even when
    // it is odd: 3 gives 1 + 2. The band is 30 times the rounded two-unit margin, which can differ
    // from 60 units converted in one go.
    const int split = tabs.left - mx / 2, band = H - 30 * my;
    EXPECT_EQ(tabs.right, W - mx);
    const RECT display = viewer.TabDisplayArea();
    // Split comes from the tab control's own left edge, so this width, with the right edge above,
    // is what really pins the column down.
    EXPECT_EQ(display.right - display.left, pw);
    EXPECT_EQ(tabs.top, my);
    EXPECT_EQ(tabs.bottom, H - my);

    // The two views and the progress bar share one rectangle.
    for (int id : {16, 17, 18}) {
        const RECT r = viewer.Place(id);
        EXPECT_EQ(r.left, mx) << id;
        EXPECT_EQ(r.top, my) << id;
        EXPECT_EQ(r.right, split - (mx + 1) / 2) << id;
        EXPECT_EQ(r.bottom, band - (my + 1) / 2) << id;
    }
    // The diagnostics box fills the band 60 dialog units high at the bottom.
    const RECT box = viewer.Place(19);
    EXPECT_EQ(box.left, mx);
    EXPECT_EQ(box.right, split - (mx + 1) / 2);
    EXPECT_EQ(box.top, band + my / 2);
    EXPECT_EQ(box.bottom, H - my);

    const RECT panel = viewer.TabDisplayArea();
    EXPECT_GT(panel.top, tabs.top);
    // The content windows of the first four tabs all fill the same display area, whichever of them
    // is showing.
    for (int id : {20, 21, 23, 24}) {
        const RECT r = viewer.Place(id);
        EXPECT_EQ(r.left, panel.left) << id;
        EXPECT_EQ(r.top, panel.top) << id;
        EXPECT_EQ(r.right, panel.right) << id;
        EXPECT_EQ(r.bottom, panel.bottom) << id;
    }
    // The options row is divided at the middle of the panel with the same two half margins as the
    // columns.
    const int c = panel.left + (panel.right - panel.left) / 2;
    const RECT combo = viewer.Place(26), label = viewer.Place(27);
    EXPECT_EQ(combo.left, c + mx / 2);
    EXPECT_EQ(combo.right, panel.right - mx);
    EXPECT_EQ(combo.top, panel.top + my);
    EXPECT_EQ(label.left, panel.left + mx);
    EXPECT_EQ(label.right, c - (mx + 1) / 2);
    // The label is moved down by 3 dialog units to line up with the combo box's text.
    EXPECT_EQ(label.top, panel.top + my + du.y3);
    // The row is 14 dialog units high and ends with half a margin rounded up: for my = 3 that
    // takes off 2 pixels. Only the top is moved by the 3 units, so the label gets shorter and its
    // bottom stays.
    EXPECT_EQ(label.bottom, panel.top + my + du.y14 - (my + 1) / 2);
}

TEST_F(ViewerUi, LayoutForTwoWindowSizes) {
    const DialogUnits du = MeasureDialogUnits();
    // Zero units would make every margin vanish and the layout checks lose their meaning.
    ASSERT_GT(du.x2, 0);
    ASSERT_GT(du.y2, 0);
    ExpectLayout(viewer, du);  // as started, before any resizing
    viewer.Resize(900, 700);
    ExpectLayout(viewer, du);
    viewer.Resize(1180, 860);
    ExpectLayout(viewer, du);
    const RECT client = viewer.Client();
    // Shows that the last resize really happened; ExpectLayout would pass just as well at an
    // unchanged size.
    EXPECT_GT(client.right, 1100);
}

// A minimized window has an empty client area, and a layout made for it would collapse the
// controls. The places are recorded before, and compared by table index once the window is
// restored.
TEST_F(ViewerUi, MinimizingMovesNothing) {
    viewer.Resize(1000, 760);
    std::vector<RECT> before;
    for (const ControlExpectation& c : kControls) before.push_back(viewer.Place(c.id));
    ShowWindow(viewer.window, SW_MINIMIZE);
    viewer.Settle();
    // Without this the comparison would also pass if the window had never been minimized.
    EXPECT_TRUE(IsIconic(viewer.window));
    ShowWindow(viewer.window, SW_RESTORE);
    viewer.Settle();
    for (size_t i = 0; i < before.size(); ++i) {
        const RECT after = viewer.Place(kControls[i].id);
        EXPECT_TRUE(EqualRect(&after, &before[i])) << kControls[i].id;
    }
}

// In the main window's replies 0 means the key was used and -1 that it was not. Only the key-down
// message of an arrow is used; its key-up is refused like any other key.
TEST_F(ViewerUi, MainWindowAnswersItsKeys) {
    for (UINT key : {VK_LEFT, VK_RIGHT, VK_UP, VK_DOWN}) {
        EXPECT_EQ(SendMessageW(viewer.window, WM_KEYDOWN, key, 1), 0) << key;
        EXPECT_EQ(SendMessageW(viewer.window, WM_KEYUP, key, 1), -1) << key;
    }
    // The casts give the list one type; VK_TAB is an int and 'A' a char, and a braced list of
    // mixed types does not compile here.
    for (UINT key : {UINT(VK_TAB), UINT('A'), UINT(VK_RETURN), UINT('C')}) {  // C without Ctrl
        EXPECT_EQ(SendMessageW(viewer.window, WM_KEYDOWN, key, 1), -1) << key;
    }
    // The views hand the dialog manager's key queries to the main window.
    for (int id : {16, 17, 23}) {
        HWND view = viewer.Control(id);
        // Without a key in the query the view claims all keys. With one it claims the arrows but
        // answers 0 for Tab and Escape, which leaves those two to the dialog manager.
        EXPECT_EQ(SendMessageW(view, WM_GETDLGCODE, 0, 0), DLGC_WANTALLKEYS) << id;
        EXPECT_EQ(viewer.KeyQuery(view, WM_KEYDOWN, VK_RIGHT), DLGC_WANTALLKEYS) << id;
        EXPECT_EQ(viewer.KeyQuery(view, WM_KEYDOWN, VK_UP), DLGC_WANTALLKEYS) << id;
        EXPECT_EQ(viewer.KeyQuery(view, WM_KEYDOWN, VK_TAB), 0) << id;
        EXPECT_EQ(viewer.KeyQuery(view, WM_KEYDOWN, VK_ESCAPE), 0) << id;
    }
}

TEST_F(ViewerUi, ArrowKeysStayWithAFocusedViewAndTabMovesOn) {
    HWND tabs = viewer.Control(25), palette = viewer.Control(23);
    // Right on the focused tab control selects "Palette", which shows the palette view.
    EXPECT_EQ(viewer.Focus(), tabs);
    viewer.PostKey(tabs, VK_RIGHT);
    EXPECT_EQ(SendMessageW(tabs, TCM_GETCURSEL, 0, 0), 1);
    EXPECT_TRUE(IsWindowVisible(palette));
    EXPECT_FALSE(IsWindowVisible(viewer.Control(26)));

    // The dialog manager skips hidden controls. After the tabs (25) the list box and the tree are
    // hidden, so the palette (23) is next; after it the list view is hidden, so the diagnostics
    // box (19) follows.
    viewer.PostKey(tabs, VK_TAB);
    ASSERT_EQ(viewer.Focus(), palette);
    for (UINT key : {VK_RIGHT, VK_DOWN, VK_LEFT, VK_UP}) {
        viewer.PostKey(palette, key);
        EXPECT_EQ(viewer.Focus(), palette) << "key " << key << " moved the focus";
    }
    viewer.PostKey(palette, VK_TAB);
    EXPECT_EQ(viewer.Focus(), viewer.Control(19)) << "Tab goes on to the diagnostics box";
}

// The same with real keystrokes through X, on a picture of two sub-images
// alone in its folder (so Left and Right find no other file). Each arrow's
// arrival is seen: Up and Down step the sub-image, and one that follows Left
// or Right does so only from the palette, so it shows that the key before it
// arrived and left the focus there.
TEST_F(ViewerUi, TypedArrowKeysStayWithAFocusedViewAndTabMovesOn) {
    const std::wstring folder = FixtureFolder() + L"\\typed-keys";
    // The result is not checked: the folder may remain from a run that stopped early, and
    // CREATE_ALWAYS then replaces the picture.
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring path = folder + L"\\palettes.tim";
    {
        // The file is opened without sharing, so it must be closed before it is dropped, or the
        // viewer could not open it.
        const fixtures::Bytes tim = fixtures::Tim();
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD written = 0;
        WriteFile(file, tim.data(), DWORD(tim.size()), &written, nullptr);
        CloseHandle(file);
        ASSERT_EQ(written, tim.size());
    }
    viewer.DropFile(path);
    ASSERT_TRUE(viewer.WaitForLoaded());
    HWND tabs = viewer.Control(25), palette = viewer.Control(23), list = viewer.Control(20);
    viewer.PostKey(tabs, VK_RIGHT);
    // Tabs forward from wherever the focus is, as a loaded picture can add tab stops before the
    // palette. Ten steps bound the search if the palette is never reached.
    for (int step = 0; step < 10 && viewer.Focus() != palette; ++step) viewer.PostKey(viewer.Focus(), VK_TAB);
    ASSERT_EQ(viewer.Focus(), palette);
    auto selected = [&] { return SendMessageW(list, LB_GETCURSEL, 0, 0); };
    ASSERT_EQ(selected(), 0);
    // The selection runs 0, 1, 0, 1, 0. Every step changes it, so a value left from the step
    // before cannot satisfy the wait.
    const struct {
        const wchar_t* keys;
        LRESULT selectedAfter;
    } steps[] = {{L"Down", 1}, {L"Right Up", 0}, {L"Left Down", 1}, {L"Up", 0}};
    for (const auto& step : steps) {
        ASSERT_TRUE(viewer.TypeKeys(step.keys));
        // Typed keys arrive some time after TypeKeys returns, so the selection is polled for up to
        // ten seconds.
        EXPECT_TRUE(viewer.WaitUntil([&] { return selected() == step.selectedAfter; }, 10000))
            << Narrow(step.keys) << " did not step the sub-image from the palette";
        viewer.Settle();
        EXPECT_EQ(viewer.Focus(), palette) << Narrow(step.keys) << " moved the focus";
    }
    EXPECT_EQ(SendMessageW(tabs, TCM_GETCURSEL, 0, 0), 1) << "an arrow reached the tabs";
    // The same file name shows that Left and Right opened nothing else.
    EXPECT_EQ(viewer.Title(), L"Varnok Viewer \u2013 palettes.tim");
    ASSERT_TRUE(viewer.TypeKeys(L"Tab"));
    EXPECT_TRUE(viewer.WaitUntil([&] { return viewer.Focus() == viewer.Control(19); }, 10000))
        << "Tab goes on to the diagnostics box";
    DeleteFileW(path.c_str());
    RemoveDirectoryW(folder.c_str());
}

TEST_F(ViewerUi, OptionsTabShowsTheSampleChoice) {
    HWND tabs = viewer.Control(25);
    // Four steps from the first tab (0) reach the last (4).
    for (int i = 0; i < 4; ++i) viewer.PostKey(tabs, VK_RIGHT);
    EXPECT_EQ(SendMessageW(tabs, TCM_GETCURSEL, 0, 0), 4);
    EXPECT_TRUE(IsWindowVisible(viewer.Control(26)));
    EXPECT_TRUE(IsWindowVisible(viewer.Control(27)));
    for (int id : {20, 21, 23, 24}) EXPECT_FALSE(IsWindowVisible(viewer.Control(id))) << id;
}

TEST_F(ViewerUi, EscapeEndsTheProcessWithCodeZero) {
    ASSERT_TRUE(viewer.TypeKeys(L"Escape"));
    EXPECT_EQ(viewer.WaitForExit(), 0u);
}

TEST_F(ViewerUi, AltF4EndsTheProcessWithCodeZero) {
    ASSERT_TRUE(viewer.TypeKeys(L"alt+F4"));
    EXPECT_EQ(viewer.WaitForExit(), 0u);
}

// Only the first argument is opened (here a file that does not exist).
TEST(ViewerStart, ExtraArgumentsAreIgnored) {
    // Starts its own viewer, without the fixture, because the command line has to be given at the
    // start.
    Viewer viewer;
    ASSERT_TRUE(viewer.Start(L"first.bmp second.bmp third.bmp"));
    wchar_t title[64] = {};
    GetWindowTextW(viewer.window, title, 64);
    EXPECT_STREQ(title, L"Varnok Viewer \u2013 first.bmp");
    // With nothing loaded the progress bar keeps the place that the views would take.
    EXPECT_TRUE(IsWindowVisible(viewer.Control(18)));
    PostMessageW(viewer.window, WM_CLOSE, 0, 0);
    EXPECT_EQ(viewer.WaitForExit(), 0u);
}

TEST_F(ViewerUi, CloseMessageEndsTheProcessWithCodeZero) {
    // Posted, not sent, so the test does not wait for an answer from a process that is ending.
    PostMessageW(viewer.window, WM_CLOSE, 0, 0);
    EXPECT_EQ(viewer.WaitForExit(), 0u);
}

TEST_F(ViewerUi, ExitCommandEndsTheProcessWithCodeZero) {
    // 16641 is the Exit item of the File menu; a high word of 0 marks the command as coming from a
    // menu.
    PostMessageW(viewer.window, WM_COMMAND, 16641, 0);
    EXPECT_EQ(viewer.WaitForExit(), 0u);
}

// The viewer's module resources: icon group 101 in four 32-bit sizes, the
// tree's bitmap 102 with alpha, and a manifest for common controls 6 and DPI awareness.
TEST(ViewerResources, IconBitmapAndManifest) {
    // Maps the executable as data, so none of its code runs and only its resources can be used.
    HMODULE module = LoadLibraryExW(ViewerPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr) << GetLastError();
    // The returned pointer leads into the mapped module: it needs no freeing but is valid only
    // until FreeLibrary. A missing resource gives null and leaves size as it was.
    auto resource = [module](LPCWSTR type, int id, DWORD* size) -> const uint8_t* {
        HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), type);
        if (!found) return nullptr;
        *size = SizeofResource(module, found);
        return static_cast<const uint8_t*>(LockResource(LoadResource(module, found)));
    };
    DWORD size = 0;
    const uint8_t* group = resource(RT_GROUP_ICON, 101, &size);
    ASSERT_NE(group, nullptr);
    ASSERT_GE(size, 6u);
    // The icon directory is a 6-byte header with the count at offset 4, then 14 bytes per entry,
    // so four entries need 62 bytes.
    const WORD count = *reinterpret_cast<const WORD*>(group + 4);
    ASSERT_EQ(count, 4);
    ASSERT_GE(size, 6u + 14u * count);
    std::vector<int> sizes;
    for (int i = 0; i < count; ++i) {
        const uint8_t* entry = group + 6 + 14 * i;
        // The width is a single byte, in which 0 stands for 256.
        sizes.push_back(entry[0] ? entry[0] : 256);
        EXPECT_EQ(*reinterpret_cast<const WORD*>(entry + 6), 32) << "bits of entry " << i;
        DWORD imageSize = 0;
        // The last field of an entry is the id of the RT_ICON resource that holds its image.
        const uint8_t* image = resource(RT_ICON, *reinterpret_cast<const WORD*>(entry + 12), &imageSize);
        ASSERT_NE(image, nullptr);
        // Stored PNG-compressed: 8-bit RGBA of the entry's size, in fewer bytes than its pixels.
        static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        // 33 bytes are the 8-byte signature and the whole IHDR chunk (4 length, 4 type, 13 data, 4
        // checksum), so the reads below, up to byte 25, stay inside.
        ASSERT_GE(imageSize, 33u);
        EXPECT_EQ(memcmp(image, kSignature, 8), 0);
        EXPECT_EQ(memcmp(image + 12, "IHDR", 4), 0);
        // PNG stores its numbers with the high byte first, so they are put together byte by byte.
        // Width is at 16 and height at 20.
        auto be32 = [image](int at) {
            return uint32_t(image[at]) << 24 | uint32_t(image[at + 1]) << 16 | uint32_t(image[at + 2]) << 8 |
                   image[at + 3];
        };
        EXPECT_EQ(be32(16), uint32_t(sizes.back()));
        EXPECT_EQ(be32(20), uint32_t(sizes.back()));
        EXPECT_EQ(image[24], 8) << "bit depth";
        EXPECT_EQ(image[25], 6) << "colour type RGBA";
        // The bound is the raw pixel size, for example 1024 bytes at 16 by 16. The 256 entry has a
        // tighter one: 64 KB instead of 256 KB.
        EXPECT_LT(imageSize, sizes.back() == 256 ? 64u * 1024 : 4u * sizes.back() * sizes.back());
    }
    EXPECT_EQ(sizes, (std::vector<int>{16, 32, 48, 256}));
    // The system decodes every compressed entry, as the window's icons and the shell would.
    for (int side : sizes) {
        HICON icon = HICON(LoadImageW(module, MAKEINTRESOURCEW(101), IMAGE_ICON, side, side, 0));
        ASSERT_NE(icon, nullptr) << side << ": " << GetLastError();
        ICONINFO iconInfo = {};
        ASSERT_TRUE(GetIconInfo(icon, &iconInfo));
        BITMAP colour = {};
        GetObjectW(iconInfo.hbmColor, sizeof(colour), &colour);
        EXPECT_EQ(colour.bmWidth, side);
        EXPECT_EQ(colour.bmBitsPixel, 32) << side;
        // GetIconInfo hands out its own copies of both bitmaps, which the caller must delete apart
        // from the icon.
        DeleteObject(iconInfo.hbmColor);
        DeleteObject(iconInfo.hbmMask);
        DestroyIcon(icon);
    }

    const uint8_t* bitmap = resource(RT_BITMAP, 102, &size);
    ASSERT_NE(bitmap, nullptr);
    // A bitmap resource has no file header; it starts with the info header, and at 32 bits the
    // pixels are taken to follow directly.
    const BITMAPINFOHEADER* header = reinterpret_cast<const BITMAPINFOHEADER*>(bitmap);
    EXPECT_EQ(header->biWidth, 160);
    EXPECT_EQ(header->biHeight, 16);
    EXPECT_EQ(header->biBitCount, 32);
    ASSERT_GE(size, header->biSize + 160u * 16 * 4);
    int transparent = 0, opaque = 0, black = 0;
    const uint8_t* pixels = bitmap + header->biSize;
    for (int i = 0; i < 160 * 16; ++i) {
        const uint8_t* p = pixels + 4 * i;
        if (p[3] == 0) ++transparent;
        if (p[3] == 255) ++opaque;
        // Bytes are blue, green, red, alpha. A visible pixel of pure black would be taken for the
        // mask and vanish, so there may be none; fully transparent black is not counted.
        if (p[3] && !p[0] && !p[1] && !p[2]) ++black;  // the image list's mask colour
    }
    EXPECT_GT(transparent, 0);
    EXPECT_GT(opaque, 0);
    EXPECT_EQ(black, 0);
    // The strip holds ten 16-pixel icons side by side; icon 3 covers columns 48 to 63. Each needs
    // more than 8 of its 256 pixels with some alpha. Only a count is taken, so the order of the
    // rows does not matter.
    for (int icon = 0; icon < 10; ++icon) {
        int drawn = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) drawn += pixels[4 * (y * 160 + 16 * icon + x) + 3] != 0;
        EXPECT_GT(drawn, 8) << "icon " << icon << " is empty";
    }

    const uint8_t* manifest = resource(RT_MANIFEST, 1, &size);
    ASSERT_NE(manifest, nullptr);
    // The resource is not zero-terminated, so the length has to come from its size.
    const std::string text(reinterpret_cast<const char*>(manifest), size);
    EXPECT_NE(text.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), std::string::npos) << text;
    EXPECT_NE(text.find("<dpiAware"), std::string::npos);
    FreeLibrary(module);
}

TEST_F(ViewerUi, CommonControlsVersion6AreLoaded) {
    HMODULE modules[512];
    DWORD bytes = 0;
    ASSERT_TRUE(EnumProcessModulesEx(viewer.process.hProcess, modules, sizeof(modules), &bytes, LIST_MODULES_ALL));
    bool version6 = false;
    for (DWORD i = 0; i < bytes / sizeof(HMODULE); ++i) {
        wchar_t path[MAX_PATH] = {};
        GetModuleFileNameExW(viewer.process.hProcess, modules[i], path, MAX_PATH);
        // The path is put in lower case because its spelling can vary. All three parts are needed:
        // the file name alone would also match the older comctl32 in the system folder, while the
        // side-by-side folder carries the assembly name and the version.
        std::wstring lower = path;
        for (wchar_t& ch : lower) ch = towlower(ch);
        if (lower.find(L"comctl32.dll") != std::wstring::npos && lower.find(L"common-controls") != std::wstring::npos &&
            lower.find(L"_6.") != std::wstring::npos)
            version6 = true;
    }
    EXPECT_TRUE(version6) << "comctl32 version 6 is not loaded from the side-by-side store";
}

// Left in the artifacts folder for a person to look at.
TEST_F(ViewerUi, Screenshot) {
    viewer.Resize(1000, 720);
    // RDW_UPDATENOW has the window and its children painted before the call returns, so the
    // capture does not show stale areas.
    RedrawWindow(viewer.window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW | RDW_FRAME);
    viewer.Settle();
    Sleep(300);
    const Capture capture = CaptureWindow(viewer.window, true);
    ASSERT_GT(capture.width, 0);
    size_t distinct = 0;
    // Counts the pixels that differ from the first one. More than one in a hundred must, so a
    // window painted in a single colour fails.
    for (uint32_t pixel : capture.pixels) distinct += pixel != capture.pixels[0];
    EXPECT_GT(distinct, capture.pixels.size() / 100) << "the capture is blank";
    EXPECT_TRUE(SaveArtifact(L"viewer-main-window.png", capture));
}

}  // namespace
