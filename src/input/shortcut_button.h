/*
 * A click starts recording with the keyboard grabbed and hotkeys paused; Escape restores the old
 * keys, while a third key or releasing a non-modifier commits and emits shortcut_changed.
 */
#pragma once
// The settings button on which the user records the global shortcut by pressing it.

#include <QPushButton>
#include <QStringList>

class ShortcutButton : public QPushButton {
    Q_OBJECT
public:
    explicit ShortcutButton(const QStringList& keys, QWidget* parent = nullptr);
    ~ShortcutButton() override;

    QStringList keys() const { return _keys; }
    bool is_recording() const { return _recording; }

signals:
    void shortcut_changed(const QStringList& keys);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    void start_recording();
    void cancel();
    void finish();
    void apply_style();

    QStringList _keys;
    bool _recording = false;
    // Distinct names pressed in the current recording; replaces _keys only when non-empty at
    // finish.
    QStringList _recorded;
};
