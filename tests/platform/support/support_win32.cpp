/*
 * The test support on Windows. Clipboard contents are written from a hidden message-only window
 * after opening the clipboard with retries. Key presses are injected through SendInput from the
 * hook's key names. A registered top-level window records the chords it receives. The autostart
 * sandbox redirects HKEY_CURRENT_USER to a per-process scratch key. Every open_for_writing() is
 * paired with a CloseClipboard(); put() closes the clipboard itself before throwing.
 */
#include "support/platform_test_support.h"

#include <windows.h>

#include <cstring>
#include <stdexcept>
#include <thread>

namespace testsupport {
namespace {

std::wstring to_wide(const std::string& text) {
    // The first call only measures the converted length; the second fills the string.
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

// A hidden window that owns what the helpers put on the clipboard.
HWND clipboard_window() {
    // Created once, on first use; HWND_MESSAGE makes it a message-only window that is never shown.
    static HWND window = CreateWindowExW(0, L"STATIC", L"velto test clipboard owner", 0, 0, 0, 0, 0,
                                         HWND_MESSAGE, nullptr, nullptr, nullptr);
    return window;
}

void open_for_writing() {
    // Another process may hold the clipboard, so this retries every 10 ms and gives up after about
    // 2 s.
    for (int attempt = 0; !OpenClipboard(clipboard_window()); ++attempt) {
        if (attempt > 200)
            throw std::runtime_error("Cannot open the clipboard");
        Sleep(10);
    }
    // Emptying the clipboard makes this window its owner and drops every earlier format.
    EmptyClipboard();
}

void put(UINT format, const void* bytes, size_t size) {
    // The clipboard requires movable memory; once SetClipboardData succeeds the system owns it, so
    // it is freed here only on failure.
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size);
    std::memcpy(GlobalLock(memory), bytes, size);
    GlobalUnlock(memory);
    if (!SetClipboardData(format, memory)) {
        GlobalFree(memory);
        CloseClipboard();
        throw std::runtime_error("SetClipboardData failed");
    }
}

WORD virtual_key(const std::string& name) {
    if (name == "ctrl")
        return VK_CONTROL;
    if (name == "ctrl_r")
        return VK_RCONTROL;
    if (name == "shift")
        return VK_SHIFT;
    if (name == "alt")
        return VK_MENU;
    if (name == "win")
        return VK_LWIN;
    if (name == "space")
        return VK_SPACE;
    if (name == "enter")
        return VK_RETURN;
    // Virtual-key codes for letters equal the uppercase ASCII codes, and those for digits the
    // ASCII digits.
    if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z')
        return static_cast<WORD>('A' + name[0] - 'a');
    if (name.size() == 1 && name[0] >= '0' && name[0] <= '9')
        return static_cast<WORD>(name[0]);
    if (name.size() > 1 && name[0] == 'f')
        return static_cast<WORD>(VK_F1 + std::stoi(name.substr(1)) - 1);
    throw std::runtime_error("No virtual key for " + name);
}

void send(const std::string& name, bool release) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = virtual_key(name);
    // The scan code is filled in as well, for receivers that read it instead of the virtual key.
    input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(input.ki.wVk, MAPVK_VK_TO_VSC));
    input.ki.dwFlags = release ? KEYEVENTF_KEYUP : 0;
    if (input.ki.wVk == VK_RCONTROL)
        input.ki.dwFlags |= KEYEVENTF_EXTENDEDKEY;
    if (SendInput(1, &input, sizeof(INPUT)) != 1)
        throw std::runtime_error("SendInput failed");
}

std::string key_name(WPARAM code) {
    if (code >= 'A' && code <= 'Z')
        return std::string(1, static_cast<char>('a' + code - 'A'));
    if (code >= '0' && code <= '9')
        return std::string(1, static_cast<char>(code));
    if (code >= VK_F1 && code <= VK_F12)
        return "f" + std::to_string(code - VK_F1 + 1);
    if (code == VK_SPACE)
        return "space";
    if (code == VK_RETURN)
        return "enter";
    // Keys without a name come out as "vk" and their code, so unexpected presses still show up in
    // the record.
    return "vk" + std::to_string(code);
}

bool is_modifier(WPARAM code) {
    switch (code) {
    case VK_CONTROL:
    case VK_LCONTROL:
    case VK_RCONTROL:
    case VK_SHIFT:
    case VK_LSHIFT:
    case VK_RSHIFT:
    case VK_MENU:
    case VK_LMENU:
    case VK_RMENU:
    case VK_LWIN:
    case VK_RWIN:
        return true;
    default:
        return false;
    }
}

bool down(int code) {
    // GetKeyState reflects the keyboard as of the message being handled; the high bit set means
    // the key is down.
    return (GetKeyState(code) & 0x8000) != 0;
}

} // namespace

void set_clipboard_text(const std::string& text) {
    const std::wstring wide = to_wide(text);
    open_for_writing();
    put(CF_UNICODETEXT, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
    CloseClipboard();
}

void set_clipboard_image() {
    // A 1x1 32-bit device-independent bitmap.
    struct {
        BITMAPINFOHEADER header;
        DWORD pixel;
    } dib{};
    dib.header.biSize = sizeof(BITMAPINFOHEADER);
    dib.header.biWidth = 1;
    dib.header.biHeight = 1;
    dib.header.biPlanes = 1;
    dib.header.biBitCount = 32;
    dib.header.biCompression = BI_RGB;
    dib.pixel = 0x00FF0000;
    open_for_writing();
    put(CF_DIB, &dib, sizeof(dib));
    CloseClipboard();
}

void clear_clipboard() {
    open_for_writing();
    CloseClipboard();
}

void press_chord(const std::string& combo) {
    std::vector<std::string> names;
    size_t start = 0;
    while (true) {
        // "ctrl+shift+a" splits into ctrl, shift and a; an empty combo gives one empty name, which
        // virtual_key() rejects.
        const size_t plus = combo.find('+', start);
        names.push_back(combo.substr(start, plus - start));
        if (plus == std::string::npos)
            break;
        start = plus + 1;
    }
    for (const auto& name : names)
        send(name, false);
    // Released in reverse order, so the modifiers stay held around the key.
    for (auto it = names.rbegin(); it != names.rend(); ++it)
        send(*it, true);
}
void key_down(const std::string& name) {
    send(name, false);
}
void key_up(const std::string& name) {
    send(name, true);
}

struct FocusWindow::Impl {
    HWND window = nullptr;
    std::vector<std::string>* presses = nullptr;

    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        // Null until the constructor stores the Impl, so messages during creation go straight to
        // DefWindowProcW.
        auto* self = reinterpret_cast<Impl*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        // WM_SYSKEYDOWN is included because chords with alt arrive as system keys; modifier
        // presses on their own are never recorded.
        if (self && (message == WM_KEYDOWN || message == WM_SYSKEYDOWN) && !is_modifier(wparam)) {
            std::string combo;
            if (down(VK_CONTROL))
                combo += "ctrl+";
            if (down(VK_SHIFT))
                combo += "shift+";
            if (down(VK_MENU))
                combo += "alt+";
            // Either Windows key counts as "win".
            if (down(VK_LWIN) || down(VK_RWIN))
                combo += "win+";
            self->presses->push_back(combo + key_name(wparam));
            return 0;
        }
        return DefWindowProcW(window, message, wparam, lparam);
    }
};

FocusWindow::FocusWindow() : _impl(new Impl) {
    _impl->presses = &_presses;
    // The window class is registered once per process, on the first FocusWindow.
    static const ATOM window_class = [] {
        WNDCLASSW description{};
        description.lpfnWndProc = Impl::procedure;
        description.hInstance = GetModuleHandleW(nullptr);
        description.lpszClassName = L"VeltoTestFocusWindow";
        return RegisterClassW(&description);
    }();
    (void)window_class;
    _impl->window = CreateWindowExW(0, L"VeltoTestFocusWindow", L"velto test window",
                                    WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 300, 120, nullptr,
                                    nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!_impl->window)
        throw std::runtime_error("Cannot create the test window");
    SetWindowLongPtrW(_impl->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(_impl));
    SetForegroundWindow(_impl->window);
    SetFocus(_impl->window);
    // Waits, up to the default ten seconds and pumping as it polls, until the window is both in
    // the foreground and focused.
    wait_until([this] {
        pump();
        return GetForegroundWindow() == _impl->window && GetFocus() == _impl->window;
    });
}

FocusWindow::~FocusWindow() {
    DestroyWindow(_impl->window);
    // Pumps so that messages caused by the destruction are handled while _impl still exists.
    pump();
    delete _impl;
}

void FocusWindow::pump() {
    MSG message;
    // A null window handle takes every message of this thread, not only this window's.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

struct AutostartSandbox::Impl {
    std::wstring path;
    HKEY root = nullptr;
};

AutostartSandbox::AutostartSandbox(bool with_run_key) : _impl(new Impl) {
    // The process id keeps test processes running in parallel from sharing a scratch key.
    _impl->path = L"Software\\VeltoTests\\sandbox-" + std::to_wstring(GetCurrentProcessId());
    // Drops anything left under the same name by an earlier process.
    RegDeleteTreeW(HKEY_CURRENT_USER, _impl->path.c_str());
    if (RegCreateKeyExW(HKEY_CURRENT_USER, _impl->path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, &_impl->root, nullptr) != ERROR_SUCCESS)
        throw std::runtime_error("Cannot create the scratch registry key");
    if (with_run_key) {
        HKEY run = nullptr;
        // Created under the scratch root, so the Run key path under the redirected
        // HKEY_CURRENT_USER resolves to it.
        if (RegCreateKeyExW(_impl->root, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", 0,
                            nullptr, 0, KEY_ALL_ACCESS, nullptr, &run, nullptr) != ERROR_SUCCESS)
            throw std::runtime_error("Cannot create the scratch Run key");
        RegCloseKey(run);
    }
    // Redirects HKEY_CURRENT_USER for this process only.
    if (RegOverridePredefKey(HKEY_CURRENT_USER, _impl->root) != ERROR_SUCCESS)
        throw std::runtime_error("Cannot redirect HKEY_CURRENT_USER");
}

AutostartSandbox::~AutostartSandbox() {
    // Restored first; otherwise the deletions below would resolve inside the scratch key itself.
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    RegCloseKey(_impl->root);
    RegDeleteTreeW(HKEY_CURRENT_USER, _impl->path.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\VeltoTests"); // only when empty
    delete _impl;
}

} // namespace testsupport
