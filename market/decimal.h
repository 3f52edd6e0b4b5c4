// Decimal: the exact fixed-point number in which every price, quantity and amount of money is
// kept. A signed 128-bit count of 10^-8 units; arithmetic saturates instead of wrapping, division
// truncates toward zero, and the text form always has eight fractional digits.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quillmar {

class Decimal {
  public:
    __extension__ typedef __int128 Units;
    static constexpr Units kScale = 100000000;  // 10^8 units make 1

    constexpr Decimal() = default;
    static constexpr Decimal from_units(Units units) {
        Decimal d;
        d.units_ = units;
        return d;
    }
    static constexpr Decimal from_int(std::int64_t whole) {
        return from_units(Units(whole) * kScale);
    }
    static Decimal max();
    static Decimal min();

    // Text to Decimal with the fixed failure messages ("empty decimal", "invalid decimal",
    // "decimal supports at most 8 fractional digits", "decimal overflow").
    static std::expected<Decimal, std::string> parse(std::string_view text);
    // None when `value` is not finite; otherwise value × 10^8 rounded half away from zero,
    // saturated to the range.
    static std::optional<Decimal> from_f64(double value);

    constexpr Units units() const { return units_; }
    // Eight fractional digits, leading '-' when negative.
    std::string to_string() const;
    // Room for any display text: a sign, 31 whole digits, the point and 8 fractional digits.
    static constexpr std::size_t kTextBytes = 48;
    // Writes the display text into `out` (at least kTextBytes) and returns its length.
    std::size_t format_to(char* out) const;
    // Unit count to the nearest double, then divided by 10^8.
    double to_f64() const;

    friend Decimal operator+(Decimal a, Decimal b);  // saturating
    friend Decimal operator-(Decimal a, Decimal b);  // saturating
    friend Decimal operator*(Decimal a, Decimal b);  // exact product, saturated, then ÷ 10^8
    // Negation and abs() of min() give max(): the true result is one past the range.
    Decimal operator-() const;
    Decimal& operator+=(Decimal other) { return *this = *this + other; }
    Decimal& operator-=(Decimal other) { return *this = *this - other; }

    // None when the divisor is zero; dividend units × 10^8 saturated, ÷ divisor, truncating.
    static std::optional<Decimal> checked_div(Decimal dividend, Decimal divisor);
    // a × b ÷ c on unit counts (scales a by b/c); c must be non-zero (the program stops on zero).
    // min() ÷ -1, the one quotient past the range, gives max() here and in checked_div.
    static Decimal mul_div(Decimal a, Decimal b, Decimal c);
    // Unit count ÷ n, truncating toward zero (averages); n must be positive (the program stops
    // on zero).
    Decimal div_count(std::uint64_t n) const;

    Decimal abs() const;
    bool is_zero() const { return units_ == 0; }
    int sign() const { return units_ > 0 ? 1 : (units_ < 0 ? -1 : 0); }

    friend constexpr bool operator==(Decimal a, Decimal b) = default;
    friend constexpr std::strong_ordering operator<=>(Decimal a, Decimal b) {
        return a.units_ <=> b.units_;
    }

  private:
    Units units_ = 0;
};

}  // namespace quillmar
