// The raster side of the probe: kind, one line per sub-image, and with --pam
// every decoded sub-image as a PAM file.
#include "foundation/memory.h"
#include "foundation/utf8.h"
#include "image/image.h"
#include "tools/probe/pam.h"
#include "tools/probe/probe.h"
#ifdef VARNOK_PROBE_PNG
#include "tools/probe/png_file.h"
#include "tools/probe/probe_png.h"
#endif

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

// A PAM file that is there already is written over in place and cut to its
// new length when finished: its pages are used again instead of being freed
// by a truncation and then allocated anew, most of the cost of writing a
// large picture to a memory file system.
FILE* OpenPamFile(const Options& options, const char* displayPath, uint32_t index) {
    char path[4096];
    snprintf(path, sizeof(path), "%s/%s.%u.pam", options.pamFolder, BaseName(displayPath), index);
    FILE* existing = fopen(path, "r+b");
    return existing ? existing : fopen(path, "wb");
}

void ReportPamFailure(const Options& options) {
    fprintf(stderr, "varnok-probe: cannot write a PAM file to %s\n", options.pamFolder);
}

// Rows in a strip: about 256 KB of pixels, small enough to stay in the cache
// between being decoded, checked for alpha and converted.
uint32_t StripRows(uint32_t width, uint32_t height) {
    const uint64_t stripPixels = uint64_t(256) << 8;
    return uint32_t(width >= stripPixels ? 1 : (stripPixels / width < height ? stripPixels / width : height));
}

// Goes through a sub-image in strips from the top: fetch(first, rows) gives
// rows first to first + rows - 1, counted from the bottom, bottom row first,
// or null when they cannot be had. With a PAM folder the strips are written
// as they come: as RGB while every pixel so far is opaque; at the first pixel
// with alpha the file begins again as RGB_ALPHA. Pictures with alpha mostly
// show it in their first strips, opaque ones are gone through once.
template <typename Fetch>
bool GoThroughStrips(const Options& options, const char* displayPath, uint32_t index, uint32_t width,
                     uint32_t height, Fetch&& fetch) {
    const uint32_t stripRows = StripRows(width, height);
    bool ok = true;
    // Strips from the top while `use` asks for more.
    auto each = [&](auto&& use) {
        for (uint32_t done = 0; ok && done < height;) {
            const uint32_t rows = height - done < stripRows ? height - done : stripRows;
            const uint32_t first = height - done - rows;
            const uint32_t* strip = fetch(first, rows);
            if (!strip) ok = false;
            else if (!use(strip, rows)) return;
            done += rows;
        }
    };
    if (!options.pamFolder) {
        each([](const uint32_t*, uint32_t) { return true; });
        return ok;
    }
    for (int attempt = 0; ok && attempt < 2; ++attempt) {
        const bool opaque = attempt == 0;
        FILE* out = OpenPamFile(options, displayPath, index);  // over what an attempt left
        PamWriter writer;
        const bool started = out && StartPam(&writer, out, width, height, opaque);
        bool translucent = false;
        if (started) {
            each([&](const uint32_t* strip, uint32_t rows) {
                translucent = !AddPamRows(&writer, strip, width, rows);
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
    return ok;
}

// A sub-image whose rows decode on their own is decoded a strip at a time: no
// whole frame is ever held, which on large pictures spares the kernel the
// zeroing of a frame's fresh pages.
bool ProbeInStrips(const Options& options, const ImageDocument& document, uint32_t index, const SubImageInfo& info,
                   const char* displayPath, const DiagnosticSink* sink) {
    const uint32_t width = info.width;
    uint32_t* strip = AllocArrayOf<uint32_t>(g_processHeap, uint64_t(width) * StripRows(width, info.height), sink);
    if (!strip) return false;
    const bool ok =
        GoThroughStrips(options, displayPath, index, width, info.height, [&](uint32_t first, uint32_t rows) {
            return DecodeSubImageRows(document, index, first, rows, strip) ? strip : nullptr;
        });
    ProcessFree(strip);
    return ok;
}

// Passes reports on, after letting through unanswered the ones an earlier pass
// over the same stream already passed on (each was answered go on, or there
// would be no second pass).
struct RepeatedReports {
    const DiagnosticSink* sink;
    uint32_t passedOn;
    uint32_t toSkip;
};

uint64_t PassReportOn(void* context, uint32_t code, uint64_t argument, const Utf16* trace) {
    RepeatedReports* reports = static_cast<RepeatedReports*>(context);
    if (reports->toSkip > 0) {
        --reports->toSkip;
        return 1;
    }
    ++reports->passedOn;
    return reports->sink ? reports->sink->report(reports->sink->context, code, argument, trace) : 1;
}

// What a decoding through a window writes to.
struct WindowTarget {
    PamWriter* writer;  // null without a PAM folder
    uint32_t width, height;
    bool translucent;  // an RGB writer met alpha
};

bool TakeRows(void* context, const uint32_t* rows, uint32_t firstRow, uint32_t rowCount) {
    WindowTarget* target = static_cast<WindowTarget*>(context);
    if (!target->writer) return true;
    if (PlacePamRows(target->writer, rows, target->width, firstRow, rowCount, target->height)) return true;
    target->translucent = target->writer->ok;
    return false;
}

// A sub-image that decodes only from the start but hands its rows over as
// they are finished (run-length bitmaps) goes through a window of rows, each
// run written where it belongs in the file: as RGB until a pixel with alpha
// comes, then once more from the start as RGB_ALPHA, with the reports of the
// first pass not repeated.
bool ProbeInWindow(const Options& options, const ImageDocument& document, uint32_t index, const SubImageInfo& info,
                   const char* displayPath, const DiagnosticSink* sink) {
    const uint32_t width = info.width, height = info.height;
    uint32_t windowRows = StripRows(width, height);
    if (windowRows < kBmpRunWindowRows) windowRows = height < kBmpRunWindowRows ? height : kBmpRunWindowRows;
    uint32_t* window = AllocArrayOf<uint32_t>(g_processHeap, uint64_t(width) * windowRows, sink);
    if (!window) return false;
    RepeatedReports reports = {sink, 0, 0};
    const DiagnosticSink counted = {&reports, PassReportOn, sink && sink->ignoresTraces};
    bool ok = true;
    if (!options.pamFolder) {
        WindowTarget target = {nullptr, width, height, false};
        ok = DecodeSubImageInWindow(document, index, window, windowRows, {&target, TakeRows}, sink);
    }
    for (int attempt = 0; options.pamFolder && attempt < 2; ++attempt) {
        const bool opaque = attempt == 0;
        FILE* out = OpenPamFile(options, displayPath, index);  // over what an attempt left
        PamWriter writer;
        const bool started = out && StartPam(&writer, out, width, height, opaque);
        // Without a file to write, the picture is still decoded for its reports.
        WindowTarget target = {started ? &writer : nullptr, width, height, false};
        reports.toSkip = reports.passedOn;
        reports.passedOn = 0;
        const bool decoded =
            DecodeSubImageInWindow(document, index, window, windowRows, {&target, TakeRows}, &counted);
        const bool finished = out && FinishPam(&writer);
        const bool closed = out && fclose(out) == 0;
        if (target.translucent) continue;
        if (!started || !finished || !closed) {
            ReportPamFailure(options);
            ok = false;
        } else if (!decoded) {
            ok = false;
        }
        break;
    }
    ProcessFree(window);
    return ok;
}

// Any other sub-image is decoded whole, then written a strip at a time from
// the frame, each strip checked and converted while it is in the cache.
bool ProbeWhole(const Options& options, const ImageDocument& document, uint32_t index, const SubImageInfo& info,
                const char* displayPath, const DiagnosticSink* sink) {
    const uint32_t width = info.width;
    uint32_t* pixels = AllocArrayOf<uint32_t>(g_processHeap, uint64_t(width) * info.height, sink);
    if (!pixels) return false;
    const bool ok = DecodeSubImage(document, index, pixels, sink) &&
                    GoThroughStrips(options, displayPath, index, width, info.height,
                                    [&](uint32_t first, uint32_t) { return pixels + uint64_t(first) * width; });
    ProcessFree(pixels);
    return ok;
}

// A WAD item's name as the viewer shows it, in UTF-8, as one word: spaces,
// control characters and "%" written as %XX.
void PrintItemName(ProbeOutput* output, const SubImageName& name) {
    Utf16 wide[16 * 4];
    const TextArgument text = {name.bytes, name.length, 0};
    const size_t units = size_t(DecodeTextArgument(&text, wide) - wide);
    char utf8[16 * 4 * 3 + 1];
    const size_t bytes = Utf16ToUtf8(wide, units, utf8, sizeof(utf8) - 1);
    ProbePrint(output, " name ");
    for (size_t i = 0; i < bytes; ++i) {
        const uint8_t c = uint8_t(utf8[i]);
        if (c <= 32 || c == '%' || c == 127) ProbePrint(output, "%%%02X", c);
        else ProbeAppend(output, utf8 + i, 1);
    }
    if (name.mipLevel != kNoMipLevel) ProbePrint(output, " mip %u", name.mipLevel);
}

#ifdef VARNOK_PROBE_PNG
bool WritePngFile(const Options& options, const ImageDocument& document, uint32_t index, const SubImageInfo& info,
                  const char* displayPath, PngNames* names, const DiagnosticSink* sink) {
    char name[4096], path[8192];
    if (!BuildPngName(name, sizeof(name), BaseName(displayPath), index, GetSubImageName(document, index), names) ||
        snprintf(path, sizeof(path), "%s/%s", options.pngFolder, name) >= int(sizeof(path))) {
        fprintf(stderr, "varnok-probe: the PNG file's name is too long for %s\n", options.pngFolder);
        return false;
    }
    FILE* out = CreatePngFile(path);
    const bool written = out && WriteSubImagePng(document, index, info, out, sink);
    const bool closed = out && fclose(out) == 0;
    if (!out || (written && !closed)) fprintf(stderr, "varnok-probe: cannot write %s\n", path);
    return written && closed;
}
#endif

}  // namespace

ProbeResult ProbeImage(const Options& options, const FileView& view, const char* displayPath,
                       const DiagnosticSink* sink, ProbeOutput* output) {
    const ImageKind kind = DetectImageKind(view.data, view.size);
    if (kind == kImageNone) return ProbeResult::NotThisKind;
    ProbePrint(output, "kind image %s\n", KindName(kind));
    ImageDocument document;
    if (!ParseImage(&document, view.data, view.data + view.size, sink)) return ProbeResult::Failed;

    bool ok = true;
#ifdef VARNOK_PROBE_PNG
    PngNames pngNames = {nullptr, 0, 0};
#endif
    const uint32_t count = SubImageCount(document);
    for (uint32_t i = 0; i < count; ++i) {
        const SubImageInfo info = GetSubImageInfo(document, i);
        ProbePrint(output, "subimage %u %ux%u palette %u role %s", i, info.width, info.height, info.paletteSize,
                   info.role ? SubImageRoleLabel(info.role) : "-");
        const SubImageName name = GetSubImageName(document, i);
        if (name.bytes) PrintItemName(output, name);
        ProbePrint(output, " format %s\n", PixelFormatName(info.format));
        if (info.width == 0 || info.height == 0) continue;  // an entry nothing here decodes (PNG)
        bool probed;
        if (CanDecodeSubImageRows(document, i)) probed = ProbeInStrips(options, document, i, info, displayPath, sink);
        else if (CanDecodeSubImageInWindow(document, i))
            probed = ProbeInWindow(options, document, i, info, displayPath, sink);
        else probed = ProbeWhole(options, document, i, info, displayPath, sink);
        if (!probed) ok = false;
#ifdef VARNOK_PROBE_PNG
        if (probed && options.pngFolder && !WritePngFile(options, document, i, info, displayPath, &pngNames, sink))
            ok = false;
#endif
    }
#ifdef VARNOK_PROBE_PNG
    ReleasePngNames(&pngNames);
#endif
    ReleaseImage(&document);
    return ok ? ProbeResult::Loaded : ProbeResult::Failed;
}
