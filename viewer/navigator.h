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

// Process heap. The thread writes the fields; the main thread reads them only
// after waiting for the listing. The shell's objects and the record itself are
// released by the thread once the viewer lets the navigator go: released on
// the window's thread after the listing thread had left COM, every file's
// listing stayed behind in the process (tens of KB per file).
struct FolderNavigator {
    HANDLE thread;
    HANDLE listed;  // set by the thread once the listing is done (null: listed without a thread)
    HANDLE letGo;   // set by the viewer when it no longer needs the navigator
    uint8_t state;
    IFolderView* folderView;  // the Explorer window's, or null
    IShellFolder* folder;
    PITEMID_CHILD* items;  // each from the shell's task allocator; display or enumeration order
    uint32_t itemCount;
    uint32_t current;  // the item shown now
    uint32_t start;    // where the present round began; a step that arrives there stops
    Utf16* path;       // the opened file's absolute path; freed once listed
    HWND originWindow;
};

// Paths handed out by StepNavigator: at most this many units, the zero included.
constexpr uint32_t kNavigatorPathCapacity = 260;

// Replaces the viewer state's navigator and enables or grays Previous and Next File.
void StartNavigator(ViewerState* state, const Utf16* path, HWND originWindow);
// Waits without limit for the listing; true when the navigator is ready.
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
// Releases the shell objects and items of a navigator, on the thread that listed them.
void ReleaseNavigatorItems(FolderNavigator* navigator);
// Lets a navigator go (null: nothing) without waiting: its thread, listing or
// done, releases what it holds and frees the record.
void FreeNavigator(FolderNavigator* navigator);
