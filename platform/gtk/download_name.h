// Where a download is saved: the folder and the file name, from what the system and the page say.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace merrowin::platform::gtk {

// The name a download is saved under: the base name of the page's suggestion, without control
// characters (C0, DEL and C1) and without leading dots, so a page can neither hide a file nor
// plant one such as ".bashrc"; "download" when nothing is left.
[[nodiscard]] std::string download_file_name(std::string_view suggested);

// The folder downloads go to: the XDG download folder (`xdg_download_dir`, may be null), unless it
// is unset, relative or the home folder itself; then the folder "Downloads" in the home folder.
[[nodiscard]] std::filesystem::path download_folder(const char* xdg_download_dir,
                                                    const std::filesystem::path& home);

}  // namespace merrowin::platform::gtk
