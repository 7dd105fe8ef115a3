// SPDX-License-Identifier: Apache-2.0
#include "orvane_module.h"

#include <algorithm>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <limits.h>
#include <link.h>

#include <cstdlib>
#include <cstring>
#endif

#if defined(_WIN32)

namespace {

std::string Utf8(const wchar_t* text, int length) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string utf8(bytes > 0 ? static_cast<size_t>(bytes) : 0, '\0');
    if (bytes > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text, length, utf8.data(), bytes, nullptr, nullptr);
    }
    return utf8;
}

std::wstring Wide(const std::string& text) {
    const int chars = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(chars > 0 ? static_cast<size_t>(chars) : 1, L'\0');
    if (chars > 0) {
        MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), chars);
    }
    wide.resize(wide.size() - 1);  // the terminating NUL
    return wide;
}

std::string LastErrorText() {
    const DWORD code = GetLastError();
    wchar_t* text = nullptr;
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
    if (!GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(&OwnFolder), &self)) {
        return {};
    }
    wchar_t path[32768];
    const DWORD length = GetModuleFileNameW(self, path, static_cast<DWORD>(sizeof(path) / sizeof(path[0])));
    std::string folder = Utf8(path, static_cast<int>(length));
    const size_t slash = folder.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
}

void* OpenModule(const std::string& path, std::string& reason) {
    // A relative name would be looked up in the working folder or on PATH: never loaded. Absolute is a
    // drive's root ("C:\\", "C:/") or a UNC share ("\\\\server").
    const bool drive = path.size() > 2 && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
    const bool share =
        path.size() > 1 && (path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/');
    if (!drive && !share) {
        reason = "not an absolute path: the library's own folder is unknown";
        return nullptr;
    }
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

void* ModuleFunction(void* module, const std::string&, const char* name, std::string& reason) {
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
    if (!path.empty() && reason.compare(0, path.size() + 2, path + ": ") == 0) {
        reason.erase(0, path.size() + 2);
    }
    return reason;
}

}  // namespace

std::string OwnFolder() {
    // The folder the loader itself used for this library, made absolute when it was loaded (a relative
    // LD_LIBRARY_PATH is resolved against the working folder of that moment, not of this call).
    Dl_info info{};
    struct link_map* self = nullptr;
    if (dladdr1(reinterpret_cast<void*>(&OwnFolder), &info, reinterpret_cast<void**>(&self),
                RTLD_DL_LINKMAP) == 0 ||
        self == nullptr || info.dli_fname == nullptr) {
        return {};
    }
    char origin[PATH_MAX + 1] = {};
    if (dlinfo(self, RTLD_DI_ORIGIN, origin) != 0 || origin[0] != '/') {
        return {};
    }
    // A symlinked library finds its modules beside the file the link names.
    const char* slash = std::strrchr(info.dli_fname, '/');
    const std::string loaded = std::string(origin) + "/" + (slash != nullptr ? slash + 1 : info.dli_fname);
    char* real = realpath(loaded.c_str(), nullptr);
    std::string file = real != nullptr ? real : loaded;
    free(real);
    return file.substr(0, file.rfind('/') + 1);
}

void* OpenModule(const std::string& path, std::string& reason) {
    // A relative name would be looked up in the working folder or on the library path: never loaded.
    if (path.empty() || path.front() != '/') {
        reason = "not an absolute path: the library's own folder is unknown";
        return nullptr;
    }
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        reason = LoaderReason(path);
    }
    return module;
}

void* ModuleFunction(void* module, const std::string& path, const char* name, std::string& reason) {
    dlerror();
    void* function = dlsym(module, name);
    if (function == nullptr) {
        reason = LoaderReason(path);
    }
    return function;
}

#endif
