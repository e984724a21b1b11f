// The image thumbnailer's stream path without the shell: any bytes parsed as
// the raster kinds it takes, sub-image 0 decoded and premultiplied.
#include "foundation/memory.h"
#include "thumbnails/thumbnail_pixels.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ImageDocument document;
    if (!ParseThumbnailImage(&document, data, data + size)) return 0;
    const SubImageInfo info = GetSubImageInfo(document, 0);
    const uint64_t pixels = uint64_t(info.width) * info.height;
    // Headers may claim pictures far beyond the fuzzer's memory; the DIB section would refuse those.
    if (pixels != 0 && pixels <= (uint64_t(1) << 22)) {
        uint32_t* destination = AllocArrayOf<uint32_t>(g_processHeap, pixels, nullptr);
        if (destination) {
            DecodeThumbnailPixels(document, destination);
            ProcessFree(destination);
        }
    }
    ReleaseImage(&document);
    return 0;
}
