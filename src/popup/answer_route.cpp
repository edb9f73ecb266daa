#include "popup/answer_route.h"

#include "input/preview.h"
#include "input/session_clipboard.h"
#include "popup/answer_session.h"
#include "popup/main_view.h"
#include "popup/popup_window.h"
#include "popup/selection_bridge.h"

#include <utility>

namespace {

constexpr int SELECTION_PREVIEW_CODE_POINTS = 30;

} // namespace

AnswerRoute::AnswerRoute(AnswerSession& session, SelectionBridge& bridge, PopupWindow& window,
                         QObject* parent)
    : QObject(parent), _session(session), _bridge(bridge), _window(window) {
    MainView& view = *_window.main_view();
    connect(&_session, &AnswerSession::completed, this, &AnswerRoute::on_completed);
    connect(&_bridge, &SelectionBridge::copy_sent, this, [this] {
        _window.show();
        _window.raise();
    });
    connect(&_bridge, &SelectionBridge::captured, this, &AnswerRoute::on_captured);
    connect(&_bridge, &SelectionBridge::capture_failed, this,
            [this, &view](const QString& message) {
                on_captured({});
                view.show_error(message);
            });
    connect(&_bridge, &SelectionBridge::pasted, &_window, &PopupWindow::slide_out);
    connect(&_bridge, &SelectionBridge::paste_failed, this, [this, &view](const QString& message) {
        if (!_window.isVisible())
            emit show_requested(); // hidden for a native window: the message must show
        view.show_error(message);
        offer_answer_tools(true);
    });
}

// A run on the selection copies it first; a run on the copied text may go back to the window the
// shortcut opened the popup over.
void AnswerRoute::run(const Action& action, bool on_selection) {
    if (_bridge.is_busy())
        return;
    // The shortcut's window stays the source while the popup has the focus or that window is
    // still the active one (a native window of a Wayland session keeps the focus throughout).
    if (!_window.isActiveWindow() && _window.foreign_active_window() != _bridge.source())
        _bridge.forget_source();
    if (on_selection) {
        capture(action);
        return;
    }
    // What is on the clipboard at the moment of the click, untrimmed; never a secret.
    const QString text = clipboard_text_unless_secret();
    if (text.trimmed().isEmpty())
        return;
    _on_selection = false;
    _bridge.set_target(_bridge.source());
    _session.start(action, text);
}

void AnswerRoute::capture(const Action& action) {
    _pending = action;
    _window.set_waiting(true);
    _window.main_view()->set_status("Copying the selection…");
    // Hiding takes the focus away, which forgets the source: asked for first.
    const platform::WindowRef source = _bridge.source();
    _window.hide();
    _bridge.capture(source, static_cast<platform::WindowId>(_window.winId()));
}

void AnswerRoute::on_captured(const QString& text) {
    const std::optional<Action> action = std::exchange(_pending, std::nullopt);
    MainView& view = *_window.main_view();
    view.set_status({});
    _window.set_waiting(false);
    _window.show();
    _window.raise();
    if (!action || text.trimmed().isEmpty())
        return;
    view.set_preview(first_line_preview(text, SELECTION_PREVIEW_CODE_POINTS));
    _on_selection = true;
    _session.start(*action, text);
}

void AnswerRoute::on_completed(bool whole) {
    offer_answer_tools(whole);
    const std::optional<Action>& action = _session.action();
    if (whole && action && action->replace && _on_selection)
        replace_selection();
}

void AnswerRoute::offer_answer_tools(bool whole) {
    const bool replace = whole && _bridge.target() && !_session.answer().isEmpty();
    _window.main_view()->show_answer_tools(replace, _session.action().has_value());
}

void AnswerRoute::replace_selection() {
    if (_bridge.is_busy() || _session.answer().isEmpty() || !_bridge.target() ||
        _session.is_running())
        return;
    _window.main_view()->show_answer_tools(false, true);
    // A native window of a Wayland session cannot be brought back by name: the compositor gives
    // it the focus again once the popup is gone.
    if (_bridge.target().id == platform::NATIVE_WINDOW)
        _window.hide();
    _bridge.paste(_session.answer());
}
