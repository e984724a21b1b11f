// A model too large to draw whole, reduced for its thumbnail by vertex
// clustering: every corner moves to the mean of the corners that fall in its
// cell of a grid fitted to the model's box, triangles whose corners share a
// cell vanish and triangles over the same three cells are drawn once. With
// cells about a pixel wide the silhouette keeps its shape.
#pragma once

#include "mesh/mesh_document.h"

struct StlReductionLimits {
    // Cells along the diagonal of the model's box at the finest grid.
    uint32_t cellsAlongDiagonal;
    // While the result holds more triangles than this, the grid coarsens
    // (cells twice as wide).
    uint32_t maxTriangles;
};

// Reduces the triangles of every solid into one new solid in the heap:
// vertices are the cell means, normals computed from them (hasNormals 0), the
// attribute that of the first triangle over the three cells, colours as the
// first solid has them, no name. Triangles with a coordinate that is not
// finite are left out. False when the heap refuses, with nothing left
// allocated.
bool ReduceStlSolids(const StlSolid* solids, uint32_t solidCount, const StlReductionLimits& limits,
                     HeapHandle heap, StlSolid* reduced);
