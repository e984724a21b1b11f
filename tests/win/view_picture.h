// The 3D view's picture as presented, read inside the viewer through the test
// helper library (Wine never shows what a child window presents).
#pragma once

#include <cstring>
#include <vector>

#include "tests/win/mesh_view_probe.h"
#include "tests/win/viewer_driver.h"

namespace viewer_test {

// 0x00RRGGBB, top row first.
inline Capture ReadViewPicture(const Viewer& viewer) {
    std::vector<uint8_t> block(sizeof(ViewPictureHeader) + size_t(kViewPictureCapacity) * 4);
    Capture picture;
    if (!RunInViewer(viewer, "ReadViewPicture", nullptr, block.data(), block.size())) {
        ADD_FAILURE() << "the view's picture cannot be read";
        return picture;
    }
    ViewPictureHeader header;
    memcpy(&header, block.data(), sizeof header);
    if (!header.ok) {
        ADD_FAILURE() << "the view has no picture";
        return picture;
    }
    picture.width = int(header.width);
    picture.height = int(header.height);
    const uint8_t* rgba = block.data() + sizeof header;
    for (size_t i = 0; i < size_t(picture.width) * picture.height; ++i) {
        picture.pixels.push_back(uint32_t(rgba[4 * i]) << 16 | uint32_t(rgba[4 * i + 1]) << 8 | rgba[4 * i + 2]);
    }
    return picture;
}

}  // namespace viewer_test
