/*
 * Checks the strict parser that turns endpoint text into a socket address, and the loopback test
 * applied to its result. The two are separate steps, so an address can be well formed and still
 * not be loopback. The second test looks into the stored structure to confirm port, zone and byte
 * order.
 */
#include "mcp/desktop/socket_address.h"

#include <gtest/gtest.h>
#include <netinet/in.h>

namespace quillmar::mcp {
namespace {

TEST(SocketAddress, ParsesOnlyAddressAndPort) {
    // `loopback` counts only where `valid` is true. All of 127.x.x.x qualifies, the IPv4-mapped
    // form does not. Leading zeros are accepted in a port but not in an IPv4 part, and a zone must
    // be a number, so %2 parses and %eth0 does not.
    struct Case {
        std::string_view text;
        bool valid;
        bool loopback;
    };
    // clang-format off
    const Case cases[] = {
        {"127.0.0.1:45678", true, true},
        {"127.5.5.5:80", true, true},
        {"127.0.0.1:0", true, true},
        {"127.0.0.1:65535", true, true},
        {"127.0.0.1:0080", true, true},
        {"[::1]:45678", true, true},
        {"[::1%2]:80", true, true},
        {"[0:0:0:0:0:0:0:1]:80", true, true},
        {"10.0.0.1:80", true, false},
        {"0.0.0.0:80", true, false},
        {"128.0.0.1:80", true, false},
        {"[::ffff:127.0.0.1]:80", true, false},
        {"[::]:80", true, false},
        {"localhost:1234", false, false},
        {"127.0.0.1", false, false},
        {" 127.0.0.1:80", false, false},
        {"127.0.0.1:80 ", false, false},
        {"127.0.0.1:65536", false, false},
        {"127.0.0.1:", false, false},
        {"127.0.0.1:+80", false, false},
        {"127.0.0.01:80", false, false},
        {"127.0.0.256:80", false, false},
        {"127.0.1:80", false, false},
        {"::1:80", false, false},
        {"[::1]80", false, false},
        {"[::1%eth0]:80", false, false},
        {"[127.0.0.1]:80", false, false},
        {"", false, false},
    };
    // clang-format on
    for (const Case& c : cases) {
        const auto address = parse_socket_address(c.text);
        ASSERT_EQ(address.has_value(), c.valid) << c.text;
        if (address) {
            EXPECT_EQ(is_loopback(*address), c.loopback) << c.text;
        }
    }
}

TEST(SocketAddress, KeepsFamilyPortAndZone) {
    const auto v6 = parse_socket_address("[::1%7]:513");
    ASSERT_TRUE(v6.has_value());
    // The family decides which structure the storage holds, so it is checked before the cast.
    ASSERT_EQ(v6->family(), AF_INET6);
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&v6->storage);
    EXPECT_EQ(ntohs(in6->sin6_port), 513);
    EXPECT_EQ(in6->sin6_scope_id, 7u);
    const auto v4 = parse_socket_address("127.1.2.3:65535");
    ASSERT_TRUE(v4.has_value());
    const auto* in4 = reinterpret_cast<const sockaddr_in*>(&v4->storage);
    EXPECT_EQ(ntohs(in4->sin_port), 65535);
    EXPECT_EQ(ntohl(in4->sin_addr.s_addr), 0x7F010203u);
}

}  // namespace
}  // namespace quillmar::mcp
