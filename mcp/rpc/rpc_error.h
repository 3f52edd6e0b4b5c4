// A JSON-RPC error answer: the code and message of the response's `error` member.
#pragma once

#include <string>

namespace quillmar::mcp {

struct RpcError {
    int code = 0;
    std::string message;
};

}  // namespace quillmar::mcp
