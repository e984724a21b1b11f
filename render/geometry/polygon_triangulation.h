// Faces that the fan from their first corner would fold over: ear clipping in
// the plane that fits the face best, so that the face's n - 2 triangles cover
// exactly the polygon, each wound as the face is. A face whose fan covers it
// (every convex face, and a concave one whose reflex corners its first corner
// sees) keeps the fan, and the builders write it as before.
#pragma once

#include "foundation/memory.h"

// Reused from face to face of one build; its block lives in the process heap.
struct PolygonScratch {
    void* block;
    uint64_t bytes;
    // Steps of ear clipping the build may still take; a face that would need
    // more keeps its fan, so a hostile face of many corners cannot stall the load.
    uint64_t stepsLeft;
};

// Steps for a build of this many face corners: about a thousand per corner,
// which a dense outline of 200,000 corners nearly needs and a face built to
// defeat the clipping (a crowd of corners in every ear) soon spends, so the
// time stays in proportion to the file.
uint64_t EarClippingSteps(uint64_t corners);

PolygonScratch StartPolygonScratch(uint64_t steps);
void FreePolygonScratch(PolygonScratch* scratch);

// A face of the face set: `count` corners, indices into `coordinates` (three
// floats each, `coordinateCount` of them). True when some fan triangle turns
// against the face's Newell normal, beyond what rounding can make of a corner
// that is straight. A corner outside the coordinates, or a face with no
// direction or with values not finite, gives false: such a face keeps its fan.
bool FanFoldsFace(const float* coordinates, uint32_t coordinateCount, const uint32_t* indices, uint64_t count);
// The same for a polygon of the plane (two floats a point), as the cross
// section of an extrusion.
bool FanFoldsPolygon(const float* points, uint64_t count);

enum ClipResult { kClipped, kClipKeepFan, kClipOutOfMemory };

// Triangles as 3 (count - 2) corner positions (0 .. count - 1) in the
// scratch, each wound as the polygon; valid until the next call. kClipKeepFan
// for polygons that cross themselves, have no area, or would take more steps
// than are left. Out of memory is reported to the sink.
ClipResult EarClipFace(PolygonScratch* scratch, const float* coordinates, uint32_t coordinateCount,
                       const uint32_t* indices, uint64_t count, const uint32_t** triangles, const DiagnosticSink* sink);
ClipResult EarClipPolygon(PolygonScratch* scratch, const float* points, uint64_t count, const uint32_t** triangles,
                          const DiagnosticSink* sink);
