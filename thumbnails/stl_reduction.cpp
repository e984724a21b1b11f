/*
 * Thins a triangle mesh by snapping corners to a grid of cubic cells: each triangle becomes a
 * triple of cell ids, and each used cell later yields the mean of the corners it collected. A box
 * is first widened over the triangles to set the grid, then a clustering is started, fed one
 * triangle at a time, and finished or abandoned. Two open-addressing hash tables hold ids into
 * growing arrays, one finding cells by key, the other dropping repeated triangles. Whenever the
 * triangle count passes its limit, the cells double in width and everything merges in place, so
 * working memory follows the limit rather than the input.
 */
#include "thumbnails/stl_reduction.h"

#include "foundation/bytes.h"
#include "foundation/memory.h"

namespace {

// Doubles as the empty-slot mark in both tables and the failure value of FindOrAddCell, so it must
// never be a real id. Filling a table with 0xFF bytes produces it.
constexpr uint32_t kNone = 0xFFFFFFFFu;
// Three coordinates of 21 bits take 63 bits, so a whole cell position fits one 64-bit key.
constexpr uint32_t kCoordinateBits = 21;
constexpr uint32_t kLargestCoordinate = (1u << kCoordinateBits) - 1;

// The tables mask off the low bits of the hash, so the shifts fold high bits down, where the x
// coordinate of a key would otherwise have no influence.
inline uint64_t Mix(uint64_t x) {
    x ^= x >> 31;
    x *= 0x9E3779B97F4A7C15ull;
    x ^= x >> 29;
    return x;
}

// Drops the low bits of each coordinate separately, keeping the packed layout: at shift 3,
// coordinates 8 to 15 all become 1. Shifting the packed value as a whole would leak bits from one
// coordinate into the next.
inline uint64_t CoarseKey(uint64_t finest, uint32_t shift) {
    const uint64_t x = finest >> (2 * kCoordinateBits), y = finest >> kCoordinateBits & kLargestCoordinate,
                   z = finest & kLargestCoordinate;
    return (x >> shift) << (2 * kCoordinateBits) | (y >> shift) << kCoordinateBits | (z >> shift);
}

// Leaves the table empty, so callers must insert their ids again. The capacity is a power of two,
// which lets the mask replace a modulo, and at least twice count. On failure slots is null and
// mask 0, the same state as a table never made.
bool ResetTable(StlIdTable* table, HeapHandle heap, uint64_t count) {
    uint64_t capacity = 1024;
    while (capacity < 2 * count) capacity *= 2;
    if (table->slots) PlatformHeapFree(heap, table->slots);
    table->slots = AllocArrayOf<uint32_t>(heap, capacity, nullptr);
    table->mask = table->slots ? capacity - 1 : 0;
    if (!table->slots) return false;
    FillBytes(table->slots, 0xFF, capacity * sizeof(uint32_t));
    return true;
}

// Room for one more element in a growing array.
template <typename T>
bool Reserve(T** array, uint64_t count, uint64_t* capacity, HeapHandle heap) {
    if (count < *capacity) return true;
    const uint64_t grown = *capacity ? *capacity * 2 : 4096;
    // Doubling from 4096 reaches 2^31 elements at most, since 2^32 is refused here; ids therefore
    // stay clear of kNone.
    if (grown > 0xFFFFFFF0u) return false;  // ids are 32-bit
    // The block may move, so pointers into the array must be fetched again after a call.
    void* block = *array ? ReallocArray(heap, *array, grown, sizeof(T), nullptr)
                         : AllocArray(heap, grown, sizeof(T), nullptr);
    if (!block) return false;
    *array = static_cast<T*>(block);
    *capacity = grown;
    return true;
}

uint32_t FindOrAddCell(StlClustering* c, uint64_t finest, uint64_t key) {
    // Keeps the table at most half full, so every probe meets an empty slot and ends. With 1024
    // slots the 513th cell triggers growth to 2048. A zeroed table has mask 0, so the first
    // insertion allocates it here.
    if (2 * (c->cellCount + 1) > c->cellTable.mask + 1) {
        if (!ResetTable(&c->cellTable, c->heap, c->cellCount + 1)) return kNone;
        for (uint64_t id = 0; id < c->cellCount; ++id) {
            uint64_t slot = Mix(c->cells[id].key) & c->cellTable.mask;
            while (c->cellTable.slots[slot] != kNone) slot = (slot + 1) & c->cellTable.mask;
            c->cellTable.slots[slot] = uint32_t(id);
        }
    }
    uint64_t slot = Mix(key) & c->cellTable.mask;
    for (;;) {
        const uint32_t id = c->cellTable.slots[slot];
        if (id == kNone) break;
        if (c->cells[id].key == key) return id;
        slot = (slot + 1) & c->cellTable.mask;
    }
    // Growing the cell array leaves the table untouched, so the slot found above is still the
    // right one.
    if (!Reserve(&c->cells, c->cellCount, &c->cellCapacity, c->heap)) return kNone;
    StlCell* cell = &c->cells[c->cellCount];
    // The finest position is kept beside the key so that later, coarser keys can be derived from
    // it.
    cell->finest = finest;
    cell->key = key;
    cell->sum[0] = cell->sum[1] = cell->sum[2] = 0;
    cell->corners = 0;
    c->cellTable.slots[slot] = uint32_t(c->cellCount);
    return uint32_t(c->cellCount++);
}

// The triangle's cells in ascending order: the same three cells in any order
// are one triangle.
inline void Sorted(const uint32_t cells[3], uint32_t out[3]) {
    // Three compare-and-swap steps suffice: 7, 2, 5 becomes 2, 7, 5, then 2, 5, 7.
    uint32_t a = cells[0], b = cells[1], d = cells[2];
    if (a > b) { const uint32_t t = a; a = b; b = t; }
    if (b > d) { const uint32_t t = b; b = d; d = t; }
    if (a > b) { const uint32_t t = a; a = b; b = t; }
    out[0] = a;
    out[1] = b;
    out[2] = d;
}

inline uint64_t TriangleHash(const uint32_t sorted[3]) {
    return Mix((uint64_t(sorted[0]) << 32 | sorted[1]) ^ Mix(sorted[2] + 0x632BE59BD9B4E019ull));
}

void InsertTriangleSlot(StlClustering* c, uint64_t id) {
    uint32_t sorted[3];
    Sorted(c->triangles[id].cells, sorted);
    uint64_t slot = TriangleHash(sorted) & c->triangleTable.mask;
    while (c->triangleTable.slots[slot] != kNone) slot = (slot + 1) & c->triangleTable.mask;
    c->triangleTable.slots[slot] = uint32_t(id);
}

// Adds the triangle unless one over the same cells is there; false when
// memory runs out.
bool AddTriangle(StlClustering* c, const uint32_t cells[3], uint16_t attribute) {
    // Same half-full rule as for the cells; the stored triangles are hashed again from their cell
    // ids.
    if (2 * (c->triangleCount + 1) > c->triangleTable.mask + 1) {
        if (!ResetTable(&c->triangleTable, c->heap, c->triangleCount + 1)) return false;
        for (uint64_t id = 0; id < c->triangleCount; ++id) InsertTriangleSlot(c, id);
    }
    uint32_t sorted[3];
    Sorted(cells, sorted);
    uint64_t slot = TriangleHash(sorted) & c->triangleTable.mask;
    for (;;) {
        const uint32_t id = c->triangleTable.slots[slot];
        if (id == kNone) break;
        uint32_t other[3];
        Sorted(c->triangles[id].cells, other);
        // The first triangle over these cells wins, with its attribute and corner order; a later
        // one facing the other way is dropped too.
        if (other[0] == sorted[0] && other[1] == sorted[1] && other[2] == sorted[2]) return true;
        slot = (slot + 1) & c->triangleTable.mask;
    }
    if (!Reserve(&c->triangles, c->triangleCount, &c->triangleCapacity, c->heap)) return false;
    StlReducedTriangle* t = &c->triangles[c->triangleCount];
    // Stored in the given order, not the sorted one, because the corner order tells which way the
    // triangle faces.
    t->cells[0] = cells[0];
    t->cells[1] = cells[1];
    t->cells[2] = cells[2];
    t->attribute = attribute;
    c->triangleTable.slots[slot] = uint32_t(c->triangleCount);
    ++c->triangleCount;
    return true;
}

// Doubles the cells' width: cells that now share a key merge, triangles are
// carried over to the merged cells, and those left degenerate or doubled go.
bool Coarsen(StlClustering* c) {
    ++c->shift;
    // Maps each old cell id to its new one, for rewriting the triangles below.
    uint32_t* merged = AllocArrayOf<uint32_t>(c->heap, c->cellCount ? c->cellCount : 1, nullptr);
    if (!merged) return false;
    StlCell* old = c->cells;
    const uint64_t oldCount = c->cellCount;
    // Detached so that FindOrAddCell builds a new array while the old one is still being read.
    c->cells = nullptr;
    c->cellCount = c->cellCapacity = 0;
    // Half the old count is only a first guess; the table grows again if fewer cells merge.
    if (!ResetTable(&c->cellTable, c->heap, oldCount / 2)) {
        PlatformHeapFree(c->heap, merged);
        PlatformHeapFree(c->heap, old);
        return false;
    }
    bool ok = true;
    for (uint64_t id = 0; id < oldCount && ok; ++id) {
        // Any member's finest position can stand for the merged cell, since positions that share a
        // key at one shift share it at every larger shift.
        const uint32_t into = FindOrAddCell(c, old[id].finest, CoarseKey(old[id].finest, c->shift));
        ok = into != kNone;
        if (!ok) break;
        merged[id] = into;
        StlCell* cell = &c->cells[into];
        // Sums and counts are added rather than means averaged, so each corner weighs the same: 6
        // over 3 corners and 10 over 1 give 16 over 4, a mean of 4.
        for (int i = 0; i < 3; ++i) cell->sum[i] += old[id].sum[i];
        cell->corners += old[id].corners;
    }
    PlatformHeapFree(c->heap, old);
    // The triangles still carry old ids here, so the clustering is unusable after a failure;
    // AddToStlClustering releases it.
    if (!ok) {
        PlatformHeapFree(c->heap, merged);
        return false;
    }
    StlReducedTriangle* triangles = c->triangles;
    const uint64_t triangleCount = c->triangleCount;
    c->triangles = nullptr;
    c->triangleCount = c->triangleCapacity = 0;
    ok = ResetTable(&c->triangleTable, c->heap, triangleCount / 2);
    for (uint64_t t = 0; t < triangleCount && ok; ++t) {
        const uint32_t cells[3] = {merged[triangles[t].cells[0]], merged[triangles[t].cells[1]],
                                   merged[triangles[t].cells[2]]};
        // The triangle goes, but its corners stay in the cells' sums.
        if (cells[0] == cells[1] || cells[1] == cells[2] || cells[0] == cells[2]) continue;
        ok = AddTriangle(c, cells, triangles[t].attribute);
    }
    PlatformHeapFree(c->heap, triangles);
    PlatformHeapFree(c->heap, merged);
    return ok;
}

// Infinity minus itself and NaN minus itself are both NaN, which compares unequal to 0.
inline bool Finite(float v) { return v - v == 0.0f; }

inline uint32_t Quantize(float v, double minimum, double cellsPerUnit) {
    const double q = (double(v) - minimum) * cellsPerUnit;
    // The range is checked before the cast, because converting a double outside the target's range
    // is undefined. Positions beyond the box land in the border cells.
    return q >= double(kLargestCoordinate) ? kLargestCoordinate : q > 0 ? uint32_t(q) : 0;
}

// sqrt without the C runtime: Newton's steps from a power-of-two guess.
double SquareRoot(double x) {
    if (x <= 0) return 0;
    double r = 1;
    while (r * r < x) r *= 2;
    while (r * r > 4 * x) r /= 2;
    // The guess lies between the root and twice the root (8 for x = 20), from where Newton's steps
    // converge quadratically.
    for (int i = 0; i < 60; ++i) r = 0.5 * (r + x / r);
    return r;
}

// Frees the working arrays; a second call finds nothing to free.
void Release(StlClustering* c) {
    if (c->cells) PlatformHeapFree(c->heap, c->cells);
    if (c->cellTable.slots) PlatformHeapFree(c->heap, c->cellTable.slots);
    if (c->triangles) PlatformHeapFree(c->heap, c->triangles);
    if (c->triangleTable.slots) PlatformHeapFree(c->heap, c->triangleTable.slots);
    c->cells = nullptr;
    c->cellTable = {};
    c->triangles = nullptr;
    c->triangleTable = {};
    c->cellCount = c->cellCapacity = c->triangleCount = c->triangleCapacity = 0;
}

// One triangle into the clustering; false when memory runs out.
bool AddTriangleToClustering(StlClustering* c, const StlTriangle* triangle) {
    float v[9];
    CopyBytes(v, triangle->vertices, sizeof v);
    bool finite = true;
    for (float x : v) finite = finite && Finite(x);
    // Skipped, not failed: true only means that memory held out.
    if (!finite) return true;
    uint64_t finest[3], key[3];
    for (int corner = 0; corner < 3; ++corner) {
        const uint64_t x = Quantize(v[3 * corner], c->minimum[0], c->cellsPerUnit);
        const uint64_t y = Quantize(v[3 * corner + 1], c->minimum[1], c->cellsPerUnit);
        const uint64_t z = Quantize(v[3 * corner + 2], c->minimum[2], c->cellsPerUnit);
        finest[corner] = x << (2 * kCoordinateBits) | y << kCoordinateBits | z;
        key[corner] = CoarseKey(finest[corner], c->shift);
    }
    // Most triangles of a huge model lie inside one cell or across two.
    if (key[0] == key[1] || key[1] == key[2] || key[0] == key[2]) return true;
    uint32_t cells[3];
    for (int corner = 0; corner < 3; ++corner) {
        // The id is used to look the cell up afresh, because adding a cell may move the array.
        cells[corner] = FindOrAddCell(c, finest[corner], key[corner]);
        if (cells[corner] == kNone) return false;
        StlCell* cell = &c->cells[cells[corner]];
        for (int i = 0; i < 3; ++i) cell->sum[i] += double(v[3 * corner + i]);
        ++cell->corners;
    }
    uint16_t attribute;
    CopyBytes(&attribute, &triangle->attribute, sizeof attribute);
    if (!AddTriangle(c, cells, attribute)) return false;
    // One doubling may not remove enough triangles, hence the loop. At shift 21 every coordinate
    // is 0, all cells merge into one and no triangle is left, so it ends there at the latest.
    while (c->triangleCount > c->maxTriangles) {
        if (c->shift >= kCoordinateBits || !Coarsen(c)) return false;
    }
    return true;
}

}  // namespace

// Expects a zeroed box before the first call. Triangles with a non-finite coordinate are ignored,
// as the clustering ignores them, so one bad value cannot stretch the grid.
void WidenStlBox(StlBox* box, const StlTriangle* triangle) {
    float v[9];
    CopyBytes(v, triangle->vertices, sizeof v);
    bool finite = true;
    for (float x : v) finite = finite && Finite(x);
    if (!finite) return;
    if (!box->any) {
        for (int i = 0; i < 3; ++i) box->minimum[i] = box->maximum[i] = v[i];
        box->any = true;
    }
    for (int corner = 0; corner < 3; ++corner) {
        for (int i = 0; i < 3; ++i) {
            const float x = v[3 * corner + i];
            box->minimum[i] = x < box->minimum[i] ? x : box->minimum[i];
            box->maximum[i] = x > box->maximum[i] ? x : box->maximum[i];
        }
    }
}

// Allocates nothing; the arrays and tables appear with the first triangle that spans three cells.
// A box with sides 3, 4 and 0 has diagonal 5, so 100 cells along it give 20 cells per unit.
void StartStlClustering(StlClustering* c, const StlBox& box, const StlReductionLimits& limits, HeapHandle heap) {
    FillBytes(c, 0, sizeof(StlClustering));
    c->heap = heap;
    c->maxTriangles = limits.maxTriangles ? limits.maxTriangles : 1;
    double squared = 0;
    for (int i = 0; i < 3; ++i) {
        c->minimum[i] = box.minimum[i];
        const double extent = double(box.maximum[i]) - double(box.minimum[i]);
        squared += extent * extent;
    }
    const double diagonal = box.any ? SquareRoot(squared) : 0;
    uint32_t along = limits.cellsAlongDiagonal;
    if (along < 1) along = 1;
    // Keeps every quantized coordinate within its 21 bits, as no side of the box is longer than
    // the diagonal.
    if (along > kLargestCoordinate) along = kLargestCoordinate;
    // A box of no size draws nothing: every triangle falls in one cell.
    c->cellsPerUnit = diagonal > 0 ? double(along) / diagonal : 0;
}

// Failure is final: the arrays are freed at once, and later calls, FinishStlClustering included,
// return false.
bool AddToStlClustering(StlClustering* c, const StlTriangle* triangle) {
    if (c->failed) return false;
    if (!AddTriangleToClustering(c, triangle)) {
        c->failed = true;
        Release(c);
        return false;
    }
    return true;
}

bool FinishStlClustering(StlClustering* c, StlSolid* reduced) {
    FillBytes(reduced, 0, sizeof(StlSolid));
    if (c->failed) return false;
    // An empty result is a success, with no triangles allocated.
    if (c->triangleCount == 0) {
        Release(c);
        return true;
    }
    // Taken from the caller's heap and handed over in reduced; Release does not free it.
    StlTriangle* out = AllocArrayOf<StlTriangle>(c->heap, c->triangleCount, nullptr);
    if (!out) {
        Release(c);
        return false;
    }
    for (uint64_t t = 0; t < c->triangleCount; ++t) {
        // The first three values, ahead of the corners, stay zero: no normal is computed.
        float values[12] = {0, 0, 0};
        for (int corner = 0; corner < 3; ++corner) {
            const StlCell& cell = c->cells[c->triangles[t].cells[corner]];
            // The count is never 0, since a cell is created only to receive a corner or an older
            // cell's corners.
            for (int i = 0; i < 3; ++i) values[3 + 3 * corner + i] = float(cell.sum[i] / double(cell.corners));
        }
        CopyBytes(&out[t], values, sizeof values);
        CopyBytes(&out[t].attribute, &c->triangles[t].attribute, sizeof(uint16_t));
    }
    reduced->triangles = out;
    reduced->triangleCount = uint32_t(c->triangleCount);
    Release(c);
    return true;
}

// Frees the work without a result; the failed mark makes later adds and a finish return false
// until the clustering is started again.
void AbandonStlClustering(StlClustering* c) {
    Release(c);
    c->failed = true;
}

// Goes over the solids twice, as the grid needs the complete box before the first triangle is
// placed. All solids merge into one, so triangles of different solids over the same cells count as
// duplicates.
bool ReduceStlSolids(const StlSolid* solids, uint32_t solidCount, const StlReductionLimits& limits,
                     HeapHandle heap, StlSolid* reduced) {
    StlBox box = {};
    for (uint32_t s = 0; s < solidCount; ++s) {
        for (uint32_t t = 0; t < solids[s].triangleCount; ++t) WidenStlBox(&box, &solids[s].triangles[t]);
    }
    StlClustering c;
    StartStlClustering(&c, box, limits, heap);
    for (uint32_t s = 0; s < solidCount; ++s) {
        for (uint32_t t = 0; t < solids[s].triangleCount; ++t) {
            if (!AddToStlClustering(&c, &solids[s].triangles[t])) {
                FillBytes(reduced, 0, sizeof(StlSolid));
                return false;
            }
        }
    }
    if (!FinishStlClustering(&c, reduced)) return false;
    // Set after finishing, which zeroes reduced; the first solid's flag speaks for all.
    if (solidCount != 0) reduced->hasColours = solids[0].hasColours;
    return true;
}
