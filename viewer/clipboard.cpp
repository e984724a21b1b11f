// The clipboard bitmap and the Copy command.
#include "viewer/clipboard.h"

#include "foundation/bytes.h"
#include "render/gpu/mesh_view_picture.h"
#include "viewer/ids.h"

namespace {

constexpr uint32_t kHeaderSize = 124;
static_assert(sizeof(BITMAPV5HEADER) == kHeaderSize, "the version-5 header");
constexpr uint32_t kSrgbTag = 0x73524742;  // "BGRs" in memory order

// Passes through the callback's untyped context: the owner window goes in, the outcome of the copy
// comes out.
struct ClipboardTarget {
    HWND owner;
    bool copied;
};

void ReceiveViewPicture(void* context, uint32_t width, uint32_t height, const uint8_t* lastRow, intptr_t rowStep) {
    ClipboardTarget* target = static_cast<ClipboardTarget*>(context);
    target->copied = CopyPixelsToClipboard(target->owner, width, height, lastRow, rowStep);
}

}  // namespace

// Writes bytes only on success. The limit is tested by division: at 32768 x 32768 a row has 131072
// bytes, but 4294967171 / 32768 allows 131071, so the size is refused. A height of zero gives the
// header alone.
bool ClipboardBlockSize(uint32_t width, uint32_t height, uint64_t* bytes) {
    if (width > 0x7FFFFFFFu || height > 0x7FFFFFFFu) return false;
    const uint64_t rowBytes = uint64_t(width) * 4;  // below 2^33
    // The image size field is 32 bits, and the whole block must fit it too.
    if (height != 0 && rowBytes > (0xFFFFFFFFu - kHeaderSize) / height) return false;
    *bytes = kHeaderSize + rowBytes * height;
    return true;
}

void FillClipboardBlock(uint8_t* block, uint32_t width, uint32_t height, const uint8_t* firstRow, intptr_t rowStep) {
    BITMAPV5HEADER header = {};
    header.bV5Size = kHeaderSize;
    header.bV5Width = LONG(width);
    header.bV5Height = LONG(height);  // positive: bottom-up
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    // Computed in 32 bits, so the size must have passed ClipboardBlockSize first; otherwise the
    // product could wrap.
    header.bV5SizeImage = width * 4 * height;
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    header.bV5CSType = kSrgbTag;
    CopyBytes(block, &header, kHeaderSize);
    const size_t rowBytes = size_t(width) * 4;
    // The colour masks are fields of the header, so the rows follow directly after its 124 bytes.
    uint8_t* out = block + kHeaderSize;
    const uint8_t* row = firstRow;
    for (uint32_t y = 0; y < height; ++y) {
        CopyBytes(out, row, rowBytes);
        out += rowBytes;
        // rowStep comes on top of the row length. For a width of 100, a step of 0 moves 400 bytes
        // on to the next packed row, while -800 moves 400 bytes back.
        row += intptr_t(rowBytes) + rowStep;
    }
}

bool CopyPixelsToClipboard(HWND owner, uint32_t width, uint32_t height, const uint8_t* firstRow, intptr_t rowStep) {
    uint64_t bytes = 0;
    if (!ClipboardBlockSize(width, height, &bytes)) return false;
    // Filled before the clipboard is opened, so that a lack of memory leaves
    // what the clipboard holds.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, SIZE_T(bytes));
    if (!block) return false;
    uint8_t* data = static_cast<uint8_t*>(GlobalLock(block));
    if (!data) {
        GlobalFree(block);
        return false;
    }
    FillClipboardBlock(data, width, height, firstRow, rowStep);
    GlobalUnlock(block);
    // With an owner: emptying a clipboard opened without one leaves it
    // ownerless, and the system then refuses the data.
    if (!OpenClipboard(owner)) {
        GlobalFree(block);
        return false;
    }
    bool copied = false;
    if (EmptyClipboard()) copied = SetClipboardData(CF_DIB, block) != nullptr;
    // After a successful SetClipboardData the system owns the block and it must not be freed here.
    // In the other cases it is still ours.
    if (!copied) GlobalFree(block);
    CloseClipboard();
    return copied;
}

bool CopySubImage(HWND owner, const ImageDocument& document, uint32_t index, const DiagnosticSink* sink) {
    const SubImageInfo info = GetSubImageInfo(document, index);
    uint32_t* pixels = AllocArrayOf<uint32_t>(g_processHeap, uint64_t(info.width) * info.height, nullptr);
    if (!pixels) return false;
    bool copied = false;
    // Decoded rows are bottom-up already.
    if (DecodeSubImage(document, index, pixels, sink)) {
        // The decoded rows are packed without gaps, hence the step of 0. The clipboard block is a
        // copy, so pixels can be freed right after.
        copied = CopyPixelsToClipboard(owner, info.width, info.height, reinterpret_cast<const uint8_t*>(pixels), 0);
    }
    ProcessFree(pixels);
    return copied;
}

void CopyShownPicture(ViewerState* state) {
    const LoadedDocument& document = state->document;
    if (document.kind == kDocumentImage) {
        CopySubImage(state->mainWindow, document.image, state->currentSubImage, &state->viewerSink.sink);
    } else if (document.kind == kDocumentMesh) {
        HWND view = GetDlgItem(state->mainWindow, kControlMeshView);
        if (MeshViewState* mesh = MeshViewStateOf(view)) {
            // Lives on this stack frame, so the callback has to run before CopyViewPicture
            // returns.
            ClipboardTarget target = {state->mainWindow, false};
            CopyViewPicture(mesh, ReceiveViewPicture, &target);
        }
    }
}
