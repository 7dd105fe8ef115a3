// SPDX-License-Identifier: Apache-2.0
#include "orvane_module.h"

#include <algorithm>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>

#include <cstdlib>
#endif

#if defined(_WIN32)

namespace {

// Runs the conversion twice, first for the size and then for the bytes. The length is explicit, so
// no terminating NUL is converted or counted; a length of zero or a failed conversion gives an
// empty string.
std::string Utf8(const wchar_t* text, int length) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string utf8(bytes > 0 ? static_cast<size_t>(bytes) : 0, '\0');
    if (bytes > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text, length, utf8.data(), bytes, nullptr, nullptr);
    }
    return utf8;
}

// The input length of -1 makes the call count the terminating NUL: "ab" gives 3 characters, cut to
// 2 below. A failed conversion starts from one character, so the same cut leaves an empty string.
std::wstring Wide(const std::string& text) {
    const int chars = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(chars > 0 ? static_cast<size_t>(chars) : 1, L'\0');
    if (chars > 0) {
        MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), chars);
    }
    wide.resize(wide.size() - 1);  // the terminating NUL
    return wide;
}

// Must run directly after the call that failed, because a later Windows call may overwrite the
// thread's last error code.
std::string LastErrorText() {
    const DWORD code = GetLastError();
    wchar_t* text = nullptr;
    // The system allocates the text and stores its address in the pointer, hence the cast;
    // LocalFree releases it once it has been copied.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string reason = length > 0 ? Utf8(text, static_cast<int>(length)) : "error " + std::to_string(code);
    LocalFree(text);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.')) {
        reason.pop_back();
    }
    return reason;
}

}  // namespace

std::string OwnFolder() {
    HMODULE self = nullptr;
    // Looks the module up by the address of this function, so a library finds itself and not the
    // host program. The reference count stays as it was, so there is no handle to release.
    if (!GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(&OwnFolder), &self)) {
        return {};
    }
    wchar_t path[32768];
    const DWORD length = GetModuleFileNameW(self, path, static_cast<DWORD>(sizeof(path) / sizeof(path[0])));
    std::string folder = Utf8(path, static_cast<int>(length));
    const size_t slash = folder.find_last_of("\\/");
    // Keeps the separator, so a file name can be appended directly: "C:\app\core.dll" gives
    // "C:\app\".
    return slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
}

void* OpenModule(const std::string& path, std::string& reason) {
    // The module's own folder is searched first for the libraries it needs, as a RUNPATH would; that search
    // is defined for a path with backslashes only.
    std::wstring file = Wide(path);
    std::replace(file.begin(), file.end(), L'/', L'\\');
    HMODULE module = LoadLibraryExW(file.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) {
        reason = LastErrorText();
    }
    return reinterpret_cast<void*>(module);
}

void* ModuleFunction(void* module, const char* name, std::string& reason) {
    FARPROC function = GetProcAddress(static_cast<HMODULE>(module), name);
    if (function == nullptr) {
        reason = LastErrorText();
    }
    return reinterpret_cast<void*>(function);
}

#else

namespace {

// dlerror's text, without the path in front that some of its messages repeat.
std::string LoaderReason(const std::string& path) {
    const char* error = dlerror();
    std::string reason = error != nullptr ? error : "unknown error";
    // The 2 covers the ": " behind the path: for "/x/m.so", the text "/x/m.so: cannot open"
    // becomes "cannot open".
    if (!path.empty() && reason.compare(0, path.size() + 2, path + ": ") == 0) {
        reason.erase(0, path.size() + 2);
    }
    return reason;
}

}  // namespace

std::string OwnFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&OwnFolder), &info) == 0 || info.dli_fname == nullptr) {
        return {};
    }
    std::string file = info.dli_fname;
    // Loaded by a relative name (a relative LD_LIBRARY_PATH): taken from the working folder.
    if (file.front() != '/') {
        // With a null buffer realpath allocates the result, which is freed here after the copy.
        char* absolute = realpath(file.c_str(), nullptr);
        if (absolute == nullptr) {
            return {};
        }
        file = absolute;
        free(absolute);
    }
    const size_t slash = file.rfind('/');
    return slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
}

void* OpenModule(const std::string& path, std::string& reason) {
    // RTLD_NOW makes an unresolved symbol fail here with a reason, not later at the first call;
    // RTLD_LOCAL keeps the module's symbols out of the lookups of libraries loaded afterwards.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        reason = LoaderReason(path);
    }
    return module;
}

void* ModuleFunction(void* module, const char* name, std::string& reason) {
    // Clears an error left by an earlier loader call, so that the reason read below belongs to
    // this lookup.
    dlerror();
    void* function = dlsym(module, name);
    if (function == nullptr) {
        reason = LoaderReason(std::string());
    }
    return function;
}

#endif
