#pragma once
// One action of the popup: a full-width button with the label and a small delete button laid
// over its right end. A left click triggers the action, a right click triggers it on the
// selection; the row knows nothing of requests or settings.

#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;

QString action_button_style();

class ActionRow : public QWidget {
    Q_OBJECT
public:
    explicit ActionRow(const QString& label, QWidget* parent = nullptr);

    QString label() const { return _label; }

    // Act on the action button only, so the delete button keeps its own state and tooltip.
    void setEnabled(bool enabled);
    bool is_action_enabled() const;

    // Keyboard use: a faint key name at the right edge ("" hides it), and the row the arrow keys
    // have reached.
    void set_key_hint(const QString& hint);
    QString key_hint() const;
    void set_current(bool current);
    bool is_current() const { return _current; }

signals:
    void triggered();
    void triggered_on_selection();
    void delete_requested();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void show_label();
    void place_key_hint();

    const QString _label;
    QPushButton* _action_btn;
    QPushButton* _del_btn;
    QLabel* _key_hint = nullptr;
    bool _current = false;
};
