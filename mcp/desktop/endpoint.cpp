#include "mcp/desktop/endpoint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>

#include "common/json/json_reader.h"
#include "common/utf8.h"

namespace quillmar::mcp {

namespace {

std::optional<std::string> environment_value(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::string join_path(const std::string& folder, std::string_view name) {
    if (folder.empty()) return std::string(name);
    if (folder.back() == '/') return folder + std::string(name);
    return folder + "/" + std::string(name);
}

std::optional<std::string> user_config_folder(const EndpointEnvironment& environment) {
    if (environment.xdg_config_home && environment.xdg_config_home->starts_with('/')) {
        return *environment.xdg_config_home;
    }
    if (environment.home && !environment.home->empty())
        return join_path(*environment.home, ".config");
    return std::nullopt;
}

std::string not_available(const std::string& path) {
    return "Quillmar desktop is not available; start the app first (endpoint " + path + ")";
}

// Reads the whole regular file without blocking on it; none when it cannot be opened or read.
std::optional<std::string> read_endpoint_file(const std::string& path, bool& too_large) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> text;
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        text.emplace();
        std::array<char, 8192> buffer{};
        while (text->size() <= kEndpointFileLimitBytes) {
            const ssize_t got = ::read(fd, buffer.data(), buffer.size());
            if (got == 0) break;
            if (got < 0) {
                if (errno == EINTR) continue;
                text.reset();
                break;
            }
            text->append(buffer.data(), static_cast<std::size_t>(got));
            // A short read that reaches the size the file had when opened is its end: no read
            // more to find it (the desktop application replaces the file whole, never appends).
            const auto size = static_cast<std::size_t>(status.st_size);
            if (static_cast<std::size_t>(got) < buffer.size() && text->size() >= size) break;
        }
        too_large = text && text->size() > kEndpointFileLimitBytes;
    }
    ::close(fd);
    return text;
}

using json::MemberRule;
using json::MemberType;

constexpr std::array<MemberRule, 4> kEndpointMembers{{
    {"schema_version", MemberType::u32, true},
    {"address", MemberType::string, true},
    {"token", MemberType::string, true},
    {"pid", MemberType::u32, true},
}};

}  // namespace

EndpointEnvironment current_endpoint_environment() {
    return {environment_value("LOOMSIGHT_DATA_PATH"), environment_value("XDG_CONFIG_HOME"),
            environment_value("HOME")};
}

std::string endpoint_path_for(const EndpointEnvironment& environment) {
    if (environment.data_path && is_valid_utf8(*environment.data_path)) {
        return join_path(*environment.data_path, kEndpointFileName);
    }
    const std::string folder =
        join_path(user_config_folder(environment).value_or("."), kDataFolderName);
    return join_path(folder, kEndpointFileName);
}

std::string endpoint_path() {
    return endpoint_path_for(current_endpoint_environment());
}

std::expected<LocalMcpEndpoint, std::string> parse_endpoint(std::string_view text) {
    auto record = json::read_json_record(text, kEndpointMembers);
    if (!record) return std::unexpected("invalid Quillmar endpoint: " + record.error());
    LocalMcpEndpoint endpoint;
    endpoint.schema_version = (*record)["schema_version"].get<std::uint32_t>();
    endpoint.address = (*record)["address"].get<std::string>();
    endpoint.token = (*record)["token"].get<std::string>();
    endpoint.pid = (*record)["pid"].get<std::uint32_t>();
    return endpoint;
}

std::expected<SocketAddress, std::string> check_endpoint(const LocalMcpEndpoint& endpoint) {
    if (endpoint.schema_version != 1) {
        return std::unexpected("unsupported Quillmar endpoint schema " +
                               std::to_string(endpoint.schema_version) + "; expected 1");
    }
    if (endpoint.pid == 0)
        return std::unexpected(std::string("invalid Quillmar endpoint process id"));
    const auto address = parse_socket_address(endpoint.address);
    if (!address) {
        return std::unexpected(
            std::string("invalid Quillmar endpoint address: invalid socket address syntax"));
    }
    if (!is_loopback(*address))
        return std::unexpected(std::string("Quillmar endpoint must use a loopback address"));
    return *address;
}

std::expected<DesktopTarget, std::string> locate_desktop(const std::string& path) {
    bool too_large = false;
    const auto text = read_endpoint_file(path, too_large);
    if (too_large) {
        return std::unexpected("invalid Quillmar endpoint: the file exceeds " +
                               std::to_string(kEndpointFileLimitBytes) + " bytes");
    }
    if (!text || !is_valid_utf8(*text)) return std::unexpected(not_available(path));
    auto endpoint = parse_endpoint(*text);
    if (!endpoint) return std::unexpected(std::move(endpoint.error()));
    auto address = check_endpoint(*endpoint);
    if (!address) return std::unexpected(std::move(address.error()));
    return DesktopTarget{*address, std::move(endpoint->token)};
}

}  // namespace quillmar::mcp
