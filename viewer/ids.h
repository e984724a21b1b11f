// Control ids of the main window and the command ids of its menu and keys.
#pragma once

#include "foundation/types.h"

enum : uint16_t {
    kControlImageView = 16,
    kControlMeshView = 17,
    kControlProgress = 18,
    kControlDiagnostics = 19,
    kControlSubImageList = 20,
    kControlSceneTree = 21,
    kControlPaletteView = 23,
    kControlTextureList = 24,
    kControlTabs = 25,
    kControlSampleCount = 26,
    kControlSampleLabel = 27,
};

enum : uint16_t {
    kCommandCancel = 2,  // the dialog manager's cancel (Esc without accelerators)
    kCommandOpen = 16640,
    kCommandExit = 16641,
    kCommandNextFile = 16642,
    kCommandPreviousFile = 16643,
    kCommandPreviousImage = 16644,
    kCommandNextImage = 16645,
    kCommandCopy = 16646,
    kCommandExport = 16647,
    kCommandAlpha = 16648,
    kCommandTextures = 16649,
    kCommandLighting = 16650,
    kCommandBindExtensions = 16651,
};

// Resources of the viewer's module.
enum : uint16_t {
    kResourceWindowIcon = 101,
    kResourceTreeIcons = 102,
};

constexpr uint32_t kMainControlCount = 11;
// Creation order, which is also the tab order.
extern const uint16_t kMainControlIds[kMainControlCount];
