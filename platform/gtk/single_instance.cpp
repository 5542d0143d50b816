// Linux form of the single-instance hand-over: a lock file held with flock (it dies with its
// process, so a crash never blocks the next start) and a Unix-domain socket in the user's runtime
// folder. A message is the id, the data length and the data; the receiver answers one byte once
// it has taken the message.
//
// Two graphical log-ons of one user share the runtime folder, so the names carry the log-on
// session (as a session-local mutex name does on Windows): the display the windows open on, which
// every process of the session shares (session_name.h). The folder must be the user's own and
// closed to others, or another user could take the names first.
#include "platform/core/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <glib-unix.h>
#include <glib.h>

#include "platform/gtk/session_name.h"
#include "platform/gtk/unique_fd.h"

namespace merrowin::platform {
namespace {

constexpr std::size_t HEADER_SIZE = 8;

std::filesystem::path runtime_dir() { return g_get_user_runtime_dir(); }

std::string session_name() {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* display = std::getenv("DISPLAY");
    return gtk::display_session_name(wayland ? wayland : "", display ? display : "", runtime_dir());
}

std::expected<void, std::string> check_private(const std::filesystem::path& dir) {
    struct stat info {};
    if (::stat(dir.c_str(), &info) != 0)
        return std::unexpected("could not use " + dir.string() + ": " + std::strerror(errno));
    if (!S_ISDIR(info.st_mode)) return std::unexpected(dir.string() + " is not a folder");
    if (info.st_uid != ::geteuid()) return std::unexpected(dir.string() + " does not belong to this user");
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return std::unexpected(dir.string() + " is writable by others");
    return {};
}

std::expected<sockaddr_un, std::string> socket_address(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (text.size() >= sizeof(address.sun_path)) return std::unexpected("socket path too long: " + text);
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

std::array<char, HEADER_SIZE> header_for(std::size_t length) {
    std::array<char, HEADER_SIZE> header{};
    auto id = HANDOVER_MESSAGE_ID;
    auto size = static_cast<std::uint32_t>(length);
    std::memcpy(header.data(), &id, 4);
    std::memcpy(header.data() + 4, &size, 4);
    return header;
}

bool write_all(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        ssize_t written = ::send(fd, data, length, MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

// One connection being read on the main loop; it frees itself when done.
struct Connection {
    UniqueFd fd;
    std::string buffer;
    std::function<void(std::string_view)>* receive;

    static gboolean on_readable(gint fd, GIOCondition, gpointer data) {
        auto* self = static_cast<Connection*>(data);
        std::array<char, 4096> chunk;
        ssize_t got = ::recv(fd, chunk.data(), chunk.size(), 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) return G_SOURCE_CONTINUE;
        if (got > 0) self->buffer.append(chunk.data(), static_cast<std::size_t>(got));
        bool done = got <= 0 || self->complete() || self->buffer.size() > HANDOVER_MAX_SIZE + HEADER_SIZE;
        if (!done) return G_SOURCE_CONTINUE;
        self->deliver();
        delete self;
        return G_SOURCE_REMOVE;
    }

    [[nodiscard]] std::uint32_t announced_length() const {
        std::uint32_t length = 0;
        std::memcpy(&length, buffer.data() + 4, 4);
        return length;
    }

    [[nodiscard]] bool complete() const {
        return buffer.size() >= HEADER_SIZE && buffer.size() >= HEADER_SIZE + announced_length();
    }

    void deliver() {
        if (!complete()) return;
        std::uint32_t id = 0;
        std::memcpy(&id, buffer.data(), 4);
        std::uint32_t length = announced_length();
        char ack = 1;
        write_all(fd.get(), &ack, 1);
        if (id != HANDOVER_MESSAGE_ID || length > HANDOVER_MAX_SIZE) return;
        (*receive)(std::string_view(buffer).substr(HEADER_SIZE, length));
    }
};

class LinuxInstanceLock final : public InstanceLock {
public:
    LinuxInstanceLock(UniqueFd lock, UniqueFd listener) : lock_(std::move(lock)), listener_(std::move(listener)) {}

    ~LinuxInstanceLock() override {
        if (source_ != 0) g_source_remove(source_);
    }

    void listen(std::function<void(std::string_view)> receive) override {
        if (!listener_) return;
        receive_ = std::move(receive);
        source_ = g_unix_fd_add(listener_.get(), G_IO_IN, &LinuxInstanceLock::on_connection, this);
    }

private:
    static gboolean on_connection(gint fd, GIOCondition, gpointer data) {
        auto* self = static_cast<LinuxInstanceLock*>(data);
        UniqueFd client(::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!client) return G_SOURCE_CONTINUE;
        int client_fd = client.get();
        auto* connection = new Connection{std::move(client), {}, &self->receive_};
        g_unix_fd_add(client_fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), &Connection::on_readable,
                      connection);
        return G_SOURCE_CONTINUE;
    }

    UniqueFd lock_;
    UniqueFd listener_;
    std::function<void(std::string_view)> receive_;
    guint source_ = 0;
};

std::expected<UniqueFd, std::string> listen_on(const std::filesystem::path& path) {
    auto address = socket_address(path);
    if (!address) return std::unexpected(address.error());
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) return std::unexpected(std::string("socket: ") + std::strerror(errno));
    ::unlink(path.c_str());  // left behind by an instance that ended without cleaning up; we hold the lock
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0 ||
        ::listen(fd.get(), 8) != 0) {
        return std::unexpected("could not listen on " + path.string() + ": " + std::strerror(errno));
    }
    return fd;
}

// Sends the hand-over and waits until the running instance has taken it.
bool hand_over(const std::filesystem::path& path, std::string_view data) {
    auto address = socket_address(path);
    if (!address) return false;
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd || ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0) return false;
    timeval timeout{.tv_sec = 10, .tv_usec = 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    auto header = header_for(data.size());
    if (write_all(fd.get(), header.data(), header.size()) && write_all(fd.get(), data.data(), data.size())) {
        char ack = 0;
        (void)::recv(fd.get(), &ack, 1, 0);
    }
    return true;
}

}  // namespace

namespace gtk {

std::string display_session_name(std::string_view wayland_display, std::string_view display,
                                 const std::filesystem::path& runtime_dir) {
    std::string name;
    if (!wayland_display.empty()) {
        std::filesystem::path socket(wayland_display);
        if (socket.is_absolute() && socket.parent_path() == runtime_dir) socket = socket.filename();
        name = socket.string();
    } else if (auto colon = display.rfind(':'); colon != std::string_view::npos) {
        std::string_view host = display.substr(0, colon);
        std::string_view number = display.substr(colon + 1);
        number = number.substr(0, number.find('.'));
        if (host == "unix") host = {};
        name = std::string(host) + ":" + std::string(number);
    } else {
        name = display;
    }
    constexpr std::size_t NAME_MAX_LENGTH = 48;
    std::string safe;
    for (char c : name) {
        if (safe.size() == NAME_MAX_LENGTH) break;
        bool plain = g_ascii_isalnum(c) || c == '.' || c == '_' || c == '-' || c == ':';
        safe += plain ? c : '_';
    }
    return safe;
}

}  // namespace gtk

std::expected<std::variant<std::unique_ptr<InstanceLock>, HandedOver>, std::string> claim_instance(
    std::string_view identifier, std::string_view data) {
    auto dir = runtime_dir();
    if (auto checked = check_private(dir); !checked) return std::unexpected(checked.error());
    std::string name(identifier);
    if (auto session = session_name(); !session.empty()) name += "-" + session;
    auto lock_path = dir / (name + "-sim");
    auto socket_path = dir / (name + "-sic");

    UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock) return std::unexpected("could not open " + lock_path.string() + ": " + std::strerror(errno));
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
        auto listener = listen_on(socket_path);
        if (!listener) return std::unexpected(listener.error());
        return std::make_unique<LinuxInstanceLock>(std::move(lock), std::move(*listener));
    }
    if (errno != EWOULDBLOCK) return std::unexpected("could not lock " + lock_path.string() + ": " + std::strerror(errno));
    // Longer data is cut rather than refused: the running instance only ever focuses its window.
    if (hand_over(socket_path, data.substr(0, HANDOVER_MAX_SIZE))) return HandedOver{};
    // The running instance has no reachable endpoint: carry on as a full instance.
    return std::unique_ptr<InstanceLock>(std::make_unique<LinuxInstanceLock>(UniqueFd(), UniqueFd()));
}

}  // namespace merrowin::platform
