// A strategy whose inspection holds no error, as the commands that run it hand it on: the source
// and the identity the spec is built from. Everything is borrowed from the caller.
#pragma once

#include <string_view>

namespace quillmar {

// The strategy's identity as inspection found it; the spec is built from it.
struct InspectedStrategy {
    std::string_view source;
    std::string_view id;     // manifest id
    std::string_view title;  // manifest title
    std::string_view source_hash;
};

}  // namespace quillmar
