// Folder navigation: Left and Right step through the other files of the shown
// file's folder, in the order of the Explorer window the viewer was started
// from, or else in the shell's enumeration order. The folder is listed on a
// thread of its own; stepping waits for it.
#pragma once

#include "viewer/viewer_state.h"

#include <shlobj.h>

enum : uint8_t {
    kNavigatorWorking = 0,  // also: COM could not be initialized on the thread
    kNavigatorReady = 1,
    kNavigatorFailed = 2,
};

// Process heap, owned by the viewer state. The thread writes the fields; the
// main thread reads them only after waiting for it.
struct FolderNavigator {
    HANDLE thread;  // null once waited for
    uint8_t state;
    IFolderView* folderView;  // the Explorer window's, or null
    IShellFolder* folder;
    PITEMID_CHILD* items;  // each from the shell's task allocator; display or enumeration order
    uint32_t itemCount;
    uint32_t current;  // the item shown now
    uint32_t start;    // where the present round began; a step that arrives there stops
    Utf16* path;       // the opened file's absolute path; freed once waited for
    HWND originWindow;
    // Who frees the record: the viewer once it has waited, or the thread when
    // the viewer replaced the navigator before the thread was done.
    volatile LONG owner;  // NavigatorOwner
};

// Paths handed out by StepNavigator: at most this many units, the zero included.
constexpr uint32_t kNavigatorPathCapacity = 260;

// Replaces the viewer state's navigator and enables or grays Previous and Next File.
void StartNavigator(ViewerState* state, const Utf16* path, HWND originWindow);
// Waits without limit for the thread (once); true when the navigator is ready.
bool WaitNavigator(FolderNavigator* navigator);
// The next (or previous) item's path, wrapping round; false when the round
// is complete or the name cannot be had. Items whose names do not fit the
// buffer (kNavigatorPathCapacity) are passed over.
bool StepNavigator(FolderNavigator* navigator, Utf16* path, bool backwards);
// A raster or 3D kind this viewer reads, by content; false when it cannot be opened.
bool IsSupportedFile(const Utf16* path);

// ---- the thread's steps, given their shell objects from outside ----

// The whole listing of the thread after COM is up: the origin window's
// Explorer view through the collection of shell windows (may be null), else
// the folder's enumeration; then the path among the items. Sets the state.
void ListNavigatorFolder(FolderNavigator* navigator, IShellWindows* windows, HWND desktopShellWindow);
// The folder view of the shell window that shows the origin window: the
// desktop's entry when the origin is the desktop's shell window, otherwise the
// entry whose top-level window is the origin.
bool FindOriginFolderView(IShellWindows* windows, HWND origin, HWND desktopShellWindow, IFolderView** view);
// Every item of the enumerator into a new array grown 1024 items at a time;
// on failure nothing is kept.
bool ListEnumeratedItems(IEnumIDList* enumerator, PITEMID_CHILD** items, uint32_t* count);
// Two item identifier lists of equal size and bytes, item by item.
bool SameItemIdList(PCUIDLIST_RELATIVE a, PCUIDLIST_RELATIVE b);
// The way the file system compares names: ordinal, ignoring case.
bool SamePath(const Utf16* a, const Utf16* b);
// Releases the shell objects and items of a navigator whose thread has ended.
void ReleaseNavigatorItems(FolderNavigator* navigator);
// Waits for, releases and frees a navigator (null: nothing).
void FreeNavigator(FolderNavigator* navigator);
