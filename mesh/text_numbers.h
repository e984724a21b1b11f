// Numbers written as text, read the same way by every text format: a decimal
// mantissa with an optional exponent, and the VRML integers with their radix
// prefixes. The formats differ in a few spellings, given as rules. The
// readers are inline: they sit in the innermost loops of the parsers.
#pragma once

#include "foundation/types.h"

enum : uint32_t {
    kNumberDecimalComma = 1,    // "1,5" is one and a half
    kNumberExponentD = 2,       // "1d3" and "1D3" are 1000, as Fortran prints them
    kNumberRuntimeSpecials = 4, // "NaN", "nan", "-1.#IND00", "Infinity", as C runtimes print them
};
constexpr uint32_t kStlNumberRules = kNumberDecimalComma | kNumberRuntimeSpecials;
constexpr uint32_t kVrmlNumberRules = kNumberExponentD;

// EndOfData: the text ended inside a number; the position is then the end.
// Invalid: no number stands here; the position stays.
enum class NumberResult { Read, Invalid, EndOfData };

namespace text_numbers {

inline bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

template <size_t N>
bool StartsWith(const uint8_t* p, const uint8_t* end, const char (&text)[N]) {
    if (size_t(end - p) < N - 1) return false;
    for (size_t i = 0; i < N - 1; ++i) {
        if (p[i] != uint8_t(text[i])) return false;
    }
    return true;
}

inline float FloatFromBits(uint32_t bits) {
    float value;
    __builtin_memcpy(&value, &bits, 4);
    return value;
}

constexpr double PowerOfTen(uint64_t n) {
    double result = 1.0, base = 10.0;
    while (n) {
        if (n & 1) result *= base;
        n >>= 1;
        if (n) base *= base;
    }
    return result;
}

// The powers the reader scales by, worked out once by the same squarings (and
// the same division for the negative ones), so a looked-up power has the very
// bits the computed one has. Past the table the reader computes them.
constexpr uint32_t kPowerTableSize = 128;
struct PowerTable {
    double power[kPowerTableSize];
    double inverse[kPowerTableSize];  // 1.0 / power
};

constexpr PowerTable MakePowerTable() {
    PowerTable table = {};
    for (uint32_t n = 0; n < kPowerTableSize; ++n) {
        table.power[n] = PowerOfTen(n);
        table.inverse[n] = 1.0 / table.power[n];
    }
    return table;
}

inline constexpr PowerTable kPowersOfTen = MakePowerTable();

inline double ScaleByPowerOfTen(double value, int64_t exponent) {
    if (exponent >= 0) {
        return value * (exponent < kPowerTableSize ? kPowersOfTen.power[exponent] : PowerOfTen(uint64_t(exponent)));
    }
    const uint64_t n = uint64_t(-exponent);
    return value * (n < kPowerTableSize ? kPowersOfTen.inverse[n] : 1.0 / PowerOfTen(n));
}

constexpr uint64_t kIntegerPowers[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// Eight bytes of text as a little-endian word: the first byte is the lowest.
inline uint64_t LoadWord(const uint8_t* p) {
    uint64_t word;
    __builtin_memcpy(&word, p, 8);
    return word;
}

// How many of the word's bytes, from the first, are digits. A byte at or
// past the first non-digit may be flagged by a borrow or carry from below;
// every byte before it is a digit and is never flagged.
inline uint32_t LeadingDigits(uint64_t word) {
    const uint64_t flags = ((word + 0x4646464646464646ull) | (word - 0x3030303030303030ull)) & 0x8080808080808080ull;
    return flags ? uint32_t(__builtin_ctzll(flags)) / 8 : 8;
}

// The value of the word's first count digits (1 to 8), the first the most
// significant: the digits move to the top, zeros below them lead, and three
// multiplications combine pairs, fours and eights.
inline uint64_t DigitsValue(uint64_t word, uint32_t count) {
    uint64_t digits = (word - 0x3030303030303030ull) << (8 * (8 - count));
    digits = digits * 10 + (digits >> 8);
    return (((digits & 0x000000FF000000FFull) * (100 + (1000000ull << 32))) +
            (((digits >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32)))) >>
           32;
}

// Digits enter the mantissa while it is below this bound (17 significant
// digits at most); later integer digits raise the exponent instead.
constexpr uint64_t kMantissaBound = 9999999999999999ull;
// Eight digits at once keep below the bound while the mantissa has at most
// eight digits, so they enter exactly as one at a time would.
constexpr uint64_t kWordDigitsBelow = 100000000ull;

// Digits at *p into the mantissa; gives how many entered it and how many were
// passed over (integer digits past the bound, which count as powers of ten).
struct DigitRun {
    uint32_t entered;
    uint32_t passed;
};

inline DigitRun ReadDigits(const uint8_t** position, const uint8_t* end, uint64_t* mantissa) {
    const uint8_t* p = *position;
    DigitRun run = {0, 0};
    while (end - p >= 8 && *mantissa < kWordDigitsBelow) {
        const uint64_t word = LoadWord(p);
        const uint32_t count = LeadingDigits(word);
        if (count == 0) {
            *position = p;
            return run;
        }
        *mantissa = *mantissa * kIntegerPowers[count] + DigitsValue(word, count);
        run.entered += count;
        p += count;
        if (count < 8) {
            *position = p;
            return run;
        }
    }
    for (; p < end && IsDigit(*p); ++p) {
        if (*mantissa < kMantissaBound) {
            *mantissa = *mantissa * 10 + (*p - '0');
            ++run.entered;
        } else {
            ++run.passed;
        }
    }
    *position = p;
    return run;
}

inline NumberResult EndOfData(const uint8_t** position, const uint8_t* end) {
    *position = end;
    return NumberResult::EndOfData;
}

inline uint32_t HexDigitValue(uint8_t byte) {
    if (IsDigit(byte)) return byte - '0';
    if (byte >= 'a' && byte <= 'f') return byte - 'a' + 10;
    if (byte >= 'A' && byte <= 'F') return byte - 'A' + 10;
    return 16;
}

// "NaN", "nan", "-1.#IND00" and "Infinity" after the sign; Invalid (the
// position unchanged) when none stands here.
inline NumberResult ReadSpecialNumber(const uint8_t** position, const uint8_t* end, bool negative, float* value) {
    const uint8_t* p = *position;
    if ((negative && StartsWith(p, end, "1.#IND00")) || StartsWith(p, end, "NaN") || StartsWith(p, end, "nan")) {
        *value = FloatFromBits(0xFFC00000u);
        *position = p + (*p == '1' ? 8 : 3);
        return NumberResult::Read;
    }
    if (StartsWith(p, end, "Infinity")) {
        *value = FloatFromBits(negative ? 0xFF800000u : 0x7F800000u);
        *position = p + 8;
        return NumberResult::Read;
    }
    return NumberResult::Invalid;
}

// The mantissa's digits and the power of ten as a double, then as a float.
inline float ScaledValue(uint64_t mantissa, int64_t exponent, bool negative) {
    // Below 2^63: the signed conversion is one instruction and the same value.
    double result = double(int64_t(mantissa));
    // A zero mantissa stays zero: a huge exponent would otherwise give 0 x inf.
    if (mantissa != 0) result = ScaleByPowerOfTen(result, exponent);
    // The sign bit flipped is the negation, for every value.
    uint64_t bits;
    __builtin_memcpy(&bits, &result, 8);
    bits ^= uint64_t(negative) << 63;
    __builtin_memcpy(&result, &bits, 8);
    return float(result);
}

// The bytes ReadShortNumber may load past the position.
constexpr int64_t kShortNumberRoom = 32;

// The usual spellings of coordinates, such as "-1.234567e+01", "0.25" or
// "42": one to seven digits before the point and after it, one to three in
// the exponent. Three word loads read them without a test of the end, so the
// text must have kShortNumberRoom bytes. Every other spelling gives false
// (nothing taken) and goes to the full reader, which would read these the same.
template <uint32_t Rules>
inline bool ReadShortNumber(const uint8_t** position, float* value) {
    const uint8_t* p = *position;
    const bool negative = *p == '-';
    p += negative || *p == '+';
    const uint64_t integerWord = LoadWord(p);
    // The layout C's "%e" prints, "1.234567e+01": the point taken out of the
    // first word leaves the seven digits of the mantissa in one word. The
    // value is the one the general steps below give.
    if (((integerWord >> 8) & 0xFF) == '.' && LeadingDigits(integerWord ^ (uint64_t('.' ^ '0') << 8)) == 8) {
        const uint64_t exponentWord = LoadWord(p + 8);
        const uint32_t exponentSign = uint32_t(exponentWord >> 8) & 0xFF;
        if ((exponentWord & 0xDF) == 'E' && (exponentSign == '+' || exponentSign == '-') &&
            LeadingDigits(exponentWord >> 16) == 2) {
            const uint64_t digits = (integerWord & 0xFF) | ((integerWord >> 8) & ~uint64_t(0xFF));
            const int64_t written = int64_t(((exponentWord >> 16) & 0xFF) - '0') * 10 +
                                    int64_t(((exponentWord >> 24) & 0xFF) - '0');
            *value = ScaledValue(DigitsValue(digits, 7), (exponentSign == '-' ? -written : written) - 6, negative);
            *position = p + 12;
            return true;
        }
    }
    const uint32_t integerDigits = LeadingDigits(integerWord);
    if (integerDigits - 1 >= 7) return false;  // none, or eight and more
    // One digit, as before a point in exponent notation, needs no combining.
    uint64_t mantissa = integerDigits == 1 ? (integerWord & 0xFF) - '0' : DigitsValue(integerWord, integerDigits);
    p += integerDigits;
    int64_t exponent = 0;
    if (*p == '.' || ((Rules & kNumberDecimalComma) != 0 && *p == ',')) {
        const uint64_t fractionWord = LoadWord(p + 1);
        const uint32_t fractionDigits = LeadingDigits(fractionWord);
        if (fractionDigits - 1 >= 7) return false;
        mantissa = mantissa * kIntegerPowers[fractionDigits] + DigitsValue(fractionWord, fractionDigits);
        exponent = -int64_t(fractionDigits);
        p += 1 + fractionDigits;
    }
    if (*p == 'E' || *p == 'e' || ((Rules & kNumberExponentD) != 0 && (*p == 'D' || *p == 'd'))) {
        const bool negativeExponent = p[1] == '-';
        const uint8_t* digits = p + 1 + (negativeExponent || p[1] == '+');
        const uint64_t exponentWord = LoadWord(digits);
        const uint32_t exponentDigits = LeadingDigits(exponentWord);
        if (exponentDigits - 1 >= 3) return false;
        const int64_t written = int64_t(DigitsValue(exponentWord, exponentDigits));
        exponent += negativeExponent ? -written : written;
        p = digits + exponentDigits;
    }
    *value = ScaledValue(mantissa, exponent, negative);
    *position = p;
    return true;
}

// Every spelling: digits enter a 64-bit mantissa up to 17 significant digits,
// eight at a time where the text has room; the written exponent stops growing
// past 616, which already over- or underflows every double.
template <uint32_t Rules>
NumberResult ReadAnyNumber(const uint8_t** position, const uint8_t* end, float* value) {
    const uint8_t* p = *position;
    if (p == end) return EndOfData(position, end);
    // Signs without branches: in coordinate lists they come and go at random.
    const bool negative = *p == '-';
    p += negative || *p == '+';
    if (p == end) return EndOfData(position, end);
    // Every special spelling starts with a non-digit or has '#' third, which
    // no ordinary number has: one test passes ordinary numbers by.
    if constexpr ((Rules & kNumberRuntimeSpecials) != 0) {
        if (!IsDigit(*p) || (end - p > 2 && p[2] == '#')) {
            const NumberResult special = ReadSpecialNumber(&p, end, negative, value);
            if (special == NumberResult::Read) *position = p;
            if (special != NumberResult::Invalid) return special;
        }
    }

    uint64_t mantissa = 0;
    int64_t exponent = 0;
    const DigitRun integer = ReadDigits(&p, end, &mantissa);
    exponent += integer.passed;
    bool anyDigit = integer.entered + integer.passed != 0;
    if (p < end && (*p == '.' || ((Rules & kNumberDecimalComma) != 0 && *p == ','))) {
        ++p;
        if (p == end && !anyDigit) return EndOfData(position, end);
        if (!anyDigit && !IsDigit(*p)) return NumberResult::Invalid;
        // Fraction digits past the bound add nothing.
        const DigitRun fraction = ReadDigits(&p, end, &mantissa);
        exponent -= fraction.entered;
        anyDigit = anyDigit || fraction.entered + fraction.passed != 0;
    }
    if (!anyDigit) return NumberResult::Invalid;
    if (p < end && (*p == 'E' || *p == 'e' || ((Rules & kNumberExponentD) != 0 && (*p == 'D' || *p == 'd')))) {
        if (++p == end) return EndOfData(position, end);
        const bool negativeExponent = *p == '-';
        p += negativeExponent || *p == '+';
        if (p == end) return EndOfData(position, end);
        if (!IsDigit(*p)) return NumberResult::Invalid;
        int64_t written = 0;
        while (p < end && IsDigit(*p)) {
            if (written <= 616) written = written * 10 + (*p - '0');
            ++p;
        }
        exponent += negativeExponent ? -written : written;
    }
    *value = ScaledValue(mantissa, exponent, negative);
    *position = p;
    return NumberResult::Read;
}

}  // namespace text_numbers

// A decimal number, with the rules' spellings. White space is not skipped.
template <uint32_t Rules>
inline NumberResult ReadDecimalNumber(const uint8_t** position, const uint8_t* end, float* value) {
    using namespace text_numbers;
    if (end - *position >= kShortNumberRoom && ReadShortNumber<Rules>(position, value)) return NumberResult::Read;
    return ReadAnyNumber<Rules>(position, end, value);
}

// A VRML integer: decimal, "0x" hexadecimal or leading-zero octal, kept
// modulo 2^32. False (the position unchanged) when no digit stands here.
inline bool ReadVrmlInteger(const uint8_t** position, const uint8_t* end, int32_t* value) {
    using namespace text_numbers;
    const uint8_t* at = *position;
    bool negative = false;
    if (at < end && (*at == '-' || *at == '+')) {
        negative = *at == '-';
        ++at;
    }
    if (at >= end || !IsDigit(*at)) return false;
    uint32_t accumulated = 0;
    if (*at != '0') {
        // Up to seven digits, as indices are written, in one word load where the text has room.
        if (end - at >= 8) {
            const uint64_t word = LoadWord(at);
            const uint32_t count = LeadingDigits(word);
            if (count < 8) {
                accumulated = uint32_t(DigitsValue(word, count));
                at += count;
            }
        }
        while (at < end && IsDigit(*at)) accumulated = accumulated * 10 + uint32_t(*at++ - '0');
    } else if (end - at >= 3 && at[1] == 'x' && HexDigitValue(at[2]) < 16) {
        at += 2;
        while (at < end && HexDigitValue(*at) < 16) accumulated = accumulated * 16 + HexDigitValue(*at++);
    } else {
        ++at;
        while (at < end && *at >= '0' && *at <= '7') accumulated = accumulated * 8 + uint32_t(*at++ - '0');
    }
    if (negative) accumulated = 0u - accumulated;
    *value = int32_t(accumulated);
    *position = at;
    return true;
}
