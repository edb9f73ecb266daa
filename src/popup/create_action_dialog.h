#pragma once
// The small frameless dialog that asks for a new custom action's name and prompt, and optionally
// its own provider, model and temperature.

#include <QCheckBox>
#include <QDialog>
#include <QFrame>
#include <QLineEdit>
#include <QPoint>
#include <optional>
#include <utility>

#include "state/provider_profiles.h"

class QComboBox;
class QDoubleSpinBox;

class CreateActionDialog : public QDialog {
    Q_OBJECT
public:
    // `profiles`: the provider profiles the action may use besides the active provider.
    explicit CreateActionDialog(QWidget* parent, const QStringList& profiles = {});

    // (name, prompt), each trimmed.
    std::pair<QString, QString> get_values() const;
    // Whether "Replace without asking" was ticked.
    bool replace_without_asking() const;
    // The action's own provider, model and temperature; unset where left as they are.
    ActionOptions options() const;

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
    QComboBox* provider_box;
    QLineEdit* model_field;
    QDoubleSpinBox* temperature_box;
    std::optional<QPoint> _drag_pos;
};
