// A second program for the clipboard tests: puts its first argument (ASCII) on the clipboard as
// text and ends. Exit code 0 on success.
#include <windows.h>

#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    const std::string text = argv[1];
    const std::wstring wide(text.begin(), text.end());
    HWND window = CreateWindowExW(0, L"STATIC", L"clipboard writer", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                  nullptr, nullptr, nullptr);
    for (int attempt = 0; !OpenClipboard(window); ++attempt) {
        if (attempt > 200)
            return 1;
        Sleep(10);
    }
    EmptyClipboard();
    const size_t size = (wide.size() + 1) * sizeof(wchar_t);
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size);
    std::memcpy(GlobalLock(memory), wide.c_str(), size);
    GlobalUnlock(memory);
    const bool stored = SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
    CloseClipboard();
    DestroyWindow(window);
    return stored ? 0 : 1;
}
