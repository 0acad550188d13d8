#pragma once
// The numbers of the result file as text, written at a pointer that has room for kMaxNumber
// characters; each returns the end of what it wrote. The text is the C library's for the
// same conversion ("%14.8E", "%i", "%<width>i"), in the C locale, whatever the locale is.
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace number_text {

// Longest text one call below may write.
constexpr std::size_t kMaxNumber = 32;

// The conversions are inlined into each loop over the numbers, which the compiler does not do
// by itself once there are several loops: a call per number costs time (bench/vtk_bench.cpp).
#define FEM_NUMBER_TEXT_INLINE inline __attribute__((always_inline))

// v as "%14.8E" writes it. The exact decimal conversion of to_chars rounds half to even on the
// exact binary value, as glibc does, so the digits agree; only the case of the exponent letter
// differs. Finite values are always at least 14 characters long, so no padding.
inline char* put_e14_8_exact(char* out, double v) {
  if (!std::isfinite(v)) {
    char tmp[kMaxNumber];
    const int n = std::snprintf(tmp, sizeof tmp, "%14.8E", v);
    std::memcpy(out, tmp, static_cast<std::size_t>(n));
    return out + n;
  }
  char* end = std::to_chars(out, out + kMaxNumber, v, std::chars_format::scientific, 8).ptr;
  // The exponent part is "e+dd" or "e+ddd"; the letter sits four or five from the end.
  char* e = (end[-4] == 'e') ? end - 4 : end - 5;
  *e = 'E';
  return end;
}

// 10^n for n in [-300, 308], each correctly rounded; index n + 300.
inline const double* powers_of_ten() {
  static const std::array<double, 609> table = [] {
    std::array<double, 609> t{};
    char text[16];
    for (int n = -300; n <= 308; ++n) {
      std::snprintf(text, sizeof text, "1e%d", n);
      t[static_cast<std::size_t>(n + 300)] = std::strtod(text, nullptr);
    }
    return t;
  }();
  return table.data();
}

inline constexpr char kTwoDigits[] =
    "0001020304050607080910111213141516171819202122232425262728293031323334353637383940414243"
    "4445464748495051525354555657585960616263646566676869707172737475767778798081828384858687"
    "888990919293949596979899";

// The text of put_e14_8_exact, faster (bench/vtk_bench.cpp). The nine digits are the integer
// nearest to s = |v| * 10^(8-k), computed in doubles: s is below about 1e9 and off by under
// 3e-7 (two roundings of 2^-53 each), so unless its fraction lies within 1e-6 of one half the
// nearest integer is the exactly rounded one. Near-ties and extreme magnitudes go the exact way.
FEM_NUMBER_TEXT_INLINE char* put_e14_8(char* out, double v) {
  const double a = std::fabs(v);
  if (!(a >= 1e-290 && a <= 1e290)) return put_e14_8_exact(out, v);
  const double* p10 = powers_of_ten() + 300;
  std::uint64_t bits;
  std::memcpy(&bits, &a, sizeof bits);
  const int e2 = static_cast<int>(bits >> 52) - 1023;  // 2^e2 <= a < 2^(e2+1)
  int k = (e2 * 78913) >> 18;                          // floor(e2 log10 2): k or k - 1
  double s = a * p10[8 - k];
  if (s >= 1e9) {
    ++k;
    s = a * p10[8 - k];
  } else if (s < 1e8) {
    --k;
    s = a * p10[8 - k];
  }
  const auto whole = static_cast<std::uint32_t>(s);
  const double fraction = s - whole;
  if (std::fabs(fraction - 0.5) < 1e-6) return put_e14_8_exact(out, v);
  std::uint32_t digits = whole + (fraction > 0.5);
  if (digits == 1000000000u) {
    digits = 100000000u;
    ++k;
  }
  if (digits < 100000000u || digits > 999999999u) return put_e14_8_exact(out, v);

  if (std::signbit(v)) *out++ = '-';
  out[0] = static_cast<char>('0' + digits / 100000000u);
  out[1] = '.';
  std::uint32_t rest = digits % 100000000u;
  for (int i = 8; i > 0; i -= 2) {
    std::memcpy(out + i, kTwoDigits + 2 * (rest % 100), 2);
    rest /= 100;
  }
  out[10] = 'E';
  out[11] = k < 0 ? '-' : '+';
  out += 12;
  int ek = k < 0 ? -k : k;
  if (ek >= 100) {
    *out++ = static_cast<char>('0' + ek / 100);
    ek %= 100;
  }
  std::memcpy(out, kTwoDigits + 2 * ek, 2);
  return out + 2;
}

FEM_NUMBER_TEXT_INLINE char* put_int(char* out, long long v) { return std::to_chars(out, out + kMaxNumber, v).ptr; }

// Right-aligned in `width`, like "%<width>i".
inline char* put_int_width(char* out, long long v, int width) {
  char tmp[kMaxNumber];
  char* end = put_int(tmp, v);
  const int n = static_cast<int>(end - tmp);
  for (int i = n; i < width; ++i) *out++ = ' ';
  std::memcpy(out, tmp, static_cast<std::size_t>(n));
  return out + n;
}

inline char* put_text(char* out, const char* s) {
  const std::size_t n = std::strlen(s);
  std::memcpy(out, s, n);
  return out + n;
}

inline char* put_text(char* out, const std::string& s) {
  std::memcpy(out, s.data(), s.size());
  return out + s.size();
}

template <std::size_t N>
inline char* put_text(char* out, const char (&s)[N]) {
  std::memcpy(out, s, N - 1);
  return out + (N - 1);
}

}  // namespace number_text
