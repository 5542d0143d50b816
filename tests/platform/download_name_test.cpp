#include "platform/gtk/downloads.h"

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

namespace merrowin::platform::gtk {
namespace {

namespace fs = std::filesystem;

TEST(DownloadName, IsAPlainVisibleFileName) {
    struct Case {
        std::string_view suggested;
        std::string_view name;
    };
    const Case cases[] = {
        {"report.pdf", "report.pdf"},
        {"../../.ssh/authorized_keys", "authorized_keys"},
        {"/etc/passwd", "passwd"},
        {".bashrc", "bashrc"},
        {"...profile", "profile"},
        {"..", "download"},
        {".", "download"},
        {"", "download"},
        {"folder/", "download"},
        {"in\nvoice\t.pdf", "invoice.pdf"},
        {"\x7f.bashrc", "bashrc"},             // a control character in front of the dot
        {"re\xc2\x85port.pdf", "report.pdf"},  // NEL, a C1 control
        {"\xc2\xa0kr.pdf", "\xc2\xa0kr.pdf"},  // a no-break space is no control
        {"Fakt\xc3\xbara 2025.tar.gz", "Fakt\xc3\xbara 2025.tar.gz"},
        {"report.pdf.", "report.pdf."},
        {std::string_view("a\0b.pdf", 7), "ab.pdf"},
        // Format characters: a right-to-left override would show this as a PDF's name; marks,
        // embeddings, isolates, a zero-width space's kin and a byte-order mark are dropped too.
        {"invoice\xe2\x80\xae"
         "fdp.desktop",
         "invoicefdp.desktop"},
        {"\xe2\x80\x8e\xe2\x80\x8f"
         "a\xe2\x80\xaa"
         "b\xe2\x80\xac"
         "c\xe2\x81\xa6"
         "d\xe2\x81\xa9.txt",
         "abcd.txt"},
        {"\xef\xbb\xbf.bashrc", "bashrc"},  // a byte-order mark in front of the dot
        {"soft\xc2\xadhyphen\xe2\x80\x8b.txt", "softhyphen.txt"},
        {"\xd8\xaa\xd9\x82\xd8\xb1\xd9\x8a\xd8\xb1.pdf",
         "\xd8\xaa\xd9\x82\xd8\xb1\xd9\x8a\xd8\xb1.pdf"},  // right-to-left letters stay
        {"bad\xff\xfe.txt", "bad\xff\xfe.txt"},            // not UTF-8: kept byte for byte
    };
    for (const auto& [suggested, name] : cases) {
        EXPECT_EQ(download_file_name(suggested), name) << "suggested: " << suggested;
    }
}

TEST(DownloadFolder, IsNeverTheHomeFolderItself) {
    std::string pattern = (fs::temp_directory_path() / "merrowin-dl-XXXXXX").string();
    fs::path root = ::mkdtemp(pattern.data());
    fs::path home = root / "home";
    fs::create_directories(home);
    fs::create_directory_symlink(home, root / "home-link");

    struct Case {
        const char* xdg;
        fs::path folder;
    };
    const std::string home_text = home.string();
    const std::string link_text = (root / "home-link").string();
    const std::string dotted = (home / "x" / "..").string();
    const std::string slashed = home_text + "/";
    const Case cases[] = {
        {nullptr, home / "Downloads"},
        {"", home / "Downloads"},
        {"Downloads", home / "Downloads"},  // relative: not a usable setting
        {home_text.c_str(), home / "Downloads"},
        {slashed.c_str(), home / "Downloads"},
        {dotted.c_str(), home / "Downloads"},
        {link_text.c_str(), home / "Downloads"},
        {"/srv/shared/Nedlastinger", "/srv/shared/Nedlastinger"},
    };
    for (const auto& [xdg, folder] : cases) {
        EXPECT_EQ(download_folder(xdg, home), folder) << (xdg ? xdg : "(unset)");
    }
    fs::remove_all(root);
}

}  // namespace
}  // namespace merrowin::platform::gtk
