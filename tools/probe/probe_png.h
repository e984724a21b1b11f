// PNG files of decoded sub-images (native builds): every sub-image of a file
// for --png, and the desktop thumbnail of a file's first sub-image for
// --thumbnail.
#pragma once

#include "image/image.h"
#include "tools/probe/probe.h"

#include <stdio.h>

// Names of one file's PNG files, kept until the file is done so that no two
// of its sub-images are written to the same name.
struct PngNames {
    char** names;  // owned, each owned
    uint32_t count, capacity;
};
void ReleasePngNames(PngNames* names);

// The file name part for sub-image `index` of a file named baseName:
// "<base>.<index>.png", or for a named item "<base>.<name>.png" and, for the
// smaller levels of a mip texture, "<base>.<name>.mip<N>.png". The name's
// bytes outside printable ASCII, the dot and the characters that a Windows
// or Unix file name cannot hold become "_", so that the name stays one part
// of a path inside the folder. A part already given to an earlier sub-image
// of the file (compared without case, for file systems that ignore it) gets
// ".<index>" before ".png". False when it does not fit in capacity bytes.
bool BuildPngName(char* out, size_t capacity, const char* baseName, uint32_t index, const SubImageName& name,
                  PngNames* used);

// Decodes sub-image `index` and writes it to the file in straight alpha:
// palette indices with the sub-image's own palette where it has them, else
// RGB (every pixel opaque) or RGBA.
bool WriteSubImagePng(const ImageDocument& document, uint32_t index, const SubImageInfo& info, FILE* out,
                      const DiagnosticSink* sink);

// --thumbnail SIZE INPUT OUTPUT: the first sub-image fitted into SIZE x SIZE
// (never enlarged), straight alpha, as RGBA or RGB PNG with the picture's own
// size in Thumb::Image::Width and Thumb::Image::Height. Gives the exit status.
int WriteThumbnail(uint32_t size, const Utf16* input, const char* output);
