// What the Windows files of the seam share: handles, text between UTF-8
// and the UTF-16 that Windows speaks, and the system's words for an error.
#ifndef PALLIX_IO_WIN32_H
#define PALLIX_IO_WIN32_H

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601  // Windows 7: CancelIoEx, CancelSynchronousIo
#endif
#include <windows.h>

#include <cstddef>
#include <string>

namespace pallix {

class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }
    HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }
    void reset(HANDLE h = nullptr) {
        if (h_ != nullptr) CloseHandle(h_);
        h_ = h == INVALID_HANDLE_VALUE ? nullptr : h;
    }

private:
    HANDLE h_ = nullptr;
};

// UTF-16 from Windows as pallix's UTF-8 (WTF-8), and back: false when
// `text` is not WTF-8.
std::string from_wide(const wchar_t* text, std::size_t size);
bool to_wide(const std::string& text, std::wstring& out);

// The system's words for a Windows error, without the line end.
std::string system_message(DWORD error);

}  // namespace pallix

#endif
