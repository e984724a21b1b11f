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

FILE* OpenPamFile(const Options& options, const char* displayPath, uint32_t index) {
    char path[4096];
    snprintf(path, sizeof(path), "%s/%s.%u.pam", options.pamFolder, BaseName(displayPath), index);
    return fopen(path, "wb");
}

bool WritePamFile(const Options& options, const char* displayPath, uint32_t index, const uint32_t* pixels,
                  const SubImageInfo& info) {
    FILE* out = OpenPamFile(options, displayPath, index);
    if (!out) return false;
    const bool written = WritePam(out, pixels, info.width, info.height);
    return fclose(out) == 0 && written;
}

void ReportPamFailure(const Options& options) {
    fprintf(stderr, "varnok-probe: cannot write a PAM file to %s\n", options.pamFolder);
}

// A sub-image whose rows decode on their own goes through in strips of about
// 256 KB, top strip first: no whole frame is ever held, which on large
// pictures spares the kernel the zeroing of a frame's fresh pages.
bool ProbeInStrips(const Options& options, const ImageDocument& document, uint32_t index, const SubImageInfo& info,
                   const char* displayPath, const DiagnosticSink* sink) {
    const uint32_t width = info.width, height = info.height;
    const uint64_t stripPixels = uint64_t(256) << 8;  // 256 KB of pixels
    const uint32_t stripRows =
        uint32_t(width >= stripPixels ? 1 : (stripPixels / width < height ? stripPixels / width : height));
    uint32_t* strip = AllocArrayOf<uint32_t>(g_processHeap, uint64_t(width) * stripRows, sink);
    if (!strip) return false;
    bool ok = true;
    // Strips from the top (rows first to first + rows - 1, counted from the
    // bottom) while `use` asks for more.
    auto each = [&](auto&& use) {
        for (uint32_t done = 0; ok && done < height;) {
            const uint32_t rows = height - done < stripRows ? height - done : stripRows;
            const uint32_t first = height - done - rows;
            if (!DecodeSubImageRows(document, index, first, rows, strip)) ok = false;
            else if (!use(rows)) return;
            done += rows;
        }
    };
    if (!options.pamFolder) {
        each([](uint32_t) { return true; });
    } else {
        // The file is written as RGB while every strip so far is opaque; at
        // the first strip with alpha it begins again as RGB_ALPHA. Pictures
        // with alpha mostly show it in their first strips, opaque ones are
        // gone through once.
        for (int attempt = 0; ok && attempt < 2; ++attempt) {
            const bool opaque = attempt == 0;
            FILE* out = OpenPamFile(options, displayPath, index);  // truncates what an attempt left
            PamWriter writer;
            const bool started = out && StartPam(&writer, out, width, height, opaque);
            bool translucent = false;
            if (started) {
                each([&](uint32_t rows) {
                    translucent = opaque && !AllOpaque(strip, uint64_t(width) * rows);
                    if (!translucent) AddPamRows(&writer, strip, width, rows);
                    return !translucent;
                });
            }
            const bool finished = out && FinishPam(&writer);
            const bool closed = out && fclose(out) == 0;
            if (!ok) break;
            if (translucent) continue;
            if (!started || !finished || !closed) {
                ReportPamFailure(options);
                ok = false;
            }
            break;
        }
    }
    ProcessFree(strip);
    return ok;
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
        if (CanDecodeSubImageRows(document, i)) {
            if (!ProbeInStrips(options, document, i, info, displayPath, sink)) ok = false;
            continue;
        }
        uint32_t* pixels = AllocArrayOf<uint32_t>(g_processHeap, uint64_t(info.width) * info.height, sink);
        if (!pixels) {
            ok = false;
            continue;
        }
        if (!DecodeSubImage(document, i, pixels, sink)) {
            ok = false;
        } else if (options.pamFolder && !WritePamFile(options, displayPath, i, pixels, info)) {
            ReportPamFailure(options);
            ok = false;
        }
        ProcessFree(pixels);
    }
    ReleaseImage(&document);
    return ok ? ProbeResult::Loaded : ProbeResult::Failed;
}
