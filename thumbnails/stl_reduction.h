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

// The same fed one triangle at a time, for triangles that are not held (an
// ASCII file read twice: once for the box, once for the clustering).
struct StlBox {
    float minimum[3];
    float maximum[3];
    bool any;  // false until a finite triangle widened it
};
void WidenStlBox(StlBox* box, const StlTriangle* triangle);

// One occupied cell: its coordinates on the finest grid and the sum of the
// corners that fell in it.
struct StlCell {
    uint64_t finest;  // three 21-bit coordinates, x highest
    uint64_t key;     // the same at the current coarseness
    double sum[3];
    uint64_t corners;
};

struct StlReducedTriangle {
    uint32_t cells[3];
    uint16_t attribute;
};

// Open addressing over ids into an array; capacity a power of two, at most
// half full.
struct StlIdTable {
    uint32_t* slots;
    uint64_t mask;  // capacity - 1; 0 with no slots
};

// The working state of one reduction; its arrays live in the heap.
struct StlClustering {
    HeapHandle heap;
    double minimum[3];  // the grid's corner
    double cellsPerUnit;
    uint32_t maxTriangles;
    uint32_t shift;  // how many times the finest cells have doubled
    StlCell* cells;
    uint64_t cellCount, cellCapacity;
    StlIdTable cellTable;
    StlReducedTriangle* triangles;
    uint64_t triangleCount, triangleCapacity;
    StlIdTable triangleTable;
    bool failed;
};

void StartStlClustering(StlClustering* clustering, const StlBox& box, const StlReductionLimits& limits,
                        HeapHandle heap);
// False when memory ran out; the clustering is then released and refuses more.
bool AddToStlClustering(StlClustering* clustering, const StlTriangle* triangle);
// Writes the reduced solid (its colours flag left 0) and releases the working
// state; false when memory ran out.
bool FinishStlClustering(StlClustering* clustering, StlSolid* reduced);
void AbandonStlClustering(StlClustering* clustering);
