#pragma once
// Under a Wayland session the program's own shortcut sees only keys typed into X11 windows. This
// note under the shortcut row says how to bind the toggle command in the desktop's own keyboard
// settings instead, with a button that copies the command.

#include <QString>
#include <QWidget>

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

private:
    QLabel* _text = nullptr;
    QPushButton* _copy = nullptr;
};
