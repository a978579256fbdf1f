// What the Windows files of the seam share (see io_win32.h).
#include "io_win32.h"

#include "win32_text.h"

namespace pallix {

std::string from_wide(const wchar_t* text, std::size_t size) {
    return wtf8_from_utf16(std::u16string(text, text + size));
}

bool to_wide(const std::string& text, std::wstring& out) {
    std::u16string units;
    if (!utf16_from_wtf8(text, units)) return false;
    out.assign(units.begin(), units.end());
    return true;
}

std::string system_message(DWORD error) {
    wchar_t* buffer = nullptr;
    const DWORD size = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text = size > 0 ? from_wide(buffer, size) : std::string();
    if (buffer != nullptr) LocalFree(buffer);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    if (text.empty()) text = "error " + std::to_string(error);
    return text;
}

}  // namespace pallix
