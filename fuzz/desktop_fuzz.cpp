// The two texts the bridge takes from the desktop application: its answer to a call and the
// endpoint file. The same bytes go to both readers, with every "$T" standing for the desktop
// token, so the fuzzer can place the secret anywhere.
//
// Checked: a refusal carries the reader's prefix and ends with the line and column; the token
// never shows in a message or an outcome; an accepted endpoint written back reads the same.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "mcp/desktop/desktop_client.h"
#include "mcp/desktop/endpoint.h"

namespace {

using namespace quillmar::fuzz;
using namespace quillmar::mcp;
using json = nlohmann::json;

bool shows_token(std::string_view text) {
    return text.find(kToken) != std::string_view::npos;
}

// A reader's refusal: "PREFIX" then a description ending "at line L, column C".
bool is_reader_failure(std::string_view message, std::string_view prefix) {
    if (!message.starts_with(prefix)) return false;
    const std::size_t at = message.rfind(" at line ");
    const std::size_t column = message.rfind(", column ");
    if (at == std::string_view::npos || column == std::string_view::npos || column < at)
        return false;
    const std::string_view digits = message.substr(column + 9);
    return !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
}

void check_answer(const std::string& text) {
    const auto response = parse_desktop_response(text);
    if (!response) {
        require(is_reader_failure(response.error(), "invalid Quillmar response: "));
        require(!shows_token(response.error()));
    }
    const auto outcome = desktop_answer_outcome(text, kToken);
    if (outcome) {
        require(!shows_token(outcome->dump()));
    } else {
        require(!shows_token(outcome.error()));
        require(!response || !response->ok);
    }
}

void check_endpoint_text(const std::string& text) {
    const auto endpoint = parse_endpoint(text);
    if (!endpoint) {
        require(is_reader_failure(endpoint.error(), "invalid Quillmar endpoint: "));
        require(!shows_token(endpoint.error()));
        return;
    }
    if (const auto address = check_endpoint(*endpoint); !address)
        require(!shows_token(address.error()));
    // Written back as the desktop application would write it, the file reads the same.
    const json written = {{"schema_version", endpoint->schema_version},
                          {"address", endpoint->address},
                          {"token", endpoint->token},
                          {"pid", endpoint->pid}};
    const auto again = parse_endpoint(written.dump());
    require(again && again->schema_version == endpoint->schema_version &&
            again->address == endpoint->address && again->token == endpoint->token &&
            again->pid == endpoint->pid);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text =
        with_token(std::string_view(reinterpret_cast<const char*>(data), size));
    check_answer(text);
    check_endpoint_text(text);
    return 0;
}
