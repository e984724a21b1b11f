// The front door of the 3D loaders: the kind of a file from its first bytes,
// and the load of a file of a known kind into a mesh document.
#pragma once

#include "mesh/mesh_document.h"

MeshKind DetectMeshKind(const uint8_t* data, uint64_t size);

// Kind 0 detects first. The document's kind is set before its loader runs;
// the document heap belongs to the caller.
bool LoadMesh(MeshDocument* document, uint32_t kind, const uint8_t* begin, const uint8_t* end, HeapHandle heap,
              const DiagnosticSink* sink);
