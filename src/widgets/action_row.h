#pragma once
// One action of the popup: a full-width button with the label and a small delete button laid
// over its right end.

#include <QPushButton>
#include <QString>
#include <QWidget>

QString _build_action_btn_style();

class ActionRow : public QWidget {
    Q_OBJECT
public:
    ActionRow(const QString& label, const QString& prompt, QWidget* parent = nullptr);

    // Act on the action button only, so the delete button keeps its own state and tooltip.
    void setEnabled(bool v);
    void setToolTip(const QString& t);

    const QString label;
    const QString prompt;
    QPushButton* action_btn;
    QPushButton* del_btn;

signals:
    void delete_requested(const QString& label);

protected:
    void resizeEvent(QResizeEvent* event) override;
};
