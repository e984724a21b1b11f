// What the UI tests that open files share: the run's fixture folder (written
// by the tests, removed at the end), the texts of a loaded file, and the scene
// tree read from outside with its double-clicks sent from inside.
#pragma once

#include "tests/win/viewer_driver.h"
#include "tests/win/viewer_fixtures.h"

namespace viewer_test {

// The fixtures live in a folder of this test run; every test writes what it
// opens, and the folder goes when the run ends.
inline std::vector<std::wstring>& WrittenFixtures() {
    static std::vector<std::wstring> paths;
    return paths;
}

inline std::wstring FixtureFolder() {
    static std::wstring folder;
    if (folder.empty()) {
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        folder = std::wstring(temp) + L"varnok-ui-" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(folder.c_str(), nullptr);
    }
    return folder;
}

class FixtureCleanup : public testing::Environment {
public:
    void TearDown() override {
        for (const std::wstring& path : WrittenFixtures()) DeleteFileW(path.c_str());
        RemoveDirectoryW(FixtureFolder().c_str());
    }
};
inline testing::Environment* const kFixtureCleanup = testing::AddGlobalTestEnvironment(new FixtureCleanup);

inline std::wstring WriteFixture(const std::wstring& name, const fixtures::Bytes& bytes) {
    const std::wstring path = FixtureFolder() + L"\\" + name;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE) << Narrow(path) << ": error " << GetLastError();
    DWORD written = 0;
    if (!bytes.empty()) WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr);
    CloseHandle(file);
    EXPECT_EQ(written, bytes.size());
    WrittenFixtures().push_back(path);
    return path;
}

inline std::wstring Quoted(const std::wstring& path) { return L"\"" + path + L"\""; }

inline const std::wstring kTitlePrefix = L"Varnok Viewer \u2013 ";
inline const std::wstring kLoaded = L"file loaded successfully\r\n";

struct TreeItem {
    HTREEITEM handle;
    std::wstring text;
    int image;
};

inline TreeItem ReadTreeItem(const Viewer& viewer, HTREEITEM handle) {
    RemoteBuffer remote(viewer.process.hProcess, sizeof(TVITEMW) + 512);
    TVITEMW item = {};
    item.mask = TVIF_HANDLE | TVIF_TEXT | TVIF_IMAGE;
    item.hItem = handle;
    item.pszText = remote.At<wchar_t>(sizeof(TVITEMW));
    item.cchTextMax = 200;
    remote.Write(&item, sizeof(item));
    SendMessageW(viewer.Control(21), TVM_GETITEMW, 0, LPARAM(remote.address));
    remote.Read(&item, sizeof(item));
    wchar_t text[256] = {};
    remote.Read(text, 400, sizeof(TVITEMW));
    return {handle, text, item.iImage};
}

// The root item and its children, in order.
inline std::vector<TreeItem> ReadTree(const Viewer& viewer) {
    HWND tree = viewer.Control(21);
    std::vector<TreeItem> items;
    HTREEITEM root = HTREEITEM(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0));
    if (!root) return items;
    items.push_back(ReadTreeItem(viewer, root));
    for (HTREEITEM child = HTREEITEM(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CHILD, LPARAM(root))); child;
         child = HTREEITEM(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_NEXT, LPARAM(child)))) {
        items.push_back(ReadTreeItem(viewer, child));
    }
    return items;
}

// What the tree tells the main window on a double-click, sent from inside the
// viewer after the caret is set.
inline void NotifyTreeDoubleClick(const Viewer& viewer, HTREEITEM handle) {
    HWND tree = viewer.Control(21);
    SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, LPARAM(handle));
    const NMHDR header = {tree, 21, UINT(NM_DBLCLK)};
    EXPECT_EQ(NotifyMainWindow(viewer, header), TRUE) << "the double-click counts as handled";
    viewer.Settle();
}

// The items below an item, in order.
inline std::vector<TreeItem> ReadChildren(const Viewer& viewer, HTREEITEM parent) {
    HWND tree = viewer.Control(21);
    std::vector<TreeItem> items;
    for (HTREEITEM child = HTREEITEM(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CHILD, LPARAM(parent))); child;
         child = HTREEITEM(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_NEXT, LPARAM(child)))) {
        items.push_back(ReadTreeItem(viewer, child));
    }
    return items;
}

}  // namespace viewer_test
