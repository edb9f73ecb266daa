#pragma once
// The settings button on which the user records the global shortcut by pressing it.

#include <QPushButton>
#include <QStringList>

// Vocabulary: the name of a Qt key, or an empty string for a key without a name.
QString key_name(int qt_key);
bool is_modifier_name(const QString& name);
QString combo_string(const QStringList& keys);  // "ctrl+shift+space"
QString combo_display(const QStringList& keys); // "CTRL + SHIFT + SPACE" or "Click to set"

class ShortcutButton : public QPushButton {
    Q_OBJECT
public:
    explicit ShortcutButton(const QStringList& keys, QWidget* parent = nullptr);
    ~ShortcutButton() override;

    QStringList keys() const { return _keys; }
    bool isRecording() const { return _recording; }

signals:
    void shortcut_changed(const QStringList& keys);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    void _start_recording();
    void _cancel();
    void _finish();
    void _apply_style();

    QStringList _keys;
    bool _recording = false;
    QStringList _recorded;
};
