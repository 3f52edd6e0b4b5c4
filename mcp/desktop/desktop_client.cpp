#include "mcp/desktop/desktop_client.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "common/os_error.h"
#include "mcp/rpc/compact_json.h"
#include "mcp/rpc/json_reader.h"

namespace quillmar::mcp {

namespace {

using json = nlohmann::json;

// The connection of one call; closed when the call ends, whatever the path.
class Connection {
  public:
    explicit Connection(int fd) : fd_(fd) {}
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() {
        if (fd_ >= 0) ::close(fd_);
    }
    int fd() const { return fd_; }

  private:
    int fd_;
};

std::string last_os_error() {
    return os_error_text(errno);
}

std::expected<void, std::string> set_time_out(int fd, int option, int milliseconds) {
    timeval time_out{};
    time_out.tv_sec = milliseconds / 1000;
    time_out.tv_usec = (milliseconds % 1000) * 1000;
    if (::setsockopt(fd, SOL_SOCKET, option, &time_out, sizeof time_out) != 0) {
        return std::unexpected(last_os_error());
    }
    return {};
}

// The request goes out in one write with Nagle off: small segments held back for an
// acknowledgement would add tens of milliseconds to every call.
std::expected<void, std::string> send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_os_error());
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return {};
}

// Reads until the peer closes or one byte past the limit has arrived; never holds more.
std::expected<std::string, std::string> receive_until_closed(int fd) {
    constexpr std::size_t most = kResponseLimitBytes + 1;
    std::string received;
    std::array<char, kReceiveBufferBytes> buffer{};
    while (received.size() < most) {
        const std::size_t wanted = std::min(buffer.size(), most - received.size());
        const ssize_t got = ::recv(fd, buffer.data(), wanted, 0);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_os_error());
        }
        const std::size_t needed = received.size() + static_cast<std::size_t>(got);
        if (needed > received.capacity())
            received.reserve(std::min(std::max(needed, 2 * received.capacity()), most));
        received.append(buffer.data(), static_cast<std::size_t>(got));
    }
    return received;
}

constexpr std::array<MemberRule, 3> kResponseMembers{{
    {"ok", MemberType::boolean, true},
    {"result", MemberType::any, false},
    {"error", MemberType::optional_string, false},
}};

}  // namespace

std::string encode_request(const LocalMcpRequest& request) {
    std::string line = "{\"token\":";
    line += to_compact_json(request.token);
    line += ",\"method\":";
    line += to_compact_json(request.method);
    line += ",\"params\":";
    line += to_compact_json(request.params);
    line += "}\n";
    return line;
}

std::expected<LocalMcpResponse, std::string> parse_desktop_response(std::string_view bytes) {
    auto record = read_json_record(bytes, kResponseMembers);
    if (!record) return std::unexpected("invalid Quillmar response: " + record.error());
    LocalMcpResponse response;
    response.ok = (*record)["ok"].get<bool>();
    if (const auto result = record->find("result"); result != record->end())
        response.result = std::move(*result);
    if (const auto error = record->find("error"); error != record->end() && error->is_string()) {
        response.error = error->get<std::string>();
    }
    return response;
}

std::expected<json, std::string> response_outcome(LocalMcpResponse response) {
    if (response.ok) return std::move(response.result);
    if (response.error) return std::unexpected(std::move(*response.error));
    return std::unexpected(std::string("Quillmar query failed"));
}

std::expected<json, std::string> exchange_with_desktop(const DesktopTarget& target,
                                                       std::string_view method,
                                                       const json& params) {
    const int fd = ::socket(target.address.family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected("cannot connect to Quillmar desktop: " + last_os_error());
    const Connection connection(fd);
    const auto* address = reinterpret_cast<const sockaddr*>(&target.address.storage);
    if (::connect(fd, address, target.address.length) != 0) {
        return std::unexpected("cannot connect to Quillmar desktop: " + last_os_error());
    }
    if (auto set = set_time_out(fd, SO_RCVTIMEO, kReceiveTimeoutMs); !set)
        return std::unexpected(set.error());
    if (auto set = set_time_out(fd, SO_SNDTIMEO, kSendTimeoutMs); !set)
        return std::unexpected(set.error());
    const int no_delay = 1;
    if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &no_delay, sizeof no_delay) != 0) {
        return std::unexpected(last_os_error());
    }
    if (auto sent = send_all(fd, encode_request({target.token, method, params})); !sent) {
        return std::unexpected(sent.error());
    }
    auto received = receive_until_closed(fd);
    if (!received) return std::unexpected(std::move(received.error()));
    if (received->size() > kResponseLimitBytes) {
        return std::unexpected(
            std::string("Quillmar response exceeds 1 MiB; reduce the requested range or detail"));
    }
    auto response = parse_desktop_response(*received);
    if (!response) return std::unexpected(std::move(response.error()));
    return response_outcome(std::move(*response));
}

std::expected<json, std::string> query_desktop(std::string_view method, const json& params) {
    const auto target = locate_desktop(endpoint_path());
    if (!target) return std::unexpected(target.error());
    return exchange_with_desktop(*target, method, params);
}

}  // namespace quillmar::mcp
