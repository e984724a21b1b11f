/*
 * Writes indexed triangles for the basic shapes, swept cross-sections and height grids straight
 * into a mesh's vertex and index arrays. The builders share one pattern: work out exact vertex and
 * triangle counts, allocate the arrays once, then fill them, so a change to a loop must be matched
 * in the counts above it. Round shapes take their directions from one shared circle table, and the
 * closed ones take their colours from a callback asked by part number. The extrusion first finds a
 * frame for each spine point, then places a ring of vertices at each, joins the rings and adds
 * caps. A false result means an allocation failed or the mesh would need too many vertices.
 */
#include "render/geometry/primitives.h"

#include "foundation/bytes.h"
#include "render/geometry/polygon_triangulation.h"

namespace {

// sin(k pi/16) for k = 0 .. 8 by its series in double precision; the other
// octants follow by symmetry, so the quarter turns come out exact.
constexpr double SineOfSixteenth(int k) {
    const double x = k * 3.14159265358979323846 / 16.0;
    double term = x, sum = x;
    // With x at most pi/2 the terms shrink quickly (the second is about 0.41 of the first), so 29
    // passes go well past double precision.
    for (int n = 1; n < 30; ++n) {
        term *= -x * x / double((2 * n) * (2 * n + 1));
        sum += term;
    }
    return sum;
}

// Folds a step into the first quadrant, where the series is evaluated, and restores the sign. Step
// 20 has quadrant 2 and r = 4, giving -sin(4 pi/16). The modulo matters because the cosine asks
// for up to step 40, which wraps to step 8.
constexpr double SineOfStep(int k) {
    const int quadrant = (k / 8) % 4, r = k % 8;
    if (quadrant == 0) return SineOfSixteenth(r);
    if (quadrant == 1) return SineOfSixteenth(8 - r);
    if (quadrant == 2) return -SineOfSixteenth(r);
    return -SineOfSixteenth(8 - r);
}

// Turns both zeros into +0, since a plain negation of 0.0 would put -0 in the table.
constexpr float Negated(double value) { return value == 0.0 ? 0.0f : float(-value); }

// The cosine is the sine a quarter turn (8 steps) later. Step 0 gives (0, -1), step 8 (-1, 0),
// step 16 (0, 1) and step 24 (1, 0).
constexpr Vec2 CircleStep(int k) { return {Negated(SineOfStep(k)), Negated(SineOfStep(k + 8))}; }

}  // namespace

// Entry 32 repeats entry 0 exactly, so a seam closes without a crack while its two sides can carry
// different texture coordinates.
const Vec2 CircleTable[33] = {
    CircleStep(0),  CircleStep(1),  CircleStep(2),  CircleStep(3),  CircleStep(4),  CircleStep(5),  CircleStep(6),
    CircleStep(7),  CircleStep(8),  CircleStep(9),  CircleStep(10), CircleStep(11), CircleStep(12), CircleStep(13),
    CircleStep(14), CircleStep(15), CircleStep(16), CircleStep(17), CircleStep(18), CircleStep(19), CircleStep(20),
    CircleStep(21), CircleStep(22), CircleStep(23), CircleStep(24), CircleStep(25), CircleStep(26), CircleStep(27),
    CircleStep(28), CircleStep(29), CircleStep(30), CircleStep(31), CircleStep(32),
};

namespace {

// Copied as one block over the vertex's four colour fields, so the order of the words must be the
// order of those fields.
struct Colours {
    uint32_t words[4];
};

// The source is passed back to its own callback. The index is the part or face number, or 0 where
// one set of colours serves the whole shape.
Colours ColoursOf(const ColourSource* source, uint32_t index) {
    Colours colours;
    source->fill(source, index, colours.words);
    return colours;
}

// The 16-byte copy starts at ambient and relies on the four colour fields lying next to each other
// in SceneVertex.
void SetVertex(SceneVertex* v, float px, float py, float pz, float nx, float ny, float nz, float s, float t,
               const Colours& colours) {
    v->position[0] = px;
    v->position[1] = py;
    v->position[2] = pz;
    v->normal[0] = nx;
    v->normal[1] = ny;
    v->normal[2] = nz;
    CopyBytes(&v->ambient, colours.words, 16);
    v->texCoord[0] = s;
    v->texCoord[1] = t;
}

void SetTriangle(uint32_t* t, uint32_t a, uint32_t b, uint32_t c) {
    t[0] = a;
    t[1] = b;
    t[2] = c;
}

// Any other binding makes the builders use colour entry 0 for every part.
bool PerPart(uint8_t binding) { return binding == kBindingPerPart || binding == kBindingPerPartIndexed; }

// Holds only while the four closed shapes wind their triangles counter-clockwise as seen from
// outside. Extrusion and elevation grid do not call it.
void MarkClosed(SceneMesh* mesh) {
    mesh->solid = 1;
    mesh->counterClockwise = 1;
}

}  // namespace

bool BuildSphere(SceneMesh* mesh, float radius, const ColourSource* colours, HeapHandle heap,
                 const DiagnosticSink* sink) {
    MarkClosed(mesh);
    // 33 columns of 17 vertices, and 32 x 16 quads of two triangles. The extra column is the
    // texture seam.
    if (!AllocMeshArrays(mesh, heap, 33 * 17, 1024, sink)) return false;
    const Colours colour = ColoursOf(colours, 0);
    SceneVertex* v = mesh->verticesBegin;
    float s = 0.0f;
    // The step 1/32 is exact in binary, so the running sum reaches exactly 1 at the last column;
    // the same goes for 1/16 in t.
    for (uint32_t i = 0; i <= 32; ++i, s += 0.03125f) {
        const float a = CircleTable[i].x, b = CircleTable[i].y;
        float t = 0.0f;
        for (uint32_t j = 0; j <= 16; ++j, t += 0.0625f) {
            // Starting a quarter turn into the table gives c = -cos(j pi/16) and d = sin(j pi/16).
            // So j = 0 is the south pole (c = -1, d = 0), j = 8 the equator and j = 16 the north
            // pole, which reads entry 24. The product with (a, b) is already of unit length and
            // serves as the normal.
            const float c = CircleTable[8 + j].x, d = CircleTable[8 + j].y;
            const float nx = d * a, ny = c, nz = d * b;
            SetVertex(v++, radius * nx, radius * ny, radius * nz, nx, ny, nz, s, t, colour);
        }
    }
    uint32_t* t = mesh->indicesBegin;
    for (uint32_t i = 0; i < 32; ++i) {
        for (uint32_t j = 0; j < 16; ++j) {
            // Column i + 1 begins 17 vertices later. For i = 1, j = 2 the quad's corners are 19,
            // 36, 37 and 20. In the rows at the poles one triangle of each quad has no area,
            // because all columns meet there.
            const uint32_t v00 = 17 * i + j, v10 = 17 * (i + 1) + j;
            SetTriangle(t, v00, v10, v10 + 1);
            SetTriangle(t + 3, v00, v10 + 1, v00 + 1);
            t += 6;
        }
    }
    return true;
}

bool BuildBox(SceneMesh* mesh, float sizeX, float sizeY, float sizeZ, uint8_t materialBinding,
              const ColourSource* colours, HeapHandle heap, const DiagnosticSink* sink) {
    // Corner signs per face (x, y, z as bits 2, 1, 0: set = +) and normals.
    static const uint8_t kCorners[6][4] = {
        {0b001, 0b101, 0b111, 0b011}, {0b100, 0b000, 0b010, 0b110}, {0b000, 0b001, 0b011, 0b010},
        {0b101, 0b100, 0b110, 0b111}, {0b011, 0b111, 0b110, 0b010}, {0b000, 0b100, 0b101, 0b001},
    };
    // The row order is also the colour order when bound per part: +z, -z, -x, +x, +y, -y. It must
    // stay in step with kCorners.
    static const float kNormals[6][3] = {{0, 0, 1}, {0, 0, -1}, {-1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
    static const float kTex[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    MarkClosed(mesh);
    // Four vertices for each face rather than eight shared corners, since each face needs its own
    // normal, texture corners and perhaps colour.
    if (!AllocMeshArrays(mesh, heap, 24, 12, sink)) return false;
    const float hx = sizeX / 2, hy = sizeY / 2, hz = sizeZ / 2;
    const bool perPart = PerPart(materialBinding);
    Colours colour = ColoursOf(colours, 0);
    for (uint32_t f = 0; f < 6; ++f) {
        // Without a per-part binding the entry 0 read before the loop stays in use for all six
        // faces.
        if (perPart) colour = ColoursOf(colours, f);
        for (uint32_t k = 0; k < 4; ++k) {
            const uint8_t signs = kCorners[f][k];
            SetVertex(&mesh->verticesBegin[4 * f + k], signs & 4 ? hx : -hx, signs & 2 ? hy : -hy,
                      signs & 1 ? hz : -hz, kNormals[f][0], kNormals[f][1], kNormals[f][2], kTex[k][0], kTex[k][1],
                      colour);
        }
        // Both triangles start at the face's first corner. Face 2 uses vertices 8 to 11 and gives
        // (8, 9, 10) and (8, 10, 11).
        SetTriangle(mesh->indicesBegin + 6 * f, 4 * f, 4 * f + 1, 4 * f + 2);
        SetTriangle(mesh->indicesBegin + 6 * f + 3, 4 * f, 4 * f + 2, 4 * f + 3);
    }
    return true;
}

namespace {

// A flat cap of 33 rim vertices; winding up or down by which side it faces.
void WriteCap(SceneVertex* v, uint32_t** t, uint32_t base, uint32_t triangles, float radius, float y, bool up,
              const Colours& colour) {
    // The second texture coordinate is mirrored between the two sides, so that an image is not
    // reversed on the cap seen from below.
    for (uint32_t k = 0; k <= 32; ++k) {
        const Vec2 c = CircleTable[k];
        SetVertex(v + k, radius * c.x, y, radius * c.y, 0.0f, up ? 1.0f : -1.0f, 0.0f, 0.5f + 0.5f * c.x,
                  up ? 0.5f - 0.5f * c.y : 0.5f + 0.5f * c.y, colour);
    }
    // A fan from rim vertex 0, with no centre vertex. The table runs counter-clockwise seen from
    // above, so an upward cap keeps its order and a downward one swaps the last two corners.
    // Thirty triangles cover the 32-sided disc; a 31st ends on rim vertex 32, which lies on vertex
    // 0, and has no area. The caller's index cursor moves on by what is written.
    for (uint32_t k = 0; k < triangles; ++k) {
        if (up) SetTriangle(*t, base, base + k + 1, base + k + 2);
        else SetTriangle(*t, base, base + k + 2, base + k + 1);
        *t += 3;
    }
}

}  // namespace

bool BuildCylinder(SceneMesh* mesh, float radius, float halfHeight, uint8_t parts, uint8_t materialBinding,
                   const ColourSource* colours, HeapHandle heap, const DiagnosticSink* sink) {
    MarkClosed(mesh);
    const bool side = parts & kCylinderSides, top = parts & kCylinderTop, bottom = parts & kCylinderBottom;
    // The seam adds a 33rd step, giving 2 x 33 = 66 side vertices. Caps do not share the side's
    // rim, because their normals point along the axis.
    const uint32_t vertexCount = (side ? 66 : 0) + (top ? 33 : 0) + (bottom ? 33 : 0);
    const uint32_t triangleCount = (side ? 64 : 0) + (top ? 31 : 0) + (bottom ? 31 : 0);
    if (!AllocMeshArrays(mesh, heap, vertexCount, triangleCount, sink)) return false;
    // With no part selected the empty mesh is a success, and the colour source is never asked.
    if (triangleCount == 0) return true;
    const bool perPart = PerPart(materialBinding);
    SceneVertex* v = mesh->verticesBegin;
    uint32_t* t = mesh->indicesBegin;
    uint32_t base = 0;
    if (side) {
        const Colours colour = ColoursOf(colours, 0);
        float s = 0.0f;
        for (uint32_t k = 0; k <= 32; ++k, s += 0.03125f) {
            const Vec2 c = CircleTable[k];
            // Even vertices form the top rim and odd ones the bottom rim. The normal has no y
            // component because the wall is upright.
            SetVertex(v + 2 * k, radius * c.x, halfHeight, radius * c.y, c.x, 0.0f, c.y, s, 1.0f, colour);
            SetVertex(v + 2 * k + 1, radius * c.x, -halfHeight, radius * c.y, c.x, 0.0f, c.y, s, 0.0f, colour);
        }
        for (uint32_t k = 0; k < 32; ++k) {
            // For k = 0 the quad is top 0 and 2, bottom 1 and 3, split into (0, 3, 2) and (0, 1,
            // 3), both counter-clockwise from outside.
            SetTriangle(t, 2 * k, 2 * k + 3, 2 * k + 2);
            SetTriangle(t + 3, 2 * k, 2 * k + 1, 2 * k + 3);
            t += 6;
        }
        base = 66;
    }
    if (top) {
        // Colour entries are fixed by part (sides 0, top 1, bottom 2), even when other parts are
        // left out. The vertex pointer is already moved by base, while the indices need base
        // added.
        WriteCap(v + base, &t, base, 31, radius, halfHeight, true, ColoursOf(colours, perPart ? 1 : 0));
        base += 33;
    }
    if (bottom) WriteCap(v + base, &t, base, 31, radius, -halfHeight, false, ColoursOf(colours, perPart ? 2 : 0));
    return true;
}

bool BuildCone(SceneMesh* mesh, float bottomRadius, float halfHeight, uint8_t parts, uint8_t materialBinding,
               const ColourSource* colours, HeapHandle heap, const DiagnosticSink* sink) {
    MarkClosed(mesh);
    const bool side = parts & kConeSides, bottom = parts & kConeBottom;
    const uint32_t vertexCount = (side ? 66 : 0) + (bottom ? 33 : 0);
    // One triangle per step for the sides, since each meets the apex in a single point.
    const uint32_t triangleCount = (side ? 32 : 0) + (bottom ? 30 : 0);
    if (!AllocMeshArrays(mesh, heap, vertexCount, triangleCount, sink)) return false;
    if (triangleCount == 0) return true;
    SceneVertex* v = mesh->verticesBegin;
    uint32_t* t = mesh->indicesBegin;
    uint32_t base = 0;
    if (side) {
        const Colours colour = ColoursOf(colours, 0);
        const float height = 2.0f * halfHeight;
        const float slant = SquareRoot(height * height + bottomRadius * bottomRadius);
        // A cone of no size has no slant to divide by: its normals stay zero.
        const float along = slant > 0.0f ? height / slant : 0.0f;
        const float up = slant > 0.0f ? bottomRadius / slant : 0.0f;
        float s = 1.0f;
        // Here s falls from 1 to 0, opposite to the cylinder's side.
        for (uint32_t k = 0; k <= 32; ++k, s -= 0.03125f) {
            const Vec2 c = CircleTable[k];
            SetVertex(v + 2 * k, bottomRadius * c.x, -halfHeight, bottomRadius * c.y, along * c.x, up, along * c.y,
                      s, 0.0f, colour);
            // The apex is repeated for each step to carry that step's s. Its normal is zero, as a
            // point shared by all directions has none of its own.
            SetVertex(v + 2 * k + 1, 0.0f, halfHeight, 0.0f, 0.0f, 0.0f, 0.0f, s, 1.0f, colour);
        }
        for (uint32_t k = 0; k < 32; ++k) {
            SetTriangle(t, 2 * k, 2 * k + 2, 2 * k + 1);
            t += 3;
        }
        base = 66;
    }
    if (bottom)
        WriteCap(v + base, &t, base, 30, bottomRadius, -halfHeight, false,
                 ColoursOf(colours, PerPart(materialBinding) ? 1 : 0));
    return true;
}

// ---- extrusion ----

namespace {

Vec4 Load3(const float* p) { return {p[0], p[1], p[2], 0.0f}; }
Vec4 Minus(Vec4 a, Vec4 b) { return {a.x - b.x, a.y - b.y, a.z - b.z, 0.0f}; }
Vec4 CrossOf(Vec4 a, Vec4 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f}; }
float Dot(Vec4 a, Vec4 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float Length(Vec4 a) { return SquareRoot(Dot(a, a)); }
// Divides without a check, so callers must test CanNormalize first.
Vec4 Unit(Vec4 a) {
    const float l = Length(a);
    return {a.x / l, a.y / l, a.z / l, 0.0f};
}

constexpr uint32_t kNeutralWhite = 0xFFFFFFFFu;
// Bytes (255, 255, 255, 8): a specular exponent factor of about 1.
constexpr uint32_t kNeutralSpecular = 0x08FFFFFFu;

// Leaves position, normal and texture coordinates alone.
void SetNeutral(SceneVertex* v) {
    v->ambient = kNeutralWhite;
    v->diffuse = kNeutralWhite;
    v->specular = kNeutralSpecular;
    v->emissive = kNeutralWhite;
}

// d: from the first spine point to the first one apart from it.
Vec4 DefaultZ(Vec4 d) {
    const Vec4 w = CrossOf({0, 1, 0, 0}, d);
    const float wl = Length(w);
    if (!(wl >= 8.131516e-20f)) return {0, 0, 1, 0};
    const Vec4 axis = {w.x / wl, w.y / wl, w.z / wl, 0.0f};
    const Mat3 r = AxisAngleMatrix(axis, AngleOfDirection({d.y, wl}));
    return r.row[2];
}

}  // namespace

// Needs at least two points in both the spine and the cross-section, since the counts subtract 1
// in unsigned arithmetic.
bool BuildExtrusion(SceneMesh* mesh, const ExtrusionInput* input, HeapHandle heap, const DiagnosticSink* sink) {
    const uint64_t C = input->crossSectionCount, S = input->spineCount;
    const bool caps = C > 2;
    const bool beginCap = caps && input->beginCap, endCap = caps && input->endCap;
    // The 64-bit sum cannot wrap: with both inputs at 2^32 - 1 and two caps it comes to exactly
    // 2^64 - 1.
    const uint64_t vertexCount = C * S + (beginCap ? C : 0) + (endCap ? C : 0);
    const uint64_t triangleCount = 2 * (S - 1) * (C - 1) + (beginCap ? C - 2 : 0) + (endCap ? C - 2 : 0);
    // Indices are 32 bits wide, and the narrowing casts further down depend on this limit.
    if (vertexCount >= 0xFFFFFFFFu) return ReportFailure(sink, kCodeOutOfMemory, 0);
    if (!AllocMeshArrays(mesh, heap, vertexCount, triangleCount, sink)) return false;
    // One block holds two arrays of S entries, the Y axes and then the Z axes. It is needed only
    // until the rings are written.
    Vec4* frames = static_cast<Vec4*>(AllocArray(g_processHeap, S, 2 * sizeof(Vec4), sink));
    if (!frames) return false;
    Vec4* Y = frames;
    Vec4* Z = frames + S;
    const float* spine = input->spine;
    auto P = [spine](uint64_t i) { return Load3(spine + 3 * i); };
    // Leading points that coincide take their frame from the first point apart
    // from them (else Y would be zero and the first rings would collapse).
    uint64_t apart = 1;
    while (apart + 1 < S && !CanNormalize(Minus(P(apart), P(0)))) ++apart;
    const Vec4 defaultZ = DefaultZ(Minus(P(apart), P(0)));

    bool foundZ = false;
    Vec4 lastZ = defaultZ;
    for (uint64_t i = 1; i + 1 < S; ++i) {
        Y[i] = Minus(P(i + 1), P(i - 1));
        // Perpendicular to the plane of the two segments meeting here. It vanishes where the spine
        // runs straight or points coincide, and then the last usable Z carries on.
        const Vec4 z = CrossOf(Minus(P(i + 1), P(i)), Minus(P(i - 1), P(i)));
        if (CanNormalize(z)) {
            if (!foundZ)
                for (uint64_t k = 1; k < i; ++k) Z[k] = z;
            foundZ = true;
            lastZ = z;
            Z[i] = z;
        } else {
            Z[i] = lastZ;
        }
    }
    const Vec4 first = P(0), last = P(S - 1);
    // Only an exact match of the end points counts as a closed spine. Both ends then get one
    // tangent and Z taken across the joint.
    if (first.x == last.x && first.y == last.y && first.z == last.z) {
        Vec4 y = Minus(P(apart), P(S - 2));
        Vec4 z = CrossOf(Minus(P(apart), P(0)), Minus(P(S - 2), P(0)));
        // Happens when the neighbours on both sides of the joint coincide, as in a spine A, B, A,
        // where both are B.
        if (!CanNormalize(y)) {
            y = {0, 1, 0, 0};
            z = defaultZ;
        } else if (!CanNormalize(z)) {
            z = defaultZ;
        }
        Y[0] = Y[S - 1] = y;
        Z[0] = Z[S - 1] = z;
    } else {
        Y[0] = Minus(P(apart), P(0));
        Y[S - 1] = Minus(P(S - 1), P(S - 2));
        // foundZ implies at least one interior point, so Z[1] and Z[S - 2] have been set. With two
        // points they have not, and defaultZ is used.
        Z[0] = foundZ ? Z[1] : defaultZ;
        Z[S - 1] = foundZ ? Z[S - 2] : defaultZ;
    }

    // Total lengths, so that texture coordinates follow distance along the spine and the outline
    // rather than point numbers.
    float spineLength = 0.0f, crossLength = 0.0f;
    for (uint64_t i = 1; i < S; ++i) spineLength += Length(Minus(P(i), P(i - 1)));
    const float* cs = input->crossSection;
    for (uint64_t j = 1; j < C; ++j) {
        const float dx = cs[2 * j] - cs[2 * j - 2], dy = cs[2 * j + 1] - cs[2 * j - 1];
        crossLength += SquareRoot(dx * dx + dy * dy);
    }

    Vec4 frameY = {0, 1, 0, 0}, frameZ = defaultZ;
    bool haveFrame = false;
    float t = 0.0f;
    SceneVertex* v = mesh->verticesBegin;
    for (uint64_t i = 0; i < S; ++i) {
        // A point that coincides with the one before it keeps that point's frame and t, but still
        // gets a ring of its own, as the vertex and index layout counts one for each spine point.
        const Vec4 segment = i == 0 ? Vec4{0, 0, 0, 0} : Minus(P(i), P(i - 1));
        if (i == 0 || CanNormalize(segment)) {
            // The first point always sets the frame; its own segment is empty.
            Vec4 y = Y[i], z = Z[i];
            if (CanNormalize(y)) y = Unit(y);
            if (CanNormalize(z)) z = Unit(z);
            // Where the spine changes its bending side the cross product flips. Turning Z back
            // towards the previous frame stops the section from making a half turn between two
            // rings.
            if (haveFrame && Dot(frameZ, z) < 0.0f) z = {-z.x, -z.y, -z.z, 0.0f};
            frameY = y;
            frameZ = z;
            haveFrame = true;
            if (i != 0 && spineLength > 0.0f) t += Length(segment) / spineLength;
        }
        const Vec4 x = CrossOf(frameY, frameZ);
        // A single orientation serves all rings, and so does a single scale.
        const float* o = input->orientations + 4 * (input->orientationCount > 1 ? i : 0);
        const Mat3 r = AxisAngleMatrix({o[0], o[1], o[2], 0.0f}, AngleFromRadians(o[3]));
        Affine frame;
        frame.row[0] = x;
        frame.row[1] = frameY;
        frame.row[2] = frameZ;
        frame.row[3] = {P(i).x, P(i).y, P(i).z, 1.0f};
        // The orientation acts in the section's own axes before the frame places it along the
        // spine.
        const Affine rows = PrependLinear(r, frame);
        const float* scale = input->scales + 2 * (input->scaleCount > 1 ? i : 0);
        float s = 0.0f;
        for (uint64_t j = 0; j < C; ++j) {
            if (j > 0 && crossLength > 0.0f) {
                const float dx = cs[2 * j] - cs[2 * j - 2], dy = cs[2 * j + 1] - cs[2 * j - 1];
                s += SquareRoot(dx * dx + dy * dy) / crossLength;
            }
            // The section lies in the plane y = 0 of its frame: its first coordinate runs along
            // row 0 and its second along row 2, so row 1 is not needed. Scale comes first, then
            // orientation and frame.
            const float a = scale[0] * cs[2 * j], b = scale[1] * cs[2 * j + 1];
            SceneVertex* out = v + C * i + j;
            out->position[0] = a * rows.row[0].x + b * rows.row[2].x + P(i).x;
            out->position[1] = a * rows.row[0].y + b * rows.row[2].y + P(i).y;
            out->position[2] = a * rows.row[0].z + b * rows.row[2].z + P(i).z;
            FillBytes(out->normal, 0, 12);
            SetNeutral(out);
            out->texCoord[0] = s;
            out->texCoord[1] = t;
        }
    }
    ProcessFree(frames);

    uint32_t* tri = mesh->indicesBegin;
    for (uint64_t i = 0; i + 1 < S; ++i) {
        for (uint64_t j = 0; j + 1 < C; ++j) {
            // Ring i starts at vertex C * i. With C = 5, i = 1 and j = 2, a is 7 and b is 12,
            // giving (7, 8, 12) and (12, 8, 13).
            const uint32_t a = uint32_t(C * i + j), b = uint32_t(C * (i + 1) + j);
            SetTriangle(tri, a, a + 1, b);
            SetTriangle(tri + 3, b, a + 1, b + 1);
            tri += 6;
        }
    }
    if (beginCap || endCap) {
        float minX = cs[0], maxX = cs[0], minY = cs[1], maxY = cs[1];
        for (uint64_t j = 1; j < C; ++j) {
            minX = cs[2 * j] < minX ? cs[2 * j] : minX;
            maxX = cs[2 * j] > maxX ? cs[2 * j] : maxX;
            minY = cs[2 * j + 1] < minY ? cs[2 * j + 1] : minY;
            maxY = cs[2 * j + 1] > maxY ? cs[2 * j + 1] : maxY;
        }
        // Dividing both axes by the larger extent keeps the image's proportions. A section 4 wide
        // and 2 high puts its lowest corner at (-1, -0.5) and its highest at (0, 0).
        const float size = (maxX - minX) > (maxY - minY) ? (maxX - minX) : (maxY - minY);
        // A concave cross-section is clipped into ears once, in its own plane,
        // for both caps: the rings are that plane mapped by each frame.
        PolygonScratch scratch = StartPolygonScratch(EarClippingSteps(C));
        const uint32_t* clipped = nullptr;
        if (FanFoldsPolygon(cs, C)) {
            const ClipResult result = EarClipPolygon(&scratch, cs, C, &clipped, sink);
            if (result == kClipOutOfMemory) return false;
            // A null pointer selects the fan below. Either way there are C - 2 triangles, which is
            // what was allocated.
            if (result == kClipKeepFan) clipped = nullptr;
        }
        uint32_t next = uint32_t(C * S);
        for (uint32_t cap = 0; cap < 2; ++cap) {
            // A skipped cap does not advance next, so a lone end cap starts right after the rings.
            if (cap == 0 ? !beginCap : !endCap) continue;
            const uint64_t ring = cap == 0 ? 0 : S - 1;
            const uint32_t b = next;
            for (uint64_t j = 0; j < C; ++j) {
                SceneVertex* out = v + b + j;
                // The cap gets copies of the ring's points, so that it can hold its own texture
                // coordinates and normals.
                CopyBytes(out->position, v[C * ring + j].position, 12);
                FillBytes(out->normal, 0, 12);
                SetNeutral(out);
                out->texCoord[0] = size > 0.0f ? (cs[2 * j] - maxX) / size : 0.0f;
                out->texCoord[1] = size > 0.0f ? (cs[2 * j + 1] - maxY) / size : 0.0f;
            }
            for (uint32_t k = 0; k + 2 < C; ++k) {
                // The begin cap faces back along the spine: its corners go the other way round.
                const uint32_t t0 = clipped ? clipped[3 * k] : 0, t1 = clipped ? clipped[3 * k + 1] : k + 1,
                               t2 = clipped ? clipped[3 * k + 2] : k + 2;
                if (cap == 0) SetTriangle(tri, b + t0, b + t2, b + t1);
                else SetTriangle(tri, b + t0, b + t1, b + t2);
                tri += 3;
            }
            next += uint32_t(C);
        }
        // The clipped corners live in the scratch, so it must outlast both caps.
        FreePolygonScratch(&scratch);
    }
    // Runs last, when all positions and triangles are in place; until here the normals are zero.
    SmoothNormals(mesh);
    return true;
}

// ---- elevation grid ----

namespace {

uint32_t ColourWord(const float* rgb) { return PackColour(rgb[0], rgb[1], rgb[2], 1.0f); }

// With a material the grid's colour replaces ambient and diffuse; without one it goes to emissive
// and the other two stay white.
void SetGridColours(SceneVertex* v, const float* rgb, bool hasMaterial) {
    const uint32_t c = ColourWord(rgb);
    if (hasMaterial) {
        v->ambient = v->diffuse = c;
        v->emissive = kNeutralWhite;
    } else {
        v->ambient = v->diffuse = kNeutralWhite;
        v->emissive = c;
    }
    v->specular = kNeutralSpecular;
}

}  // namespace

// Each grid point becomes four vertices, one for each quad that can touch it, so that colours and
// normals given per face do not spill over to neighbours. Both dimensions must be at least 2: the
// counts and the default texture coordinates use them less 1.
bool BuildElevationGrid(SceneMesh* mesh, const ElevationGridInput* input, HeapHandle heap,
                        const DiagnosticSink* sink) {
    const uint64_t X = input->xDimension, Z = input->zDimension;
    const uint64_t points = X * Z;
    if (points * 4 >= 0xFFFFFFFFu) return ReportFailure(sink, kCodeOutOfMemory, 0);
    if (!AllocMeshArrays(mesh, heap, 4 * points, 2 * (X - 1) * (Z - 1), sink)) return false;
    SceneVertex* v = mesh->verticesBegin;
    const float* heights = input->heights;
    const float* colours = input->colours;
    const float* normals = input->normals;
    const float* tex = input->texCoords;
    // Heights are read row by row with x running fastest. Colours and normals are consumed here
    // only when bound per vertex; when bound per face, the quad loop below reads them from the
    // start.
    for (uint64_t r = 0; r < Z; ++r) {
        for (uint64_t c = 0; c < X; ++c) {
            SceneVertex vertex;
            vertex.position[0] = float(c) * input->xSpacing;
            vertex.position[1] = *heights++;
            vertex.position[2] = float(r) * input->zSpacing;
            if (input->normalBinding == kBindingPerVertex) {
                CopyBytes(vertex.normal, normals, 12);
                normals += 3;
            } else {
                FillBytes(vertex.normal, 0, 12);
            }
            if (input->colourBinding == kBindingPerVertex) {
                SetGridColours(&vertex, colours, input->hasMaterial);
                colours += 3;
            } else {
                SetNeutral(&vertex);
            }
            if (tex) {
                vertex.texCoord[0] = tex[0];
                vertex.texCoord[1] = tex[1];
                tex += 2;
            } else {
                vertex.texCoord[0] = float(c) / float(X - 1);
                vertex.texCoord[1] = float(r) / float(Z - 1);
            }
            for (uint32_t k = 0; k < 4; ++k) v[4 * (r * X + c) + k] = vertex;
        }
    }
    uint32_t* t = mesh->indicesBegin;
    for (uint64_t r = 1; r < Z; ++r) {
        for (uint64_t c = 0; c + 1 < X; ++c) {
            // The four copies of a point are taken by role: 0 as top left, 1 as top right, 2 as
            // bottom left, 3 as bottom right. With X = 3, the first quad uses 0, 5, 14 and 19.
            const uint32_t tl = uint32_t(4 * ((r - 1) * X + c)), tr = uint32_t(4 * ((r - 1) * X + c + 1) + 1);
            const uint32_t bl = uint32_t(4 * (r * X + c) + 2), br = uint32_t(4 * (r * X + c + 1) + 3);
            const uint32_t quad[4] = {tl, tr, bl, br};
            if (input->colourBinding == kBindingPerFace) {
                for (uint32_t q : quad) SetGridColours(&v[q], colours, input->hasMaterial);
                colours += 3;
            }
            if (input->normalBinding == kBindingPerFace) {
                for (uint32_t q : quad) CopyBytes(v[q].normal, normals, 12);
                normals += 3;
            }
            // Counter-clockwise seen from above, with the quad split from bottom left to top
            // right.
            SetTriangle(t, tl, bl, tr);
            SetTriangle(t + 3, bl, br, tr);
            t += 6;
        }
    }
    // Only a grid without normals of its own is smoothed; supplied ones are already in the
    // vertices.
    if (input->normalBinding == 0) SmoothNormals(mesh);
    return true;
}
