#pragma once
// The small frameless dialog that asks for a new custom action's name and prompt.

#include <QCheckBox>
#include <QDialog>
#include <QFrame>
#include <QLineEdit>
#include <QPoint>
#include <optional>
#include <utility>

class CreateActionDialog : public QDialog {
    Q_OBJECT
public:
    explicit CreateActionDialog(QWidget* parent);

    // (name, prompt), each trimmed.
    std::pair<QString, QString> get_values() const;
    // Whether "Replace without asking" was ticked.
    bool replace_without_asking() const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    // Opens inside the available area of its screen.
    void showEvent(QShowEvent* event) override;

private:
    void on_create();

    QFrame* outer;
    QLineEdit* name_field;
    QLineEdit* prompt_field;
    QCheckBox* replace_check;
    std::optional<QPoint> _drag_pos;
};
