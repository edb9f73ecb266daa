// Pasting into another program's window on Windows: the foreground window, known by its handle,
// process and class, and a paste whose text is rendered on request (delayed rendering), so the
// program knows when the window's own process has taken it before it puts back every format the
// clipboard held.
#include "platform/window_paste.h"

#include "platform/clipboard.h"
#include "platform/keyboard_hook.h"
#include "platform/win32/win32_text.h"

#include <chrono>
#include <cstring>
#include <vector>

namespace platform {
namespace {

constexpr auto PASTE_WAIT = std::chrono::milliseconds(2000);

// A DWORD 0 under these keeps the text out of monitors, history and the cloud clipboard.
constexpr const wchar_t* EXCLUSION_FORMATS[] = {
    L"ExcludeClipboardContentFromMonitorProcessing", L"Clipboard Viewer Ignore",
    L"CanIncludeInClipboardHistory", L"CanUploadToCloudClipboard"};

void open_clipboard(HWND owner) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
    while (!OpenClipboard(owner)) {
        if (std::chrono::steady_clock::now() >= deadline)
            throw ClipboardError("The clipboard stayed locked by another program: " +
                                 win32::system_message(GetLastError()));
        Sleep(10);
    }
}

struct ClipboardCloser {
    ~ClipboardCloser() { CloseClipboard(); }
};

HGLOBAL global_copy(const void* bytes, size_t size) {
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size == 0 ? 1 : size);
    void* target = memory ? GlobalLock(memory) : nullptr;
    if (!target) {
        if (memory)
            GlobalFree(memory);
        throw ClipboardError("Out of memory for the clipboard");
    }
    if (size)
        std::memcpy(target, bytes, size);
    GlobalUnlock(memory);
    return memory;
}

// With the clipboard open and emptied by us.
void put(UINT format, const void* bytes, size_t size) {
    HGLOBAL memory = global_copy(bytes, size);
    if (!SetClipboardData(format, memory)) {
        const DWORD error = GetLastError();
        GlobalFree(memory);
        throw ClipboardError("Cannot put data on the clipboard: " + win32::system_message(error));
    }
}

// Formats whose data is a GDI object or the owner's own handle, not a memory block.
bool memory_format(UINT format) {
    switch (format) {
    case CF_BITMAP:
    case CF_METAFILEPICT:
    case CF_PALETTE:
    case CF_ENHMETAFILE:
    case CF_OWNERDISPLAY:
    case CF_DSPBITMAP:
    case CF_DSPMETAFILEPICT:
    case CF_DSPENHMETAFILE:
        return false;
    default:
        return !(format >= CF_PRIVATEFIRST && format <= CF_PRIVATELAST) &&
               !(format >= CF_GDIOBJFIRST && format <= CF_GDIOBJLAST);
    }
}

struct Format {
    UINT id;
    std::vector<char> bytes;
};

// Every memory format on the clipboard, in the owner's order. (Bitmaps come back from CF_DIB,
// which the system offers for every bitmap.)
std::vector<Format> snapshot(HWND owner) {
    open_clipboard(owner);
    const ClipboardCloser closer;
    std::vector<Format> formats;
    for (UINT format = EnumClipboardFormats(0); format != 0;
         format = EnumClipboardFormats(format)) {
        if (!memory_format(format))
            continue;
        HANDLE data = GetClipboardData(format);
        const void* bytes = data ? GlobalLock(data) : nullptr;
        if (!bytes)
            continue;
        const auto* begin = static_cast<const char*>(bytes);
        formats.push_back({format, std::vector<char>(begin, begin + GlobalSize(data))});
        GlobalUnlock(data);
    }
    return formats;
}

void restore(HWND owner, const std::vector<Format>& formats) {
    open_clipboard(owner);
    const ClipboardCloser closer;
    EmptyClipboard();
    for (const Format& format : formats)
        put(format.id, format.bytes.data(), format.bytes.size());
}

// The owner of the pasted text: renders it when the target's process asks for it after the key.
// The system renders only once, so a read by anyone else (a history tool) gets nothing: it would
// hide the target's own read.
struct PasteOwner {
    std::wstring text;
    DWORD target_process = 0;
    bool offering = false; // the text is still on offer (not after the clipboard went back)
    bool armed = false;    // the key has been sent
    bool rendered = false;
    HWND window = nullptr;

    bool asked_by_target() const {
        DWORD process = 0;
        const HWND reader = GetOpenClipboardWindow();
        return reader && GetWindowThreadProcessId(reader, &process) && process == target_process;
    }

    void render() {
        if (!offering)
            return;
        rendered = true;
        HGLOBAL memory = global_copy(text.c_str(), (text.size() + 1) * sizeof(wchar_t));
        if (!SetClipboardData(CF_UNICODETEXT, memory))
            GlobalFree(memory);
    }
};

LRESULT CALLBACK paste_owner_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* owner = reinterpret_cast<PasteOwner*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (owner && message == WM_RENDERFORMAT && wparam == CF_UNICODETEXT) {
        try {
            if (owner->armed && owner->asked_by_target())
                owner->render();
        } catch (const ClipboardError&) {
            // Out of memory: the paste gets nothing.
        }
        return 0;
    }
    if (owner && message == WM_RENDERALLFORMATS) {
        if (OpenClipboard(window)) {
            if (GetClipboardOwner() == window)
                owner->render();
            CloseClipboard();
        }
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

class OwnerWindow {
public:
    explicit OwnerWindow(PasteOwner& owner) {
        static const ATOM registered = [] {
            WNDCLASSW description{};
            description.lpfnWndProc = paste_owner_procedure;
            description.hInstance = GetModuleHandleW(nullptr);
            description.lpszClassName = L"VeltoPasteOwner";
            return RegisterClassW(&description);
        }();
        if (registered)
            _window = CreateWindowExW(0, L"VeltoPasteOwner", L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                      nullptr, GetModuleHandleW(nullptr), nullptr);
        if (!_window)
            throw ClipboardError("Cannot create the clipboard window: " +
                                 win32::system_message(GetLastError()));
        SetWindowLongPtrW(_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&owner));
        owner.window = _window;
    }
    ~OwnerWindow() { DestroyWindow(_window); }
    OwnerWindow(const OwnerWindow&) = delete;
    OwnerWindow& operator=(const OwnerWindow&) = delete;
    HWND get() const { return _window; }

private:
    HWND _window = nullptr;
};

// The text on the clipboard for the window to fetch, marked for history tools.
void offer(PasteOwner& owner) {
    open_clipboard(owner.window);
    const ClipboardCloser closer;
    if (!EmptyClipboard())
        throw ClipboardError("Cannot empty the clipboard: " +
                             win32::system_message(GetLastError()));
    owner.offering = true;
    SetClipboardData(CF_UNICODETEXT, nullptr);
    const DWORD no = 0;
    for (const wchar_t* format : EXCLUSION_FORMATS)
        put(RegisterClipboardFormatW(format), &no, sizeof(no));
}

void wait_for_render(PasteOwner& owner) {
    const auto deadline = std::chrono::steady_clock::now() + PASTE_WAIT;
    while (!owner.rendered) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return;
        MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(left.count()), QS_ALLINPUT,
                                    MWMO_INPUTAVAILABLE);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&message);
    }
}

bool is_front(HWND window) {
    return GetForegroundWindow() == window;
}

WindowRef describe(HWND window) {
    if (!window)
        return {};
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    wchar_t name[256] = {};
    const int length = GetClassNameW(window, name, 256);
    return {reinterpret_cast<WindowId>(window), static_cast<std::int64_t>(process),
            win32::to_utf8(std::wstring(name, length > 0 ? length : 0))};
}

// The text on the clipboard as an ordinary copy.
void put_plain_text(HWND owner, const std::wstring& text) {
    open_clipboard(owner);
    const ClipboardCloser closer;
    EmptyClipboard();
    put(CF_UNICODETEXT, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
}

} // namespace

WindowRef active_window() {
    return describe(GetForegroundWindow());
}

bool window_exists(const WindowRef& ref) {
    const HWND window = reinterpret_cast<HWND>(ref.id);
    return window && IsWindow(window) && IsWindowVisible(window) && describe(window) == ref;
}

bool activate_window(const WindowRef& ref, int timeout_ms) {
    const HWND window = reinterpret_cast<HWND>(ref.id);
    if (!window_exists(ref))
        return false;
    if (IsIconic(window))
        ShowWindow(window, SW_RESTORE);
    if (!SetForegroundWindow(window)) {
        // Windows lets only the foreground thread hand over the foreground: join its input.
        const DWORD front = GetWindowThreadProcessId(GetForegroundWindow(), nullptr);
        const DWORD self = GetCurrentThreadId();
        const bool joined = front != self && AttachThreadInput(self, front, TRUE);
        SetForegroundWindow(window);
        if (joined)
            AttachThreadInput(self, front, FALSE);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!is_front(window)) {
        if (std::chrono::steady_clock::now() >= deadline || !IsWindow(window))
            return false;
        Sleep(10);
    }
    return true;
}

PasteOutcome paste_into_window(const WindowRef& window, const std::string& text) {
    PasteOwner owner;
    owner.text = win32::to_wide(text);
    owner.target_process = static_cast<DWORD>(window.process_id);
    const OwnerWindow owner_window(owner);
    if (!activate_window(window)) {
        put_plain_text(owner_window.get(), owner.text);
        return PasteOutcome::window_gone;
    }
    const std::vector<Format> before = snapshot(owner_window.get());
    offer(owner);
    try {
        owner.armed = true;
        send_chord("ctrl+v");
    } catch (...) {
        owner.offering = false;
        restore(owner_window.get(), before);
        throw;
    }
    wait_for_render(owner);
    // Some systems ask the owner to render everything when its window goes, also after the
    // clipboard was put back: the answer must not come back then.
    owner.offering = false;
    if (!owner.rendered) {
        put_plain_text(owner_window.get(), owner.text);
        return PasteOutcome::not_taken;
    }
    restore(owner_window.get(), before);
    return PasteOutcome::pasted;
}

} // namespace platform
