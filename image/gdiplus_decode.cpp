#include "image/gdiplus_decode.h"

#include <windows.h>

#include "foundation/bytes.h"
#include "foundation/memory.h"
#include "image/image_types.h"

// The few entry points of the flat GDI+ interface that the decoder calls.
extern "C" {
struct GpBitmap;
struct GpImage;

struct GdiPlusStartupInput {
    UINT32 version;
    void* debugEventCallback;
    BOOL suppressBackgroundThread;
    BOOL suppressExternalCodecs;
};

struct GdiPlusRect {
    INT x, y, width, height;
};

int WINAPI GdiplusStartup(ULONG_PTR* token, const GdiPlusStartupInput* input, void* output);
void WINAPI GdiplusShutdown(ULONG_PTR token);
int WINAPI GdipCreateBitmapFromFileICM(const WCHAR* path, GpBitmap** bitmap);
int WINAPI GdipGetImageWidth(GpImage* image, UINT* width);
int WINAPI GdipGetImageHeight(GpImage* image, UINT* height);
int WINAPI GdipBitmapLockBits(GpBitmap* bitmap, const GdiPlusRect* rect, UINT flags, INT format,
                              GdiPlusBitmapData* data);
int WINAPI GdipBitmapUnlockBits(GpBitmap* bitmap, GdiPlusBitmapData* data);
int WINAPI GdipDisposeImage(GpImage* image);
}

namespace {

constexpr int kGdiPlusOk = 0;
constexpr UINT kLockRead = 1;
// 32 bits per pixel, straight alpha: the decoder premultiplies itself, once.
// (Locking in the premultiplied format and multiplying again would square the
// alpha into the colour.)
constexpr INT kFormat32bppArgb = 0x26200A;
// With both sides at most 65535, a row takes at most 262140 bytes and the casts to INT below keep
// their value.
constexpr uint32_t kMaxSide = 65535;

// GDI+ is started once for all the callers that overlap: texture loads run
// on several threads at once (the viewer's pool, the shell's thumbnail
// threads), and each must neither shut GDI+ down under another nor leave it
// started. The lock keeps the count and the token consistent.
SRWLOCK g_gdiPlusLock = SRWLOCK_INIT;
uint32_t g_gdiPlusUsers;
// Zero means that GDI+ is not running; StopGdiPlus relies on that.
ULONG_PTR g_gdiPlusToken;

// Works in place and leaves the alpha byte alone. Opaque pixels are skipped because the product
// would not change them; a channel of 200 at alpha 128 becomes 100, and alpha 0 clears all three
// colours.
inline void PremultiplyRow(uint8_t* pixel, uint32_t width, uint8_t* hasTransparency) {
    for (uint32_t x = 0; x < width; ++x, pixel += 4) {
        const uint64_t a = pixel[3];
        if (a == 255) continue;
        *hasTransparency = 1;
        // floor(c * a / 255) for every c, a in 0..255.
        for (int channel = 0; channel < 3; ++channel)
            pixel[channel] = uint8_t((pixel[channel] * a * 0x80808081ull) >> 39);
    }
}

}  // namespace

bool StartGdiPlus() {
    AcquireSRWLockExclusive(&g_gdiPlusLock);
    bool started = true;
    if (g_gdiPlusUsers == 0) {
        const GdiPlusStartupInput input = {1, nullptr, FALSE, FALSE};
        ULONG_PTR token = 0;
        started = GdiplusStartup(&token, &input, nullptr) == kGdiPlusOk;
        g_gdiPlusToken = started ? token : 0;
    }
    if (started) ++g_gdiPlusUsers;
    ReleaseSRWLockExclusive(&g_gdiPlusLock);
    return started;
}

void StopGdiPlus() {
    AcquireSRWLockExclusive(&g_gdiPlusLock);
    if (g_gdiPlusUsers != 0 && --g_gdiPlusUsers == 0) {
        GdiplusShutdown(g_gdiPlusToken);
        g_gdiPlusToken = 0;
    }
    ReleaseSRWLockExclusive(&g_gdiPlusLock);
}

uint32_t GdiPlusUserCount() {
    AcquireSRWLockShared(&g_gdiPlusLock);
    const uint32_t users = g_gdiPlusUsers;
    ReleaseSRWLockShared(&g_gdiPlusLock);
    return users;
}

void PremultiplyAndFlipRows(uint8_t* firstRow, uint32_t width, uint32_t height, uint32_t stride, uint8_t* scratch,
                            uint8_t* hasTransparency) {
    // Only the pixel bytes are swapped; padding up to the stride stays where it is.
    const size_t rowBytes = size_t(width) * 4;
    // Rows are handled in pairs from the outside in, each premultiplied once before the swap. With
    // height 5 the pairs are 0 and 4, then 1 and 3, and row 2 is left for the last line.
    for (uint32_t i = 0; i < height / 2; ++i) {
        uint8_t* top = firstRow + size_t(i) * stride;
        uint8_t* bottom = firstRow + size_t(height - 1 - i) * stride;
        PremultiplyRow(top, width, hasTransparency);
        PremultiplyRow(bottom, width, hasTransparency);
        CopyBytes(scratch, top, rowBytes);
        CopyBytes(top, bottom, rowBytes);
        CopyBytes(bottom, scratch, rowBytes);
    }
    if (height & 1) PremultiplyRow(firstRow + size_t(height / 2) * stride, width, hasTransparency);
}

bool DecodeWithGdiPlus(GdiPlusPixels* pixels, const Utf16* path, uint8_t* hasTransparency) {
    GpBitmap* bitmap = nullptr;
    if (GdipCreateBitmapFromFileICM(reinterpret_cast<const WCHAR*>(path), &bitmap) != kGdiPlusOk || !bitmap) {
        return false;
    }
    GpImage* image = reinterpret_cast<GpImage*>(bitmap);
    UINT width = 0, height = 0;
    if (GdipGetImageWidth(image, &width) != kGdiPlusOk || GdipGetImageHeight(image, &height) != kGdiPlusOk ||
        width == 0 || height == 0 || width > kMaxSide || height > kMaxSide ||
        uint64_t(width) * height > kMaxSubImagePixels) {  // the lock would allocate what the header claims
        GdipDisposeImage(image);
        return false;
    }
    const GdiPlusRect whole = {0, 0, INT(width), INT(height)};
    GdiPlusBitmapData* locked = &pixels->locked;
    *locked = {};
    if (GdipBitmapLockBits(bitmap, &whole, kLockRead, kFormat32bppArgb, locked) != kGdiPlusOk) {
        GdipDisposeImage(image);
        return false;
    }
    uint8_t* scratch = static_cast<uint8_t*>(ProcessAlloc(uint64_t(width) * 4));
    // A bottom-up lock (negative stride) is refused, and so is a stride too
    // short for the row, which would make the upload read past the buffer.
    const bool usable =
        scratch && locked->scan0 && locked->stride >= 0 && uint64_t(locked->stride) >= uint64_t(width) * 4;
    if (usable) {
        PremultiplyAndFlipRows(static_cast<uint8_t*>(locked->scan0), width, height, uint32_t(locked->stride), scratch,
                               hasTransparency);
    }
    if (scratch) ProcessFree(scratch);
    if (!usable) {
        GdipBitmapUnlockBits(bitmap, locked);
        GdipDisposeImage(image);
        return false;
    }
    pixels->rows = static_cast<uint8_t*>(locked->scan0);
    pixels->width = width;
    pixels->height = height;
    pixels->stride = uint32_t(locked->stride);
    pixels->bitmap = bitmap;
    return true;
}

// Takes pixels filled by a successful DecodeWithGdiPlus and hands the same lock record back to
// GDI+ before the bitmap goes.
void ReleaseGdiPlusPixels(GdiPlusPixels* pixels) {
    GpBitmap* bitmap = static_cast<GpBitmap*>(pixels->bitmap);
    GdipBitmapUnlockBits(bitmap, &pixels->locked);
    GdipDisposeImage(reinterpret_cast<GpImage*>(bitmap));
    pixels->bitmap = nullptr;
    pixels->rows = nullptr;
}
