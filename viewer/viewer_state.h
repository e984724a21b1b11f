// The viewer state: the main window's record, owned by the main routine's
// frame for the life of the process and kept in the main window's user data.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <commctrl.h>

#include "foundation/catalogue.h"
#include "foundation/fileview.h"
#include "foundation/memory.h"

struct ImageDocument;
struct MeshDocument;
struct MeshScene;
struct LoadJob;
struct FolderNavigator;

enum : uint8_t {
    kDocumentNone = 0,
    kDocumentImage = 1,
    kDocumentMesh = 2,
};

// The shown document, moved here from its load job when loading succeeds.
struct ShownDocument {
    uint8_t kind;
    FileView file;
    HeapHandle heap;
    ImageDocument* image;
    MeshScene* scene;
    uint8_t* nodeVisibility;
    HTREEITEM* nodeTreeItems;
    MeshDocument* mesh;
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
    FolderNavigator* navigator;
    HIMAGELIST treeImageList;
    ShownDocument document;
};
