// The raster side of the probe: kind, one line per sub-image, and with --pam
// every decoded sub-image as a PAM file.
#include "foundation/memory.h"
#include "image/image.h"
#include "tools/probe/pam.h"
#include "tools/probe/probe.h"

#include <stdio.h>
#include <string.h>

namespace {

const char* KindName(uint32_t kind) {
    switch (kind) {
    case kImageBmp: return "bmp";
    case kImageRawWar: return "raw-war";
    case kImageDidSprite: return "did-sprite";
    case kImageIconCursor: return "icon-cursor";
    case kImageSprite: return "sprite";
    case kImageWad: return "wad";
    case kImageIff: return "iff";
    case kImageTim: return "tim";
    case kImagePcx: return "pcx";
    default: return "none";
    }
}

const char* BaseName(const char* path) {
    const char* base = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') base = p + 1;
    return base;
}

bool WritePamFile(const Options& options, const char* displayPath, uint32_t index, const uint32_t* pixels,
                  const SubImageInfo& info) {
    char path[4096];
    snprintf(path, sizeof(path), "%s/%s.%u.pam", options.pamFolder, BaseName(displayPath), index);
    FILE* out = fopen(path, "wb");
    if (!out) return false;
    const bool written = WritePam(out, pixels, info.width, info.height);
    return fclose(out) == 0 && written;
}

}  // namespace

ProbeResult ProbeImage(const Options& options, const FileView& view, const char* displayPath,
                       const DiagnosticSink* sink, ProbeOutput* output) {
    const ImageKind kind = DetectImageKind(view.data, view.size);
    if (kind == kImageNone) return ProbeResult::NotThisKind;
    ProbePrint(output, "kind image %s\n", KindName(kind));
    ImageDocument document;
    if (!ParseImage(&document, view.data, view.data + view.size, sink)) return ProbeResult::Failed;

    bool ok = true;
    const uint32_t count = SubImageCount(document);
    for (uint32_t i = 0; i < count; ++i) {
        const SubImageInfo info = GetSubImageInfo(document, i);
        ProbePrint(output, "subimage %u %ux%u palette %u role %s format %s\n", i, info.width, info.height,
                   info.paletteSize, info.role ? SubImageRoleLabel(info.role) : "-", PixelFormatName(info.format));
        if (info.width == 0 || info.height == 0) continue;  // an entry nothing here decodes (PNG)
        uint32_t* pixels = AllocArrayOf<uint32_t>(g_processHeap, uint64_t(info.width) * info.height, sink);
        if (!pixels) {
            ok = false;
            continue;
        }
        if (!DecodeSubImage(document, i, pixels, sink)) {
            ok = false;
        } else if (options.pamFolder && !WritePamFile(options, displayPath, i, pixels, info)) {
            fprintf(stderr, "varnok-probe: cannot write a PAM file to %s\n", options.pamFolder);
            ok = false;
        }
        ProcessFree(pixels);
    }
    ReleaseImage(&document);
    return ok ? ProbeResult::Loaded : ProbeResult::Failed;
}
