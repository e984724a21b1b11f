// Binary angles and four-lane vector helpers. Everything goes through SSE/SSE2
// intrinsics with explicit operation order, so the x86-64 builds for Linux and
// Windows round every intermediate identically.
#include "render/geometry/vector_math.h"

#include <emmintrin.h>
#include <xmmintrin.h>

namespace {

__m128 Load(const Vec4& v) { return _mm_load_ps(&v.x); }

Vec4 Store(__m128 lanes) {
    Vec4 v;
    _mm_store_ps(&v.x, lanes);
    return v;
}

template <int lane>
__m128 Broadcast(__m128 v) {
    return _mm_shuffle_ps(v, v, _MM_SHUFFLE(lane, lane, lane, lane));
}

// a.x * b0 + a.y * b1 + a.z * b2, summed left to right.
__m128 Combine(__m128 a, __m128 b0, __m128 b1, __m128 b2) {
    __m128 sum = _mm_add_ps(_mm_mul_ps(Broadcast<0>(a), b0), _mm_mul_ps(Broadcast<1>(a), b1));
    return _mm_add_ps(sum, _mm_mul_ps(Broadcast<2>(a), b2));
}

// (x*x + y*y) + z*z in every lane.
__m128 SquaredLength3(__m128 v) {
    __m128 squares = _mm_mul_ps(v, v);
    __m128 sum = _mm_add_ss(squares, _mm_shuffle_ps(squares, squares, _MM_SHUFFLE(1, 1, 1, 1)));
    sum = _mm_add_ss(sum, _mm_shuffle_ps(squares, squares, _MM_SHUFFLE(2, 2, 2, 2)));
    return Broadcast<0>(sum);
}

}  // namespace

BinaryAngle AngleFromRadians(float radians) {
    __m128 product = _mm_mul_ss(_mm_set_ss(radians), _mm_set_ss(683565248.0f));
    // cvtss2si rounds to nearest even. Values beyond the 64-bit range (and NaN)
    // give the indefinite integer, whose low 32 bits are 0 - as are those of
    // every float at or above 2^55, so the wrap stays exact.
    long long whole = _mm_cvtss_si64(product);
    return static_cast<BinaryAngle>(static_cast<unsigned long long>(whole));
}

Vec2 AngleCosSin(BinaryAngle a) {
    // Both arguments are folded into [-90, +90] degrees, where the odd
    // polynomial for the sine holds.
    BinaryAngle sineArgument = (a - kAngle90) > 0x7FFFFFFFu ? a : kAngle180 - a;
    BinaryAngle cosineArgument = a < kAngle180 ? kAngle90 - a : a + kAngle90;
    __m128d x = _mm_set_pd(static_cast<double>(static_cast<int32_t>(sineArgument)),
                           static_cast<double>(static_cast<int32_t>(cosineArgument)));
    __m128d x2 = _mm_mul_pd(x, x);
    __m128d x4 = _mm_mul_pd(x2, x2);
    __m128d x8 = _mm_mul_pd(x4, x4);
    __m128d low = _mm_add_pd(_mm_mul_pd(_mm_set1_pd(-2.845177918016901e-66), x2), _mm_set1_pd(5.583657727552662e-47));
    low = _mm_add_pd(_mm_mul_pd(low, x2), _mm_set1_pd(-5.2180564243553265e-28));
    low = _mm_add_pd(_mm_mul_pd(low, x2), _mm_set1_pd(1.4629180792671596e-09));
    __m128d high =
        _mm_add_pd(_mm_mul_pd(_mm_set1_pd(2.1628315345521565e-125), x2), _mm_set1_pd(-1.6438192896934818e-105));
    high = _mm_add_pd(_mm_mul_pd(high, x2), _mm_set1_pd(8.456885339184503e-86));
    __m128d sum = _mm_add_pd(low, _mm_mul_pd(high, x8));
    __m128 rounded = _mm_cvtpd_ps(_mm_mul_pd(x, sum));
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, rounded);
    return Vec2{lanes[0], lanes[1]};
}

BinaryAngle AngleFromSlope(float t) {
    if (t != t) return 0;
    const double k = 0.5773502691896257;  // tan 30 degrees
    double u = t < 0.0f ? -static_cast<double>(t) : static_cast<double>(t);
    bool complement = false;
    bool offset = false;
    double y;
    if (u > 1.0) {
        complement = true;
        if (u < 3.732050895690918) {  // tan 75 degrees in single precision
            offset = true;
            y = (1.0 / u - k) / (k / u + 1.0);
        } else {
            y = 1.0 / u;
        }
    } else if (u > 0.2679491937160492) {  // tan 15 degrees in single precision
        offset = true;
        y = (u - k) / (u * k + 1.0);
    } else {
        y = u;
    }
    double y2 = y * y;
    double p = y * ((6429643994.165512 * y2 + 33858783399.57253) * y2 + 33290360365.52744);
    double q = ((y2 + 21.587934067020264) * y2 + 65.76631639089562) * y2 + 48.70107004404996;
    // cvtsd2si rounds to nearest even; the quotient stays within +-2^29.
    BinaryAngle v = static_cast<BinaryAngle>(_mm_cvtsd_si32(_mm_set_sd(p / q)));
    if (offset) v += kAngle30;
    if (complement) v = kAngle90 - v;
    if (t < 0.0f) v = 0u - v;
    return v;
}

BinaryAngle AngleOfDirection(Vec2 direction) {
    if (direction.x == 0.0f) return direction.y > 0.0f ? kAngle90 : kAngle270;
    BinaryAngle angle = AngleFromSlope(direction.y / direction.x);
    return direction.x < 0.0f ? angle + kAngle180 : angle;
}

Mat3 MulMat3(Mat3 a, Mat3 b) {
    __m128 b0 = Load(b.row[0]), b1 = Load(b.row[1]), b2 = Load(b.row[2]);
    Mat3 r;
    for (int i = 0; i < 3; ++i) r.row[i] = Store(Combine(Load(a.row[i]), b0, b1, b2));
    return r;
}

Affine MulAffine(Affine a, Affine b) {
    __m128 b0 = Load(b.row[0]), b1 = Load(b.row[1]), b2 = Load(b.row[2]);
    Affine r;
    for (int i = 0; i < 3; ++i) r.row[i] = Store(Combine(Load(a.row[i]), b0, b1, b2));
    r.row[3] = Store(_mm_add_ps(Combine(Load(a.row[3]), b0, b1, b2), Load(b.row[3])));
    return r;
}

Affine PrependLinear(Mat3 m, Affine a) {
    __m128 a0 = Load(a.row[0]), a1 = Load(a.row[1]), a2 = Load(a.row[2]);
    Affine r;
    for (int i = 0; i < 3; ++i) r.row[i] = Store(Combine(Load(m.row[i]), a0, a1, a2));
    r.row[3] = a.row[3];
    return r;
}

Mat3 AxisAngleMatrix(Vec4 axis, BinaryAngle a) {
    Vec2 cosSin = AngleCosSin(a);
    float c = cosSin.x, s = cosSin.y, t = 1.0f - c;
    __m128 xyz = _mm_and_ps(Load(axis), _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1)));
    __m128 scaled = _mm_mul_ps(_mm_set1_ps(t), xyz);  // (t x, t y, t z, 0)
    __m128 sines = _mm_mul_ps(_mm_set1_ps(s), xyz);   // (s x, s y, s z, 0)
    __m128 negativeSines = _mm_xor_ps(sines, _mm_set1_ps(-0.0f));
    // The symmetric part t v_i v_j is formed as (t v_min(i,j)) * v_max(i,j) in
    // every row, so the matrix minus its rotation part is exactly symmetric.
    __m128 symmetric0 = _mm_mul_ps(Broadcast<0>(scaled), xyz);
    __m128 symmetric1 = _mm_mul_ps(_mm_shuffle_ps(scaled, scaled, _MM_SHUFFLE(3, 1, 1, 0)),
                                   _mm_shuffle_ps(xyz, xyz, _MM_SHUFFLE(3, 2, 1, 1)));
    __m128 symmetric2 = _mm_mul_ps(scaled, Broadcast<2>(xyz));
    // row 0 adds (c, s z, -s y), row 1 (-s z, c, s x), row 2 (s y, -s x, c).
    alignas(16) float sv[4], nv[4];
    _mm_store_ps(sv, sines);
    _mm_store_ps(nv, negativeSines);
    __m128 addition0 = _mm_setr_ps(c, sv[2], nv[1], 0.0f);
    __m128 addition1 = _mm_setr_ps(nv[2], c, sv[0], 0.0f);
    __m128 addition2 = _mm_setr_ps(sv[1], nv[0], c, 0.0f);
    Mat3 r;
    r.row[0] = Store(_mm_add_ps(symmetric0, addition0));
    r.row[1] = Store(_mm_add_ps(symmetric1, addition1));
    r.row[2] = Store(_mm_add_ps(symmetric2, addition2));
    return r;
}

Mat3 PitchYawMatrix(BinaryAngle pitch, BinaryAngle yaw) {
    Vec2 p = AngleCosSin(pitch);
    Vec2 q = AngleCosSin(yaw);
    // (c1, s1, c1, s1) * (c2, s2, c2, s2) etc., products formed in lanes.
    __m128 pitchLanes = _mm_setr_ps(p.y, p.x, p.y, p.x);  // s1, c1, s1, c1
    __m128 yawLanes = _mm_setr_ps(q.y, q.y, q.x, q.x);    // s2, s2, c2, c2
    alignas(16) float products[4];                        // s1 s2, c1 s2, s1 c2, c1 c2
    _mm_store_ps(products, _mm_mul_ps(pitchLanes, yawLanes));
    Mat3 r;
    r.row[0] = Vec4{q.x, products[0], products[1], 0.0f};
    r.row[1] = Vec4{0.0f, p.x, -p.y, 0.0f};
    r.row[2] = Vec4{-q.y, products[2], products[3], 0.0f};
    return r;
}

Mat3 InverseTransposeOrthogonal(Mat3 m) {
    Mat3 r;
    for (int i = 0; i < 3; ++i) {
        __m128 row = Load(m.row[i]);
        r.row[i] = Store(_mm_div_ps(row, SquaredLength3(row)));
    }
    return r;
}

void CompositeOverColor(uint32_t color, uint32_t* begin, uint32_t* end, bool premultiplied) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i full = _mm_set1_epi16(255);
    const __m128i one = _mm_set1_epi32(1);
    // Colour channels as 16-bit lanes (B, G, R, A in lanes 0 to 3).
    const __m128i background = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(color)), zero);
    for (uint32_t* pixel = begin; pixel < end; ++pixel) {
        uint32_t value = *pixel;
        __m128i source = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(value)), zero);
        __m128i alpha = _mm_set1_epi16(static_cast<short>(value >> 24));
        __m128i sourceWeight = premultiplied ? full : alpha;
        // Each product is at most 255 * 255 and fits 16 bits; the sum does not
        // (a premultiplied channel above its alpha), so it is taken in 32 bits.
        __m128i front = _mm_mullo_epi16(source, sourceWeight);
        __m128i back = _mm_mullo_epi16(background, _mm_sub_epi16(full, alpha));
        __m128i sum = _mm_add_epi32(_mm_unpacklo_epi16(front, zero), _mm_unpacklo_epi16(back, zero));
        __m128i rounded = _mm_srli_epi32(_mm_add_epi32(_mm_add_epi32(sum, one), _mm_srli_epi32(sum, 8)), 8);
        __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(rounded, zero), zero);
        *pixel = static_cast<uint32_t>(_mm_cvtsi128_si32(bytes));
    }
}
