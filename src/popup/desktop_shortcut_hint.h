#pragma once
// Under a Wayland session the program's own shortcut sees only keys typed into X11 windows. This
// note under the shortcut row says how to bind the toggle command in the desktop's own keyboard
// settings instead, with a button that copies the command. Where the desktop bound the shortcut
// itself (its global shortcuts portal), the note says which keys it bound instead.

#include <QString>
#include <QWidget>
#include <optional>

class QLabel;
class QPushButton;

class DesktopShortcutHint : public QWidget {
    Q_OBJECT
public:
    explicit DesktopShortcutHint(QWidget* parent = nullptr);

    // Whether the note applies to this session (a Wayland one).
    static bool needed();
    // The command to bind: `velto --toggle`, or the program's full path when that is not what
    // `velto` runs.
    static QString toggle_command();
    // Where this desktop binds a command to keys.
    static QString explanation();

    // The keys as the desktop names them once it bound the shortcut (empty when it names none);
    // nothing while it did not, which brings back the explanation.
    void show_desktop_binding(const std::optional<QString>& trigger);

private:
    QLabel* _text = nullptr;
    QPushButton* _copy = nullptr;
};
