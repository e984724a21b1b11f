#include "render/geometry/polygon_triangulation.h"

#include <emmintrin.h>

uint64_t EarClippingSteps(uint64_t corners) {
    const uint64_t perCorner = 1024, floor = uint64_t(1) << 20;
    return corners > (UINT64_MAX - floor) / perCorner ? UINT64_MAX : floor + perCorner * corners;
}

PolygonScratch StartPolygonScratch(uint64_t steps) { return {nullptr, 0, steps}; }

void FreePolygonScratch(PolygonScratch* scratch) {
    if (scratch->block) ProcessFree(scratch->block);
    scratch->block = nullptr;
    scratch->bytes = 0;
}

namespace {

// Corners apart by less than this share of the face's extent squared, times
// the normal's size, are taken as straight: float coordinates of points on a
// straight edge are only that near to it.
constexpr double kStraightCorner = 1.0 / (1 << 20);

double Magnitude(double x) { return x < 0.0 ? -x : x; }

struct Point3 {
    double x, y, z;
};

// Corner i of a face, or false when its index lies outside the coordinates.
struct FaceCorners {
    const float* coordinates;
    uint32_t coordinateCount;
    const uint32_t* indices;
    bool At(uint64_t i, Point3* p) const {
        const uint32_t index = indices[i];
        if (index >= coordinateCount) return false;
        const float* c = coordinates + 3 * uint64_t(index);
        *p = {c[0], c[1], c[2]};
        return true;
    }
};

struct PlaneCorners {
    const float* points;
    bool At(uint64_t i, Point3* p) const {
        *p = {points[2 * i], points[2 * i + 1], 0.0};
        return true;
    }
};

Point3 Cross(Point3 a, Point3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
Point3 Minus(Point3 a, Point3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double Dot(Point3 a, Point3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The sum of the fan's cross products, which is Newell's normal (twice the
// vector area); false for a corner outside the coordinates.
template <typename Corners>
bool NewellNormal(const Corners& corners, uint64_t count, Point3* normal, double* extent) {
    Point3 first = {0, 0, 0}, previous = {0, 0, 0};
    if (!corners.At(0, &first) || !corners.At(1, &previous)) return false;
    Point3 n = {0, 0, 0};
    Point3 edge = Minus(previous, first);
    double far = Magnitude(edge.x) + Magnitude(edge.y) + Magnitude(edge.z);
    for (uint64_t i = 2; i < count; ++i) {
        Point3 p = {0, 0, 0};
        if (!corners.At(i, &p)) return false;
        const Point3 next = Minus(p, first);
        const Point3 c = Cross(edge, next);
        n = {n.x + c.x, n.y + c.y, n.z + c.z};
        const double reach = Magnitude(next.x) + Magnitude(next.y) + Magnitude(next.z);
        far = reach > far ? reach : far;
        edge = next;
    }
    *normal = n;
    *extent = far;
    return true;
}

template <typename Corners>
bool FanFolds(const Corners& corners, uint64_t count) {
    if (count < 4) return false;
    Point3 n;
    double extent;
    if (!NewellNormal(corners, count, &n, &extent)) return false;
    const double size = Magnitude(n.x) + Magnitude(n.y) + Magnitude(n.z);
    const double tolerance = kStraightCorner * extent * extent * size;
    // Written so that NaN and infinite values keep the fan: no comparison with them holds.
    if (!(size > 0.0) || !(tolerance < 1e300)) return false;
    Point3 first = {0, 0, 0}, previous = {0, 0, 0};
    corners.At(0, &first);
    corners.At(1, &previous);
    Point3 edge = Minus(previous, first);
    for (uint64_t i = 2; i < count; ++i) {
        Point3 p = {0, 0, 0};
        corners.At(i, &p);
        const Point3 next = Minus(p, first);
        if (Dot(Cross(edge, next), n) < -tolerance) return true;
        edge = next;
    }
    return false;
}

// ---- ear clipping in the plane ----

// The arrays of one polygon, carved from the scratch block.
struct Ring {
    double* x;
    double* y;
    uint32_t* previous;
    uint32_t* next;
    uint8_t* convex;  // 1 while the corner turns the polygon's way
    uint8_t* removed;
    uint32_t* triangles;
    uint32_t* cellStart;  // grid of the corners that are not convex at the start
    uint32_t* cellItems;
};

uint64_t Rounded(uint64_t bytes) { return (bytes + 7) & ~uint64_t(7); }

template <typename T>
T* Carve(uint8_t** cursor, uint64_t count) {
    T* at = reinterpret_cast<T*>(*cursor);
    *cursor += Rounded(count * sizeof(T));
    return at;
}

// What TakeRing carves, in its order.
uint64_t RingBytes(uint64_t n, uint64_t cells) {
    return 2 * Rounded(8 * n) + 2 * Rounded(4 * n) + 2 * Rounded(n) + Rounded(12 * n) + Rounded(4 * (cells + 1)) +
           Rounded(4 * n);
}

bool TakeRing(PolygonScratch* scratch, uint64_t n, uint64_t cells, Ring* ring, const DiagnosticSink* sink) {
    const uint64_t bytes = RingBytes(n, cells);
    if (bytes > scratch->bytes) {
        FreePolygonScratch(scratch);
        scratch->block = AllocArray(g_processHeap, bytes, 1, sink);
        if (!scratch->block) return false;
        scratch->bytes = bytes;
    }
    uint8_t* cursor = static_cast<uint8_t*>(scratch->block);
    ring->x = Carve<double>(&cursor, n);
    ring->y = Carve<double>(&cursor, n);
    ring->previous = Carve<uint32_t>(&cursor, n);
    ring->next = Carve<uint32_t>(&cursor, n);
    ring->convex = Carve<uint8_t>(&cursor, n);
    ring->removed = Carve<uint8_t>(&cursor, n);
    ring->triangles = Carve<uint32_t>(&cursor, 3 * n);
    ring->cellStart = Carve<uint32_t>(&cursor, cells + 1);
    ring->cellItems = Carve<uint32_t>(&cursor, n);
    return true;
}

struct Grid {
    uint32_t columns, rows;
    double lowX, lowY, scaleX, scaleY;
};

uint32_t Cell(double value, double low, double scale, uint32_t side) {
    const double at = (value - low) * scale;
    if (!(at > 0.0)) return 0;
    return at >= double(side) ? side - 1 : uint32_t(at);
}

// Positive when a, b, c turn counter-clockwise.
double Turn(const Ring& r, uint32_t a, uint32_t b, uint32_t c) {
    return (r.x[b] - r.x[a]) * (r.y[c] - r.y[a]) - (r.y[b] - r.y[a]) * (r.x[c] - r.x[a]);
}

double TurnTo(const Ring& r, uint32_t a, uint32_t b, double px, double py) {
    return (r.x[b] - r.x[a]) * (py - r.y[a]) - (r.y[b] - r.y[a]) * (px - r.x[a]);
}

bool SamePlace(const Ring& r, uint32_t p, uint32_t q) { return r.x[p] == r.x[q] && r.y[p] == r.y[q]; }

// No corner that is not convex lies in the triangle a, b, c or on its edges
// (corners at the very place of a, b or c, as where a face was cut open to
// a hole, do not count).
bool IsEar(const Ring& r, const Grid& g, uint32_t a, uint32_t b, uint32_t c, uint64_t* steps) {
    double lowX = r.x[a], highX = r.x[a], lowY = r.y[a], highY = r.y[a];
    const uint32_t others[2] = {b, c};
    for (uint32_t k : others) {
        lowX = r.x[k] < lowX ? r.x[k] : lowX;
        highX = r.x[k] > highX ? r.x[k] : highX;
        lowY = r.y[k] < lowY ? r.y[k] : lowY;
        highY = r.y[k] > highY ? r.y[k] : highY;
    }
    const uint32_t x0 = Cell(lowX, g.lowX, g.scaleX, g.columns), x1 = Cell(highX, g.lowX, g.scaleX, g.columns);
    const uint32_t y0 = Cell(lowY, g.lowY, g.scaleY, g.rows), y1 = Cell(highY, g.lowY, g.scaleY, g.rows);
    for (uint32_t cy = y0; cy <= y1; ++cy) {
        for (uint32_t cx = x0; cx <= x1; ++cx) {
            const uint32_t cell = cy * g.columns + cx;
            ++*steps;
            for (uint32_t k = r.cellStart[cell]; k < r.cellStart[cell + 1]; ++k) {
                const uint32_t p = r.cellItems[k];
                ++*steps;
                if (r.removed[p] || r.convex[p] || p == a || p == b || p == c) continue;
                if (SamePlace(r, p, a) || SamePlace(r, p, b) || SamePlace(r, p, c)) continue;
                const double px = r.x[p], py = r.y[p];
                if (TurnTo(r, a, b, px, py) >= 0.0 && TurnTo(r, b, c, px, py) >= 0.0 && TurnTo(r, c, a, px, py) >= 0.0)
                    return false;
            }
        }
    }
    return true;
}

// Cells about as wide as high, about one for each blocking corner, and never
// more cells than the polygon has corners.
Grid GridFor(double lowX, double highX, double lowY, double highY, uint32_t blockers, uint32_t corners) {
    Grid g;
    g.lowX = lowX;
    g.lowY = lowY;
    const double width = highX - lowX, height = highY - lowY;
    double columns = 1, rows = 1;
    if (width > 0.0 && height > 0.0 && blockers > 1) {
        const double cell = _mm_cvtsd_f64(_mm_sqrt_sd(_mm_setzero_pd(), _mm_set_sd(width * height / blockers)));
        columns = width / cell;
        rows = height / cell;
    }
    columns = columns < 1.0 ? 1.0 : (columns > corners ? corners : columns);
    rows = rows < 1.0 ? 1.0 : (rows > corners ? corners : rows);
    g.columns = uint32_t(columns);
    g.rows = uint32_t(rows);
    if (uint64_t(g.columns) * g.rows > corners) g.columns = corners / g.rows;
    g.scaleX = width > 0.0 ? g.columns / width : 0.0;
    g.scaleY = height > 0.0 ? g.rows / height : 0.0;
    return g;
}

uint32_t CellOf(const Ring& r, const Grid& g, uint32_t i) {
    return Cell(r.y[i], g.lowY, g.scaleY, g.rows) * g.columns + Cell(r.x[i], g.lowX, g.scaleX, g.columns);
}

// How many times round the direction of the edges turns, walking the
// polygon once: 1 for a polygon that does not cross itself and winds
// counter-clockwise (2 for a pentagram, 0 for a figure of eight). Edges of no
// length are passed over; an edge that doubles straight back answers 0.
int DirectionTurns(const Ring& r, uint32_t n) {
    uint32_t last = n;
    for (uint32_t i = n; i-- > 0;) {
        const uint32_t j = i + 1 == n ? 0 : i + 1;
        if (!SamePlace(r, i, j)) {
            last = i;
            break;
        }
    }
    if (last == n) return 0;
    double dx = r.x[last + 1 == n ? 0 : last + 1] - r.x[last], dy = r.y[last + 1 == n ? 0 : last + 1] - r.y[last];
    int turns = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t j = i + 1 == n ? 0 : i + 1;
        if (SamePlace(r, i, j)) continue;
        const double ex = r.x[j] - r.x[i], ey = r.y[j] - r.y[i];
        const double turn = dx * ey - dy * ex;
        // A turn of less than half a circle passes the +x direction when it
        // goes from below to above it counter-clockwise, or back clockwise.
        if (turn > 0.0 && dy < 0.0 && ey >= 0.0) ++turns;
        else if (turn < 0.0 && ey < 0.0 && dy >= 0.0) --turns;
        else if (turn == 0.0 && dx * ex + dy * ey < 0.0) return 0;
        dx = ex;
        dy = ey;
    }
    return turns;
}

// The ring's x and y are filled; clips it, or answers kClipKeepFan.
// Cutting corners off the ring, each as a triangle wound as the polygon.
struct Cutter {
    Ring& r;
    uint32_t* out;
    uint32_t remaining;

    void Cut(uint32_t v) {
        const uint32_t a = r.previous[v], c = r.next[v];
        out[0] = a;
        out[1] = v;
        out[2] = c;
        out += 3;
        r.removed[v] = 1;
        r.next[a] = c;
        r.previous[c] = a;
        --remaining;
        r.convex[a] = Turn(r, r.previous[a], a, c) > 0.0;
        r.convex[c] = Turn(r, a, c, r.next[c]) > 0.0;
    }
    // After a cut between a and c only their turns changed: a corner of
    // theirs that came out straight (or doubling back along a line, or
    // repeating a point) goes at once as a triangle of no area, so that no
    // straight corner is left to be tested against every ear near it.
    // Answers the corner that then follows the cut.
    uint32_t Straighten(uint32_t a, uint32_t c) {
        while (remaining > 3) {
            if (Turn(r, r.previous[a], a, c) == 0.0) {
                const uint32_t gone = a;
                a = r.previous[a];
                Cut(gone);
            } else if (Turn(r, a, c, r.next[c]) == 0.0) {
                const uint32_t gone = c;
                c = r.next[c];
                Cut(gone);
            } else {
                break;
            }
        }
        return c;
    }
};

// The ring's x and y are filled; clips it, or answers kClipKeepFan.
ClipResult ClipRing(PolygonScratch* scratch, Ring& r, uint32_t n, const uint32_t** triangles) {
    // Counter-clockwise for the turns below: a polygon that winds the other
    // way is mirrored, which keeps its order of corners and so its winding.
    double area = 0.0;
    for (uint32_t i = 0, j = n - 1; i < n; j = i++) area += r.x[j] * r.y[i] - r.x[i] * r.y[j];
    if (!(area == area) || area == 0.0 || !(Magnitude(area) < 1e300)) return kClipKeepFan;
    if (area < 0.0)
        for (uint32_t i = 0; i < n; ++i) r.y[i] = -r.y[i];
    // A polygon that crosses itself has no ears that cover it: the fan.
    if (DirectionTurns(r, n) != 1) return kClipKeepFan;

    double lowX = r.x[0], highX = r.x[0], lowY = r.y[0], highY = r.y[0];
    for (uint32_t i = 0; i < n; ++i) {
        r.previous[i] = i == 0 ? n - 1 : i - 1;
        r.next[i] = i + 1 == n ? 0 : i + 1;
        r.removed[i] = 0;
        lowX = r.x[i] < lowX ? r.x[i] : lowX;
        highX = r.x[i] > highX ? r.x[i] : highX;
        lowY = r.y[i] < lowY ? r.y[i] : lowY;
        highY = r.y[i] > highY ? r.y[i] : highY;
    }
    for (uint32_t i = 0; i < n; ++i) r.convex[i] = Turn(r, r.previous[i], i, r.next[i]) > 0.0;
    Cutter cutter = {r, r.triangles, n};
    for (uint32_t i = 0; i < n && cutter.remaining > 3; ++i) {
        if (r.removed[i] || Turn(r, r.previous[i], i, r.next[i]) != 0.0) continue;
        const uint32_t a = r.previous[i], c = r.next[i];
        cutter.Cut(i);
        cutter.Straighten(a, c);
    }
    uint32_t blockers = 0;
    for (uint32_t i = 0; i < n; ++i) blockers += r.removed[i] || r.convex[i] ? 0 : 1;
    // A grid of about one blocking corner a cell, so that an ear is tested
    // against the few corners near it rather than all of them.
    const Grid g = GridFor(lowX, highX, lowY, highY, blockers, n);
    const uint32_t cells = g.columns * g.rows;
    for (uint32_t c = 0; c <= cells; ++c) r.cellStart[c] = 0;
    for (uint32_t i = 0; i < n; ++i)
        if (!r.removed[i] && !r.convex[i]) ++r.cellStart[CellOf(r, g, i) + 1];
    for (uint32_t c = 0; c < cells; ++c) r.cellStart[c + 1] += r.cellStart[c];
    // Filled through the starts moved one cell on, then moved back.
    for (uint32_t i = 0; i < n; ++i)
        if (!r.removed[i] && !r.convex[i]) r.cellItems[r.cellStart[CellOf(r, g, i)]++] = i;
    for (uint32_t c = cells; c > 0; --c) r.cellStart[c] = r.cellStart[c - 1];
    r.cellStart[0] = 0;

    uint64_t steps = n;
    uint32_t v = 0, sinceEar = 0;
    while (r.removed[v]) ++v;
    while (cutter.remaining > 3) {
        // A whole round without an ear: the polygon crosses itself.
        if (sinceEar > cutter.remaining || steps > scratch->stepsLeft) {
            scratch->stepsLeft = steps > scratch->stepsLeft ? 0 : scratch->stepsLeft - steps;
            return kClipKeepFan;
        }
        const uint32_t a = r.previous[v], c = r.next[v];
        ++steps;
        if (Turn(r, a, v, c) > 0.0 && IsEar(r, g, a, v, c, &steps)) {
            cutter.Cut(v);
            v = cutter.Straighten(a, c);
            sinceEar = 0;
            continue;
        }
        v = c;
        ++sinceEar;
    }
    uint32_t* out = cutter.out;
    out[0] = v;
    out[1] = r.next[v];
    out[2] = r.next[r.next[v]];
    scratch->stepsLeft = steps > scratch->stepsLeft ? 0 : scratch->stepsLeft - steps;
    *triangles = r.triangles;
    return kClipped;
}

}  // namespace

bool FanFoldsFace(const float* coordinates, uint32_t coordinateCount, const uint32_t* indices, uint64_t count) {
    return FanFolds(FaceCorners{coordinates, coordinateCount, indices}, count);
}

bool FanFoldsPolygon(const float* points, uint64_t count) { return FanFolds(PlaneCorners{points}, count); }

ClipResult EarClipFace(PolygonScratch* scratch, const float* coordinates, uint32_t coordinateCount,
                       const uint32_t* indices, uint64_t count, const uint32_t** triangles,
                       const DiagnosticSink* sink) {
    const FaceCorners corners = {coordinates, coordinateCount, indices};
    Point3 n;
    double extent;
    if (count < 4 || count > 0xFFFFFFF0u || !NewellNormal(corners, count, &n, &extent)) return kClipKeepFan;
    Ring r;
    if (!TakeRing(scratch, count, count, &r, sink)) return kClipOutOfMemory;
    // The plane of the two axes the normal leans on least.
    const double ax = Magnitude(n.x), ay = Magnitude(n.y), az = Magnitude(n.z);
    const int drop = ax >= ay && ax >= az ? 0 : (ay >= az ? 1 : 2);
    for (uint32_t i = 0; i < count; ++i) {
        Point3 p = {0, 0, 0};
        corners.At(i, &p);
        const double c[3] = {p.x, p.y, p.z};
        r.x[i] = c[(drop + 1) % 3];
        r.y[i] = c[(drop + 2) % 3];
    }
    return ClipRing(scratch, r, uint32_t(count), triangles);
}

ClipResult EarClipPolygon(PolygonScratch* scratch, const float* points, uint64_t count, const uint32_t** triangles,
                          const DiagnosticSink* sink) {
    if (count < 4 || count > 0xFFFFFFF0u) return kClipKeepFan;
    Ring r;
    if (!TakeRing(scratch, count, count, &r, sink)) return kClipOutOfMemory;
    for (uint32_t i = 0; i < count; ++i) {
        r.x[i] = points[2 * i];
        r.y[i] = points[2 * i + 1];
    }
    return ClipRing(scratch, r, uint32_t(count), triangles);
}
