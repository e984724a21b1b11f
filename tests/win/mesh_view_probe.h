// What the UI tests read from and do to the 3D view from inside the viewer
// (the test helper library runs there): its camera and device, the picture
// its window target holds, and a window target that fails on demand.
#pragma once

#include <windows.h>

#include <cstdint>

struct MeshViewReading {
    uint32_t pitch, yaw;
    float zoom;
    float target[3];
    float radius;
    float centre[3];
    uint8_t rotating, panning, texturesOn, lightingOn;
    uint32_t hasDevice, hasScene;
    uint32_t sampleCount;  // of the window target; 0 without a device
    int32_t width, height;
};

// The picture of the window target as last drawn, top row first, bytes R, G,
// B, A (sRGB); the pixels follow the header in the block.
constexpr uint32_t kViewPictureCapacity = 1600 * 1200;
struct ViewPictureHeader {
    uint32_t ok;
    uint32_t width, height;
};

// Which call of the window target fails from now on, and with what.
enum : uint32_t {
    kFailPresent = 1,
    kFailResize = 2,
};
struct SwapChainFault {
    uint32_t call;
    HRESULT result;
    uint32_t done;
};

// From now on every swap chain made off its window's thread first waits the
// pause (the window can be resized meanwhile), then sends its window a message
// and waits for the answer, as making a swap chain may do on some systems;
// only then is it made. done: the detour is in place.
struct SwapChainDetour {
    uint32_t pauseMilliseconds;
    uint32_t done;
};
