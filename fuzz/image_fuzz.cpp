// Parses any bytes as a raster file and decodes every sub-image and palette,
// once with a sink that goes on and once with one that stops at the report
// the input chooses; a sub-image that can also go through a window of rows
// must give the rows of the whole decode, each once and in order, and every
// decoded sub-image is also read as an export reads it (indices and name).
#include "foundation/memory.h"
#include "fuzz/fuzz_answers.h"
#include "image/image.h"

static uint64_t Continue(void*, uint32_t, uint64_t, const Utf16*) { return 1; }

namespace {

struct WholeRows {
    const uint32_t* pixels;
    uint32_t width;
    uint32_t nextRow;
};

bool CompareRows(void* context, const uint32_t* rows, uint32_t firstRow, uint32_t rowCount) {
    WholeRows* whole = static_cast<WholeRows*>(context);
    if (firstRow != whole->nextRow || rowCount == 0) __builtin_trap();
    const uint32_t* expected = whole->pixels + uint64_t(firstRow) * whole->width;
    for (uint64_t i = 0; i < uint64_t(rowCount) * whole->width; ++i)
        if (rows[i] != expected[i]) __builtin_trap();
    whole->nextRow = firstRow + rowCount;
    return true;
}

void CompareWindow(const ImageDocument& document, uint32_t index, const SubImageInfo& info, const uint32_t* whole) {
    const uint32_t windowRows = info.height < kBmpRunWindowRows ? info.height : kBmpRunWindowRows;
    uint32_t* window = AllocArrayOf<uint32_t>(g_processHeap, uint64_t(info.width) * windowRows, nullptr);
    if (!window) return;
    WholeRows rows = {whole, info.width, 0};
    if (DecodeSubImageInWindow(document, index, window, windowRows, {&rows, CompareRows}, nullptr) &&
        rows.nextRow != info.height)
        __builtin_trap();
    ProcessFree(window);
}

// What an export reads besides the pixels: the stored palette indices where
// the kind keeps them (exactly width x height bytes) and the item's name.
void ExportIndicesAndName(const ImageDocument& document, uint32_t index, uint64_t pixels) {
    uint8_t* indices = AllocArrayOf<uint8_t>(g_processHeap, pixels, nullptr);
    if (indices) {
        DecodeSubImageIndices(document, index, indices);
        ProcessFree(indices);
    }
    const SubImageName name = GetSubImageName(document, index);
    volatile uint8_t last = 0;
    for (uint32_t b = 0; b < name.length; ++b) last = name.bytes[b];
    (void)last;
}

void ParseAndDecode(const uint8_t* data, size_t size, const DiagnosticSink* sink) {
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
        if (decoded && CanDecodeSubImageInWindow(document, i)) CompareWindow(document, i, info, destination);
        ProcessFree(destination);
        if (decoded) ExportIndicesAndName(document, i, pixels);
        if (!decoded) break;  // a stop answer ends the file, as the viewer does
        if (info.paletteSize) {
            uint32_t palette[256];
            GetSubImagePalette(document, i, palette);
        }
    }
    ReleaseImage(&document);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const DiagnosticSink continuing = {nullptr, Continue};
    ParseAndDecode(data, size, &continuing);
    AnswerSink stopping;
    InitAnswerSink(&stopping, StopAtFromInput(data, size));
    if (stopping.stopAt) ParseAndDecode(data, size, &stopping.sink);
    return 0;
}
