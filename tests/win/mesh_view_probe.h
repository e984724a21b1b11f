// What the UI tests read from and do to the 3D view from inside the viewer
// (the test helper library runs there): its camera and device, and a window
// target that fails on demand. Its picture the tests read from the screen.
#pragma once

#include <windows.h>

#include <cstdint>

#include "render/gpu/mesh_view.h"

struct MeshViewReading {
    uint32_t pitch, yaw;
    float zoom;
    float target[3];
    float radius;
    float centre[3];
    uint8_t rotating, panning, texturesOn, lightingOn;
    uint32_t hasDevice, hasScene;
    uint32_t sampleCount;  // of the window target; 0 without a device
    uint32_t readsBack;    // the window target takes the read-back path
    int32_t width, height;
};

// Which call of the window target fails, and with what: Present (on the
// read-back path the read-back's Map, once) or the resize (on the read-back
// path the next texture creation).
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

// The moments of the view's latest open and the performance counter's
// frequency (ReadOpenMoments).
struct OpenMomentsReading {
    OpenMoments moments;
    int64_t frequency;
};
