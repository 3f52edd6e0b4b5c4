// What the fuzz targets share: the failed-check signal and the desktop token they plant in inputs.
#pragma once

#include <cstdlib>
#include <string>
#include <string_view>

namespace quillmar::fuzz {

// A failed check aborts, which libFuzzer records as a finding with its input.
inline void require(bool condition) {
    if (!condition) std::abort();
}

// No character of "[redacted]" starts or ends it, so no redaction can make it anew.
inline constexpr std::string_view kToken = "s3cr3t-T0KEN-f00d";

// The fuzzer's bytes with every "$T" replaced by the token, so it can place the secret anywhere.
inline std::string with_token(std::string_view text) {
    std::string out;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '$' && at + 1 < text.size() && text[at + 1] == 'T') {
            out += kToken;
            ++at;
        } else {
            out += text[at];
        }
    }
    return out;
}

}  // namespace quillmar::fuzz
