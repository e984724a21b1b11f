#!/usr/bin/env python3
"""Reference model of the binary-angle and vector helpers, written from their
definitions in plain Python (IEEE doubles, single precision by rounding each
result), independent of the SSE code: cosine and sine come from the library,
not from the code's polynomial. It writes the table of exact expected bit
patterns that vector_math_test.cpp checks in the Linux and the Windows build.

Usage: vector_math_reference.py OUTPUT            write the table
       vector_math_reference.py --check EXISTING  fail if the table differs
"""
import math
import struct
import sys

M32 = 0xFFFFFFFF


def f32(x):
    """Round a double to single precision (nearest even)."""
    try:
        return struct.unpack('<f', struct.pack('<f', x))[0]
    except OverflowError:
        return float('inf') if x > 0 else float('-inf')


def bits(x):
    return struct.unpack('<I', struct.pack('<f', x))[0]


def from_bits(b):
    return struct.unpack('<f', struct.pack('<I', b))[0]


def signed(a):
    return a - (1 << 32) if a & 0x80000000 else a


def angle_from_radians(r):
    p = f32(r * 683565248.0)
    if p != p or abs(p) >= 2.0 ** 63:
        return 0
    return round(p) & M32


def cos_sin(a):
    """Cosine and sine of a binary angle (2^32 units a turn) from the library:
    the quarter turns are taken off exactly in integers, so the library sees at
    most an eighth of a turn, and the results are rounded to single precision."""
    quarter = ((a + 0x20000000) >> 30) & 3
    rest = signed((a - (quarter << 30)) & M32)
    x = rest * (math.pi / 2.0 ** 31)
    c, s = math.cos(x), math.sin(x)
    for _ in range(quarter):
        c, s = -s, c
    # + 0.0: a negated zero is zero.
    return f32(c) + 0.0, f32(s) + 0.0


def angle_from_slope(t):
    if t != t:
        return 0
    k = 0.5773502691896257
    u = abs(t)
    complement = offset = False
    if u > 1.0:
        complement = True
        if u < 3.732050895690918:
            offset = True
            y = (1.0 / u - k) / (k / u + 1.0)
        else:
            y = 1.0 / u
    elif u > 0.2679491937160492:
        offset = True
        y = (u - k) / (u * k + 1.0)
    else:
        y = u
    y2 = y * y
    p = y * ((6429643994.165512 * y2 + 33858783399.57253) * y2 + 33290360365.52744)
    q = ((y2 + 21.587934067020264) * y2 + 65.76631639089562) * y2 + 48.70107004404996
    v = round(p / q) & M32
    if offset:
        v = (v + 0x15555555) & M32
    if complement:
        v = (0x40000000 - v) & M32
    if t < 0:
        v = (-v) & M32
    return v


def angle_of_direction(x, y):
    if x == 0:
        return 0x40000000 if y > 0 else 0xC0000000
    a = angle_from_slope(f32(y / x))
    return (a + 0x80000000) & M32 if x < 0 else a


def add(a, b):
    return [f32(p + q) for p, q in zip(a, b)]


def scale(s, v):
    return [f32(s * q) for q in v]


def combine(r, b0, b1, b2):
    return add(add(scale(r[0], b0), scale(r[1], b1)), scale(r[2], b2))


def mul_mat3(a, b):
    return [combine(a[i], b[0], b[1], b[2]) for i in range(3)]


def mul_affine(a, b):
    rows = [combine(a[i], b[0], b[1], b[2]) for i in range(3)]
    return rows + [add(combine(a[3], b[0], b[1], b[2]), b[3])]


def prepend_linear(m, a):
    return [combine(m[i], a[0], a[1], a[2]) for i in range(3)] + [list(a[3])]


def axis_angle(axis, a):
    c, s = cos_sin(a)
    t = f32(1.0 - c)
    x, y, z = axis
    tx, ty, tz = f32(t * x), f32(t * y), f32(t * z)
    sx, sy, sz = f32(s * x), f32(s * y), f32(s * z)
    return [[f32(f32(tx * x) + c), f32(f32(tx * y) + sz), f32(f32(tx * z) - sy), 0.0],
            [f32(f32(tx * y) - sz), f32(f32(ty * y) + c), f32(f32(ty * z) + sx), 0.0],
            [f32(f32(tx * z) + sy), f32(f32(ty * z) - sx), f32(f32(tz * z) + c), 0.0]]


def pitch_yaw(pitch, yaw):
    c1, s1 = cos_sin(pitch)
    c2, s2 = cos_sin(yaw)
    return [[c2, f32(s1 * s2), f32(c1 * s2), 0.0], [0.0, c1, -s1, 0.0], [-s2, f32(s1 * c2), f32(c1 * c2), 0.0]]


def inverse_transpose(m):
    out = []
    for row in m:
        d = f32(f32(f32(row[0] * row[0]) + f32(row[1] * row[1])) + f32(row[2] * row[2]))
        out.append([f32(v / d) for v in row])
    return out


def composite(color, pixel, premultiplied):
    a = pixel >> 24
    out = 0
    for shift in (0, 8, 16, 24):
        p = (pixel >> shift) & 255
        c = (color >> shift) & 255
        v = p * (255 if premultiplied else a) + c * (255 - a)
        out |= min(255, ((v + 1) + (v >> 8)) >> 8) << shift
    return out


class Random:
    """Small LCG so the table is the same on every run."""

    def __init__(self, seed):
        self.state = seed

    def next(self):
        self.state = (self.state * 6364136223846793005 + 1442695040888963407) & (2 ** 64 - 1)
        return self.state >> 32

    def float(self, span):
        return f32((self.next() / 2.0 ** 32 * 2.0 - 1.0) * span)


def hexes(values):
    return ', '.join('0x%08X' % v for v in values)


def matrix_bits(m):
    return [bits(v) for row in m for v in row]


def generate():
    rnd = Random(20261220)
    out = ['// Generated by vector_math_reference.py; do not edit by hand.', '']

    angles = [0, 1, 0x40000000, 0x80000000, 0xC0000000, 0x20000000, 0x15555555, 0x3FFFFFFF, 0x40000001,
              0x7FFFFFFF, 0x80000001, 0xBFFFFFFF, 0xC0000001, 0xFFFFFFFF, 0x60000000, 0xE0000000]
    angles += [rnd.next() for _ in range(48)]
    out.append('const CosSinCase kCosSinCases[] = {')
    for a in angles:
        c, s = cos_sin(a)
        out.append('    {0x%08X, 0x%08X, 0x%08X},' % (a, bits(c), bits(s)))
    out += ['};', '']

    slopes = [0.0, -0.0, 1.0, -1.0, 0.2679491937160492, 0.26794922, 0.26794916, 3.732050895690918, 3.7320511,
              3.7320507, 1e-30, 1e30, float('inf'), float('-inf'), 0.5, 2.0, -7.5, 1.0000001, 0.99999994]
    slopes = [f32(s) for s in slopes] + [rnd.float(4.0) for _ in range(24)] + [rnd.float(1000.0) for _ in range(8)]
    out.append('const SlopeCase kSlopeCases[] = {')
    for t in slopes:
        out.append('    {0x%08X, 0x%08X},' % (bits(t), angle_from_slope(t)))
    out += ['};', '']

    directions = [(0.0, 0.0), (-1.0, 0.0), (0.0, -1.0), (0.0, 1.0), (1.0, 0.0), (-0.0, 2.0), (-1.0, -1.0),
                  (-1.0, 1.0), (3.0, -4.0), (1e-30, 1e30)]
    directions += [(rnd.float(10.0), rnd.float(10.0)) for _ in range(16)]
    out.append('const DirectionCase kDirectionCases[] = {')
    for x, y in directions:
        out.append('    {0x%08X, 0x%08X, 0x%08X},' % (bits(x), bits(y), angle_of_direction(x, y)))
    out += ['};', '']

    radians = [0.0, 0.5, -0.5, 1.5707964, 3.1415927, -3.1415927, 6.2831855, 100.0, -1000.0, 1e10, -1e20, 3.1e9]
    radians = [f32(r) for r in radians] + [rnd.float(20.0) for _ in range(12)]
    out.append('const RadianCase kRadianCases[] = {')
    for r in radians:
        out.append('    {0x%08X, 0x%08X},' % (bits(r), angle_from_radians(r)))
    out += ['};', '']

    def random_rows(n, span):
        return [[rnd.float(span) for _ in range(4)] for _ in range(n)]

    out.append('const MatrixProductCase kMatrixProductCases[] = {')
    for _ in range(8):
        a, b = random_rows(4, 3.0), random_rows(4, 3.0)
        out.append('    {{%s},\n     {%s},\n     {%s},\n     {%s},\n     {%s}},' % (
            hexes(matrix_bits(a)), hexes(matrix_bits(b)), hexes(matrix_bits(mul_mat3(a[:3], b[:3]))),
            hexes(matrix_bits(mul_affine(a, b))), hexes(matrix_bits(prepend_linear(a[:3], b)))))
    out += ['};', '']

    axes = [(0.0, 0.0, 1.0), (1.0, 0.0, 0.0), (0.0, 1.0, 0.0), (0.57735026, 0.57735026, 0.57735026)]
    axes += [(rnd.float(1.0), rnd.float(1.0), rnd.float(1.0)) for _ in range(8)]
    out.append('const AxisAngleCase kAxisAngleCases[] = {')
    for axis in axes:
        axis = tuple(f32(v) for v in axis)
        a = rnd.next()
        out.append('    {{%s}, 0x%08X,\n     {%s}},' % (hexes(bits(v) for v in axis), a,
                                                      hexes(matrix_bits(axis_angle(axis, a)))))
    out += ['};', '']

    out.append('const PitchYawCase kPitchYawCases[] = {')
    for pitch, yaw in [(0xEBA0CFA0, 0x145F3060), (0, 0), (0x40000000, 0x80000000)] + \
            [(rnd.next(), rnd.next()) for _ in range(6)]:
        out.append('    {0x%08X, 0x%08X, {%s}},' % (pitch, yaw, hexes(matrix_bits(pitch_yaw(pitch, yaw)))))
    out += ['};', '']

    out.append('const InverseTransposeCase kInverseTransposeCases[] = {')
    for _ in range(6):
        m = random_rows(3, 5.0)
        out.append('    {{%s},\n     {%s}},' % (hexes(matrix_bits(m)), hexes(matrix_bits(inverse_transpose(m)))))
    out += ['};', '']

    pixels = [(0xFF336699, 0x00000000, False), (0xFF336699, 0x00FFFFFF, False), (0xFF336699, 0xFF123456, False),
              (0xFF336699, 0xFF123456, True), (0xFF336699, 0x00000000, True), (0x00FFFFFF, 0x80808080, True),
              (0xFFFFFFFF, 0x10FFFFFF, True), (0xFF000000, 0x7F7F7F7F, False)]
    pixels += [(rnd.next(), rnd.next(), bool(rnd.next() & 1)) for _ in range(24)]
    out.append('const CompositeCase kCompositeCases[] = {')
    for color, pixel, premultiplied in pixels:
        out.append('    {0x%08X, 0x%08X, %s, 0x%08X},' % (color, pixel, 'true' if premultiplied else 'false',
                                                          composite(color, pixel, premultiplied)))
    out += ['};', '']
    return '\n'.join(out)


if __name__ == '__main__':
    text = generate()
    if len(sys.argv) == 3 and sys.argv[1] == '--check':
        with open(sys.argv[2]) as f:
            if f.read() != text:
                sys.exit('%s differs from the reference model' % sys.argv[2])
    elif len(sys.argv) == 2:
        with open(sys.argv[1], 'w') as f:
            f.write(text)
    else:
        sys.exit(__doc__)
