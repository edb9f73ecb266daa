#include "widgets/elided_label.h"

#include <QResizeEvent>
#include <algorithm>

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    set_full_text(text);
}

void ElidedLabel::set_full_text(const QString& text) {
    _full = text;
    elide();
}

// Its height is one line; its width whatever the layout gives.
QSize ElidedLabel::minimumSizeHint() const {
    return {0, QLabel::minimumSizeHint().height()};
}

QSize ElidedLabel::sizeHint() const {
    return {0, QLabel::sizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

// A line break would make a second line: the first line is what shows.
void ElidedLabel::elide() {
    const QString line = _full.section('\n', 0, 0);
    const int room = contentsRect().width() - 2 * std::max(indent(), 0);
    // Until the label has a width nothing is measured: the fonts load when it is first shown.
    const QString shown = room > 0 ? fontMetrics().elidedText(line, Qt::ElideRight, room) : line;
    setText(shown);
    setToolTip(shown == _full ? QString() : _full);
}
