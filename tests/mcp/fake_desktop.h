// A stand-in for the desktop application in tests and benchmarks: a loopback listener that
// records each request line and answers with scripted bytes, and a temporary data folder, set
// through LOOMSIGHT_DATA_PATH, holding the endpoint file that points at it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quillmar::mcp::testing {

// What the fake desktop application does with one request.
struct Reply {
    enum class Kind { send, reset, hold };

    // Sends the bytes, then closes; none aborts (resets) the connection instead. Not explicit, so
    // that a script returns bytes or nothing.
    Reply(std::optional<std::string> bytes)
        : kind(bytes ? Kind::send : Kind::reset), bytes(bytes.value_or("")) {}
    Reply(std::string bytes) : Reply(std::optional<std::string>(std::move(bytes))) {}
    // Answers nothing and keeps the connection open until the bridge closes it: a hung call.
    // `when_closed` runs once the bridge has closed it.
    static Reply hold(std::function<void()> when_closed = {}) {
        Reply reply(std::nullopt);
        reply.kind = Kind::hold;
        reply.when_closed = std::move(when_closed);
        return reply;
    }

    Kind kind;
    std::string bytes;
    std::function<void()> when_closed;
};

// Answers every connection: reads one request line, then does what the script gives for it.
class FakeDesktop {
  public:
    using Script = std::function<Reply(const std::string& request)>;
    using Clock = std::chrono::steady_clock;

    explicit FakeDesktop(Script script) : script_(std::move(script)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 16);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    explicit FakeDesktop(std::string reply)
        : FakeDesktop(Script([reply = std::move(reply)](const std::string&) { return reply; })) {}

    FakeDesktop(const FakeDesktop&) = delete;
    FakeDesktop& operator=(const FakeDesktop&) = delete;
    ~FakeDesktop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            if (held_ >= 0) ::shutdown(held_, SHUT_RDWR);
        }
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }

    std::uint16_t port() const { return port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    // Waits until `count` requests have come in; false when `backstop` passes first.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds backstop) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, backstop, [&] { return requests_.size() >= count; });
    }

    // Waits until the bridge has closed `count` held connections; false when `backstop` passes.
    bool wait_for_closed_holds(std::size_t count, std::chrono::milliseconds backstop) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, backstop, [&] { return closed_holds_ >= count; });
    }

  private:
    void run() {
        for (;;) {
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) return;
            const int on = 1;
            ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            std::string request;
            char buffer[4096];
            while (request.find('\n') == std::string::npos) {
                const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
                if (got <= 0) break;
                request.append(buffer, static_cast<std::size_t>(got));
            }
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(request);
            }
            changed_.notify_all();
            const Reply reply = script_(request);
            if (reply.kind == Reply::Kind::send) {
                send_all(connection, reply.bytes);
            } else if (reply.kind == Reply::Kind::reset) {
                const linger abort{1, 0};
                ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            } else if (hold(connection) && reply.when_closed) {
                reply.when_closed();
            }
            ::close(connection);
        }
    }

    // Reads until the bridge closes its end; false when the fake is destroyed first.
    bool hold(int connection) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return false;
            held_ = connection;
        }
        char byte;
        while (::recv(connection, &byte, 1, 0) > 0) {
        }
        bool closed_by_bridge = false;
        {
            std::lock_guard lock(mutex_);
            held_ = -1;
            closed_by_bridge = !stopping_;
            if (closed_by_bridge) ++closed_holds_;
        }
        changed_.notify_all();
        return closed_by_bridge;
    }

    static void send_all(int fd, std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0) return;  // the bridge stopped reading
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
    }

    Script script_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> requests_;
    int held_ = -1;
    std::size_t closed_holds_ = 0;
    bool stopping_ = false;
};

// A desktop application that hangs without accepting: its listen queue is full, so the system
// drops a new connection's handshake and the client's connect waits.
class FullListenQueue {
  public:
    FullListenQueue() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 0);  // one connection fills it
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        for (int i = 0; i < 2; ++i) {
            const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
            fillers_.push_back(filler);
        }
        pollfd first{fillers_.front(), POLLOUT, 0};
        ::poll(&first, 1, 5000);
    }
    FullListenQueue(const FullListenQueue&) = delete;
    FullListenQueue& operator=(const FullListenQueue&) = delete;
    ~FullListenQueue() {
        for (const int filler : fillers_) ::close(filler);
        ::close(listener_);
    }

    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

    // Whether a connect to it is still waiting after `wait`: the queue is full.
    bool holds_a_connect(std::chrono::milliseconds wait) const {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port_);
        const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
        pollfd connecting{probe, POLLOUT, 0};
        const bool waiting = ::poll(&connecting, 1, static_cast<int>(wait.count())) == 0;
        ::close(probe);
        return waiting;
    }

  private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::vector<int> fillers_;
};

// A fresh data folder named by LOOMSIGHT_DATA_PATH for its lifetime.
class DataFolder {
  public:
    DataFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "quillmar-mcp-XXXXXX").string();
        folder_ = ::mkdtemp(pattern.data());
        if (const char* old = std::getenv("LOOMSIGHT_DATA_PATH")) previous_ = old;
        ::setenv("LOOMSIGHT_DATA_PATH", folder_.c_str(), 1);
    }
    DataFolder(const DataFolder&) = delete;
    DataFolder& operator=(const DataFolder&) = delete;
    ~DataFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
        if (previous_) {
            ::setenv("LOOMSIGHT_DATA_PATH", previous_->c_str(), 1);
        } else {
            ::unsetenv("LOOMSIGHT_DATA_PATH");
        }
    }

    std::filesystem::path endpoint_file() const { return folder_ / "local-mcp-endpoint.json"; }

    void write_endpoint_text(const std::string& text) const {
        std::ofstream(endpoint_file(), std::ios::binary) << text;
    }
    void write_endpoint(const std::string& address,
                        const std::string& token = "secret-token") const {
        write_endpoint_text(R"({"schema_version":1,"address":")" + address + R"(","token":")" +
                            token + R"(","pid":4242})");
    }

  private:
    std::filesystem::path folder_;
    std::optional<std::string> previous_;
};

}  // namespace quillmar::mcp::testing
