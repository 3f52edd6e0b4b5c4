// The decimal parser and formatter: any text either parses or fails with one of the fixed
// messages, and every value the program can hold prints to a text that parses back to the same
// value (the most negative value aside, whose magnitude is one past the range). Arithmetic on
// any two values saturates without undefined behaviour.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "market/decimal.h"

namespace {

using namespace quillmar::fuzz;
using quillmar::Decimal;

void check_round_trip(Decimal value) {
    const std::string text = value.to_string();
    char buffer[Decimal::kTextBytes];
    require(std::string_view(buffer, value.format_to(buffer)) == text);
    const auto parsed = Decimal::parse(text);
    if (value == Decimal::min()) {
        require(!parsed && parsed.error() == "decimal overflow");
        return;
    }
    require(parsed && *parsed == value);
}

Decimal::Units units_from(const std::uint8_t* data) {
    Decimal::Units units;
    std::memcpy(&units, data, sizeof units);
    return units;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = Decimal::parse(text);
    if (parsed) {
        check_round_trip(*parsed);
    } else {
        const std::string& message = parsed.error();
        require(message == "empty decimal" || message == "invalid decimal" ||
                message == "decimal supports at most 8 fractional digits" ||
                message == "decimal overflow");
    }

    // The first 32 bytes as two unit counts: every value formats and parses back, and the
    // arithmetic on the pair stays defined.
    if (size >= 2 * sizeof(Decimal::Units)) {
        const Decimal a = Decimal::from_units(units_from(data));
        const Decimal b = Decimal::from_units(units_from(data + sizeof(Decimal::Units)));
        check_round_trip(a);
        check_round_trip(b);
        check_round_trip(a + b);
        check_round_trip(a - b);
        check_round_trip(a * b);
        check_round_trip(-a);
        check_round_trip(a.abs());
        if (const auto quotient = Decimal::checked_div(a, b)) check_round_trip(*quotient);
        if (!b.is_zero()) check_round_trip(Decimal::mul_div(a, a, b));
        if (b.units() > 0) {
            check_round_trip(a.div_count(static_cast<std::uint64_t>(b.units() & 0xFFFFFFFF) + 1));
        }
        require((a + b) == (b + a));
        require(a.to_f64() == a.to_f64());  // never NaN
    }
    return 0;
}
