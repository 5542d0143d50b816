// Starting and waiting for helper programs in the Win32 tests.
#pragma once

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace merrowin::test {

// `program` started with `arguments` (already quoted as its command line wants them).
class Child {
public:
    Child(const std::filesystem::path& program, const std::wstring& arguments) {
        std::wstring command_line = L"\"" + program.wstring() + L"\" " + arguments;
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION info{};
        if (CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                           &startup, &info)) {
            CloseHandle(info.hThread);
            process_ = info.hProcess;
        }
    }
    ~Child() {
        if (process_ != nullptr) CloseHandle(process_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    [[nodiscard]] bool started() const { return process_ != nullptr; }
    [[nodiscard]] HANDLE handle() const { return process_; }

    // Waits for the end and gives the exit code.
    DWORD wait() const {
        WaitForSingleObject(process_, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(process_, &code);
        return code;
    }

private:
    HANDLE process_ = nullptr;
};

// Waits, serving this thread's windows, until `child` has ended; gives its exit code.
inline DWORD wait_serving_messages(const Child& child) {
    HANDLE process = child.handle();
    while (MsgWaitForMultipleObjects(1, &process, FALSE, INFINITE, QS_ALLINPUT) != WAIT_OBJECT_0) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    }
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    return code;
}

// The folder of the running test program, where CMake puts the helpers.
inline std::filesystem::path program_folder() {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::filesystem::path(path).parent_path();
}

// Waits until `path` exists (the helper renames it into place complete) and gives its content.
inline std::string wait_for_file(const std::filesystem::path& path) {
    while (!std::filesystem::exists(path)) Sleep(20);
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace merrowin::test
