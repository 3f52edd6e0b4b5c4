// A stand-in for the desktop application in tests and benchmarks: a loopback listener that
// records each request line and answers with scripted bytes, and a temporary data folder, set
// through LOOMSIGHT_DATA_PATH, holding the endpoint file that points at it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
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

// Answers every connection: reads one request line, sends the reply the script gives for it,
// then closes. With no reply the connection is aborted (reset) instead.
class FakeDesktop {
  public:
    using Script = std::function<std::optional<std::string>(const std::string& request)>;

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
            if (const auto reply = script_(request)) {
                send_all(connection, *reply);
            } else {
                const linger abort{1, 0};
                ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            }
            ::close(connection);
        }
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
    std::vector<std::string> requests_;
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
