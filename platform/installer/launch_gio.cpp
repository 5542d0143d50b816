/*
 * Turns the program's path into a file URI and has GIO open that, returning GLib's message when
 * either step fails.
 */
#include <gio/gio.h>

#include "platform/glib/glib_ptr.h"
#include "platform/installer/launch.h"

namespace merrowin::platform::installer {

std::expected<void, std::string> start_installer(const std::filesystem::path& program,
                                                 std::string_view parameters) {
    if (!parameters.empty())
        return std::unexpected(std::string("installer parameters are not supported here"));
    GError* raw_error = nullptr;
    // The conversion accepts absolute paths only; a relative one ends in the error return below.
    GCharPtr uri(g_filename_to_uri(program.c_str(), nullptr, &raw_error));
    GErrorPtr error(raw_error);
    if (!uri) return std::unexpected(std::string(error->message));
    // raw_error is still null here because the conversion succeeded, as GLib requires of an error
    // location.
    if (!g_app_info_launch_default_for_uri(uri.get(), nullptr, &raw_error)) {
        error.reset(raw_error);
        return std::unexpected(std::string(error->message));
    }
    return {};
}

}  // namespace merrowin::platform::installer
