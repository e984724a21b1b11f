// The mesh thumbnailer's own texture dispatch over any bytes: bitmaps, then
// TIM images, no sink; the first sub-image decoded as the scene upload does.
#include "foundation/memory.h"
#include "image/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (DetectTextureKind(data, size) == kImageNone) return 0;
    ImageDocument document;
    if (!ParseTextureImage(&document, data, data + size)) return 0;
    const SubImageInfo info = GetSubImageInfo(document, 0);
    const uint64_t pixels = uint64_t(info.width) * info.height;
    if (pixels != 0 && pixels <= (uint64_t(1) << 20)) {
        uint32_t* destination = AllocArrayOf<uint32_t>(g_processHeap, pixels, nullptr);
        if (destination) {
            DecodeSubImage(document, 0, destination, nullptr);
            ProcessFree(destination);
        }
    }
    ReleaseImage(&document);
    return 0;
}
