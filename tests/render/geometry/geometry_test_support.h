// Shared by the geometry builder tests: a colour source that records the
// indices it is asked for, and a heap per case.
#pragma once

#include "render/geometry/triangulate.h"

#include <vector>

struct RecordingColours {
    ColourSource source;
    std::vector<uint32_t> asked;
    RecordingColours() {
        source.lastDistinct = 0;
        source.fill = [](const ColourSource* self, uint32_t index, uint32_t* colours) {
            RecordingColours* me = const_cast<RecordingColours*>(reinterpret_cast<const RecordingColours*>(self));
            me->asked.push_back(index);
            for (int i = 0; i < 4; ++i) colours[i] = index * 4 + uint32_t(i);
        };
    }
};

struct GeometryHeap {
    HeapHandle heap = CreateDocumentHeap(nullptr);
    ~GeometryHeap() { DestroyDocumentHeap(heap); }
};

inline uint64_t VertexCount(const SceneMesh& mesh) { return uint64_t(mesh.verticesEnd - mesh.verticesBegin); }
inline uint64_t TriangleCount(const SceneMesh& mesh) { return uint64_t(mesh.indicesEnd - mesh.indicesBegin) / 3; }
