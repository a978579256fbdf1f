// pallix on Windows: the operands arrive as UTF-16 and go on as UTF-8 (WTF-8
// for a name holding a lone surrogate, so that it comes back unit for unit
// where a command is started; see win32_text.h). Linked with -municode.
#include <algorithm>
#include <cwchar>
#include <string>
#include <vector>

#include "program.h"
#include "win32_text.h"

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> operands;
    operands.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) {
        const wchar_t* operand = argv[i];
        const std::size_t size = std::wcslen(operand);
        std::u16string units(size, u'\0');
        for (std::size_t k = 0; k < size; ++k) units[k] = static_cast<char16_t>(operand[k]);
        operands.push_back(pallix::wtf8_from_utf16(units));
    }
    std::vector<char*> pointers(operands.size() + 1, nullptr);
    std::transform(operands.begin(), operands.end(), pointers.begin(),
                   [](std::string& operand) { return &operand[0]; });
    return pallix::run_program(argc, pointers.data());
}
