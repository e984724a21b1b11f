// What the probe's per-kind parts share: options, the output of one file, and
// the hooks that recognise and describe a file.
#pragma once

#include "foundation/diagnostics.h"
#include "foundation/fileview.h"

#include <stddef.h>

struct Options {
    bool quiet;
    const char* pamFolder;  // UTF-8, or null
    const char* pngFolder;  // UTF-8, or null (native builds only)
    const char* plyFolder;  // UTF-8, or null
};

// The last part of a path, after its last / or \\.
const char* BaseName(const char* path);

// Lines of one file after its diagnostics, gathered while the file is read.
struct ProbeOutput {
    char* text;
    size_t length;
    size_t capacity;
};

void ProbeAppend(ProbeOutput* output, const char* bytes, size_t length);
void ProbePrint(ProbeOutput* output, const char* format, ...) __attribute__((format(printf, 2, 3)));

enum class ProbeResult { NotThisKind, Loaded, Failed };

// Raster kinds: prints the kind and subimage lines (and writes PAM files when
// asked) for a file that is one of them.
ProbeResult ProbeImage(const Options& options, const FileView& view, const char* displayPath,
                       const DiagnosticSink* sink, ProbeOutput* output);
// 3D kinds: kind, node, mesh, texture and bbox lines (and the drawn scene as
// a PLY file when asked).
ProbeResult ProbeMesh(const Options& options, const FileView& view, const char* displayPath,
                      const DiagnosticSink* sink, ProbeOutput* output);
