// The desktop endpoint file: where the running desktop application listens and with which token.
// The desktop application keeps the file current; the bridge reads it afresh for every call and
// checks it before any connection is made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/desktop/socket_address.h"

namespace quillmar::mcp {

inline constexpr std::string_view kEndpointFileName = "local-mcp-endpoint.json";
inline constexpr std::string_view kDataFolderName = "loomsight";
// The file is a few hundred bytes; anything past this is refused unread.
inline constexpr std::size_t kEndpointFileLimitBytes = 1'048'576;

struct LocalMcpEndpoint {
    std::uint32_t schema_version = 0;
    std::string address;
    std::string token;  // the desktop application's shared secret: sent in requests, never shown
    std::uint32_t pid = 0;
};

// The environment the data folder is derived from; each value as its raw bytes, none when unset.
struct EndpointEnvironment {
    std::optional<std::string> data_path;        // LOOMSIGHT_DATA_PATH
    std::optional<std::string> xdg_config_home;  // XDG_CONFIG_HOME
    std::optional<std::string> home;             // HOME
};

EndpointEnvironment current_endpoint_environment();

// The data folder is LOOMSIGHT_DATA_PATH as given when set and valid UTF-8 (an empty value leaves
// the bare file name); otherwise the user's configuration folder (XDG_CONFIG_HOME when absolute,
// else HOME/.config, else ".") joined with "loomsight". The file name is joined with '/', not
// doubling a trailing one.
std::string endpoint_path_for(const EndpointEnvironment& environment);
std::string endpoint_path();

// Parses the file's text. Failures read "invalid Quillmar endpoint: " and the reader's description.
std::expected<LocalMcpEndpoint, std::string> parse_endpoint(std::string_view text);

// Checks, in this order, the schema version, the process id, the address syntax and that the
// address is loopback; gives the address to connect to or the first failure message.
std::expected<SocketAddress, std::string> check_endpoint(const LocalMcpEndpoint& endpoint);

// Where to send a request: the checked address and the token.
struct DesktopTarget {
    SocketAddress address;
    std::string token;
};

// Reads, parses and checks the endpoint file at `path`. Only regular files are read (a FIFO or a
// device could block or never end), at most `kEndpointFileLimitBytes` of them.
std::expected<DesktopTarget, std::string> locate_desktop(const std::string& path);

}  // namespace quillmar::mcp
