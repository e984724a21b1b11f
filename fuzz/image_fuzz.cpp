// Parses any bytes as a raster file and decodes every sub-image and palette.
#include "foundation/memory.h"
#include "image/image.h"

static uint64_t Continue(void*, uint32_t, uint64_t, const Utf16*) { return 1; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DiagnosticSink sink = {nullptr, Continue};
    ImageDocument document;
    if (!ParseImage(&document, data, data + size, &sink)) return 0;
    for (uint32_t i = 0; i < SubImageCount(document); ++i) {
        const SubImageInfo info = GetSubImageInfo(document, i);
        const uint64_t pixels = uint64_t(info.width) * info.height;
        // Headers may claim pictures far beyond the fuzzer's memory; those are the caller's to refuse.
        if (pixels == 0 || pixels > (uint64_t(1) << 20)) continue;
        uint32_t* destination = AllocArrayOf<uint32_t>(g_processHeap, pixels, nullptr);
        if (!destination) continue;
        DecodeSubImage(document, i, destination, &sink);
        ProcessFree(destination);
        if (info.paletteSize) {
            uint32_t palette[256];
            GetSubImagePalette(document, i, palette);
        }
    }
    ReleaseImage(&document);
    return 0;
}
