// Socket addresses as the endpoint file writes them: "127.0.0.1:45678" or "[::1]:45678".
#pragma once

#include <sys/socket.h>

#include <optional>
#include <string_view>

namespace quillmar::mcp {

struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family() const { return storage.ss_family; }
};

// An IPv4 address (four decimal octets, no leading zeros) or a bracketed IPv6 address with an
// optional numeric zone ("[fe80::1%2]"), then ':' and a decimal port 0..65535. Host names,
// surrounding spaces and anything else give none.
std::optional<SocketAddress> parse_socket_address(std::string_view text);

// IPv4 127.0.0.0/8 or exactly IPv6 ::1; an IPv4-mapped IPv6 address is not loopback.
bool is_loopback(const SocketAddress& address);

}  // namespace quillmar::mcp
