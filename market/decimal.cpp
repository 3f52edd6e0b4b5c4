#include "market/decimal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quillmar {
namespace {

using Units = Decimal::Units;
__extension__ typedef unsigned __int128 Magnitude;

constexpr Units kMaxUnits = Units(~Magnitude(0) >> 1);
constexpr Units kMinUnits = -kMaxUnits - 1;

// "00" to "99", two digits at a time.
constexpr auto kDigitPairs = [] {
    std::array<char, 200> pairs{};
    for (int i = 0; i < 100; ++i) {
        pairs[2 * i] = char('0' + i / 10);
        pairs[2 * i + 1] = char('0' + i % 10);
    }
    return pairs;
}();
// 10^0 to 10^19: where a whole number gets one more digit.
constexpr auto kPowersOfTen = [] {
    std::array<std::uint64_t, 20> powers{};
    powers[0] = 1;
    for (std::size_t i = 1; i < powers.size(); ++i) powers[i] = powers[i - 1] * 10;
    return powers;
}();

// The display text of a magnitude beyond 64 bits, without its sign, at `out`; returns its length.
std::size_t format_wide_to(char* out, Magnitude magnitude) {
    char digits[Decimal::kTextBytes];
    char* const end = digits + sizeof digits;
    char* p = end;
    auto fraction = static_cast<unsigned>(magnitude % Magnitude(Decimal::kScale));
    for (int i = 0; i < 8; ++i, fraction /= 10) *--p = char('0' + fraction % 10);
    *--p = '.';
    Magnitude whole = magnitude / Magnitude(Decimal::kScale);
    do {
        *--p = char('0' + unsigned(whole % 10));
        whole /= 10;
    } while (whole != 0);
    const auto length = static_cast<std::size_t>(end - p);
    std::memcpy(out, p, length);
    return length;
}

// Invariant violations of the numeric layer: callers promise these never happen.
[[noreturn]] void stop_program(const char* message) {
    std::fprintf(stderr, "%s\n", message);
    std::abort();
}

// The White_Space characters of Unicode in UTF-8, as general text trimming removes them.
constexpr std::string_view kWhiteSpace[] = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

std::string_view trim_white_space(std::string_view text) {
    bool trimmed = true;
    while (trimmed && !text.empty()) {
        trimmed = false;
        for (std::string_view space : kWhiteSpace) {
            if (text.starts_with(space)) {
                text.remove_prefix(space.size());
                trimmed = true;
                break;
            }
        }
    }
    trimmed = true;
    while (trimmed && !text.empty()) {
        trimmed = false;
        for (std::string_view space : kWhiteSpace) {
            if (text.ends_with(space)) {
                text.remove_suffix(space.size());
                trimmed = true;
                break;
            }
        }
    }
    return text;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Digits only, non-empty, within the positive 128-bit range.
std::optional<Units> parse_integer_part(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    Units value = 0;
    for (char c : digits) {
        if (!is_digit(c)) return std::nullopt;
        if (__builtin_mul_overflow(value, Units(10), &value) ||
            __builtin_add_overflow(value, Units(c - '0'), &value)) {
            return std::nullopt;
        }
    }
    return value;
}

Units saturate_by_sign(bool negative) {
    return negative ? kMinUnits : kMaxUnits;
}

// The product decided on its exact (unbounded) value: when it leaves the 128-bit range it is
// replaced by the range limit of its sign, as if formed in 256 bits and then saturated.
Units saturating_product(Units a, Units b) {
    Units product;
    if (__builtin_mul_overflow(a, b, &product)) return saturate_by_sign((a < 0) != (b < 0));
    return product;
}

// Truncating division whose only unrepresentable quotient, the smallest value ÷ -1, saturates to
// the largest value (the true quotient is positive and one past the range).
Units saturating_quotient(Units dividend, Units divisor) {
    if (dividend == kMinUnits && divisor == -1) return kMaxUnits;
    return dividend / divisor;
}

}  // namespace

Decimal Decimal::max() {
    return from_units(kMaxUnits);
}
Decimal Decimal::min() {
    return from_units(kMinUnits);
}

std::expected<Decimal, std::string> Decimal::parse(std::string_view text) {
    const std::string_view trimmed = trim_white_space(text);
    if (trimmed.empty()) return std::unexpected("empty decimal");
    // The sign comes from the first character alone; the whole run of signs is then dropped.
    const bool negative = trimmed.front() == '-';
    const std::string_view unsigned_text =
        trimmed.substr(std::min(trimmed.find_first_not_of("+-"), trimmed.size()));

    const std::size_t point = unsigned_text.find('.');
    const std::string_view integer_text = unsigned_text.substr(0, point);
    const std::string_view fraction_text =
        point == std::string_view::npos ? std::string_view() : unsigned_text.substr(point + 1);

    const std::optional<Units> integer_part = parse_integer_part(integer_text);
    if (!integer_part) return std::unexpected("invalid decimal");

    // A second point stays inside the fraction and fails its digit test.
    if (fraction_text.size() > 8 ||
        fraction_text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::unexpected("decimal supports at most 8 fractional digits");
    }
    std::string padded(fraction_text);
    padded.resize(8, '0');
    Units fraction = 0;
    for (char c : padded) fraction = fraction * 10 + (c - '0');

    Units units;
    if (__builtin_mul_overflow(*integer_part, kScale, &units) ||
        __builtin_add_overflow(units, fraction, &units)) {
        return std::unexpected("decimal overflow");
    }
    return from_units(negative ? -units : units);
}

std::optional<Decimal> Decimal::from_f64(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    const double rounded = std::round(value * 100000000.0);  // halves away from zero
    constexpr double kTwoTo127 = 0x1p127;
    if (rounded >= kTwoTo127) return max();
    if (rounded < -kTwoTo127) return min();
    // Within 64 bits (every price and amount but the largest) the same integer, converted by
    // one instruction instead of the library's 128-bit routine.
    if (rounded >= -0x1p63 && rounded < 0x1p63) {
        return from_units(static_cast<std::int64_t>(rounded));
    }
    return from_units(static_cast<Units>(rounded));
}

std::size_t Decimal::format_to(char* out) const {
    // The magnitude as unsigned, so that the smallest value prints its true digits.
    const bool negative = units_ < 0;
    const Magnitude magnitude = negative ? Magnitude(0) - Magnitude(units_) : Magnitude(units_);
    if (negative) *out++ = '-';
    if (magnitude > Magnitude(UINT64_MAX)) return negative + format_wide_to(out, magnitude);

    // Magnitudes that fit in 64 bits, nearly all of them, avoid 128-bit division: the length is
    // known first, then the digits are written from the last, two at a time.
    const auto small = static_cast<std::uint64_t>(magnitude);
    std::uint64_t whole = small / std::uint64_t(kScale);
    auto fraction = static_cast<unsigned>(small % std::uint64_t(kScale));
    std::size_t whole_digits = 1;
    while (whole_digits < 20 && whole >= kPowersOfTen[whole_digits]) ++whole_digits;
    const std::size_t length = whole_digits + 9;
    char* p = out + length;
    auto put_pair = [&p](unsigned pair) {
        p -= 2;
        std::memcpy(p, &kDigitPairs[2 * pair], 2);
    };
    for (int i = 0; i < 4; ++i, fraction /= 100) put_pair(fraction % 100);
    *--p = '.';
    for (; whole >= 100; whole /= 100) put_pair(static_cast<unsigned>(whole % 100));
    if (whole >= 10) {
        put_pair(static_cast<unsigned>(whole));
    } else {
        *--p = char('0' + whole);
    }
    return negative + length;
}

std::string Decimal::to_string() const {
    char text[kTextBytes];
    return std::string(text, format_to(text));
}

double Decimal::to_f64() const {
    // Both conversions round the same integer to the nearest double; the 64-bit one is an
    // instruction, the 128-bit one a library routine.
    const bool fits = units_ >= INT64_MIN && units_ <= INT64_MAX;
    const double units =
        fits ? static_cast<double>(static_cast<std::int64_t>(units_)) : static_cast<double>(units_);
    return units / 100000000.0;
}

Decimal operator+(Decimal a, Decimal b) {
    Units sum;
    if (__builtin_add_overflow(a.units_, b.units_, &sum))
        return Decimal::from_units(saturate_by_sign(b.units_ < 0));
    return Decimal::from_units(sum);
}

Decimal operator-(Decimal a, Decimal b) {
    Units difference;
    if (__builtin_sub_overflow(a.units_, b.units_, &difference)) {
        return Decimal::from_units(saturate_by_sign(b.units_ > 0));
    }
    return Decimal::from_units(difference);
}

Decimal operator*(Decimal a, Decimal b) {
    return Decimal::from_units(saturating_product(a.units_, b.units_) / Decimal::kScale);
}

// Negation and absolute value of the smallest value saturate to the largest value: the true
// result is one past the range, and the largest value keeps the sign right.
Decimal Decimal::operator-() const {
    return from_units(units_ == kMinUnits ? kMaxUnits : -units_);
}

Decimal Decimal::abs() const {
    return units_ < 0 ? -*this : *this;
}

std::optional<Decimal> Decimal::checked_div(Decimal dividend, Decimal divisor) {
    if (divisor.units_ == 0) return std::nullopt;
    return from_units(
        saturating_quotient(saturating_product(dividend.units_, kScale), divisor.units_));
}

Decimal Decimal::mul_div(Decimal a, Decimal b, Decimal c) {
    if (c.units_ == 0) stop_program("Decimal::mul_div divisor is zero");
    return from_units(saturating_quotient(saturating_product(a.units_, b.units_), c.units_));
}

Decimal Decimal::div_count(std::uint64_t n) const {
    if (n == 0) stop_program("Decimal::div_count of zero items");
    return from_units(units_ / Units(n));
}

}  // namespace quillmar
