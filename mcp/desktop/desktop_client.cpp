#include "mcp/desktop/desktop_client.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <functional>

#include "common/json/json_reader.h"
#include "common/os_error.h"
#include "mcp/rpc/compact_json.h"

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

constexpr std::size_t kOneSegmentBytes = 536;

std::string last_os_error() {
    return os_error_text(errno);
}

std::string cannot_connect(int error_number) {
    return "cannot connect to Quillmar desktop: " + os_error_text(error_number);
}

// What a cancelled call returns; never shown, since a cancelled call gets no answer.
std::unexpected<std::string> cancelled() {
    return std::unexpected(std::string("the call was cancelled"));
}

// Connects the socket, made non-blocking, within kConnectTimeoutMs, then makes it blocking for the
// send and receive time-outs.
std::expected<void, std::string> connect_within_time_out(int fd, const SocketAddress& target,
                                                         const std::stop_token& cancel) {
    const auto* address = reinterpret_cast<const sockaddr*>(&target.storage);
    if (::connect(fd, address, target.length) != 0) {
        if (errno != EINPROGRESS && errno != EINTR) return std::unexpected(cannot_connect(errno));
        // A cancellation that came before the connect began found nothing to shut down.
        if (cancel.stop_requested()) return cancelled();
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::milliseconds(kConnectTimeoutMs);
        pollfd wait{fd, POLLOUT, 0};
        for (;;) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return std::unexpected(cannot_connect(ETIMEDOUT));
            const int ready = ::poll(&wait, 1, static_cast<int>(left));
            if (ready > 0) break;
            if (ready < 0 && errno != EINTR) return std::unexpected(cannot_connect(errno));
        }
        if (cancel.stop_requested()) return cancelled();
        if (wait.revents & (POLLERR | POLLHUP)) {  // the connect failed: the socket holds why
            int error = 0;
            socklen_t length = sizeof error;
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
            if (error != 0) return std::unexpected(cannot_connect(error));
        }
    }
    // F_SETFL sets the status flags alone: 0 clears O_NONBLOCK and leaves the access mode.
    if (::fcntl(fd, F_SETFL, 0) != 0) return std::unexpected(cannot_connect(errno));
    return {};
}

// Finds the token in texts in time linear in their length, however long or repetitive it is.
// The search tables are built only once a text is long enough to hold the token.
class TokenRedactor {
  public:
    explicit TokenRedactor(std::string_view token) : token_(token) {}

    void redact(std::string& text) {
        if (text.size() < token_.size()) return;
        std::string out;
        auto from = text.cbegin();
        for (;;) {
            const auto [at, end] = searcher()(from, text.cend());
            if (at == text.cend()) break;
            out.append(from, at);
            out += "[redacted]";
            from = end;
        }
        if (from == text.cbegin()) return;
        out.append(from, text.cend());
        text = std::move(out);
    }

    bool occurs_in(std::string_view text) {
        return text.size() >= token_.size() &&
               searcher()(text.begin(), text.end()).first != text.end();
    }

    // Every string and member name in `value`; its depth is bounded by the reader.
    void redact(json& value) {
        if (value.is_string()) {
            redact(value.get_ref<std::string&>());
        } else if (value.is_array()) {
            for (json& item : value) redact(item);
        } else if (value.is_object()) {
            auto& members = value.get_ref<json::object_t&>();
            for (auto& [name, member] : members) redact(member);
            std::vector<std::string> names;
            for (const auto& [name, member] : members) {
                if (occurs_in(name)) names.push_back(name);
            }
            for (const std::string& name : names) {
                auto node = members.extract(name);
                redact(node.key());
                members.insert(std::move(node));  // a name already there keeps its member
            }
        }
    }

  private:
    using Searcher = std::boyer_moore_searcher<std::string_view::const_iterator>;

    const Searcher& searcher() {
        if (!searcher_) searcher_.emplace(token_.begin(), token_.end());
        return *searcher_;
    }

    std::string_view token_;
    std::optional<Searcher> searcher_;
};

std::expected<void, std::string> set_time_out(int fd, int option, int milliseconds) {
    timeval time_out{};
    time_out.tv_sec = milliseconds / 1000;
    time_out.tv_usec = (milliseconds % 1000) * 1000;
    if (::setsockopt(fd, SOL_SOCKET, option, &time_out, sizeof time_out) != 0) {
        return std::unexpected(last_os_error());
    }
    return {};
}

// The request goes out in one write.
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

using quillmar::json::MemberRule;
using quillmar::json::MemberType;

constexpr std::array<MemberRule, 3> kResponseMembers{{
    {"ok", MemberType::boolean, true},
    {"result", MemberType::any, false},
    {"error", MemberType::optional_string, false},
}};

// What the answer as received means, the token not yet redacted.
std::expected<json, std::string> answer_outcome(std::string_view received) {
    if (received.size() > kResponseLimitBytes) {
        return std::unexpected(
            std::string("Quillmar response exceeds 1 MiB; reduce the requested range or detail"));
    }
    auto response = parse_desktop_response(received);
    if (!response) return std::unexpected(std::move(response.error()));
    return response_outcome(std::move(*response));
}

// The exchange on a connected socket: time-outs, the request line, the answer until closed.
std::expected<json, std::string> exchange_on(int fd, std::string_view token,
                                             std::string_view method, const json& params,
                                             const std::stop_token& cancel) {
    if (auto set = set_time_out(fd, SO_RCVTIMEO, kReceiveTimeoutMs); !set)
        return std::unexpected(set.error());
    if (auto set = set_time_out(fd, SO_SNDTIMEO, kSendTimeoutMs); !set)
        return std::unexpected(set.error());
    const std::string request = encode_request({token, method, params});
    // Nagle's algorithm holds back only a segment that follows unacknowledged data: a request in
    // one segment (536 bytes is the least any TCP takes) goes out at once, a longer one's tail
    // would wait for an acknowledgement, tens of milliseconds.
    if (request.size() > kOneSegmentBytes) {
        const int no_delay = 1;
        if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &no_delay, sizeof no_delay) != 0)
            return std::unexpected(last_os_error());
    }
    if (auto sent = send_all(fd, request); !sent) return std::unexpected(sent.error());
    auto received = receive_until_closed(fd);
    if (cancel.stop_requested()) return cancelled();
    if (!received) return std::unexpected(std::move(received.error()));
    return answer_outcome(*received);
}

std::expected<json, std::string> connect_and_exchange(const DesktopTarget& target,
                                                      std::string_view method, const json& params,
                                                      const std::stop_token& cancel) {
    const int fd = ::socket(target.address.family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return std::unexpected(cannot_connect(errno));
    const Connection connection(fd);
    // Shutting the socket down wakes whatever waits on it; `connection` closes it afterwards.
    const std::stop_callback on_cancel(cancel, [fd] { ::shutdown(fd, SHUT_RDWR); });
    if (cancel.stop_requested()) return cancelled();
    if (auto connected = connect_within_time_out(fd, target.address, cancel); !connected)
        return std::unexpected(std::move(connected.error()));
    return exchange_on(fd, target.token, method, params, cancel);
}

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
    auto record = quillmar::json::read_json_record(bytes, kResponseMembers);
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

void redact_token(std::expected<json, std::string>& outcome, std::string_view token) {
    if (token.empty()) return;
    TokenRedactor redactor(token);
    if (outcome) {
        redactor.redact(*outcome);
    } else {
        redactor.redact(outcome.error());
    }
}

std::expected<json, std::string> desktop_answer_outcome(std::string_view received,
                                                        std::string_view token) {
    auto outcome = answer_outcome(received);
    redact_token(outcome, token);
    return outcome;
}

std::expected<json, std::string> exchange_with_desktop(const DesktopTarget& target,
                                                       std::string_view method, const json& params,
                                                       std::stop_token cancel) {
    auto outcome = connect_and_exchange(target, method, params, cancel);
    redact_token(outcome, target.token);
    return outcome;
}

std::expected<json, std::string> query_desktop(std::string_view method, const json& params,
                                               std::stop_token cancel) {
    const auto target = locate_desktop(endpoint_path());
    if (!target) return std::unexpected(target.error());
    return exchange_with_desktop(*target, method, params, std::move(cancel));
}

}  // namespace quillmar::mcp
