#pragma once
// A one-line label that never asks for more width than it is given: text too long for it ends in
// "…" (whatever the script), and the tooltip then shows it whole.

#include <QLabel>

class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString& text = {}, QWidget* parent = nullptr);

    // The whole text; text() is what is shown.
    void set_full_text(const QString& text);
    QString full_text() const { return _full; }

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();

    QString _full;
};
