// Downloads on WebKitGTK: where a download is saved, whether it arrived whole, and the engine's
// download signals. Internal to this backend; all but `watch_downloads` are plain rules that tests
// run without a window system.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace merrowin::platform::gtk {

// The name a download is saved under: the base name of the page's suggestion, without control
// characters (C0, DEL and C1), format characters (bidirectional controls, zero-width and other
// invisible ones) and leading dots, so a page can neither hide a file, plant one such as
// ".bashrc", nor make "invoice.desktop" read as a PDF's name; "download" when nothing is left.
[[nodiscard]] std::string download_file_name(std::string_view suggested);

// The folder downloads go to: the XDG download folder (`xdg_download_dir`, may be null), unless it
// is unset, relative or the home folder itself; then the folder "Downloads" in the home folder.
[[nodiscard]] std::filesystem::path download_folder(const char* xdg_download_dir,
                                                    const std::filesystem::path& home);

// WebKitGTK has been seen to report a download whose server dropped the connection part-way as
// finished without an error. With a known length (non-zero) and no content encoding (the length
// is then that of the encoded body) the received byte count must match it.
[[nodiscard]] bool received_whole_body(std::uint64_t received, std::uint64_t content_length,
                                       std::string_view content_encoding);

// Connects the engine's download signals once for the whole process.
void watch_downloads();

}  // namespace merrowin::platform::gtk
