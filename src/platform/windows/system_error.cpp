/*
 * Turns a std::error_code into something a person or a log can read on Windows. One function asks
 * the system for the message text and returns it as UTF-8, the other maps the number to a short
 * fixed kind name. They share no state and can be called in either order.
 */
#include "platform/system_error.hpp"

#include <winsock2.h>
#include <windows.h>

namespace tolven::platform {

std::string system_error_message(const std::error_code& error) {
    if (error.category() != std::system_category()) return error.message();
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address through the buffer
    // argument, hence the cast of &text. A failed lookup returns 0 and leaves text null, so the
    // code falls through to error.message() below.
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(error.value()), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring wide(text != nullptr ? text : L"", n);
    // The wide string already holds its own copy, so the system's buffer can be released here.
    if (text != nullptr) ::LocalFree(text);
    while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L' ')) wide.pop_back();
    if (wide.empty()) return error.message();
    // The first call only measures and the second fills. The explicit size keeps a terminating
    // zero out of the count.
    const int len = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                          nullptr, nullptr);
    std::string out(static_cast<std::size_t>(len > 0 ? len : 0), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), len, nullptr, nullptr);
    return out;
}

const char* system_error_kind(const std::error_code& error) {
    switch (error.value()) {
        case WSAEADDRINUSE: return "AddrInUse";
        case WSAEADDRNOTAVAIL: return "AddrNotAvailable";
        case WSAEACCES:
        case ERROR_ACCESS_DENIED: return "PermissionDenied";
        case WSAECONNREFUSED: return "ConnectionRefused";
        case WSAEINVAL:
        case ERROR_INVALID_PARAMETER: return "InvalidInput";
        case WSA_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return "OutOfMemory";
        case WSAEMFILE:
        case ERROR_TOO_MANY_OPEN_FILES: return "Uncategorized";
        default: return "Other";
    }
}

}  // namespace tolven::platform
