// The folder navigator: its thread lists the folder of the opened file, in the
// Explorer window's view order when the viewer was started from one, and finds
// the file among the items; stepping walks the list round from there.
#include "viewer/navigator.h"

#include "foundation/bytes.h"
#include "image/image.h"
#include "mesh/mesh_load.h"
#include "viewer/ids.h"
#include "viewer/menu_state.h"

#include <exdisp.h>
#include <servprov.h>
#include <shlwapi.h>

namespace {

// Lists the folder around an opened file on a background thread and lets the main thread step
// through the result. StartNavigator creates the record and the thread; the thread fills in the
// folder, items, position and state through ListNavigatorFolder, sets the listed event and then
// stays parked until letGo is set. StepNavigator waits for listed before it reads those fields,
// which is what keeps the two threads apart without a lock. FreeNavigator only signals letGo: the
// thread itself releases the shell objects and frees the record, so the caller must not touch it
// afterwards.
const CLSID kClsidShellWindows = {0x9BA05972, 0xF6A8, 0x11CF, {0xA4, 0x42, 0x00, 0xA0, 0xC9, 0x0A, 0x8F, 0x39}};
const GUID kServiceTopLevelBrowser = {0x4C96BE40, 0x915C, 0x11CF, {0x99, 0xD3, 0x00, 0xAA, 0x00, 0x4A, 0xE8, 0x37}};

// The storage flag alone lists nothing on some shells; folders and
// non-folders with it give the same list everywhere.
constexpr SHCONTF kEnumerationFlags = SHCONTF_STORAGE | SHCONTF_FOLDERS | SHCONTF_NONFOLDERS;
constexpr uint32_t kListingBlock = 1024;

template <typename T>
void Release(T** object) {
    // Clearing the pointer makes a second release do nothing, so cleanup paths may call this on
    // pointers that were never filled.
    if (*object) (*object)->Release();
    *object = nullptr;
}

uint64_t TextLength(const Utf16* text) {
    uint64_t length = 0;
    while (text[length]) ++length;
    return length;
}

// The item's parsing name from the shell's task allocator, or null.
wchar_t* ParsingName(IShellFolder* folder, PCUITEMID_CHILD item) {
    STRRET name;
    if (FAILED(folder->GetDisplayNameOf(item, SHGDN_FORPARSING, &name))) return nullptr;
    wchar_t* text = nullptr;
    if (FAILED(StrRetToStrW(&name, item, &text))) return nullptr;
    return text;
}

// A name that cannot be had counts as no match, so one unreadable item does not end a search.
bool NameIsPath(IShellFolder* folder, PCUITEMID_CHILD item, const Utf16* path) {
    wchar_t* name = ParsingName(folder, item);
    if (!name) return false;
    const bool same = SamePath(reinterpret_cast<const Utf16*>(name), path);
    CoTaskMemFree(name);
    return same;
}

// Two allocators are involved: each identifier list goes back to the shell's task allocator, the
// array holding them to the process heap.
void FreeItems(PITEMID_CHILD* items, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) CoTaskMemFree(items[i]);
    ProcessFree(items);
}

// The selected item that is the opened file, found in the item array: current
// and start then point at it.
bool FindSelectedItem(FolderNavigator* navigator, IFolderView* view) {
    IEnumIDList* selected = nullptr;
    // A success code can come with no enumerator, so the pointer is tested as well.
    if (FAILED(view->Items(SVGIO_SELECTION, IID_IEnumIDList, reinterpret_cast<void**>(&selected))) || !selected) {
        return false;
    }
    bool found = false;
    PITEMID_CHILD item = nullptr;
    ULONG fetched = 0;
    // Several items may be selected. The loop goes on until one both has the opened file's path
    // and occurs in the item array; a name match alone does not end it.
    while (!found && selected->Next(1, &item, &fetched) == S_OK && fetched == 1) {
        if (NameIsPath(navigator->folder, item, navigator->path)) {
            for (uint32_t i = 0; i < navigator->itemCount; ++i) {
                // The selection's identifier list is a separate allocation from the one in the
                // array, so the contents are compared, not the pointers.
                if (SameItemIdList(navigator->items[i], item)) {
                    navigator->current = navigator->start = i;
                    found = true;
                    break;
                }
            }
        }
        // Each fetched list belongs to this loop and is freed whether it matched or not.
        CoTaskMemFree(item);
    }
    selected->Release();
    return found;
}

// Step 2 for the view found: its folder and all its items in view order;
// false when they cannot be had (the caller falls back to the enumeration).
bool ListFolderView(FolderNavigator* navigator, IFolderView* view) {
    if (FAILED(view->GetFolder(IID_IShellFolder, reinterpret_cast<void**>(&navigator->folder))) || !navigator->folder) {
        navigator->folder = nullptr;
        return false;
    }
    IEnumIDList* all = nullptr;
    // The view-order flag makes the items come as the window sorts them, so stepping follows what
    // the user sees there.
    if (FAILED(view->Items(SVGIO_ALLVIEW | SVGIO_FLAG_VIEWORDER, IID_IEnumIDList, reinterpret_cast<void**>(&all))) ||
        !all) {
        Release(&navigator->folder);
        return false;
    }
    const bool listed = ListEnumeratedItems(all, &navigator->items, &navigator->itemCount);
    all->Release();
    if (!listed) {
        // The folder must be null again on failure, because the enumeration that follows stores
        // its own folder in the same field.
        Release(&navigator->folder);
        return false;
    }
    navigator->folderView = view;
    // The navigator keeps a reference of its own, since ListNavigatorFolder releases the one it
    // holds in every case.
    view->AddRef();
    // A provisional position; FindSelectedItem or FindPathAmongItems sets the real one before the
    // state becomes ready.
    navigator->current = navigator->start = 0;
    return true;
}

// The folder part of the path (up to the last separator; a drive root keeps its separator).
Utf16* FolderOfPath(const Utf16* path) {
    const uint64_t length = TextLength(path);
    uint64_t end = length;
    while (end > 0 && path[end - 1] != u'\\' && path[end - 1] != u'/') --end;
    // A path without a separator has no folder part. The paths used here come from AbsolutePath.
    if (end == 0) return nullptr;
    uint64_t folderLength = end - 1;
    // For C:\a.png the last separator ends at 3, so the folder length is 2 and would give C:,
    // which means the drive's current directory; it is raised to 3 to give C:\. For C:\pics\a.png
    // the length is 7, giving C:\pics.
    if (folderLength == 2 && path[1] == u':') folderLength = 3;
    Utf16* folder = AllocArrayOf<Utf16>(g_processHeap, folderLength + 1, nullptr);
    if (!folder) return nullptr;
    CopyBytes(folder, path, folderLength * sizeof(Utf16));
    folder[folderLength] = 0;
    return folder;
}

// Step 3: the folder bound from the desktop and enumerated.
bool ListFolderByEnumeration(FolderNavigator* navigator) {
    Utf16* folderPath = FolderOfPath(navigator->path);
    if (!folderPath) return false;
    PIDLIST_ABSOLUTE folderId = nullptr;
    const HRESULT parsed =
        SHParseDisplayName(reinterpret_cast<const wchar_t*>(folderPath), nullptr, &folderId, 0, nullptr);
    ProcessFree(folderPath);
    if (FAILED(parsed) || !folderId) return false;
    IShellFolder* desktop = nullptr;
    IShellFolder* folder = nullptr;
    if (SUCCEEDED(SHGetDesktopFolder(&desktop)) && desktop) {
        // The parsed identifier list is absolute, that is relative to the desktop, so the desktop
        // folder is the one that can bind it.
        if (FAILED(desktop->BindToObject(folderId, nullptr, IID_IShellFolder, reinterpret_cast<void**>(&folder)))) {
            folder = nullptr;
        }
        desktop->Release();
    }
    CoTaskMemFree(folderId);
    if (!folder) return false;
    IEnumIDList* enumerator = nullptr;
    // EnumObjects may answer S_FALSE without an enumerator when there is nothing to list, so only
    // S_OK counts here.
    if (folder->EnumObjects(nullptr, kEnumerationFlags, &enumerator) != S_OK || !enumerator) {
        folder->Release();
        return false;
    }
    const bool listed = ListEnumeratedItems(enumerator, &navigator->items, &navigator->itemCount);
    enumerator->Release();
    if (!listed) {
        folder->Release();
        return false;
    }
    // The navigator's fields are set only once everything has succeeded; the failure paths above
    // release the local folder and leave the record's folder alone.
    navigator->folder = folder;
    navigator->folderView = nullptr;
    navigator->current = navigator->start = 0;
    return true;
}

// Step 4: the first item whose parsing name is the path.
bool FindPathAmongItems(FolderNavigator* navigator) {
    // Asks the shell for one name after another up to the match, so the cost grows with the file's
    // position in the folder.
    for (uint32_t i = 0; i < navigator->itemCount; ++i) {
        if (NameIsPath(navigator->folder, navigator->items[i], navigator->path)) {
            navigator->current = navigator->start = i;
            return true;
        }
    }
    return false;
}

// Runs the whole life of a navigator: list, announce, wait, clean up. The thread stays alive after
// listing so that COM remains initialized while the main thread still uses the folder object.
DWORD WINAPI NavigatorThread(void* parameter) {
    FolderNavigator* navigator = static_cast<FolderNavigator*>(parameter);
    // Without COM the state stays "working", which is not ready.
    const bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    if (com) {
        IShellWindows* windows = nullptr;
        // The collection of shell windows is only needed to look up an origin window. Without one,
        // or when the creation fails, null is passed on and the folder is enumerated instead.
        if (navigator->originWindow && FAILED(CoCreateInstance(kClsidShellWindows, nullptr, CLSCTX_ALL,
                                                               IID_IShellWindows, reinterpret_cast<void**>(&windows)))) {
            windows = nullptr;
        }
        ListNavigatorFolder(navigator, windows, GetShellWindow());
        Release(&windows);
    }
    // The path serves only the search, so it goes before the event is set; after that the main
    // thread may read the record.
    ProcessFree(navigator->path);
    navigator->path = nullptr;
    SetEvent(navigator->listed);
    // The event is manual-reset, so a letGo set while the listing was still running is not lost
    // and this wait returns at once.
    WaitForSingleObject(navigator->letGo, INFINITE);
    // The shell objects have to be released before CoUninitialize, and the record freed last, as
    // the handles are read from it.
    ReleaseNavigatorItems(navigator);
    if (com) CoUninitialize();
    CloseHandle(navigator->listed);
    CloseHandle(navigator->letGo);
    ProcessFree(navigator);
    return 0;
}

// The opened file's path made absolute, so that a relative path from the
// command line matches the shell's parsing names.
Utf16* AbsolutePath(const Utf16* path) {
    const wchar_t* wide = reinterpret_cast<const wchar_t*>(path);
    // With no buffer the call returns the size including the terminating zero, whereas the second
    // call returns the length without it. For C:\a.png that is 9, then 8.
    const DWORD needed = GetFullPathNameW(wide, 0, nullptr, nullptr);
    if (!needed) return nullptr;
    Utf16* absolute = AllocArrayOf<Utf16>(g_processHeap, needed, nullptr);
    if (!absolute) return nullptr;
    const DWORD written = GetFullPathNameW(wide, needed, reinterpret_cast<wchar_t*>(absolute), nullptr);
    // A result of needed or more means the path no longer fits, which can happen when the current
    // directory changes between the two calls.
    if (!written || written >= needed) {
        ProcessFree(absolute);
        return nullptr;
    }
    return absolute;
}

void EnableFileSteps(ViewerState* state, bool enabled) {
    SetMenuItemState(state->menu, kCommandPreviousFile, enabled, false);
    SetMenuItemState(state->menu, kCommandNextFile, enabled, false);
}

}  // namespace

bool SamePath(const Utf16* a, const Utf16* b) {
    // A length of -1 marks both strings as zero-terminated. A failed comparison returns 0, which
    // is not CSTR_EQUAL and so counts as different.
    return CompareStringOrdinal(reinterpret_cast<const wchar_t*>(a), -1, reinterpret_cast<const wchar_t*>(b), -1,
                                TRUE) == CSTR_EQUAL;
}

bool SameItemIdList(PCUIDLIST_RELATIVE a, PCUIDLIST_RELATIVE b) {
    const uint8_t* x = reinterpret_cast<const uint8_t*>(a);
    const uint8_t* y = reinterpret_cast<const uint8_t*>(b);
    for (;;) {
        // Each entry starts with its own size in 16 bits, low byte first, and that size includes
        // these two bytes: 14 00 is an entry of 20 bytes. Reading bytewise asks for no alignment.
        const uint16_t sizeX = uint16_t(x[0] | x[1] << 8), sizeY = uint16_t(y[0] | y[1] << 8);
        // Sizes are compared before contents, so CompareBytes stays within both entries; a list
        // that ends earlier shows as 0 against a nonzero size.
        if (sizeX != sizeY) return false;
        if (sizeX == 0) return true;
        if (CompareBytes(x, y, sizeX) != 0) return false;
        x += sizeX;
        y += sizeY;
    }
}

bool ListEnumeratedItems(IEnumIDList* enumerator, PITEMID_CHILD** items, uint32_t* count) {
    PITEMID_CHILD* array = nullptr;
    uint32_t used = 0;
    for (;;) {
        PITEMID_CHILD* grown =
            used > UINT32_MAX - kListingBlock
                ? nullptr
                : static_cast<PITEMID_CHILD*>(ReallocArray(g_processHeap, array, uint64_t(used) + kListingBlock,
                                                           sizeof(PITEMID_CHILD), nullptr));
        if (!grown) {
            // The old array is still held when growing fails, so it is freed here with the items
            // counted so far.
            FreeItems(array, used);
            return false;
        }
        array = grown;
        ULONG fetched = 0;
        const HRESULT result = enumerator->Next(kListingBlock, array + used, &fetched);
        // A count above the block size cannot be believed and is treated as a failure, before it
        // is added to used.
        if (FAILED(result) || fetched > kListingBlock) {
            FreeItems(array, used);
            return false;
        }
        // Only an empty fetch ends the loop; a short one does not. For 1500 items the fetches may
        // give 1024, 476 and 0. An empty folder yields a non-null array with count 0.
        if (fetched == 0) break;
        used += fetched;
    }
    *items = array;
    *count = used;
    return true;
}

bool FindOriginFolderView(IShellWindows* windows, HWND origin, HWND desktopShellWindow, IFolderView** view) {
    *view = nullptr;
    IDispatch* entry = nullptr;
    if (origin && origin == desktopShellWindow) {
        VARIANT location = {}, root = {};
        location.vt = VT_I4;
        location.lVal = 0;  // the desktop
        long handle = 0;
        // The desktop is asked for by window class instead of by index; SWFO_NEEDDISPATCH requests
        // the dispatch object that the steps below start from.
        if (windows->FindWindowSW(&location, &root, SWC_DESKTOP, &handle, SWFO_NEEDDISPATCH, &entry) != S_OK) {
            Release(&entry);
        }
    } else {
        for (long i = 0; !entry; ++i) {
            VARIANT index = {};
            index.vt = VT_I4;
            index.lVal = i;
            IDispatch* candidate = nullptr;
            if (windows->Item(index, &candidate) != S_OK || !candidate) {
                Release(&candidate);
                break;  // no more entries
            }
            IWebBrowserApp* browser = nullptr;
            if (SUCCEEDED(candidate->QueryInterface(IID_IWebBrowserApp, reinterpret_cast<void**>(&browser))) &&
                browser) {
                SHANDLE_PTR handle = 0;
                // On a match, entry takes over the candidate's reference, which also ends the
                // loop; the other candidates are released below.
                if (SUCCEEDED(browser->get_HWND(&handle)) && HWND(handle) == origin) entry = candidate;
                browser->Release();
            }
            if (!entry) candidate->Release();
        }
    }
    if (!entry) return false;

    IServiceProvider* services = nullptr;
    IShellBrowser* browser = nullptr;
    IShellView* shellView = nullptr;
    // Each step needs the object from the one before, and the first failure stops the chain. The
    // view is then still null from the top of the method, and the releases below accept the
    // pointers that were never filled.
    if (SUCCEEDED(entry->QueryInterface(IID_IServiceProvider, reinterpret_cast<void**>(&services))) && services &&
        SUCCEEDED(
            services->QueryService(kServiceTopLevelBrowser, IID_IShellBrowser, reinterpret_cast<void**>(&browser))) &&
        browser && SUCCEEDED(browser->QueryActiveShellView(&shellView)) && shellView &&
        FAILED(shellView->QueryInterface(IID_IFolderView, reinterpret_cast<void**>(view)))) {
        *view = nullptr;
    }
    Release(&shellView);
    Release(&browser);
    Release(&services);
    entry->Release();
    return *view != nullptr;
}

// Tries the origin window's view first and falls back in two stages: a listed view whose selection
// does not lead to the file keeps its items and is searched by path, and only without a list is
// the folder enumerated.
void ListNavigatorFolder(FolderNavigator* navigator, IShellWindows* windows, HWND desktopShellWindow) {
    IFolderView* view = nullptr;
    if (windows && navigator->originWindow &&
        FindOriginFolderView(windows, navigator->originWindow, desktopShellWindow, &view)) {
        const bool listed = ListFolderView(navigator, view);
        if (listed && FindSelectedItem(navigator, view)) {
            view->Release();
            navigator->state = kNavigatorReady;
            return;
        }
        view->Release();
    }
    // Items are non-null after a successful view listing, even an empty one, so the view's order
    // is not replaced by the enumeration's.
    if (!navigator->items && !ListFolderByEnumeration(navigator)) {
        navigator->state = kNavigatorFailed;
        return;
    }
    if (FindPathAmongItems(navigator)) {
        navigator->state = kNavigatorReady;
        return;
    }
    ReleaseNavigatorItems(navigator);
    navigator->state = kNavigatorFailed;
}

// Leaves the record empty, so it can run after a failed listing and again at the end of the
// thread.
void ReleaseNavigatorItems(FolderNavigator* navigator) {
    Release(&navigator->folderView);
    Release(&navigator->folder);
    if (navigator->items) FreeItems(navigator->items, navigator->itemCount);
    navigator->items = nullptr;
    navigator->itemCount = 0;
}

bool WaitNavigator(FolderNavigator* navigator) {
    // The event stays set once the listing is done, so later calls return at once. State may be
    // read only after this wait.
    if (navigator->listed) WaitForSingleObject(navigator->listed, INFINITE);
    return navigator->state == kNavigatorReady;
}

void FreeNavigator(FolderNavigator* navigator) {
    if (!navigator) return;
    // A navigator still listing (the shell's window collection can take long
    // to answer) finishes on its own, so that a new file never waits for it.
    CloseHandle(navigator->thread);
    SetEvent(navigator->letGo);  // the record may be gone from here on
}

void StartNavigator(ViewerState* state, const Utf16* path, HWND originWindow) {
    // The old navigator is let go first, without waiting, so its thread may still be listing while
    // the new one starts.
    FreeNavigator(state->navigator);
    state->navigator = nullptr;
    FolderNavigator* navigator = static_cast<FolderNavigator*>(ProcessAllocZeroed(sizeof(FolderNavigator)));
    if (navigator) {
        navigator->originWindow = originWindow;
        navigator->state = kNavigatorWorking;
        navigator->path = AbsolutePath(path);
        navigator->listed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        navigator->letGo = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (navigator->path && navigator->listed && navigator->letGo) {
            // The thread cannot free the record before letGo is set, so storing the handle after
            // the thread has begun is in time.
            navigator->thread = CreateThread(nullptr, 0, NavigatorThread, navigator, 0, nullptr);
        }
        // The record was zeroed, so the handle is also null when the path or an event could not be
        // had and no thread was tried.
        if (!navigator->thread) {
            if (navigator->listed) CloseHandle(navigator->listed);
            if (navigator->letGo) CloseHandle(navigator->letGo);
            ProcessFree(navigator->path);
            ProcessFree(navigator);
            navigator = nullptr;
        }
    }
    state->navigator = navigator;
    // The commands are enabled as soon as the thread runs, before the result is known; a listing
    // that fails shows only when StepNavigator returns false.
    EnableFileSteps(state, navigator != nullptr);
}

// The path buffer must hold kNavigatorPathCapacity units. It is written only when the method
// returns true.
bool StepNavigator(FolderNavigator* navigator, Utf16* path, bool backwards) {
    if (!WaitNavigator(navigator) || navigator->itemCount == 0) return false;
    const uint32_t last = navigator->itemCount - 1;
    for (;;) {
        const uint32_t at = navigator->current;
        // With 5 items, forward from 4 gives 0 and backwards from 0 gives 4.
        const uint32_t next = backwards ? (at == 0 ? last : at - 1) : (at >= last ? 0 : at + 1);
        navigator->current = next;
        // With 4 items and start 2, forward steps give 3, 0 and 1, and the fourth returns false
        // with current back at 2. A single item returns false at once. This check also ends the
        // loop when every name is too long.
        if (next == navigator->start) return false;  // the round is complete
        wchar_t* name = ParsingName(navigator->folder, navigator->items[next]);
        if (!name) return false;
        const uint64_t length = TextLength(reinterpret_cast<const Utf16*>(name));
        // The zero needs a unit too: 259 characters fit, 260 do not.
        if (length < kNavigatorPathCapacity) {
            CopyBytes(path, name, (length + 1) * sizeof(Utf16));
            CoTaskMemFree(name);
            return true;
        }
        // Cut short it would name another file or none: pass it over.
        CoTaskMemFree(name);
    }
}

bool IsSupportedFile(const Utf16* path) {
    FileView view = {};
    if (!OpenFileView(&view, path, nullptr)) return false;
    // The extension plays no part: the file's bytes must be recognized as an image or a mesh.
    const bool supported =
        DetectImageKind(view.data, view.size) != kImageNone || DetectMeshKind(view.data, view.size) != kMeshNone;
    CloseFileView(&view);
    return supported;
}
