/*
 * Builds a small hint explaining, per desktop, how to bind the toggle shortcut through the desktop
 * itself, with a button that copies the command to bind. needed() says whether to show it, which
 * is the case for every desktop except X11 and Windows. show_desktop_binding() switches between
 * that explanation with the copy button and a line naming a binding the desktop already holds.
 */
#include "popup/desktop_shortcut_hint.h"

#include "core/scale.h"
#include "input/session_clipboard.h"
#include "platform/desktop.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>

DesktopShortcutHint::DesktopShortcutHint(QWidget* parent) : QWidget(parent) {
    setObjectName("desktop_shortcut_hint");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(S(4));
    _text = new QLabel(explanation());
    _text->setObjectName("desktop_shortcut_text");
    // Plain text keeps the "<command>" placeholder in the sway example visible instead of reading
    // it as markup.
    _text->setTextFormat(Qt::PlainText);
    _text->setWordWrap(true);
    _text->setStyleSheet(
        QString("color:#9a9aa2;font-size:%1px;background:transparent;border:none;").arg(S(10)));
    layout->addWidget(_text);

    _copy = new QPushButton("Copy command: " + toggle_command());
    _copy->setObjectName("copy_toggle_command");
    _copy->setAccessibleName("Copy command");
    _copy->setCursor(Qt::PointingHandCursor);
    _copy->setStyleSheet(QString("QPushButton{background:#2a2a30;border:none;border-radius:%1px;"
                                 "padding:%2px;font-size:%3px;color:#e5e5e5;text-align:left;}"
                                 "QPushButton:hover{background:#34343c;}")
                             .arg(S(6))
                             .arg(S(5))
                             .arg(S(10)));
    layout->addWidget(_copy);
    connect(_copy, &QPushButton::clicked, this, [this] {
        copy_to_clipboard(toggle_command());
        _copy->setText("✓ Copied: " + toggle_command());
        // The button is the timer's context, so the restore is dropped if the button is gone
        // before two seconds pass.
        QTimer::singleShot(2000, _copy,
                           [this] { _copy->setText("Copy command: " + toggle_command()); });
    });
}

bool DesktopShortcutHint::needed() {
    const platform::Desktop desktop = platform::current_desktop();
    return desktop != platform::Desktop::x11 && desktop != platform::Desktop::windows;
}

QString DesktopShortcutHint::toggle_command() {
    const QString program = QCoreApplication::applicationFilePath();
    const QString on_path = QStandardPaths::findExecutable("velto");
    // The short form is used only when the executable found on PATH resolves to the same file as
    // the running program. Otherwise the full path goes in single quotes.
    if (!on_path.isEmpty() &&
        QFileInfo(on_path).canonicalFilePath() == QFileInfo(program).canonicalFilePath())
        return "velto --toggle";
    // Each quote inside the path becomes '\'' for the shell, so /opt/it's/app gives
    // '/opt/it'\''s/app' --toggle.
    return "'" + QString(program).replace("'", "'\\''") + "' --toggle";
}

QString DesktopShortcutHint::explanation() {
    const QString intro = "In this Wayland session the shortcut works only while an X11 window "
                          "has the focus. To use it everywhere, ";
    switch (platform::current_desktop()) {
    case platform::Desktop::gnome_wayland:
        return intro + "open Settings → Keyboard → View and Customize Shortcuts → Custom "
                       "Shortcuts → \"+\", name it Velto, paste the command and press the keys.";
    case platform::Desktop::kde_wayland:
        return intro + "open System Settings → Shortcuts → Add New → Command or Script…, paste "
                       "the command and set the keys.";
    case platform::Desktop::wlroots:
        return intro + "bind the keys in your compositor's configuration, e.g. for sway: "
                       "bindsym Ctrl+Shift+space exec <command>.";
    default:
        return intro + "bind the keys to the command in your desktop's keyboard settings.";
    }
}

void DesktopShortcutHint::show_desktop_binding(const std::optional<QString>& trigger) {
    // No value means the desktop holds no binding, so the copy button and the instructions show.
    // An empty trigger means a binding whose keys are unknown; any other value is shown as the
    // keys.
    _copy->setVisible(!trigger);
    if (!trigger)
        _text->setText(explanation());
    else if (trigger->isEmpty())
        _text->setText("Bound by the desktop: choose its keys in the desktop's shortcut settings.");
    else
        _text->setText("Bound by the desktop: " + *trigger);
}
