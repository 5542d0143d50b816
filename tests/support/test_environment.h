// A temporary folder and environment variables for the length of a test, on Linux and Windows.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>

namespace merrowin::test {

// The variable that names the folder for temporary files, and the platform name the shell reports.
#ifdef _WIN32
inline constexpr const char* TEMP_FOLDER_VARIABLE = "TMP";
inline constexpr const char* PLATFORM_NAME = "windows";
#else
inline constexpr const char* TEMP_FOLDER_VARIABLE = "TMPDIR";
inline constexpr const char* PLATFORM_NAME = "linux";
#endif

// A fresh directory, removed with everything in it at the end of the scope.
class TempDir {
public:
    TempDir() {
        std::random_device random;
        for (int attempt = 0; attempt < 100; ++attempt) {
            path_ = std::filesystem::temp_directory_path() / ("merrowin-test-" + std::to_string(random()));
            if (std::filesystem::create_directory(path_)) return;
        }
        throw std::runtime_error("no unused temporary directory name");
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Sets an environment variable for the scope and puts the old value back afterwards.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) old_ = old;
        set(value);
    }
    ~ScopedEnv() {
        if (old_) {
            set(*old_);
        } else {
#ifdef _WIN32
            _putenv_s(name_.c_str(), "");
#else
            unsetenv(name_.c_str());
#endif
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void set(const std::string& value) const {
#ifdef _WIN32
        _putenv_s(name_.c_str(), value.c_str());
#else
        setenv(name_.c_str(), value.c_str(), 1);
#endif
    }

    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace merrowin::test
