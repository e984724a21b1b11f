// The front door of the 3D loaders: the kind of a file from its first bytes,
// and the load of a file of a known kind into a mesh document. A
// gzip-compressed file has the kind of the data it holds, which the load
// inflates into the document heap first.
#pragma once

#include "foundation/fileview.h"
#include "mesh/gzip_inflate.h"
#include "mesh/mesh_document.h"

MeshKind DetectMeshKind(const uint8_t* data, uint64_t size);

// Kind 0 detects first. The document's kind is set before its loader runs;
// the document heap belongs to the caller. For a compressed file the reports
// after a text base report (code 8) point into the inflated text.
bool LoadMesh(MeshDocument* document, uint32_t kind, const uint8_t* begin, const uint8_t* end, HeapHandle heap,
              const DiagnosticSink* sink);

// LoadMesh giving back what the load no longer needs as it goes
// (MeshLoadMemory flags; kMeshLoadReleasesFilePages only for bytes that are
// a file view).
bool LoadMeshWithMemory(MeshDocument* document, uint32_t kind, const uint8_t* begin, const uint8_t* end,
                        uint32_t memory, HeapHandle heap, const DiagnosticSink* sink);

// LoadMesh of a whole mapped file, as a program opens one: once a VRML file is
// parsed (or a compressed file inflated) nothing reads the view's bytes again
// but the few texts that the document points to, so its pages are let go
// (they come back from the file where they are read), and each VRML 2.0
// geometry's parse lists go once built: the triangulated output does not stand
// beside the whole file and its parse graph in memory.
bool LoadMeshFromView(MeshDocument* document, uint32_t kind, const FileView& view, HeapHandle heap,
                      const DiagnosticSink* sink);
// The same with the bounds a compressed file must inflate within
// (kDefaultInflateLimits for LoadMeshFromView).
bool LoadMeshFromViewWithinLimits(MeshDocument* document, uint32_t kind, const FileView& view, HeapHandle heap,
                                  const InflateLimits* inflateLimits, const DiagnosticSink* sink);
