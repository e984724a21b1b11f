// The viewer state: the main window's record, owned by the main routine's
// frame for the life of the process and kept in the main window's user data.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <commctrl.h>

#include "foundation/catalogue.h"
#include "foundation/fileview.h"
#include "foundation/memory.h"
#include "image/image.h"
#include "mesh/mesh_document.h"
#include "render/gpu/scene.h"

struct LoadJob;
struct FolderNavigator;

enum : uint32_t {
    kDocumentNone = 0,
    kDocumentImage = 1,
    kDocumentMesh = 2,
};

// A loaded document: filled by the load job's worker and moved as it is into
// the viewer state when the load succeeds.
struct LoadedDocument {
    uint32_t kind;
    FileView file;
    HeapHandle heap;      // mesh documents only
    ImageDocument image;  // kind 1; its own kind is 0 when empty
    MeshScene* scene;     // kind 2, and the three fields below
    uint8_t* nodeVisibility;  // one byte per node, 1 visible (document heap)
    HTREEITEM* nodeTreeItems;  // one per node, filled by the scene tree (document heap)
    MeshDocument mesh;
};

struct ViewerState {
    HWND mainWindow;
    HMENU menu;
    HACCEL accelerators;
    HACCEL activeAccelerators;  // accelerators while the main window is active, else null
    FormattingSink viewerSink;  // appends each text and a line break to the diagnostics box
    uint32_t currentSubImage;
    uint32_t currentSubImageWidth;
    uint32_t currentSubImageHeight;
    LoadJob* currentJob;
    // Jobs whose workers still run, the current one and superseded ones (the
    // workers of superseded jobs that end on their own decrease it too).
    volatile uint32_t runningJobs;
    // A file to load once fewer jobs run (process heap), or null.
    Utf16* waitingPath;
    FolderNavigator* navigator;
    HIMAGELIST treeImageList;
    LoadedDocument document;
    Utf16* documentPath;  // the shown document's file (process heap), null without one
    uint8_t alphaShown;   // View > Alpha: the image view shows the alpha channel
};
