// The folder navigator against the shell: the Explorer-window path with small
// fake objects standing in for the collection of shell windows, a browser,
// its shell view and folder view (the system's collection has no windows to
// offer here), over a real folder whose items come from the real shell
// folder; the enumeration fallback and the thread for real.
#define CINTERFACE
#define COBJMACROS
#include <gtest/gtest.h>

#include <windows.h>
#include <exdisp.h>
#include <servprov.h>
#include <shlobj.h>

#include "viewer/navigator.h"

#include <string>
#include <vector>

namespace {

// ---- fake COM objects: every slot answers E_NOTIMPL unless set ----

HRESULT STDMETHODCALLTYPE NotImplemented() { return E_NOTIMPL; }

// Works because CINTERFACE turns each Vtbl into a plain struct of function pointers, so the table
// can be filled as an array of sizeof(Vtbl) / sizeof(void*) slots. Callers then overwrite the
// slots they support; a call to one left over answers E_NOTIMPL instead of jumping through
// garbage.
template <typename Vtbl>
Vtbl Unimplemented() {
    Vtbl table;
    void** slots = reinterpret_cast<void**>(&table);
    for (size_t i = 0; i < sizeof(Vtbl) / sizeof(void*); ++i) slots[i] = reinterpret_cast<void*>(&NotImplemented);
    return table;
}

// Every fake begins with its vtable pointer and keeps a reference count.
struct Fake {
    // Has to stay at offset 0, as a COM caller reads the table through the first word of the
    // object. The derived fakes are cast to and from interface pointers on that basis, so neither
    // Fake nor a derived struct may gain a virtual function: its hidden pointer would take this
    // place.
    const void* vtable;
    // The first reference stands for the test itself, so a balanced fake ends at 1 and not at 0.
    LONG references = 1;
    const IID* own;         // the interface it answers to besides IUnknown
    // It keeps its own count: a query answered here raises the other fake's references and leaves
    // this one's alone.
    Fake* other = nullptr;  // answers a second interface
    const IID* otherIid = nullptr;
};

ULONG STDMETHODCALLTYPE FakeAddRef(void* self) { return ULONG(++static_cast<Fake*>(self)->references); }
// Reaching 0 frees nothing. Most fakes are members of a struct on the stack, and the tests read
// the counts after the navigator has let go. The counting is plain, not interlocked, so one thread
// at a time may use a fake.
ULONG STDMETHODCALLTYPE FakeRelease(void* self) { return ULONG(--static_cast<Fake*>(self)->references); }
// Serves as QueryInterface for all the fakes. It answers with the fake itself, with its partner in
// other, or with E_NOINTERFACE and a null pointer.
HRESULT STDMETHODCALLTYPE FakeQueryInterface(void* self, REFIID iid, void** out) {
    Fake* fake = static_cast<Fake*>(self);
    *out = nullptr;
    Fake* answer = nullptr;
    // IWebBrowserApp derives from IDispatch, so the same table serves both. The collection hands
    // its entries out as IDispatch, and a caller may ask for that interface again.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, *fake->own) ||
        (IsEqualIID(*fake->own, IID_IWebBrowserApp) && IsEqualIID(iid, IID_IDispatch))) {
        answer = fake;
    } else if (fake->other && IsEqualIID(iid, *fake->otherIid)) {
        answer = fake->other;
    }
    if (!answer) return E_NOINTERFACE;
    // The reference goes to the object handed out, which may be the partner, because that is the
    // one the caller will release.
    ++answer->references;
    *out = answer;
    return S_OK;
}

template <typename Vtbl>
void SetUnknown(Vtbl* table) {
    // The casts are needed because each interface declares these three slots with its own self
    // type, while the shared functions take void*.
    table->QueryInterface = reinterpret_cast<decltype(table->QueryInterface)>(&FakeQueryInterface);
    table->AddRef = reinterpret_cast<decltype(table->AddRef)>(&FakeAddRef);
    table->Release = reinterpret_cast<decltype(table->Release)>(&FakeRelease);
}

// An enumerator over copies of item identifier lists.
struct FakeEnum : Fake {
    // The pointers are borrowed from the test. EnumNext hands out clones, so the caller can free
    // what it gets without touching these.
    std::vector<PITEMID_CHILD> items;
    size_t next = 0;
    std::vector<ULONG> asked;  // celt of each call
    // Counted from 0: a value of 2 makes the third call fail. SIZE_MAX is out of reach, so by
    // default no call fails.
    size_t failAtCall = SIZE_MAX;
};

// Follows the IEnumIDList contract: S_OK just when the full count was given, S_FALSE when fewer or
// none were left. With 2500 items and 1024 asked each time, the calls give 1024, 1024, 452 and 0,
// the last two with S_FALSE.
HRESULT STDMETHODCALLTYPE EnumNext(IEnumIDList* self, ULONG count, PITEMID_CHILD* out, ULONG* fetched) {
    FakeEnum* e = reinterpret_cast<FakeEnum*>(self);
    e->asked.push_back(count);
    // The call has been recorded by now, so size() - 1 is its index from 0. A failing call is
    // therefore seen in asked too, and hands out nothing.
    if (e->asked.size() - 1 == e->failAtCall) return E_FAIL;
    ULONG given = 0;
    while (given < count && e->next < e->items.size()) out[given++] = ILCloneChild(e->items[e->next++]);
    if (fetched) *fetched = given;
    return given == count ? S_OK : S_FALSE;
}

// Built once by a lambda run at start-up: all slots unimplemented first, then the three of
// IUnknown, then the ones the tests need. The order matters, as each step overwrites the one
// before. The other tables below are made the same way.
const IEnumIDListVtbl kEnumVtbl = [] {
    IEnumIDListVtbl table = Unimplemented<IEnumIDListVtbl>();
    SetUnknown(&table);
    table.Next = EnumNext;
    return table;
}();

FakeEnum* NewEnum(const std::vector<PITEMID_CHILD>& items) {
    FakeEnum* e = new FakeEnum;
    e->vtable = &kEnumVtbl;
    e->own = &IID_IEnumIDList;
    // Copies the vector but not the lists it points to, so the source items have to outlive the
    // enumerator.
    e->items = items;
    return e;
}

// A folder view: a real shell folder, its items in a view order of the test's
// choosing and a selection.
struct FakeFolderView : Fake {
    // Borrowed from the test's Folder, which releases it; the same holds for the item lists below.
    IShellFolder* folder = nullptr;
    std::vector<PITEMID_CHILD> viewOrder, selection;
    // The flags of each Items call in order, so a test can check what was asked for and in which
    // sequence.
    std::vector<UINT> itemsAsked;
};

HRESULT STDMETHODCALLTYPE ViewGetFolder(IFolderView* self, REFIID iid, void** out) {
    FakeFolderView* view = reinterpret_cast<FakeFolderView*>(self);
    // The reference is taken on the real shell folder, so it does not show in the counts of the
    // fakes.
    return IShellFolder_QueryInterface(view->folder, iid, out);
}

// Picks the list by the type bits alone. SVGIO_ALLVIEW | SVGIO_FLAG_VIEWORDER has the type
// SVGIO_ALLVIEW once masked and gets viewOrder; SVGIO_SELECTION gets selection. Without the mask a
// flag added to the selection request would turn it into the wrong list.
HRESULT STDMETHODCALLTYPE ViewItems(IFolderView* self, UINT flags, REFIID iid, void** out) {
    FakeFolderView* view = reinterpret_cast<FakeFolderView*>(self);
    view->itemsAsked.push_back(flags);
    if (!IsEqualIID(iid, IID_IEnumIDList)) return E_NOINTERFACE;
    *out = NewEnum((flags & SVGIO_TYPE_MASK) == SVGIO_SELECTION ? view->selection : view->viewOrder);
    return S_OK;
}

const IFolderViewVtbl kFolderViewVtbl = [] {
    IFolderViewVtbl table = Unimplemented<IFolderViewVtbl>();
    SetUnknown(&table);
    table.GetFolder = ViewGetFolder;
    table.Items = ViewItems;
    return table;
}();

// Nothing beyond IUnknown is needed here: the shell view is a stop on the way, and its
// QueryInterface leads on to the folder view through other.
const IShellViewVtbl kShellViewVtbl = [] {
    IShellViewVtbl table = Unimplemented<IShellViewVtbl>();
    SetUnknown(&table);
    return table;
}();

struct FakeBrowser : Fake {
    Fake* shellView;
};

HRESULT STDMETHODCALLTYPE BrowserActiveView(IShellBrowser* self, IShellView** out) {
    Fake* view = reinterpret_cast<FakeBrowser*>(self)->shellView;
    // An interface pointer returned through an out parameter carries a reference that the caller
    // gives back; ExpectBalanced counts on it.
    ++view->references;
    *out = reinterpret_cast<IShellView*>(view);
    return S_OK;
}

const IShellBrowserVtbl kBrowserVtbl = [] {
    IShellBrowserVtbl table = Unimplemented<IShellBrowserVtbl>();
    SetUnknown(&table);
    table.QueryActiveShellView = BrowserActiveView;
    return table;
}();

// The service a caller has to name in QueryService; ServicesQuery turns down every other one.
const GUID kTopLevelBrowser = {0x4C96BE40, 0x915C, 0x11CF, {0x99, 0xD3, 0x00, 0xAA, 0x00, 0x4A, 0xE8, 0x37}};

struct FakeServices : Fake {
    Fake* browser;
};

HRESULT STDMETHODCALLTYPE ServicesQuery(IServiceProvider* self, REFGUID service, REFIID iid, void** out) {
    *out = nullptr;
    // Both the service and the interface have to match, so asking for the right service with the
    // wrong interface fails as well.
    if (!IsEqualGUID(service, kTopLevelBrowser) || !IsEqualIID(iid, IID_IShellBrowser)) return E_NOINTERFACE;
    Fake* browser = reinterpret_cast<FakeServices*>(self)->browser;
    ++browser->references;
    *out = browser;
    return S_OK;
}

const IServiceProviderVtbl kServicesVtbl = [] {
    IServiceProviderVtbl table = Unimplemented<IServiceProviderVtbl>();
    SetUnknown(&table);
    table.QueryService = ServicesQuery;
    return table;
}();

// One entry of the collection: a browser window with its top-level window handle.
struct FakeEntry : Fake {
    HWND window;
};

HRESULT STDMETHODCALLTYPE EntryHwnd(IWebBrowserApp* self, SHANDLE_PTR* handle) {
    *handle = SHANDLE_PTR(reinterpret_cast<FakeEntry*>(self)->window);
    return S_OK;
}

const IWebBrowserAppVtbl kEntryVtbl = [] {
    IWebBrowserAppVtbl table = Unimplemented<IWebBrowserAppVtbl>();
    SetUnknown(&table);
    table.get_HWND = EntryHwnd;
    return table;
}();

// Besides answering, it records how it was called: the indexes given to Item and the arguments of
// FindWindowSW. The tests use these to tell which of the two ways was taken.
struct FakeWindows : Fake {
    std::vector<FakeEntry*> entries;
    // Null means that the collection has no desktop entry, and FindWindowSW then answers S_FALSE.
    FakeEntry* desktop = nullptr;
    bool itemsNotImplemented = false;  // the stub some shells have
    std::vector<long> itemsAsked;
    VARIANT findLocation = {};
    int findClass = -1, findOptions = -1;
};

// The index is recorded before any check, so calls to the stub and past the end are logged too. An
// index out of range gives S_FALSE with a null pointer, which is a success code: a caller has to
// look at the pointer as well.
HRESULT STDMETHODCALLTYPE WindowsItem(IShellWindows* self, VARIANT index, IDispatch** out) {
    FakeWindows* windows = reinterpret_cast<FakeWindows*>(self);
    *out = nullptr;
    windows->itemsAsked.push_back(index.lVal);
    if (windows->itemsNotImplemented) return E_NOTIMPL;
    if (index.vt != VT_I4 || index.lVal < 0 || size_t(index.lVal) >= windows->entries.size()) return S_FALSE;
    FakeEntry* entry = windows->entries[size_t(index.lVal)];
    ++entry->references;
    *out = reinterpret_cast<IDispatch*>(entry);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE WindowsFind(IShellWindows* self, VARIANT* location, VARIANT* root, int windowClass,
                                      long* handle, int options, IDispatch** out) {
    (void)root;
    FakeWindows* windows = reinterpret_cast<FakeWindows*>(self);
    // The arguments are kept before the desktop entry is looked at, so they can be checked even
    // when nothing is found.
    windows->findLocation = *location;
    windows->findClass = windowClass;
    windows->findOptions = options;
    *out = nullptr;
    if (!windows->desktop) return S_FALSE;
    *handle = long(uintptr_t(windows->desktop->window));
    ++windows->desktop->references;
    *out = reinterpret_cast<IDispatch*>(windows->desktop);
    return S_OK;
}

const IShellWindowsVtbl kWindowsVtbl = [] {
    IShellWindowsVtbl table = Unimplemented<IShellWindowsVtbl>();
    SetUnknown(&table);
    table.Item = WindowsItem;
    table.FindWindowSW = WindowsFind;
    return table;
}();

// ---- a real folder of files ----

struct Folder {
    // Makes real files in the temporary folder and asks the shell for their identifiers, so the
    // navigator meets genuine item lists. COM has to be initialised before one is built, which
    // NavigatorTest does in SetUp.
    std::wstring path;
    IShellFolder* shell = nullptr;
    // Runs parallel to items: the list at an index belongs to the name at the same index.
    std::vector<std::wstring> names;
    std::vector<PITEMID_CHILD> items;  // by name, as the shell gives them

    explicit Folder(const std::wstring& name, std::vector<std::wstring> files) : names(std::move(files)) {
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        // The process id keeps test runs going on at the same time out of each other's folders;
        // the name does the same for the tests within one run.
        path = std::wstring(temp) + L"varnok-navigator-" + std::to_wstring(GetCurrentProcessId()) + L"-" + name;
        CreateDirectoryW(path.c_str(), nullptr);
        for (const std::wstring& file : names) {
            HANDLE handle =
                CreateFileW((path + L"\\" + file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
            CloseHandle(handle);
        }
        PIDLIST_ABSOLUTE id = nullptr;
        IShellFolder* desktop = nullptr;
        if (SUCCEEDED(SHParseDisplayName(path.c_str(), nullptr, &id, 0, nullptr)) &&
            SUCCEEDED(SHGetDesktopFolder(&desktop))) {
            // The identifier is absolute, that is, relative to the desktop, so the desktop folder
            // is the one that can bind it to a shell folder.
            IShellFolder_BindToObject(desktop, id, nullptr, IID_IShellFolder, reinterpret_cast<void**>(&shell));
            IShellFolder_Release(desktop);
        }
        CoTaskMemFree(id);
        for (const std::wstring& file : names) {
            PIDLIST_RELATIVE child = nullptr;
            if (shell)
                IShellFolder_ParseDisplayName(shell, nullptr, nullptr, const_cast<wchar_t*>(file.c_str()), nullptr,
                                              &child, nullptr);
            // Pushed even when it is null, because a skipped entry would shift the later items
            // against their names.
            items.push_back(static_cast<PITEMID_CHILD>(child));
        }
    }
    // The files go before the folder, as RemoveDirectoryW refuses one that is not empty.
    ~Folder() {
        for (PITEMID_CHILD item : items) CoTaskMemFree(item);
        if (shell) IShellFolder_Release(shell);
        for (const std::wstring& file : names) DeleteFileW((path + L"\\" + file).c_str());
        RemoveDirectoryW(path.c_str());
    }
    std::wstring Of(const std::wstring& name) const { return path + L"\\" + name; }
    // The list returned still belongs to the Folder. An unknown name gives null.
    PITEMID_CHILD Item(const std::wstring& name) const {
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == name) return items[i];
        return nullptr;
    }
};

// The chain from one entry of the collection down to a folder view.
struct ExplorerWindow {
    FakeEntry entry;
    FakeServices services;
    FakeBrowser browser;
    Fake shellView;
    FakeFolderView folderView;

    // Links the fakes so that each leads to the next: entry answers IServiceProvider with
    // services, whose QueryService gives browser, whose active view is shellView, which answers
    // IFolderView with folderView. The links point into this same object, so it must not be copied
    // or moved once built.
    explicit ExplorerWindow(HWND window, IShellFolder* folder) {
        folderView.vtable = &kFolderViewVtbl;
        folderView.own = &IID_IFolderView;
        folderView.folder = folder;
        shellView.vtable = &kShellViewVtbl;
        shellView.own = &IID_IShellView;
        shellView.other = &folderView;
        shellView.otherIid = &IID_IFolderView;
        browser.vtable = &kBrowserVtbl;
        browser.own = &IID_IShellBrowser;
        browser.shellView = &shellView;
        services.vtable = &kServicesVtbl;
        services.own = &IID_IServiceProvider;
        services.browser = &browser;
        entry.vtable = &kEntryVtbl;
        entry.own = &IID_IWebBrowserApp;
        entry.other = &services;
        entry.otherIid = &IID_IServiceProvider;
        entry.window = window;
    }
    // Every reference handed out was given back.
    void ExpectBalanced() const {
        // Call this after the Navigator has been destroyed. While it lives, its record holds the
        // folder view, and the count would be above 1.
        EXPECT_EQ(entry.references, 1);
        EXPECT_EQ(services.references, 1);
        EXPECT_EQ(browser.references, 1);
        EXPECT_EQ(shellView.references, 1);
        EXPECT_EQ(folderView.references, 1);
    }
};

// The caller deletes it, as FakeRelease does not.
FakeWindows* NewWindows() {
    FakeWindows* windows = new FakeWindows;
    windows->vtable = &kWindowsVtbl;
    windows->own = &IID_IShellWindows;
    return windows;
}

IShellWindows* AsShellWindows(FakeWindows* windows) { return reinterpret_cast<IShellWindows*>(windows); }

// Wraps a record for tests that call ListNavigatorFolder directly, without the thread. Its
// destructor gives up the items and interfaces, which is why the tests close an inner block before
// they check the reference counts.
struct Navigator {
    FolderNavigator record = {};
    std::vector<Utf16> path;
    Navigator(const std::wstring& file, HWND origin) : path(file.begin(), file.end()) {
        // The terminator has to go in before data() is taken, since push_back may move the buffer
        // that record.path points to.
        path.push_back(0);
        record.path = path.data();
        record.originWindow = origin;
    }
    ~Navigator() {
        record.path = nullptr;  // not the heap's
        ReleaseNavigatorItems(&record);
    }
    // Each call moves on from where the last one stopped. The text for no further file holds
    // characters that Windows forbids in file names, so it cannot be mistaken for a path.
    std::wstring Step(bool backwards) {
        Utf16 out[kNavigatorPathCapacity];
        if (!StepNavigator(&record, out, backwards)) return L"<none>";
        return reinterpret_cast<const wchar_t*>(out);
    }
};

class NavigatorTest : public testing::Test {
  protected:
    // Every successful CoInitializeEx, S_FALSE included, needs the CoUninitialize in TearDown. The
    // folders and navigators are locals of the test bodies, so their shell objects are released
    // before that.
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
    void TearDown() override { CoUninitialize(); }
};

// Made-up handles with no window behind them; the fakes just need two values that differ.
const HWND kOrigin = reinterpret_cast<HWND>(uintptr_t(0x4321));
const HWND kOtherExplorer = reinterpret_cast<HWND>(uintptr_t(0x1234));

// Sorted by date in Explorer: the view order, not the name order, and the
// selected item is the opened file.
TEST_F(NavigatorTest, FollowsTheViewOrderOfTheOriginWindow) {
    Folder folder(L"view", {L"a.bmp", L"b.pcx", L"c.tim", L"d.stl"});
    ASSERT_NE(folder.shell, nullptr);
    // Both windows show the same folder, so the window handle alone tells them apart. The lists of
    // the other one are left empty.
    ExplorerWindow other(kOtherExplorer, folder.shell), origin(kOrigin, folder.shell);
    origin.folderView.viewOrder = {folder.Item(L"d.stl"), folder.Item(L"b.pcx"), folder.Item(L"a.bmp"),
                                   folder.Item(L"c.tim")};
    // Two files are selected and the opened one comes second, so taking the first selected item
    // would start at c.tim.
    origin.folderView.selection = {folder.Item(L"c.tim"), folder.Item(L"a.bmp")};
    FakeWindows* windows = NewWindows();
    windows->entries = {&other.entry, &origin.entry};
    {
        Navigator navigator(folder.Of(L"a.bmp"), kOrigin);
        ListNavigatorFolder(&navigator.record, AsShellWindows(windows), nullptr);
        ASSERT_EQ(navigator.record.state, kNavigatorReady);
        EXPECT_EQ(windows->itemsAsked, (std::vector<long>{0, 1})) << "the walk stops at the origin's entry";
        EXPECT_NE(navigator.record.folderView, nullptr);
        ASSERT_EQ(navigator.record.itemCount, 4u);
        // In the view order d, b, a, c the opened a.bmp has index 2. Steps forward then visit 3, 0
        // and 1, and the next would be 2, the start, which ends the round.
        EXPECT_EQ(navigator.record.current, 2u);
        EXPECT_EQ(navigator.record.start, 2u);
        EXPECT_EQ(origin.folderView.itemsAsked,
                  (std::vector<UINT>{SVGIO_ALLVIEW | SVGIO_FLAG_VIEWORDER, SVGIO_SELECTION}));
        EXPECT_EQ(navigator.Step(false), folder.Of(L"c.tim"));
        EXPECT_EQ(navigator.Step(false), folder.Of(L"d.stl")) << "wraps to the first";
        EXPECT_EQ(navigator.Step(false), folder.Of(L"b.pcx"));
        EXPECT_EQ(navigator.Step(false), L"<none>") << "back at the start: the round is complete";
        // Moves both to the first item to begin a fresh round; one step back from index 0 has to
        // land on index 3, c.tim.
        navigator.record.start = navigator.record.current = 0;
        EXPECT_EQ(navigator.Step(true), folder.Of(L"c.tim")) << "backwards wraps to the last";
    }
    other.ExpectBalanced();
    origin.ExpectBalanced();
    EXPECT_EQ(windows->references, 1);
    delete windows;
}

// Selected is another file: the path is looked for among the view's items.
TEST_F(NavigatorTest, FindsThePathInTheViewWhenItIsNotSelected) {
    Folder folder(L"unselected", {L"a.bmp", L"b.pcx", L"c.tim"});
    ExplorerWindow origin(kOrigin, folder.shell);
    origin.folderView.viewOrder = {folder.Item(L"c.tim"), folder.Item(L"b.pcx"), folder.Item(L"a.bmp")};
    origin.folderView.selection = {folder.Item(L"c.tim")};
    FakeWindows* windows = NewWindows();
    windows->entries = {&origin.entry};
    {
        // Differs in letter case from the file made, and the one selected item is c.tim. The match
        // has to come from comparing paths over the view's items, where b.pcx has index 1.
        std::wstring upper = folder.Of(L"B.PCX");
        Navigator navigator(upper, kOrigin);
        ListNavigatorFolder(&navigator.record, AsShellWindows(windows), nullptr);
        ASSERT_EQ(navigator.record.state, kNavigatorReady) << "letter case does not matter";
        EXPECT_NE(navigator.record.folderView, nullptr);
        EXPECT_EQ(navigator.record.current, 1u);
        EXPECT_EQ(navigator.Step(false), folder.Of(L"a.bmp"));
    }
    origin.ExpectBalanced();
    delete windows;
}

// The desktop's own window is found through the collection's desktop entry.
TEST_F(NavigatorTest, TheDesktopWindowUsesTheDesktopEntry) {
    Folder folder(L"desktop", {L"a.bmp", L"b.pcx"});
    const HWND desktop = reinterpret_cast<HWND>(uintptr_t(0x7777));
    ExplorerWindow shell(desktop, folder.shell);
    shell.folderView.viewOrder = {folder.Item(L"b.pcx"), folder.Item(L"a.bmp")};
    shell.folderView.selection = {folder.Item(L"b.pcx")};
    FakeWindows* windows = NewWindows();
    windows->desktop = &shell.entry;
    {
        Navigator navigator(folder.Of(L"b.pcx"), desktop);
        // The origin and the desktop window are the same handle here, and that equality is what
        // leads to FindWindowSW instead of the walk over the entries.
        ListNavigatorFolder(&navigator.record, AsShellWindows(windows), desktop);
        ASSERT_EQ(navigator.record.state, kNavigatorReady);
        EXPECT_TRUE(windows->itemsAsked.empty());
        EXPECT_EQ(windows->findLocation.vt, VT_I4);
        EXPECT_EQ(windows->findLocation.lVal, 0);
        EXPECT_EQ(windows->findClass, SWC_DESKTOP);
        EXPECT_EQ(windows->findOptions, SWFO_NEEDDISPATCH);
        EXPECT_EQ(navigator.record.current, 0u);
        // From index 0 of two, a step back wraps to index 1.
        EXPECT_EQ(navigator.Step(true), folder.Of(L"a.bmp"));
    }
    shell.ExpectBalanced();
    delete windows;
}

// No entry shows the origin window (or the collection is a stub): the
// folder's own enumeration, in the shell's order.
TEST_F(NavigatorTest, WithoutItsShellWindowTheFolderIsEnumerated) {
    // Made out of order and with one capital letter. Ignoring case the order is a, B, c; by
    // character code B would come before a.
    Folder folder(L"fallback", {L"c.tim", L"a.bmp", L"B.pcx"});
    ExplorerWindow other(kOtherExplorer, folder.shell);
    // Both rounds have to end in the same listing: in the first the one entry has another window
    // handle, in the second every Item call answers E_NOTIMPL.
    for (bool stub : {false, true}) {
        SCOPED_TRACE(stub ? "a stub collection" : "no matching entry");
        FakeWindows* windows = NewWindows();
        windows->entries = {&other.entry};
        windows->itemsNotImplemented = stub;
        {
            Navigator navigator(folder.Of(L"a.bmp"), kOrigin);
            ListNavigatorFolder(&navigator.record, AsShellWindows(windows), nullptr);
            ASSERT_EQ(navigator.record.state, kNavigatorReady);
            EXPECT_EQ(navigator.record.folderView, nullptr);
            ASSERT_EQ(navigator.record.itemCount, 3u) << "the folder's files are listed";
            std::vector<std::wstring> order = {folder.Of(L"a.bmp")};
            // Two steps reach the other two of the three files, and a third would return to the
            // start.
            for (int i = 0; i < 2; ++i) order.push_back(navigator.Step(false));
            EXPECT_EQ(navigator.Step(false), L"<none>");
            EXPECT_EQ(order, (std::vector<std::wstring>{folder.Of(L"a.bmp"), folder.Of(L"B.pcx"), folder.Of(L"c.tim")}))
                << "sorted ignoring case";
        }
        other.ExpectBalanced();
        delete windows;
    }
    // Without an origin window there is no collection to ask.
    Navigator navigator(folder.Of(L"c.tim"), nullptr);
    ListNavigatorFolder(&navigator.record, nullptr, nullptr);
    ASSERT_EQ(navigator.record.state, kNavigatorReady);
    // c.tim is last in the shell's order, so the step wraps round to the first file.
    EXPECT_EQ(navigator.Step(false), folder.Of(L"a.bmp"));
}

TEST_F(NavigatorTest, APathNotInTheFolderFails) {
    Folder folder(L"absent", {L"a.bmp"});
    // The folder exists but the file does not. A failed listing must leave no items and no folder
    // in the record, and a step on it has to find nothing.
    Navigator navigator(folder.Of(L"gone.bmp"), nullptr);
    ListNavigatorFolder(&navigator.record, nullptr, nullptr);
    EXPECT_EQ(navigator.record.state, kNavigatorFailed);
    EXPECT_EQ(navigator.record.itemCount, 0u);
    EXPECT_EQ(navigator.record.folder, nullptr);
    EXPECT_EQ(navigator.Step(false), L"<none>");
    // Here the folder itself cannot be reached, which has to end in the same state.
    Navigator nowhere(L"Z:\\no\\such\\folder\\a.bmp", nullptr);
    ListNavigatorFolder(&nowhere.record, nullptr, nullptr);
    EXPECT_EQ(nowhere.record.state, kNavigatorFailed);
}

// The thread for real, from a relative path: made absolute first.
TEST_F(NavigatorTest, StartNavigatorMakesARelativePathAbsolute) {
    Folder folder(L"relative", {L"a.bmp", L"b.pcx"});
    wchar_t previous[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, previous);
    ASSERT_TRUE(SetCurrentDirectoryW(folder.path.c_str()));
    ViewerState state = {};
    StartNavigator(&state, u"b.pcx", nullptr);
    // Put back before the thread is waited for, so a thread that resolved the relative path late
    // could look in the wrong folder. It also has to happen before the Folder goes, as Windows
    // does not remove a process's current directory.
    SetCurrentDirectoryW(previous);
    ASSERT_NE(state.navigator, nullptr);
    // The thread fills the record, so the wait comes before any step. b.pcx is the last of two,
    // and the step below wraps to a.bmp.
    ASSERT_TRUE(WaitNavigator(state.navigator));
    EXPECT_EQ(state.navigator->path, nullptr) << "the copy goes once waited for";
    Utf16 out[kNavigatorPathCapacity];
    ASSERT_TRUE(StepNavigator(state.navigator, out, false));
    EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(out)), folder.Of(L"a.bmp"));
    FreeNavigator(state.navigator);
}

// ---- which files the steps stop at ----

// Decided by content: a compressed model by what it inflates to, whatever its
// name; a compressed file of another kind is none the viewer opens.
TEST(NavigatorSupportedFiles, CompressedModelsAreFoundByWhatTheyHold) {
    // The picture is accepted plain but not compressed, since only models may be compressed. The
    // model compressed twice is refused: inflating it once yields another compressed file, not a
    // model.
    struct Case {
        const char* fixture;
        bool supported;
    } const cases[] = {
        {"vrml1.wrl.gz", true},  {"vrml2.wrl.tool.gz", true},   {"vrml2.wrl.fields.gz", true},
        {"binary.stl.gz", true}, {"binary.stl.multi.gz", true}, {"ascii.stl.multi.gz", true},
        {"padded.gz", true},     {"picture.bmp", true},         {"picture.bmp.gz", false},
        {"words.txt.gz", false}, {"ascii.stl.gz.gz", false},    {"bad-block.gz", false},
    };
    for (const Case& c : cases) {
        const std::string path = std::string(VARNOK_GZIP_FIXTURES) + "/" + c.fixture;
        // Without this check a missing fixture would pass for an unsupported file, and the cases
        // expecting false would succeed for the wrong reason.
        ASSERT_NE(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES) << path;
        const std::u16string wide(path.begin(), path.end());
        EXPECT_EQ(IsSupportedFile(wide.c_str()), c.supported) << c.fixture;
    }
}

// ---- listing in blocks ----

std::vector<PITEMID_CHILD> SyntheticItems(size_t count) {
    std::vector<PITEMID_CHILD> items;
    for (size_t i = 0; i < count; ++i) {
        // One item identifier of 2 + 4 bytes holding i, then the terminating zero size.
        uint8_t* bytes = static_cast<uint8_t*>(CoTaskMemAlloc(8));
        bytes[0] = 6;
        bytes[1] = 0;
        // Takes the low four bytes of i, as the machine is little-endian. For i = 300 the whole
        // list is 06 00 2C 01 00 00 00 00, so each item differs from the others and a swapped or
        // repeated one shows up.
        memcpy(bytes + 2, &i, 4);
        bytes[6] = bytes[7] = 0;
        items.push_back(reinterpret_cast<PITEMID_CHILD>(bytes));
    }
    return items;
}

TEST(NavigatorListing, ItemsComeInBlocksOf1024) {
    std::vector<PITEMID_CHILD> source = SyntheticItems(2500);
    FakeEnum* e = NewEnum(source);
    PITEMID_CHILD* items = nullptr;
    uint32_t count = 0;
    ASSERT_TRUE(ListEnumeratedItems(reinterpret_cast<IEnumIDList*>(e), &items, &count));
    // The third call gives just 452 items, yet a fourth is expected: a short block does not end
    // the listing, an empty one does.
    EXPECT_EQ(e->asked, (std::vector<ULONG>{1024, 1024, 1024, 1024})) << "until a call fetches none";
    ASSERT_EQ(count, 2500u);
    for (uint32_t i = 0; i < count; ++i) {
        EXPECT_TRUE(SameItemIdList(items[i], source[i])) << i;
        CoTaskMemFree(items[i]);
    }
    // Two allocators are at work: the array comes from the process heap, the lists in it from the
    // COM task allocator, and each has to be freed by its own.
    HeapFree(GetProcessHeap(), 0, items);
    // A failing enumerator keeps nothing.
    FakeEnum* failing = NewEnum(source);
    // The third call fails when 2048 items have already been fetched, so the failure comes in the
    // middle of a listing and not at its start.
    failing->failAtCall = 2;
    items = nullptr;
    EXPECT_FALSE(ListEnumeratedItems(reinterpret_cast<IEnumIDList*>(failing), &items, &count));
    EXPECT_EQ(items, nullptr);
    // Freed once both enumerators are done, since they share these lists.
    for (PITEMID_CHILD item : source) CoTaskMemFree(item);
    delete e;
    delete failing;
}

TEST(NavigatorListing, ItemIdListsCompareByteForByte) {
    // Two identifiers and the end mark. Each begins with a two-byte size that counts itself: 4
    // covers x and y, 3 covers z, and a size of 0 ends the list.
    const uint8_t a[] = {4, 0, 'x', 'y', 3, 0, 'z', 0, 0};
    const uint8_t same[] = {4, 0, 'x', 'y', 3, 0, 'z', 0, 0};
    const uint8_t otherByte[] = {4, 0, 'x', 'y', 3, 0, 'w', 0, 0};
    const uint8_t shorter[] = {4, 0, 'x', 'y', 0, 0};
    // As long as a in total, nine bytes, but divided differently: the first identifier takes five
    // bytes and the second is nothing but its size.
    const uint8_t otherSize[] = {5, 0, 'x', 'y', 'q', 2, 0, 0, 0};
    auto id = [](const uint8_t* bytes) { return reinterpret_cast<PCUIDLIST_RELATIVE>(bytes); };
    EXPECT_TRUE(SameItemIdList(id(a), id(same)));
    EXPECT_FALSE(SameItemIdList(id(a), id(otherByte)));
    // One list is the beginning of the other. It is tried both ways round, as a comparison that
    // stopped at the end of its first or second argument would call them equal in one direction.
    EXPECT_FALSE(SameItemIdList(id(a), id(shorter)));
    EXPECT_FALSE(SameItemIdList(id(shorter), id(a)));
    EXPECT_FALSE(SameItemIdList(id(a), id(otherSize)));
}

TEST(NavigatorListing, PathsCompareAsTheFileSystemDoes) {
    EXPECT_TRUE(SamePath(u"C:\\Pictures\\Cat.BMP", u"c:\\pictures\\cat.bmp"));
    // Case is ignored beyond the ASCII letters as well: the capital and small umlaut have to
    // match.
    EXPECT_TRUE(SamePath(u"C:\\\u00C4rger.pcx", u"C:\\\u00E4RGER.PCX"));
    // A trailing space counts as a difference; paths are not trimmed before they are compared.
    EXPECT_FALSE(SamePath(u"C:\\a.bmp", u"C:\\a.bmp "));
    EXPECT_FALSE(SamePath(u"C:\\a.bmp", u"C:\\b.bmp"));
}

}  // namespace
