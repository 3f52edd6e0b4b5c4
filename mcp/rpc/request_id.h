// A request's id in the exact form the client wrote it, for the answer to echo and a
// cancellation to name.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace quillmar::mcp {

class RequestId {
  public:
    // The id `value`; a number is kept as `number_text`, its digits as received (an id past the
    // 64-bit integers would otherwise come back rounded). Any other value is kept as the compact
    // JSON text the answer writes.
    static RequestId of(const nlohmann::json& value, const std::optional<std::string>& number_text);
    // The id of an answer to a line that could not be read.
    static RequestId null() { return RequestId("null"); }

    // The id as JSON text, ready to write into an answer.
    const std::string& text() const { return text_; }

    // Ids are the same request when they are written the same.
    bool operator==(const RequestId&) const = default;

  private:
    explicit RequestId(std::string text) : text_(std::move(text)) {}

    std::string text_;
};

}  // namespace quillmar::mcp
