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

inline double PowerOfTen(uint64_t n) {
    double result = 1.0, base = 10.0;
    while (n) {
        if (n & 1) result *= base;
        n >>= 1;
        if (n) base *= base;
    }
    return result;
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

}  // namespace text_numbers

// Digits enter a 64-bit mantissa up to 17 significant digits; the written
// exponent stops growing past 616, which already over- or underflows every
// double. White space is not skipped.
template <uint32_t Rules>
inline NumberResult ReadDecimalNumber(const uint8_t** position, const uint8_t* end, float* value) {
    using namespace text_numbers;
    const uint8_t* p = *position;
    if (p == end) return EndOfData(position, end);
    bool negative = false;
    if (*p == '-' || *p == '+') {
        negative = *p == '-';
        if (++p == end) return EndOfData(position, end);
    }
    if constexpr ((Rules & kNumberRuntimeSpecials) != 0) {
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
    }

    uint64_t mantissa = 0;
    int64_t exponent = 0;
    bool anyDigit = false;
    while (p < end && IsDigit(*p)) {
        if (mantissa < 9999999999999999ull) mantissa = mantissa * 10 + (*p - '0');
        else ++exponent;
        anyDigit = true;
        ++p;
    }
    if (p < end && (*p == '.' || ((Rules & kNumberDecimalComma) != 0 && *p == ','))) {
        ++p;
        if (p == end && !anyDigit) return EndOfData(position, end);
        if (!anyDigit && !IsDigit(*p)) return NumberResult::Invalid;
        while (p < end && IsDigit(*p)) {
            if (mantissa < 9999999999999999ull) {
                mantissa = mantissa * 10 + (*p - '0');
                --exponent;
            }
            anyDigit = true;
            ++p;
        }
    }
    if (!anyDigit) return NumberResult::Invalid;
    if (p < end && (*p == 'E' || *p == 'e' || ((Rules & kNumberExponentD) != 0 && (*p == 'D' || *p == 'd')))) {
        if (++p == end) return EndOfData(position, end);
        bool negativeExponent = false;
        if (*p == '-' || *p == '+') {
            negativeExponent = *p == '-';
            if (++p == end) return EndOfData(position, end);
        }
        if (!IsDigit(*p)) return NumberResult::Invalid;
        int64_t written = 0;
        while (p < end && IsDigit(*p)) {
            if (written <= 616) written = written * 10 + (*p - '0');
            ++p;
        }
        exponent += negativeExponent ? -written : written;
    }
    double result = double(mantissa);
    // A zero mantissa stays zero: a huge exponent would otherwise give 0 x inf.
    if (mantissa != 0) {
        if (exponent >= 0) result *= PowerOfTen(uint64_t(exponent));
        else result *= 1.0 / PowerOfTen(uint64_t(-exponent));
    }
    *value = float(negative ? -result : result);
    *position = p;
    return NumberResult::Read;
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
