/*
 * Checks the vector and matrix functions in two ways: bit for bit against tables of expected
 * results, then against properties that hold without those tables. Table values are raw 32-bit
 * words; the helpers turn them into floats and matrices, the function under test runs, and its
 * result goes back to words for an integer comparison. The later tests compare with the C math
 * library, with products of small integers and with rules such as a matrix times its inverse
 * giving the identity. Angles are 32-bit integers with 2^32 units to a full turn, so they wrap by
 * plain unsigned arithmetic.
 */
#include "render/geometry/vector_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Copies the bytes because reading a float through a uint32_t pointer would be undefined
// behaviour. Comparing the words is stricter than comparing floats: -0.0f gives 0x80000000 and
// 0.0f gives 0, although the two compare equal as floats.
uint32_t Bits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}

float FromBits(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

Vec4 RowFromBits(const uint32_t* bits) {
    return Vec4{FromBits(bits[0]), FromBits(bits[1]), FromBits(bits[2]), FromBits(bits[3])};
}

// The caller passes the row count, 3 for Mat3 and 4 for Affine, and must supply four words per
// row. Row 2, for example, starts at word 8.
template <typename Matrix, int rows>
Matrix MatrixFromBits(const uint32_t* bits) {
    Matrix m;
    for (int i = 0; i < rows; ++i) m.row[i] = RowFromBits(bits + 4 * i);
    return m;
}

template <typename Matrix, int rows>
void ExpectMatrixBits(const Matrix& m, const uint32_t* expected, const char* what, int index) {
    // Walks through the whole matrix from one pointer, which relies on x, y, z, w and the rows
    // lying next to each other without gaps. The w lanes are therefore compared as well.
    const float* lanes = &m.row[0].x;
    for (int i = 0; i < rows * 4; ++i) {
        // EXPECT rather than ASSERT lets the loop go on, so one run reports each lane that
        // differs. A NaN matches if its bits are the same.
        EXPECT_EQ(Bits(lanes[i]), expected[i]) << what << " case " << index << " element " << i;
    }
}

// The angle is an integer in 2^32 units per turn, while cosine and sine are the bit patterns of
// floats.
struct CosSinCase {
    uint32_t angle, cosine, sine;
};
// The slope is a float's bit pattern; the angle is the integer result and is compared without
// conversion.
struct SlopeCase {
    uint32_t slope, angle;
};
struct DirectionCase {
    uint32_t x, y, angle;
};
struct RadianCase {
    uint32_t radians, angle;
};
// Inputs are 16 words each, row by row. The 3x3 tests reuse the first 12 of them, so the three
// products in a case start from the same upper rows.
struct MatrixProductCase {
    uint32_t a[16], b[16], mat3Product[12], affineProduct[16], prepended[16];
};
struct AxisAngleCase {
    uint32_t axis[3], angle, matrix[12];
};
struct PitchYawCase {
    uint32_t pitch, yaw, matrix[12];
};
struct InverseTransposeCase {
    uint32_t matrix[12], inverse[12];
};
// The last member is the pixel after blending with color; premultiplied selects how the pixel's
// channels relate to its own alpha.
struct CompositeCase {
    uint32_t color, pixel;
    bool premultiplied;
    uint32_t expected;
};

// Exact bit patterns from the reference model (vector_math_reference.py).
// The same table runs in the Linux and the Windows build, so both builds are
// held to the same bits.
#include "vector_math_expected.inc"

TEST(VectorMathBits, CosSin) {
    int index = 0;
    for (const CosSinCase& c : kCosSinCases) {
        Vec2 pair = AngleCosSin(c.angle);
        EXPECT_EQ(Bits(pair.x), c.cosine) << "cos of 0x" << std::hex << c.angle;
        EXPECT_EQ(Bits(pair.y), c.sine) << "sin of 0x" << std::hex << c.angle;
        ++index;
    }
}

TEST(VectorMathBits, Slope) {
    for (const SlopeCase& c : kSlopeCases) {
        EXPECT_EQ(AngleFromSlope(FromBits(c.slope)), c.angle) << "slope " << FromBits(c.slope);
    }
}

TEST(VectorMathBits, Direction) {
    for (const DirectionCase& c : kDirectionCases) {
        EXPECT_EQ(AngleOfDirection(Vec2{FromBits(c.x), FromBits(c.y)}), c.angle)
            << "(" << FromBits(c.x) << ", " << FromBits(c.y) << ")";
    }
}

TEST(VectorMathBits, Radians) {
    for (const RadianCase& c : kRadianCases) {
        EXPECT_EQ(AngleFromRadians(FromBits(c.radians)), c.angle) << "radians " << FromBits(c.radians);
    }
}

TEST(VectorMathBits, MatrixProducts) {
    int index = 0;
    for (const MatrixProductCase& c : kMatrixProductCases) {
        Affine a = MatrixFromBits<Affine, 4>(c.a);
        Affine b = MatrixFromBits<Affine, 4>(c.b);
        // Reads only the first 12 words of the same input, leaving out the fourth row.
        Mat3 a3 = MatrixFromBits<Mat3, 3>(c.a);
        Mat3 b3 = MatrixFromBits<Mat3, 3>(c.b);
        ExpectMatrixBits<Mat3, 3>(MulMat3(a3, b3), c.mat3Product, "MulMat3", index);
        ExpectMatrixBits<Affine, 4>(MulAffine(a, b), c.affineProduct, "MulAffine", index);
        ExpectMatrixBits<Affine, 4>(PrependLinear(a3, b), c.prepended, "PrependLinear", index);
        ++index;
    }
}

TEST(VectorMathBits, AxisAngle) {
    int index = 0;
    for (const AxisAngleCase& c : kAxisAngleCases) {
        // The table holds three axis words, so w gets an arbitrary 7 here. A function that let w
        // into its result would miss the expected bits.
        Vec4 axis{FromBits(c.axis[0]), FromBits(c.axis[1]), FromBits(c.axis[2]), 7.0f};
        ExpectMatrixBits<Mat3, 3>(AxisAngleMatrix(axis, c.angle), c.matrix, "AxisAngleMatrix", index++);
    }
}

TEST(VectorMathBits, PitchYaw) {
    int index = 0;
    for (const PitchYawCase& c : kPitchYawCases) {
        ExpectMatrixBits<Mat3, 3>(PitchYawMatrix(c.pitch, c.yaw), c.matrix, "PitchYawMatrix", index++);
    }
}

TEST(VectorMathBits, InverseTranspose) {
    int index = 0;
    for (const InverseTransposeCase& c : kInverseTransposeCases) {
        ExpectMatrixBits<Mat3, 3>(InverseTransposeOrthogonal(MatrixFromBits<Mat3, 3>(c.matrix)), c.inverse,
                                  "InverseTransposeOrthogonal", index++);
    }
}

TEST(VectorMathBits, Composite) {
    // The whole table as one run, so the loop over a run is exercised too.
    constexpr size_t count = sizeof(kCompositeCases) / sizeof(kCompositeCases[0]);
    // Takes just the pixels from the table and blends them with one fixed colour in both modes.
    // The table's own colours, modes and results are used in the last loop of this test.
    for (bool premultiplied : {false, true}) {
        uint32_t pixels[count + 1];
        uint32_t colour = 0xFF102030;
        for (size_t i = 0; i < count; ++i) pixels[i] = kCompositeCases[i].pixel;
        pixels[count] = 0xDEADBEEF;  // past the run: must stay
        CompositeOverColor(colour, pixels, pixels + count, premultiplied);
        EXPECT_EQ(pixels[count], 0xDEADBEEFu);
        for (size_t i = 0; i < count; ++i) {
            // The same pixel as a run of length one must give the same result as it did inside the
            // long run, whatever its position there.
            uint32_t single = kCompositeCases[i].pixel;
            CompositeOverColor(colour, &single, &single + 1, premultiplied);
            EXPECT_EQ(pixels[i], single) << i;
        }
    }
    for (const CompositeCase& c : kCompositeCases) {
        uint32_t pixel = c.pixel;
        CompositeOverColor(c.color, &pixel, &pixel + 1, c.premultiplied);
        EXPECT_EQ(pixel, c.expected) << std::hex << "colour 0x" << c.color << " pixel 0x" << c.pixel
                                     << (c.premultiplied ? " premultiplied" : " straight");
    }
}

// ---- properties that do not depend on the reference model ----

TEST(BinaryAngles, QuarterTurnsAreExact) {
    // The quarter turns must give exactly 0, 1 and -1, and since bits are compared, a zero has to
    // be +0. 0x20000000 is an eighth of a turn, and 0x15555555 is a twelfth, 30 degrees, rounded
    // down to a whole unit.
    struct {
        BinaryAngle angle;
        float cosine, sine;
    } cases[] = {{0, 1, 0},
                 {0x40000000, 0, 1},
                 {0x80000000, -1, 0},
                 {0xC0000000, 0, -1},
                 {0x20000000, 0.70710677f, 0.70710677f},
                 {0x15555555, 0.8660254f, 0.5f}};
    for (const auto& c : cases) {
        Vec2 pair = AngleCosSin(c.angle);
        EXPECT_EQ(Bits(pair.x), Bits(c.cosine)) << std::hex << c.angle;
        EXPECT_EQ(Bits(pair.y), Bits(c.sine)) << std::hex << c.angle;
    }
}

TEST(BinaryAngles, CosSinFollowsTheLibrary) {
    const double unit = 2.0 * 3.14159265358979323846 / 4294967296.0;
    // The counter is 64 bits wide because 2^32 itself does not fit in 32 bits and the loop would
    // not end. The odd step gives 272 samples spread over the full turn.
    for (uint64_t a = 0; a < (1ull << 32); a += 0x00F12345ull) {
        Vec2 pair = AngleCosSin(static_cast<BinaryAngle>(a));
        double radians = static_cast<double>(a) * unit;
        // 6e-8 is about 2^-24, the spacing of floats just below 1, so results may be off by
        // roughly one unit in the last place there.
        EXPECT_NEAR(pair.x, std::cos(radians), 6e-8) << a;
        EXPECT_NEAR(pair.y, std::sin(radians), 6e-8) << a;
    }
}

TEST(BinaryAngles, SlopeFollowsTheLibrary) {
    // Half a turn is 2^31 units and pi radians. A slope of 1 is pi/4, which gives 2^29 =
    // 0x20000000.
    const double unitsPerRadian = 2147483648.0 / 3.14159265358979323846;
    // The list has values on both sides of 0.26795, 1 and 3.732, the tangents of 15, 45 and 75
    // degrees, as well as very large and negative slopes.
    for (float t : {0.0f, 0.1f, 0.2679f, 0.268f, 0.5f, 0.9999f, 1.0f, 1.0001f, 2.0f, 3.7f, 3.75f, 10.0f, 1e6f, -0.3f,
                    -1.0f, -5.0f, -1e8f}) {
        // The signed view turns angles above half a turn into negative ones, matching atan, whose
        // range is -pi/2 to pi/2. Slope -1 reads as about -2^29 instead of 0xE0000000.
        int32_t angle = static_cast<int32_t>(AngleFromSlope(t));
        double expected = std::atan(static_cast<double>(t)) * unitsPerRadian;
        EXPECT_NEAR(angle, expected, 2.0) << t;
    }
}

TEST(BinaryAngles, SlopeEdges) {
    BinaryAngle one = AngleFromSlope(1.0f);
    // Subtracts the smaller value from the larger, since an unsigned difference below zero would
    // wrap to a huge number. The result may be one unit from an exact eighth turn.
    EXPECT_LE(one > 0x20000000u ? one - 0x20000000u : 0x20000000u - one, 1u);
    // 0u - one is the negative angle modulo 2^32, so the function has to be exactly odd here,
    // including any one-unit error.
    EXPECT_EQ(AngleFromSlope(-1.0f), 0u - one);
    EXPECT_EQ(AngleFromSlope(0.0f), 0u);
    // NaN has a defined result, angle 0, and the infinities give exactly a quarter turn up or
    // down.
    EXPECT_EQ(AngleFromSlope(std::numeric_limits<float>::quiet_NaN()), 0u);
    EXPECT_EQ(AngleFromSlope(std::numeric_limits<float>::infinity()), 0x40000000u);
    EXPECT_EQ(AngleFromSlope(-std::numeric_limits<float>::infinity()), 0xC0000000u);
    BinaryAngle huge = AngleFromSlope(3e38f);
    // Also catches a result above the quarter turn: the unsigned difference would wrap to a large
    // number and fail.
    EXPECT_LE(0x40000000u - huge, 1u);
}

TEST(BinaryAngles, Directions) {
    // The zero vector has a fixed answer, the same as straight down the y axis. A zero x is a
    // vertical direction whatever its sign, so -0.0f with y = 1 still gives a quarter turn up.
    struct {
        float x, y;
        BinaryAngle expected;
    } cases[] = {{0, 0, 0xC0000000}, {-1, 0, 0x80000000}, {0, -1, 0xC0000000},
                 {0, 1, 0x40000000}, {1, 0, 0},           {-0.0f, 1, 0x40000000}};
    for (const auto& c : cases) EXPECT_EQ(AngleOfDirection(Vec2{c.x, c.y}), c.expected) << c.x << ", " << c.y;
    // Every quadrant, against atan2.
    const double unitsPerRadian = 2147483648.0 / 3.14159265358979323846;
    for (int step = 0; step < 64; ++step) {
        // The offset of 0.37 keeps the 64 directions off the axes and the diagonals; the axes have
        // exact answers in the table above.
        double radians = (step + 0.37) * 2.0 * 3.14159265358979323846 / 64.0;
        float x = static_cast<float>(std::cos(radians)) * 3.0f, y = static_cast<float>(std::sin(radians)) * 3.0f;
        BinaryAngle angle = AngleOfDirection(Vec2{x, y});
        double expected = std::atan2(static_cast<double>(y), static_cast<double>(x)) * unitsPerRadian;
        // atan2 is negative for the lower half, so the expected value passes through int64_t and
        // then wraps to an unsigned angle. Reading the wrapped difference as signed gives a small
        // number even if the two values lie on either side of 0.
        int32_t difference = static_cast<int32_t>(angle - static_cast<BinaryAngle>(static_cast<int64_t>(expected)));
        // The slope y / x is rounded to single precision: up to about 20 units.
        EXPECT_LE(std::abs(difference), 24) << step;
    }
}

TEST(BinaryAngles, Radians) {
    // Half a radian is 0.5 * 683565248 = 341782624 = 0x145F3060 units. The negative input must
    // give its two's complement, 0xEBA0CFA0.
    EXPECT_EQ(AngleFromRadians(-0.5f), 0xEBA0CFA0u);
    EXPECT_EQ(AngleFromRadians(0.5f), 0x145F3060u);
    EXPECT_EQ(AngleFromRadians(0.0f), 0u);
    EXPECT_EQ(AngleFromRadians(std::numeric_limits<float>::quiet_NaN()), 0u);
    EXPECT_EQ(AngleFromRadians(std::numeric_limits<float>::infinity()), 0u);
    // 683565248 * 2 pi in single precision is just below 2^32: a full turn
    // wraps to a small negative angle.
    EXPECT_EQ(
        AngleFromRadians(6.2831855f),
        static_cast<BinaryAngle>(static_cast<int64_t>(std::nearbyint(static_cast<float>(6.2831855f * 683565248.0f)))));
}

TEST(VectorMath, CanNormalize) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The squared length x*x + y*y + z*z decides. 2e19 squared overflows a float, and 1e-20
    // squared is about 1e-40, below the lower bound. 1.3e19 in two lanes sums to 3.38e38, which
    // still fits under the largest float, 3.4028e38.
    struct {
        Vec4 v;
        bool expected;
    } cases[] = {
        {{0, 0, 0, 1}, false},
        {{1, 0, 0, 0}, true},
        {{nan, 1, 1, 1}, false},
        {{1, nan, 1, 1}, false},
        {{1, 1, nan, 1}, false},
        {{1, 1, 1, nan}, true},  // w does not count
        {{2e19f, 0, 0, 0}, false},
        {{1.4e19f, 1.4e19f, 0, 0}, false},  // each square finite, the sum not
        {{1.3e19f, 1.3e19f, 0, 0}, true},
        {{0, 0, 1.8446743e19f, 0}, true},
        {{std::sqrt(FromBits(0x00480000u)) * 1.0001f, 0, 0, 0}, true},
        {{1e-20f, 0, 0, 0}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(CanNormalize(c.v), c.expected) << c.v.x << " " << c.v.y << " " << c.v.z;
    // The bounds themselves: 0x1FC00000 squares exactly to 6.612156e-39
    // (0x00480000) and 0x5F7FFFFF exactly to 3.4028233e38 (0x7F7FFFFE); 2^52
    // squared in another lane lifts that by one unit to 0x7F7FFFFF.
    struct {
        Vec4 v;
        bool expected;
    } bounds[] = {
        {{FromBits(0x1FC00000u), 0, 0, 0}, true},
        {{0, FromBits(0x1FBFFFFFu), 0, 0}, false},
        {{0, 0, FromBits(0x5F7FFFFFu), 0}, true},
        {{FromBits(0x5F7FFFFFu), 0, 4503599627370496.0f, 0}, false},
    };
    for (const auto& c : bounds) EXPECT_EQ(CanNormalize(c.v), c.expected) << c.v.x << " " << c.v.y << " " << c.v.z;
}

// Plain reference for the 3x3 product. Lane 3 of b is combined like the other columns, while lane
// 3 of a is not read.
Mat3 NaiveProduct(const Mat3& a, const Mat3& b) {
    Mat3 r;
    for (int i = 0; i < 3; ++i) {
        const float* ai = &a.row[i].x;
        float* ri = &r.row[i].x;
        for (int lane = 0; lane < 4; ++lane) {
            ri[lane] = ai[0] * (&b.row[0].x)[lane] + ai[1] * (&b.row[1].x)[lane] + ai[2] * (&b.row[2].x)[lane];
        }
    }
    return r;
}

TEST(VectorMath, ProductsOfSmallIntegersAreExact) {
    // The w lanes of a hold 4, 1 and 0 to show that they do not enter the product. Row 0 comes out
    // as 1*(2,0,1,3) + 2*(1,1,0,-1) + 3*(0,3,1,2) = (4, 11, 4, 7). Integers this small lose
    // nothing to rounding, so memcmp can be used.
    Affine a{{{1, 2, 3, 4}, {-1, 0, 2, 1}, {3, 1, 1, 0}, {5, -2, 7, 1}}};
    Affine b{{{2, 0, 1, 3}, {1, 1, 0, -1}, {0, 3, 1, 2}, {10, 20, 30, 40}}};
    Mat3 a3{{a.row[0], a.row[1], a.row[2]}};
    Mat3 b3{{b.row[0], b.row[1], b.row[2]}};
    Mat3 expected = NaiveProduct(a3, b3);
    Mat3 product = MulMat3(a3, b3);
    EXPECT_EQ(0, std::memcmp(&product, &expected, sizeof product));
    Affine affine = MulAffine(a, b);
    // The size is that of a Mat3, so this compares just the first three rows; the fourth is
    // checked below.
    EXPECT_EQ(0, std::memcmp(&affine, &expected, sizeof expected));
    // The translation row is transformed as a point: 5*row0 - 2*row1 + 7*row2 + row3.
    EXPECT_EQ(affine.row[3].x, 5 * 2 - 2 * 1 + 7 * 0 + 10.0f);
    EXPECT_EQ(affine.row[3].y, 5 * 0 - 2 * 1 + 7 * 3 + 20.0f);
    EXPECT_EQ(affine.row[3].z, 5 * 1 - 2 * 0 + 7 * 1 + 30.0f);
    EXPECT_EQ(affine.row[3].w, 5 * 3 - 2 * -1 + 7 * 2 + 40.0f);
    Affine prepended = PrependLinear(a3, b);
    EXPECT_EQ(0, std::memcmp(&prepended, &expected, sizeof expected));
    // A purely linear matrix in front must leave the translation row of b unchanged to the bit.
    EXPECT_EQ(0, std::memcmp(&prepended.row[3], &b.row[3], sizeof(Vec4)));
}

// Multiplies a row vector by the matrix, so row i is the image of axis i. There is no translation;
// p.w is ignored and the result has w = 0.
Vec4 TransformPoint(const Mat3& m, Vec4 p) {
    return Vec4{p.x * m.row[0].x + p.y * m.row[1].x + p.z * m.row[2].x,
                p.x * m.row[0].y + p.y * m.row[1].y + p.z * m.row[2].y,
                p.x * m.row[0].z + p.y * m.row[1].z + p.z * m.row[2].z, 0};
}

TEST(VectorMath, AxisAngleTurnsCounterClockwise) {
    Vec2 cs = AngleCosSin(0x15555555);
    // The x axis turned by 30 degrees about z must land on exactly (cos, sin, 0), using the same
    // bits that AngleCosSin returns.
    Vec4 turned = TransformPoint(AxisAngleMatrix(Vec4{0, 0, 1, 0}, 0x15555555), Vec4{1, 0, 0, 0});
    EXPECT_EQ(turned.x, cs.x);
    EXPECT_EQ(turned.y, cs.y);
    EXPECT_EQ(turned.z, 0.0f);
    // A quarter turn about x takes y to z, about y takes z to x.
    Vec4 yToZ = TransformPoint(AxisAngleMatrix(Vec4{1, 0, 0, 0}, 0x40000000), Vec4{0, 1, 0, 0});
    EXPECT_EQ(yToZ.x, 0.0f);
    EXPECT_EQ(yToZ.y, 0.0f);
    EXPECT_EQ(yToZ.z, 1.0f);
    Vec4 zToX = TransformPoint(AxisAngleMatrix(Vec4{0, 1, 0, 0}, 0x40000000), Vec4{0, 0, 1, 0});
    EXPECT_EQ(zToX.x, 1.0f);
    EXPECT_EQ(zToX.z, 0.0f);
    // A general axis is left fixed and the rows stay orthonormal.
    const float r = 0.57735026f;
    // r is 1/sqrt(3), which makes the axis unit length. The tolerance allows for rounding in r and
    // in the products.
    Mat3 m = AxisAngleMatrix(Vec4{r, r, r, 0}, 0x2345ABCD);
    Vec4 axis = TransformPoint(m, Vec4{r, r, r, 0});
    EXPECT_NEAR(axis.x, r, 1e-6);
    EXPECT_NEAR(axis.y, r, 1e-6);
    EXPECT_NEAR(axis.z, r, 1e-6);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(m.row[i].w, 0.0f);
        for (int j = 0; j < 3; ++j) {
            const Vec4 &p = m.row[i], &q = m.row[j];
            EXPECT_NEAR(p.x * q.x + p.y * q.y + p.z * q.z, i == j ? 1.0 : 0.0, 1e-6) << i << j;
        }
    }
}

TEST(VectorMath, PitchYawInvertsTheCameraOrientation) {
    // These are -0.5 and 0.5 radians, as in the Radians test. Different signs make a mix-up of the
    // two arguments visible.
    BinaryAngle pitch = 0xEBA0CFA0, yaw = 0x145F3060;
    // Orientation: pitch about x, then yaw about y; the view matrix undoes it.
    Mat3 orientation = MulMat3(AxisAngleMatrix(Vec4{1, 0, 0, 0}, pitch), AxisAngleMatrix(Vec4{0, 1, 0, 0}, yaw));
    Mat3 view = PitchYawMatrix(pitch, yaw);
    Mat3 identity = MulMat3(orientation, view);
    for (int i = 0; i < 3; ++i) {
        const float* lanes = &identity.row[i].x;
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(lanes[j], i == j ? 1.0 : 0.0, 1e-6) << i << j;
    }
}

TEST(VectorMath, InverseTransposeOfScaledRotation) {
    Mat3 rotation = AxisAngleMatrix(Vec4{0, 0.6f, 0.8f, 0}, 0x12345678);
    const float scales[3] = {2.0f, 0.5f, 4.0f};
    // Scales each row by its own factor, which keeps the rows orthogonal to each other.
    // AxisAngleMatrix leaves w at 0, so w is set to the scale to give the check on that lane
    // something to measure.
    Mat3 scaled = rotation;
    for (int i = 0; i < 3; ++i) {
        scaled.row[i].x *= scales[i];
        scaled.row[i].y *= scales[i];
        scaled.row[i].z *= scales[i];
        scaled.row[i].w = scales[i];
    }
    Mat3 inverse = InverseTransposeOrthogonal(scaled);
    for (int i = 0; i < 3; ++i) {
        const Vec4& s = scaled.row[i];
        for (int j = 0; j < 3; ++j) {
            const Vec4& t = inverse.row[j];
            // A row dotted with the matching result row gives 1, and with the others 0, which
            // defines the inverse transpose. For orthogonal rows this means dividing by the
            // squared length: a row of length 2 is divided by 4.
            EXPECT_NEAR(s.x * t.x + s.y * t.y + s.z * t.z, i == j ? 1.0 : 0.0, 1e-6) << i << j;
        }
        // w is divided like the other lanes.
        EXPECT_NEAR(inverse.row[i].w, 1.0 / scales[i], 1e-6);
    }
}

TEST(Composite, Properties) {
    const uint32_t colour = 0xFF5A7BC4;
    // In the saturating case red would be 255 plus about 44 from the colour (90 * 127 / 255),
    // which has to stop at 255 and not carry into the next channel.
    struct {
        uint32_t pixel;
        bool premultiplied;
        uint32_t expected;
    } cases[] = {
        {0x00123456, false, colour},      // transparent straight: the colour exactly
        {0x00000000, true, colour},       // transparent premultiplied: the colour exactly
        {0xFF123456, false, 0xFF123456},  // opaque: the pixel exactly
        {0xFF123456, true, 0xFF123456},
        {0x80FFFFFF, true, 0xFFFFFFFF},  // a channel above its alpha saturates, never wraps
        {0xFFFFFFFF, true, 0xFFFFFFFF},
    };
    for (const auto& c : cases) {
        uint32_t pixel = c.pixel;
        CompositeOverColor(colour, &pixel, &pixel + 1, c.premultiplied);
        EXPECT_EQ(pixel, c.expected) << std::hex << c.pixel;
    }
    // Every alpha against the exact quotient v / 255 (rounded down).
    for (uint32_t a = 0; a < 256; ++a) {
        for (uint32_t p : {0u, 1u, 77u, 128u, 254u, 255u}) {
            uint32_t pixel = a << 24 | p << 16 | p << 8 | p;
            CompositeOverColor(colour, &pixel, &pixel + 1, false);
            uint32_t red = (colour >> 16) & 255;
            // Straight alpha weights the pixel by a and the colour by 255 - a. With p = 77 and a =
            // 128 this is 9856 + 90 * 127 = 21286, and 21286 / 255 rounds down to 83.
            uint32_t v = p * a + red * (255 - a);
            EXPECT_EQ((pixel >> 16) & 255, v / 255) << a << " " << p;
            // Alpha goes through the same formula as the colour channels, with the pixel's alpha
            // weighted by itself. For a = 128 it is (16384 + 32385) / 255 = 191, so the result is
            // not opaque even over an opaque colour.
            EXPECT_EQ(pixel >> 24, (a * a + 255 * (255 - a)) / 255) << a;
        }
    }
    uint32_t untouched = 0x12345678;
    // Begin equals end: an empty run must not touch the pixel it points at.
    CompositeOverColor(colour, &untouched, &untouched, true);
    EXPECT_EQ(untouched, 0x12345678u);
}

}  // namespace
