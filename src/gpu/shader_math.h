/*
 * Gives kernels small float vectors and shader-style arithmetic as pure functions with no shared
 * state. Scalar functions hold the actual rules, and the vector forms apply them component by
 * component through each or the pairwise macros. The NaN handling of min and max carries over into
 * clamp, and from there into saturate and smoothstep. Operators are generated by one macro for the
 * three vector types, so its helpers must be defined before it is expanded. The integer helpers at
 * the end replace conversions and operations that C++ leaves undefined for some inputs.
 */
#pragma once
// The vector types and built-in functions that kernels are written with,
// keeping the shader language's rules where C++ differs: round() goes half to
// even, float to integer conversions saturate (NaN gives 0), 32-bit signed
// arithmetic wraps, and integer division or remainder by zero is defined.
// Everything is inline so kernel loops over a row span can vectorise.
#include <cmath>
#include <cstdint>
#include <limits>

namespace tarn::gpu::cpu {

// An aggregate: components left out of the braces are 0, so float2{1} is (1, 0) and not (1, 1);
// splatfloat2 repeats a value.
struct float2 {
  float x = 0, y = 0;
};
struct float3 {
  float x = 0, y = 0, z = 0;
};
// Read-back views RGBA32Float rows as arrays of this type and copies it whole into 16-byte pixels,
// so it must stay four packed floats in the order x, y, z, w.
struct float4 {
  float x = 0, y = 0, z = 0, w = 0;
};

// Component-wise operators, with a scalar on either side.
#define TARN_VECTOR_OPERATORS(V, APPLY)                                                            \
  inline V operator+(V a, V b) {                                                                   \
    return APPLY(a, b, +);                                                                         \
  }                                                                                                \
  inline V operator-(V a, V b) {                                                                   \
    return APPLY(a, b, -);                                                                         \
  }                                                                                                \
  inline V operator*(V a, V b) {                                                                   \
    return APPLY(a, b, *);                                                                         \
  }                                                                                                \
  inline V operator/(V a, V b) {                                                                   \
    return APPLY(a, b, /);                                                                         \
  }                                                                                                \
  inline V operator+(V a, float s) {                                                               \
    return a + splat##V(s);                                                                        \
  }                                                                                                \
  inline V operator-(V a, float s) {                                                               \
    return a - splat##V(s);                                                                        \
  }                                                                                                \
  inline V operator*(V a, float s) {                                                               \
    return a * splat##V(s);                                                                        \
  }                                                                                                \
  inline V operator/(V a, float s) {                                                               \
    return a / splat##V(s);                                                                        \
  }                                                                                                \
  inline V operator+(float s, V a) {                                                               \
    return splat##V(s) + a;                                                                        \
  }                                                                                                \
  inline V operator-(float s, V a) {                                                               \
    return splat##V(s) - a;                                                                        \
  }                                                                                                \
  inline V operator*(float s, V a) {                                                               \
    return splat##V(s) * a;                                                                        \
  }                                                                                                \
  inline V operator/(float s, V a) {                                                               \
    return splat##V(s) / a;                                                                        \
  }                                                                                                \
  inline V& operator+=(V& a, V b) {                                                                \
    return a = a + b;                                                                              \
  }                                                                                                \
  inline V& operator-=(V& a, V b) {                                                                \
    return a = a - b;                                                                              \
  }                                                                                                \
  inline V& operator*=(V& a, V b) {                                                                \
    return a = a * b;                                                                              \
  }                                                                                                \
  inline V& operator*=(V& a, float s) {                                                            \
    return a = a * s;                                                                              \
  }                                                                                                \
  inline bool operator==(V a, V b) {                                                               \
    return EQUAL_##V(a, b);                                                                        \
  }

// The operator macro builds these names by pasting "splat" and the type name, so renaming a type
// or a helper breaks the scalar operators.
inline float2 splatfloat2(float s) {
  return {s, s};
}
inline float3 splatfloat3(float s) {
  return {s, s, s};
}
inline float4 splatfloat4(float s) {
  return {s, s, s, s};
}
// The arguments are not parenthesised, which works because the operator macro passes plain
// parameter names.
#define TARN_APPLY2(a, b, op)                                                                      \
  float2 {                                                                                         \
    a.x op b.x, a.y op b.y                                                                         \
  }
#define TARN_APPLY3(a, b, op)                                                                      \
  float3 {                                                                                         \
    a.x op b.x, a.y op b.y, a.z op b.z                                                             \
  }
#define TARN_APPLY4(a, b, op)                                                                      \
  float4 {                                                                                         \
    a.x op b.x, a.y op b.y, a.z op b.z, a.w op b.w                                                 \
  }
// Exact comparison: a vector with a NaN component is not equal to itself, while 0 and -0 are
// equal.
#define EQUAL_float2(a, b) (a.x == b.x && a.y == b.y)
#define EQUAL_float3(a, b) (a.x == b.x && a.y == b.y && a.z == b.z)
#define EQUAL_float4(a, b) (a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w)
// A scalar is spread over all components first, so 1.0f - v subtracts each component from 1. Of
// the compound forms, only *= takes a scalar; v += 1.0f does not compile. Division by a zero
// component follows the float rules and gives an infinity or NaN.
TARN_VECTOR_OPERATORS(float2, TARN_APPLY2)
TARN_VECTOR_OPERATORS(float3, TARN_APPLY3)
TARN_VECTOR_OPERATORS(float4, TARN_APPLY4)
#undef TARN_VECTOR_OPERATORS
#undef TARN_APPLY2
#undef TARN_APPLY3
#undef TARN_APPLY4
#undef EQUAL_float2
#undef EQUAL_float3
#undef EQUAL_float4

inline float2 operator-(float2 a) {
  // Negation flips the sign of zero too, which 0 - a would not: -(0) is -0.
  return {-a.x, -a.y};
}
inline float3 operator-(float3 a) {
  return {-a.x, -a.y, -a.z};
}
inline float4 operator-(float4 a) {
  return {-a.x, -a.y, -a.z, -a.w};
}

// Takes the components as they are; a premultiplied colour stays premultiplied.
inline float3 rgb(float4 c) {
  return {c.x, c.y, c.z};
}
// Sets the fourth component without multiplying the colour by it.
inline float4 withAlpha(float3 c, float a) {
  return {c.x, c.y, c.z, a};
}

// Applies a scalar function to each component.
template <class F> float2 each(float2 v, F f) {
  // f must return float: a double result would be a narrowing conversion inside the braces and
  // would not compile.
  return {f(v.x), f(v.y)};
}
template <class F> float3 each(float3 v, F f) {
  return {f(v.x), f(v.y), f(v.z)};
}
template <class F> float4 each(float4 v, F f) {
  return {f(v.x), f(v.y), f(v.z), f(v.w)};
}

// Shader min/max: when one operand is NaN the other is returned, as the
// hardware's min/max instructions do. Written out rather than through
// std::fmin/fmax, which compile to library calls that keep loops from
// vectorising.
inline float min(float a, float b) {
  // A comparison with NaN is false, so a NaN in a already selects b. Only a NaN in b needs the
  // second test; if both are NaN, so is the result. Compiler options that assume NaN never occurs
  // would remove that test.
  const float m = a < b ? a : b;
  return b != b ? a : m;
}
inline float max(float a, float b) {
  // Same scheme as min: a NaN in a falls through to b, and the next line handles one in b.
  const float m = a > b ? a : b;
  return b != b ? a : m;
}
// clamp(x, lo, hi) = min(max(x, lo), hi), so NaN gives lo.
inline float clamp(float x, float lo, float hi) {
  // The upper bound is applied last, so it wins when the bounds cross: clamp(0, 3, 1) is min(3, 1)
  // = 1.
  return min(max(x, lo), hi);
}
inline float saturate(float x) {
  // NaN becomes 0 here, as 0 is the lower bound.
  return clamp(x, 0.0f, 1.0f);
}
inline float mix(float a, float b, float t) {
  // With finite inputs this form gives exactly a at t = 0 and exactly b at t = 1, which a + (b -
  // a) * t can miss by rounding. t is not clamped: mix(2, 4, 1.5) is -1 + 6 = 5.
  return a * (1.0f - t) + b * t;
}
inline float step(float edge, float x) {
  // The edge itself counts as passed and gives 1; so does a NaN, because the comparison is false.
  return x < edge ? 0.0f : 1.0f;
}
inline float smoothstep(float e0, float e1, float x) {
  // For edges 2 and 4, x = 2.5 gives t = 0.25 and a result of 0.0625 × 2.5 = 0.15625. Edges in
  // falling order give a falling ramp. Equal edges divide by zero: x above gives 1, x below gives
  // 0, and x on the edge is 0/0, a NaN that clamp turns into 0, where step would give 1.
  const float t = clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}
inline float fract(float x) {
  // Measured from the floor, so negative input counts upwards: fract(-0.25) is 0.75. A tiny
  // negative x can round up to exactly 1, so an index made from the result still needs a bound.
  return x - std::floor(x);
}
inline float sign(float x) {
  // Zero of either sign and NaN fail both tests and give 0.
  return x > 0.0f ? 1.0f : (x < 0.0f ? -1.0f : 0.0f);
}
// Half-way cases go to the even neighbour: round(2.5) = 2, round(-0.5) = -0.
inline float round(float x) {
  const float r = std::floor(x + 0.5f);
  // Adding a half and flooring sends ties upwards, so an odd result of a tie is taken one down:
  // -1.5 gives -1, then -2, while 3.5 gives 4 and stays. fmod keeps the sign of r, hence the test
  // against 0 rather than 1. For an infinity r - x is NaN, so the test fails and x is returned
  // below.
  if (r - x == 0.5f && std::fmod(r, 2.0f) != 0.0f) return r - 1.0f;
  return std::isfinite(x) ? r : x;
}

// Inside the braces the arguments are floats, so the scalar function of the same name is called.
// Both operands must be vectors of one type: min(v, 1.0f) has no overload here, and the scalar
// must be splatted first.
#define TARN_EACH2(name)                                                                           \
  inline float2 name(float2 a, float2 b) {                                                         \
    return {name(a.x, b.x), name(a.y, b.y)};                                                       \
  }
#define TARN_EACH3(name)                                                                           \
  inline float3 name(float3 a, float3 b) {                                                         \
    return {name(a.x, b.x), name(a.y, b.y), name(a.z, b.z)};                                       \
  }
#define TARN_EACH4(name)                                                                           \
  inline float4 name(float4 a, float4 b) {                                                         \
    return {name(a.x, b.x), name(a.y, b.y), name(a.z, b.z), name(a.w, b.w)};                       \
  }
// The scalar min, max and step must stand above this point, since these are ordinary functions
// whose calls are resolved where they are defined. For step the first vector holds the edges, one
// for each component.
TARN_EACH2(min)
TARN_EACH3(min)
TARN_EACH4(min)
TARN_EACH2(max)
TARN_EACH3(max)
TARN_EACH4(max)
TARN_EACH2(step)
TARN_EACH3(step)
TARN_EACH4(step)
#undef TARN_EACH2
#undef TARN_EACH3
#undef TARN_EACH4

template <class V> V clamp(V x, float lo, float hi) {
  // The call inside the lambda does not recurse: for floats the non-template clamp is preferred
  // over this template. The bounds are shared by all components.
  return each(x, [&](float c) { return clamp(c, lo, hi); });
}
template <class V> V mix(V a, V b, float t) {
  // One t serves all components, through the vector-by-scalar operators; it is not clamped here
  // either.
  return a * (1.0f - t) + b * t;
}
template <class V> V smoothstep(float e0, float e1, V x) {
  // The edges are scalars shared by all components, and the scalar version settles equal edges and
  // NaN for each one.
  return each(x, [&](float c) { return smoothstep(e0, e1, c); });
}
template <class V> V fract(V x) {
  return each(x, [](float c) { return fract(c); });
}
template <class V> V floor(V x) {
  // This header has no scalar floor or abs, so these two call the standard functions directly;
  // kernels do the same for single floats.
  return each(x, [](float c) { return std::floor(c); });
}
template <class V> V abs(V x) {
  return each(x, [](float c) { return std::fabs(c); });
}
template <class V> V round(V x) {
  // Calls the half-to-even round above, not std::round, which sends ties away from zero.
  return each(x, [](float c) { return round(c); });
}

inline float dot(float2 a, float2 b) {
  return a.x * b.x + a.y * b.y;
}
inline float dot(float3 a, float3 b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
// w takes part like the others, so the dot or length of a colour includes its alpha unless rgb()
// is applied first.
inline float dot(float4 a, float4 b) {
  return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}
template <class V> float length(V v) {
  // (3, 4) gives the square root of 25, which is 5. The squares are summed without scaling, so
  // components beyond about 1.8e19 overflow to infinity.
  return std::sqrt(dot(v, v));
}
template <class V> V normalize(V v) {
  // The vector must not be zero: its length would be 0 and each component 0/0, a NaN.
  return v / length(v);
}

// Float to i32 and u32 saturate at the largest values a float reaches below
// the type's limits; NaN gives 0.
inline std::int32_t toI32(float x) {
  // NaN is sorted out first because it fails both comparisons below and would reach the cast,
  // which C++ leaves undefined for values outside the type's range.
  if (std::isnan(x)) return 0;
  // Floats just below 2^31 lie 128 apart, so 2^31 - 128 is the last one that fits; the integer
  // maximum itself has no float.
  if (x >= 2147483520.0f) return 2147483520; // largest float below 2^31
  // -2^31 is exactly a float, so this end saturates at the true minimum.
  if (x <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  // The cast drops the fraction towards zero: -2.7 gives -2.
  return static_cast<std::int32_t>(x);
}
inline std::uint32_t toU32(float x) {
  // Negative values saturate at 0 instead of wrapping to large numbers.
  if (std::isnan(x) || x <= 0.0f) return 0;
  // The spacing here is 256, so the limit is 2^32 - 256.
  if (x >= 4294967040.0f) return 4294967040u; // largest float below 2^32
  return static_cast<std::uint32_t>(x);
}

// Signed 32-bit arithmetic that wraps instead of overflowing.
inline std::int32_t addWrap(std::int32_t a, std::int32_t b) {
  // Unsigned sums are taken modulo 2^32 and converted back: 2147483647 + 1 gives -2147483648. A
  // plain signed sum would be undefined there, and the compiler could assume it never happens.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
inline std::int32_t subWrap(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}
inline std::int32_t mulWrap(std::int32_t a, std::int32_t b) {
  // The low 32 bits of a product are the same for signed and unsigned operands, so the sign comes
  // out right: -3 × 5 is -15, and 65536 × 65536 wraps to 0.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}
// Division by 0 gives the dividend, and the one overflowing quotient
// (min / -1) gives min; the remainder of either is 0.
inline std::int32_t divI32(std::int32_t a, std::int32_t b) {
  // Both special cases must be caught before the division, which is undefined for them and stops
  // the program on some processors.
  if (b == 0) return a;
  if (b == -1 && a == std::numeric_limits<std::int32_t>::min()) return a;
  // The quotient is cut towards zero: -7 / 2 is -3.
  return a / b;
}
inline std::int32_t modI32(std::int32_t a, std::int32_t b) {
  if (b == 0 || (b == -1 && a == std::numeric_limits<std::int32_t>::min())) return 0;
  // The remainder takes the sign of the dividend, -7 % 2 being -1, so a negative a needs an
  // adjustment before it can serve as a wrapped index. For a non-zero b, divI32(a, b) * b plus
  // this remainder gives a again.
  return a % b;
}
inline std::uint32_t divU32(std::uint32_t a, std::uint32_t b) {
  // Zero is the one special case, as no unsigned quotient overflows: divU32(7, 0) is 7.
  return b == 0 ? a : a / b;
}
inline std::uint32_t modU32(std::uint32_t a, std::uint32_t b) {
  // A zero divisor gives 0, in line with modI32.
  return b == 0 ? 0 : a % b;
}

} // namespace tarn::gpu::cpu
