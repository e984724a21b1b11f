// Binary angles and the small set of four-lane vector and matrix helpers that
// the VRML evaluators, the geometry builders and the renderer share, and the
// compositing of a pixel run over a solid colour for the image view.
//
// Every function is pure: no state, no allocation, no failure reports. The
// helpers work on whole four-lane single-precision vectors (SSE on x86-64) and
// give bit-identical results in every build.
#pragma once

#include "foundation/types.h"

#include <emmintrin.h>

// 2^32 units per turn: 0x40000000 is 90 degrees, 0x80000000 is 180 degrees,
// 0xC0000000 is 270 (or -90 read as signed), 0x15555555 is 30. Arithmetic on
// it wraps modulo 2^32, so an angle never needs reducing to a range.
using BinaryAngle = uint32_t;

constexpr BinaryAngle kAngle30 = 0x15555555u;
constexpr BinaryAngle kAngle90 = 0x40000000u;
constexpr BinaryAngle kAngle180 = 0x80000000u;
constexpr BinaryAngle kAngle270 = 0xC0000000u;

// A pair of floats: a direction in a plane, or (cos, sin) of an angle.
struct Vec2 {
    float x;
    float y;
};

// Directions and points use x, y, z; w is carried along by every operation.
struct alignas(16) Vec4 {
    float x;
    float y;
    float z;
    float w;
};

// Row-vector matrices: a point p becomes p.x * row[0] + p.y * row[1] +
// p.z * row[2] (+ row[3] for an Affine), and A x B means first A, then B.
// Only x, y, z of a row matter for the linear map; the w lanes are multiplied
// along.
struct alignas(16) Mat3 {
    Vec4 row[3];
};

// Rows 0 to 2 are the linear part, row 3 the translation.
struct alignas(16) Affine {
    Vec4 row[4];
};

// radians * 683565248.0 (2^31/pi in single precision) in single precision,
// rounded to the nearest integer (ties to even), low 32 bits kept. A value
// that is not a number gives 0.
BinaryAngle AngleFromRadians(float radians);

// (cos a, sin a): exact at the quarter turns.
Vec2 AngleCosSin(BinaryAngle a);

// arctan t, in -90..+90 degrees read as signed; a NaN gives 0.
BinaryAngle AngleFromSlope(float t);

// Direction of (x, y) counter-clockwise from the +x axis; (0, 0) gives
// 0xC0000000.
BinaryAngle AngleOfDirection(Vec2 direction);

// True when x*x + y*y + z*z lies in [6.612156e-39, 3.4028233e38]: false for
// the zero vector, a NaN component and a squared length that overflows.
// Inline: face-set building asks it once per triangle.
inline bool CanNormalize(Vec4 v) {
    // Built from the fields rather than loaded: callers assemble v in registers.
    const __m128 a = _mm_setr_ps(v.x, v.y, v.z, 0.0f);
    const __m128 squares = _mm_mul_ps(a, a);
    __m128 sum = _mm_add_ss(squares, _mm_shuffle_ps(squares, squares, _MM_SHUFFLE(1, 1, 1, 1)));
    sum = _mm_add_ss(sum, _mm_shuffle_ps(squares, squares, _MM_SHUFFLE(2, 2, 2, 2)));
    // 6.612156e-39 and 3.4028233e38; a NaN fails both comparisons.
    const __m128 low = _mm_castsi128_ps(_mm_cvtsi32_si128(0x00480000));
    const __m128 high = _mm_castsi128_ps(_mm_cvtsi32_si128(0x7F7FFFFE));
    return (_mm_comige_ss(sum, low) & _mm_comile_ss(sum, high)) != 0;
}

// R.row[i] = A_i.x * B.row[0] + A_i.y * B.row[1] + A_i.z * B.row[2].
Mat3 MulMat3(Mat3 a, Mat3 b);

// Rows 0-2 as in MulMat3; R.row[3] = A_3 transformed by B as a point.
Affine MulAffine(Affine a, Affine b);

// M applied before A: rows 0-2 = M_i.x * A.row[0] + M_i.y * A.row[1] +
// M_i.z * A.row[2]; row 3 = A.row[3].
Affine PrependLinear(Mat3 m, Affine a);

// Rotation about a unit axis (x, y, z; already normalised by the caller),
// counter-clockwise when looking from the axis tip: with axis (0, 0, 1) the
// point (1, 0, 0) goes to (cos a, sin a, 0). The w lanes are 0.
Mat3 AxisAngleMatrix(Vec4 axis, BinaryAngle a);

// View rotation of an orbiting camera: rotation about y by -yaw, then about x
// by -pitch (the inverse of pitching about x, then yawing about y).
Mat3 PitchYawMatrix(BinaryAngle pitch, BinaryAngle yaw);

// Each row (all four lanes) divided by its squared length over x, y, z: the
// inverse transpose of a matrix with mutually orthogonal rows. No guard
// against a zero row.
Mat3 InverseTransposeOrthogonal(Mat3 m);

// Rewrites the pixels of [begin, end) (bytes B, G, R, A from the lowest up) as
// composited over the colour: each channel, alpha included, becomes
// (P * 255 + C * (255 - a)) / 255 for premultiplied pixels and
// (P * a + C * (255 - a)) / 255 for straight ones, rounded, saturated.
void CompositeOverColor(uint32_t color, uint32_t* begin, uint32_t* end, bool premultiplied);
