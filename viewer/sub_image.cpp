// Decoding and compositing the shown sub-image.
#include "viewer/sub_image.h"

#include "image/export_alpha.h"
#include "render/geometry/vector_math.h"
#include "viewer/alpha_view.h"
#include "viewer/ids.h"
#include "viewer/menu_state.h"
#include "viewer/image_view.h"
#include "viewer/palette_view.h"

namespace {

// Steps 3 and 4: false when there is no memory or the decoder refused.
bool DecodeAndShow(ViewerState* state, uint32_t index, const SubImageInfo& info, bool centre) {
    const DiagnosticSink* sink = &state->viewerSink.sink;
    // Widened before the multiply: with 32-bit factors, 65536 x 65536 would wrap to 0 and the
    // buffer would be far too small.
    const uint64_t count = uint64_t(info.width) * info.height;
    // An empty sub-image still asks for one pixel, so null here means a failed allocation and not
    // a size of zero.
    uint32_t* pixels = AllocArrayOf<uint32_t>(g_processHeap, count ? count : 1, sink);
    if (!pixels) return false;
    const bool decoded = DecodeSubImage(state->document.image, index, pixels, sink);
    if (decoded) {
        // Either the alpha or the blended colours are shown. Both branches start from the freshly
        // decoded pixels and rewrite them in place, so alpha has to be read before any blending.
        if (count && state->alphaShown) {
            AlphaAsGrey(pixels, count);
        } else if (count) {
            CompositeOverColor(OpaqueSystemColour(COLOR_APPWORKSPACE), pixels, pixels + count,
                               HasPremultipliedPixels(state->document.image));
        }
        HWND view = GetDlgItem(state->mainWindow, kControlImageView);
        SetImageViewPicture(view, CreatePictureContext(pixels, info.width, info.height, false), info.width,
                            info.height);
        if (centre) CentreImageView(view);
    }
    // Reached whether or not decoding succeeded, and only after the picture has been made from the
    // buffer.
    ProcessFree(pixels);
    return decoded;
}

}  // namespace

void ShowSubImage(ViewerState* state, uint32_t index, bool centre) {
    ClearImageViewPicture(GetDlgItem(state->mainWindow, kControlImageView));
    const SubImageInfo info = GetSubImageInfo(state->document.image, index);
    // Set before decoding and kept if it fails, so these fields describe the chosen sub-image, not
    // necessarily a visible one.
    state->currentSubImage = index;
    state->currentSubImageWidth = info.width;
    state->currentSubImageHeight = info.height;
    // A sub-image that does not decode leaves only the background: nothing to
    // copy or export, whatever the one shown before allowed.
    const bool shown = DecodeAndShow(state, index, info, centre);
    SetMenuItemState(state->menu, kCommandCopy, shown, false);
    SetMenuItemState(state->menu, kCommandExport, shown, false);

    HWND palette = GetDlgItem(state->mainWindow, kControlPaletteView);
    uint32_t entries[256];
    // A palette size of 0 skips the fetch, and entries is read only after a successful fetch. The
    // array holds 256 colours, so paletteSize must not exceed that.
    if (info.paletteSize && GetSubImagePalette(state->document.image, index, entries)) {
        SetPalette(palette, entries, info.paletteSize);
    } else {
        SetPalette(palette, nullptr, 0);
    }
}
