// What one mesh thumbnail may hold inside the shell, and the grid a model
// too large for it is reduced on. Windows only.
#pragma once

#include "thumbnails/mesh_thumbnail.h"
#include "thumbnails/stl_reduction.h"

// What one thumbnail may hold inside the shell: its document, the drawing
// and the picture together. A file whose document or drawing would pass it
// is not loaded or drawn whole: an STL is reduced to fewer triangles,
// anything else refused with E_OUTOFMEMORY.
inline constexpr uint64_t kMemoryBudget = uint64_t(512) << 20;
// The picture takes about this much per pixel of the rendered square (under
// Wine 191 MB at 2048): four-sample colour and depth, the resolve, the
// staging copy and the bitmap.
inline constexpr uint64_t kPictureBytesPerPixel = 48;
// Drawing takes about this much per triangle (under Wine 1.5 million
// triangles took 250 to 420 MB): three 48-byte vertices and their indices in
// the scene's streams, and the rasterizer's copies of them.
inline constexpr uint64_t kDrawBytesPerTriangle = 340;
// A reduced model's grid where the budget asks for one: cells about a pixel
// wide in the picture rendered for the usual 256 thumbnail (the model's box
// fills about 490 of its 512 pixels).
inline constexpr uint32_t kReductionCellsAlongDiagonal = 512;

// The triangles a picture of the side can be drawn with inside the budget.
inline uint64_t DrawableTriangles(uint32_t side) {
    return (kMemoryBudget - kPictureBytesPerPixel * side * side) / kDrawBytesPerTriangle;
}

// A reduced model is drawn whatever the picture's size: it holds no more
// triangles than the largest picture leaves room for.
inline StlReductionLimits ReductionLimits() {
    return {kReductionCellsAlongDiagonal, uint32_t(DrawableTriangles(RenderSideForThumbnail(0xFFFFFFFFu)))};
}

// A model of more triangles than a picture of at most this side has pixels
// is drawn reduced on a grid of its own, coarser than the budget's: cells
// about 1.3 pixels wide in the 512 x 512 picture of the usual 256 thumbnail,
// which the shell shows halved (two thirds of a pixel there), and about half
// the triangles to draw. Under Wine a 1,000,000-triangle torus so reduced
// differs from itself drawn whole in 0.08 % of its silhouette's pixels and by
// 0.32 of 255 in mean colour (0.04 % and 0.23 on the budget's grid).
inline constexpr uint32_t kLargestSideDrawnReduced = 512;
inline constexpr uint32_t kPictureCellsAlongDiagonal = 384;

inline StlReductionLimits PictureReductionLimits() {
    return {kPictureCellsAlongDiagonal, ReductionLimits().maxTriangles};
}
