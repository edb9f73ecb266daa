#pragma once
// The box the answer is shown in: read-only, and asking for the height of its document, so the
// window grows with the answer (the window bounds it by the screen and the box then scrolls).
// While one answer is shown it never asks for less, so nothing under the pointer moves back.

#include <QTextEdit>

class ResultBox : public QTextEdit {
    Q_OBJECT
public:
    explicit ResultBox(QWidget* parent = nullptr);

    // A new answer begins: the box may ask for less again.
    void restart_height();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

signals:
    // The height the box asks for grew.
    void wanted_height_changed();

private:
    void on_document_size(const QSizeF& size);
    int chrome() const;

    int _wanted = 0;   // the document's height so far
    qreal _width = -1; // the width it was measured at
};
