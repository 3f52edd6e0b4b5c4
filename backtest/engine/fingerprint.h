// The run fingerprint: a SHA-256 digest over everything that decides a run's result — domain and
// engine tags, the bar series' time zone, the canonical specification JSON, the script source, the
// timeframe and every bar in the run range. Equal fingerprints mean equal reports; any change to
// an input changes it.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "market/bar_snapshot.h"
#include "scripts/lua_host/limits.h"  // kEngineTag, the script host's name in the digest

namespace quillmar {

struct RunIdentity {
    std::string fingerprint;          // 64 lower-case hexadecimal digits
    std::string run_id;               // "bt_" + the first 20 digits of the fingerprint
    std::uint64_t revision_sequence;  // the first 16 digits as a number (render revision)
};

// The bars that enter the digest: those with `range_start_ms` <= time < `range_end_ms`.
struct FingerprintRange {
    std::uint64_t timeframe_ms = 0;
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;
};

// Digests the inputs as they are produced; only `canonical_spec_json` and the zone text are
// whole strings, the bars are fed field by field. Fails only when the digest itself cannot be
// computed (the library's message).
std::expected<RunIdentity, std::string> fingerprint_run(std::string_view canonical_spec_json,
                                                        std::string_view source,
                                                        const BarSnapshot& snapshot,
                                                        const FingerprintRange& range);

// The identity carried by a fingerprint text: run id and revision sequence (zero when the first
// 16 characters are not hexadecimal).
RunIdentity identity_of_fingerprint(std::string fingerprint);

}  // namespace quillmar
