// Parses any bytes as a raster file and decodes every sub-image and palette,
// once with a sink that goes on and once with one that stops at the report
// the input chooses.
#include "foundation/memory.h"
#include "fuzz/fuzz_answers.h"
#include "image/image.h"

static uint64_t Continue(void*, uint32_t, uint64_t, const Utf16*) { return 1; }

static void ParseAndDecode(const uint8_t* data, size_t size, const DiagnosticSink* sink) {
    ImageDocument document;
    if (!ParseImage(&document, data, data + size, sink)) return;
    for (uint32_t i = 0; i < SubImageCount(document); ++i) {
        const SubImageInfo info = GetSubImageInfo(document, i);
        const uint64_t pixels = uint64_t(info.width) * info.height;
        // Headers may claim pictures far beyond the fuzzer's memory (up to the document's bound).
        if (pixels == 0 || pixels > (uint64_t(1) << 20)) continue;
        uint32_t* destination = AllocArrayOf<uint32_t>(g_processHeap, pixels, nullptr);
        if (!destination) continue;
        const bool decoded = DecodeSubImage(document, i, destination, sink);
        ProcessFree(destination);
        if (!decoded) break;  // a stop answer ends the file, as the viewer does
        if (info.paletteSize) {
            uint32_t palette[256];
            GetSubImagePalette(document, i, palette);
        }
    }
    ReleaseImage(&document);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const DiagnosticSink continuing = {nullptr, Continue};
    ParseAndDecode(data, size, &continuing);
    AnswerSink stopping;
    InitAnswerSink(&stopping, StopAtFromInput(data, size));
    if (stopping.stopAt) ParseAndDecode(data, size, &stopping.sink);
    return 0;
}
