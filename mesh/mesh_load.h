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

// LoadMesh of a whole mapped file. Once a VRML file is parsed (or a compressed
// file inflated) nothing reads the view's bytes again but the few texts that
// the document points to, so its pages are let go: they come back from the
// file where they are read, and the triangulated output does not stand beside
// the whole file in memory.
bool LoadMeshFromView(MeshDocument* document, uint32_t kind, const FileView& view, HeapHandle heap,
                      const DiagnosticSink* sink);
// The same with the bounds a compressed file must inflate within
// (kDefaultInflateLimits for LoadMeshFromView).
bool LoadMeshFromViewWithinLimits(MeshDocument* document, uint32_t kind, const FileView& view, HeapHandle heap,
                                  const InflateLimits* inflateLimits, const DiagnosticSink* sink);
