#include "mcp/desktop/socket_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace quillmar::mcp {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Decimal digits only, at least one, value at most `max`; leading zeros allowed.
std::optional<std::uint32_t> parse_decimal(std::string_view text, std::uint32_t max) {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (!is_digit(c)) return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > max) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
    const auto port = parse_decimal(text, 65535);
    if (!port) return std::nullopt;
    return static_cast<std::uint16_t>(*port);
}

std::optional<in_addr> parse_ipv4(std::string_view text) {
    std::uint32_t address = 0;
    for (int octet = 0; octet < 4; ++octet) {
        if (octet > 0) {
            if (text.empty() || text.front() != '.') return std::nullopt;
            text.remove_prefix(1);
        }
        std::size_t digits = 0;
        while (digits < text.size() && is_digit(text[digits])) ++digits;
        if (digits == 0 || digits > 3 || (digits > 1 && text.front() == '0')) return std::nullopt;
        const auto value = parse_decimal(text.substr(0, digits), 255);
        if (!value) return std::nullopt;
        address = (address << 8) | *value;
        text.remove_prefix(digits);
    }
    if (!text.empty()) return std::nullopt;
    in_addr result{};
    result.s_addr = htonl(address);
    return result;
}

std::optional<SocketAddress> parse_v4_socket_address(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto ip = parse_ipv4(text.substr(0, colon));
    const auto port = parse_port(text.substr(colon + 1));
    if (!ip || !port) return std::nullopt;
    SocketAddress address;
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_addr = *ip;
    v4.sin_port = htons(*port);
    std::memcpy(&address.storage, &v4, sizeof v4);
    address.length = sizeof v4;
    return address;
}

std::optional<SocketAddress> parse_v6_socket_address(std::string_view text) {
    const auto close = text.find(']');
    if (close == std::string_view::npos || text.substr(close + 1, 1) != ":") return std::nullopt;
    std::string_view ip = text.substr(1, close - 1);
    std::uint32_t zone = 0;
    if (const auto percent = ip.find('%'); percent != std::string_view::npos) {
        const auto parsed_zone = parse_decimal(ip.substr(percent + 1), UINT32_MAX);
        if (!parsed_zone) return std::nullopt;
        zone = *parsed_zone;
        ip = ip.substr(0, percent);
    }
    const auto port = parse_port(text.substr(close + 2));
    if (!port || ip.size() >= INET6_ADDRSTRLEN) return std::nullopt;
    sockaddr_in6 v6{};
    if (inet_pton(AF_INET6, std::string(ip).c_str(), &v6.sin6_addr) != 1) return std::nullopt;
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(*port);
    v6.sin6_scope_id = zone;
    SocketAddress address;
    std::memcpy(&address.storage, &v6, sizeof v6);
    address.length = sizeof v6;
    return address;
}

}  // namespace

std::optional<SocketAddress> parse_socket_address(std::string_view text) {
    if (text.starts_with('[')) return parse_v6_socket_address(text);
    return parse_v4_socket_address(text);
}

bool is_loopback(const SocketAddress& address) {
    if (address.family() == AF_INET) {
        sockaddr_in v4;
        std::memcpy(&v4, &address.storage, sizeof v4);
        return (ntohl(v4.sin_addr.s_addr) >> 24) == 127;
    }
    sockaddr_in6 v6;
    std::memcpy(&v6, &address.storage, sizeof v6);
    return IN6_IS_ADDR_LOOPBACK(&v6.sin6_addr);
}

}  // namespace quillmar::mcp
