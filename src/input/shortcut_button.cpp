#include "input/shortcut_button.h"

#include "core/scale.h"
#include "input/key_vocabulary.h"
#include "platform/keyboard_hook.h"

#include <QKeyEvent>

namespace {

constexpr int MAX_RECORDED_KEYS = 3;

bool has_ordinary_key(const QStringList& names) {
    for (const QString& name : names)
        if (!is_modifier_name(name))
            return true;
    return false;
}

QString button_style(bool recording) {
    const char* background = recording ? "#1a1a26" : "#1c1c20";
    const char* border = recording ? "#5e5ce6" : "#2e2e34";
    const char* color = recording ? "#aaaaff" : "#d0d0d0";
    return QString("QPushButton{background:%1;border:1px solid %2;color:%3;border-radius:%4px;"
                   "padding:%5px %6px;font-size:%7px;}"
                   "QPushButton:hover{border-color:#5e5ce6;}")
        .arg(background, border, color)
        .arg(S(7))
        .arg(S(6))
        .arg(S(10))
        .arg(S(12));
}

// The name of the key of a real key event as the global shortcut's listener names it, so that a
// recorded combination is one the listener matches (on X11 Shift+Alt gives Qt's Meta, which the
// listener calls "alt"; a Cyrillic layout's letters are named by their Latin letters). Synthetic
// events carry no scan code and are named by their Qt key.
QString recorded_name(const QKeyEvent* event) {
    if (event->nativeScanCode() != 0) {
        if (const auto name = platform::physical_key_name(event->nativeScanCode()))
            return QString::fromStdString(*name);
    }
    return key_name(event->key());
}

} // namespace

ShortcutButton::ShortcutButton(const QStringList& keys, QWidget* parent)
    : QPushButton(parent), _keys(keys) {
    setText(combo_display(_keys));
    setAccessibleName("Shortcut");
    apply_style();
    connect(this, &QPushButton::clicked, this, &ShortcutButton::start_recording);
}

void ShortcutButton::start_recording() {
    if (_recording)
        return;
    _recording = true;
    _recorded.clear();
    setText("Press keys…");
    apply_style();
    grabKeyboard();
    // Pressing the current combination to record it again must not also toggle the popup.
    platform::pause_hotkeys(true);
}

ShortcutButton::~ShortcutButton() {
    if (_recording)
        platform::pause_hotkeys(false);
}

bool ShortcutButton::event(QEvent* event) {
    if (_recording) {
        // While recording every key belongs to the recording: Tab must not move the focus and
        // no window shortcut may take a key away.
        if (event->type() == QEvent::ShortcutOverride) {
            event->accept();
            return true;
        }
        if (event->type() == QEvent::KeyPress) {
            keyPressEvent(static_cast<QKeyEvent*>(event));
            return true;
        }
    }
    return QPushButton::event(event);
}

void ShortcutButton::keyPressEvent(QKeyEvent* event) {
    if (!_recording) {
        QPushButton::keyPressEvent(event);
        return;
    }
    event->accept();
    if (event->key() == Qt::Key_Escape) {
        cancel();
        return;
    }
    const QString name = recorded_name(event);
    if (!name.isEmpty() && !_recorded.contains(name)) {
        _recorded << name;
        setText(combo_display(_recorded));
    }
    if (_recorded.size() >= MAX_RECORDED_KEYS)
        finish();
}

void ShortcutButton::keyReleaseEvent(QKeyEvent* event) {
    if (!_recording) {
        QPushButton::keyReleaseEvent(event);
        return;
    }
    event->accept();
    // An auto-repeat release is synthesised while the key is still held down.
    if (event->isAutoRepeat())
        return;
    if (has_ordinary_key(_recorded))
        finish();
}

void ShortcutButton::cancel() {
    releaseKeyboard();
    platform::pause_hotkeys(false);
    _recording = false;
    setText(combo_display(_keys));
    apply_style();
}

void ShortcutButton::finish() {
    releaseKeyboard();
    platform::pause_hotkeys(false);
    _recording = false;
    if (!_recorded.isEmpty())
        _keys = _recorded;
    setText(combo_display(_keys));
    apply_style();
    emit shortcut_changed(_keys);
}

void ShortcutButton::apply_style() {
    setStyleSheet(button_style(_recording));
}
