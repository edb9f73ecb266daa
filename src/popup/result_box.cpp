#include "popup/result_box.h"

#include <QAbstractTextDocumentLayout>
#include <QScrollBar>
#include <cmath>

namespace {

// The least the box shows when the window is short of room, in lines.
constexpr int MIN_LINES = 3;

} // namespace

ResultBox::ResultBox(QWidget* parent) : QTextEdit(parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            &ResultBox::on_document_size);
}

void ResultBox::restart_height() {
    _wanted = 0;
    updateGeometry();
}

// The frame and padding around the text.
int ResultBox::chrome() const {
    return viewport()->height() > 0 ? height() - viewport()->height() : 2 * frameWidth();
}

// Only a height measured at the same width counts as less: a first layout at another width says
// nothing.
void ResultBox::on_document_size(const QSizeF& size) {
    const int height = static_cast<int>(std::ceil(size.height()));
    const qreal width = document()->textWidth();
    if (height == _wanted || (height < _wanted && width == _width))
        return;
    _wanted = height;
    _width = width;
    updateGeometry();
    emit wanted_height_changed();
}

QSize ResultBox::sizeHint() const {
    return {QTextEdit::sizeHint().width(),
            std::max(_wanted, minimumSizeHint().height() - chrome()) + chrome()};
}

QSize ResultBox::minimumSizeHint() const {
    return {0, MIN_LINES * fontMetrics().lineSpacing() +
                   2 * static_cast<int>(document()->documentMargin()) + chrome()};
}
