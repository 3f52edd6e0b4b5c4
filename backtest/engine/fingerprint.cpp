#include "backtest/engine/fingerprint.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <bit>
#include <charconv>
#include <cstring>
#include <memory>

namespace quillmar {
namespace {

constexpr std::string_view kDomainTag = "quillmar-backtest-v1";
constexpr std::size_t kBarBytes = 105;
constexpr std::size_t kBarsPerUpdate = 64;  // batches bars so the digest sees few, larger updates

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

std::string openssl_error(std::string_view what) {
    unsigned long code = ERR_get_error();
    char text[256] = "unknown error";
    if (code != 0) ERR_error_string_n(code, text, sizeof text);
    return std::string(what) + ": " + text;
}

// Little-endian on every machine; one store where the machine is little-endian itself.
void put_u64(unsigned char*& out, std::uint64_t value) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, &value, sizeof value);
        out += sizeof value;
    } else {
        for (int i = 0; i < 8; ++i) *out++ = static_cast<unsigned char>(value >> (8 * i));
    }
}

void put_f64(unsigned char*& out, double value) {
    put_u64(out, std::bit_cast<std::uint64_t>(value));
}

// The 105 digest bytes of one bar; footprint levels stay out.
void encode_bar(const Bar& bar, unsigned char* out) {
    put_u64(out, static_cast<std::uint64_t>(bar.time_ms));
    put_f64(out, bar.open);
    put_f64(out, bar.high);
    put_f64(out, bar.low);
    put_f64(out, bar.close);
    put_f64(out, bar.volume);
    put_f64(out, bar.buy);
    put_f64(out, bar.sell);
    put_f64(out, bar.delta());
    put_u64(out, bar.trade_count);
    put_u64(out, bar.buy_trades);
    put_u64(out, bar.sell_trades);
    *out++ = bar.poc ? 1 : 0;
    put_f64(out, bar.poc.value_or(0.0));
}

bool update(EVP_MD_CTX* ctx, std::string_view bytes) {
    return EVP_DigestUpdate(ctx, bytes.data(), bytes.size()) == 1;
}

bool update_bars(EVP_MD_CTX* ctx, const BarSnapshot& snapshot, const FingerprintRange& range) {
    unsigned char block[kBarBytes * kBarsPerUpdate];
    std::size_t used = 0;
    for (const Bar& bar : snapshot.bars) {
        if (bar.time_ms < range.start_ms || bar.time_ms >= range.end_ms) continue;
        encode_bar(bar, block + used);
        used += kBarBytes;
        if (used == sizeof block) {
            if (EVP_DigestUpdate(ctx, block, used) != 1) return false;
            used = 0;
        }
    }
    return used == 0 || EVP_DigestUpdate(ctx, block, used) == 1;
}

std::string lower_hex(const unsigned char* bytes, std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0xF];
    }
    return out;
}

}  // namespace

std::expected<RunIdentity, std::string> fingerprint_run(std::string_view canonical_spec_json,
                                                        std::string_view source,
                                                        const BarSnapshot& snapshot,
                                                        const FingerprintRange& range) {
    DigestContext ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        return std::unexpected(openssl_error("SHA-256 unavailable"));

    unsigned char timeframe[8];
    unsigned char* cursor = timeframe;
    put_u64(cursor, range.timeframe_ms);

    bool ok = update(ctx.get(), kDomainTag) && update(ctx.get(), std::string_view("\0", 1)) &&
              update(ctx.get(), kEngineTag) && update(ctx.get(), snapshot.time_zone.text()) &&
              update(ctx.get(), canonical_spec_json) && update(ctx.get(), source) &&
              EVP_DigestUpdate(ctx.get(), timeframe, sizeof timeframe) == 1 &&
              update_bars(ctx.get(), snapshot, range);

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_size = 0;
    if (!ok || EVP_DigestFinal_ex(ctx.get(), digest, &digest_size) != 1 || digest_size != 32)
        return std::unexpected(openssl_error("SHA-256 failed"));
    return identity_of_fingerprint(lower_hex(digest, digest_size));
}

RunIdentity identity_of_fingerprint(std::string fingerprint) {
    RunIdentity identity;
    identity.run_id = "bt_" + fingerprint.substr(0, 20);
    identity.revision_sequence = 0;
    if (fingerprint.size() >= 16) {
        std::uint64_t value = 0;
        const char* first = fingerprint.data();
        auto [end, error] = std::from_chars(first, first + 16, value, 16);
        if (error == std::errc{} && end == first + 16) identity.revision_sequence = value;
    }
    identity.fingerprint = std::move(fingerprint);
    return identity;
}

}  // namespace quillmar
