// Downloads on WebKitGTK. The host proposes the destination itself: the engine's own default is
// $HOME/<name>, and a second download of a name that exists fails there and deletes the existing
// file. Here a download goes to the user's download folder (never the home folder itself) under
// its cleaned suggested name or a free variant ("report (1).pdf"); the name is reserved by
// creating the file exclusively, so an existing file is never touched.
#include "platform/gtk/downloads.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>

#include <webkit2/webkit2.h>

#include "platform/glib/glib_ptr.h"
#include "platform/gtk/gtk_window.h"

namespace merrowin::platform::gtk {
namespace {

namespace fs = std::filesystem;

constexpr const char* FAILED_KEY = "merrowin-download-failed";
constexpr const char* FINISHED_KEY = "merrowin-download-finished";

bool is_control(unsigned char byte) {
    return byte < 0x20 || byte == 0x7f;
}

// Compares two folder names as paths, and as files where both exist (links, "..").
bool same_folder(const fs::path& a, const fs::path& b) {
    if (a.lexically_normal() / "" == b.lexically_normal() / "") return true;
    std::error_code error;
    return fs::equivalent(a, b, error) && !error;
}

// Creates an empty file under the first free name and gives its path.
std::optional<fs::path> reserve_free_name(const fs::path& folder, const std::string& name) {
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    fs::path base(name);
    auto stem = base.stem().string();
    auto extension = base.extension().string();
    for (int n = 0; n < 10000; ++n) {
        auto candidate = folder / (n == 0 ? name : stem + " (" + std::to_string(n) + ")" + extension);
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            return candidate;
        }
        if (errno != EEXIST) return std::nullopt;
    }
    return std::nullopt;
}

std::string download_url(WebKitDownload* download) {
    const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
    return uri ? uri : "";
}

GtkShellWindow* window_of(WebKitDownload* download) {
    WebKitWebView* view = webkit_download_get_web_view(download);
    return view ? GtkShellWindow::of(view) : nullptr;
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
    auto path = reserve_free_name(
        download_folder(g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD), g_get_home_dir()),
        download_file_name(suggested ? suggested : ""));
    if (!path) {
        webkit_download_cancel(download);
        return TRUE;
    }
    auto* window = window_of(download);
    if (window && window->builder().on_download_requested &&
        window->builder().on_download_requested({download_url(download), *path}) == DownloadDecision::Cancel) {
        std::error_code ignored;
        fs::remove(*path, ignored);
        webkit_download_cancel(download);
        return TRUE;
    }
    GCharPtr uri(g_filename_to_uri(path->c_str(), nullptr, nullptr));
    webkit_download_set_allow_overwrite(download, TRUE);  // the reserved file is ours
    webkit_download_set_destination(download, uri.get());
    return TRUE;
}

void on_failed(WebKitDownload* download, GError*, gpointer) {
    g_object_set_data(G_OBJECT(download), FAILED_KEY, GINT_TO_POINTER(1));
}

bool received_everything(WebKitDownload* download) {
    WebKitURIResponse* response = webkit_download_get_response(download);
    if (!response) return true;
    const char* encoding = nullptr;
    if (SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response)) {
        encoding = soup_message_headers_get_one(headers, "Content-Encoding");
    }
    return received_whole_body(webkit_download_get_received_data_length(download),
                               webkit_uri_response_get_content_length(response), encoding ? encoding : "");
}

// Emitted after `failed` too.
void on_finished(WebKitDownload* download, gpointer) {
    std::optional<fs::path> path;
    if (const char* destination = webkit_download_get_destination(download)) {
        GCharPtr file(g_filename_from_uri(destination, nullptr, nullptr));
        if (file) path = fs::path(file.get());
    }
    bool success = g_object_get_data(G_OBJECT(download), FAILED_KEY) == nullptr;
    if (success && !received_everything(download)) {
        // A cut-short body is a failed download: like the engine's own failures, it leaves no file.
        success = false;
        std::error_code ignored;
        if (path) fs::remove(*path, ignored);
    }
    auto* handler = static_cast<DownloadFinishedHandler*>(g_object_get_data(G_OBJECT(download), FINISHED_KEY));
    if (!handler || !*handler) return;
    (*handler)(DownloadFinished{.url = download_url(download), .path = path, .success = success});
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    // The finish is reported even when the window has closed in the meantime.
    if (auto* window = window_of(download); window && window->builder().on_download_finished) {
        g_object_set_data_full(G_OBJECT(download), FINISHED_KEY,
                               new DownloadFinishedHandler(window->builder().on_download_finished),
                               [](gpointer data) { delete static_cast<DownloadFinishedHandler*>(data); });
    }
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
}

}  // namespace

std::string download_file_name(std::string_view suggested) {
    std::string base = fs::path(suggested).filename().string();
    std::string name;
    for (std::size_t i = 0; i < base.size();) {
        auto byte = static_cast<unsigned char>(base[i]);
        if (byte < 0x80) {
            if (!is_control(byte)) name += base[i];
            ++i;
            continue;
        }
        gunichar character = g_utf8_get_char_validated(base.data() + i, static_cast<gssize>(base.size() - i));
        if (character == static_cast<gunichar>(-1) || character == static_cast<gunichar>(-2)) {
            // Not UTF-8: the byte is kept as the file system takes it.
            name += base[i];
            ++i;
            continue;
        }
        auto length = static_cast<std::size_t>(g_utf8_skip[byte]);
        // C1 controls, and format characters: the bidirectional overrides, embeddings, isolates and
        // marks would show "invoice\u202Efdp.desktop" as "invoicepotksed.pdf"; the others are
        // invisible.
        GUnicodeType type = g_unichar_type(character);
        if (type != G_UNICODE_CONTROL && type != G_UNICODE_FORMAT) name.append(base, i, length);
        i += length;
    }
    name.erase(0, name.find_first_not_of('.'));
    return name.empty() ? "download" : name;
}

fs::path download_folder(const char* xdg_download_dir, const fs::path& home) {
    if (xdg_download_dir && xdg_download_dir[0] == '/' && !same_folder(xdg_download_dir, home)) {
        return xdg_download_dir;
    }
    return home / "Downloads";
}

bool received_whole_body(std::uint64_t received, std::uint64_t content_length, std::string_view content_encoding) {
    constexpr std::string_view IDENTITY = "identity";
    bool encoded = !content_encoding.empty() &&
                   !(content_encoding.size() == IDENTITY.size() &&
                     g_ascii_strncasecmp(content_encoding.data(), IDENTITY.data(), IDENTITY.size()) == 0);
    return content_length == 0 || encoded || received == content_length;
}

void watch_downloads() {
    g_signal_connect(webkit_web_context_get_default(), "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace merrowin::platform::gtk
