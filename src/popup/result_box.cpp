#include "popup/result_box.h"

#include "core/scale.h"
#include "popup/answer_format.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <cmath>

namespace {

// The least the box shows when the window is short of room, in lines.
constexpr int MIN_LINES = 3;

} // namespace

ResultBox::ResultBox(QWidget* parent) : QTextEdit(parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Qt's reader keeps the spaces of code as non-breaking ones; a line of code, like a long
    // address, then wraps where it must.
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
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

// A bar left of every quoted block that shows, one per quote level.
void ResultBox::paintEvent(QPaintEvent* event) {
    QTextEdit::paintEvent(event);
    QPainter painter(viewport());
    const QPoint scrolled(horizontalScrollBar()->value(), verticalScrollBar()->value());
    const qreal margin = document()->documentMargin();
    QAbstractTextDocumentLayout* layout = document()->documentLayout();
    for (QTextBlock block = cursorForPosition(QPoint(0, 0)).block(); block.isValid();
         block = block.next()) {
        const QRectF rect = layout->blockBoundingRect(block).translated(-scrolled);
        if (rect.top() > viewport()->height())
            break;
        const int level = block.blockFormat().intProperty(QTextFormat::BlockQuoteLevel);
        for (int i = 0; i < level; ++i)
            painter.fillRect(
                QRectF(margin + i * S(QUOTE_INDENT) + S(2), rect.top(), S(3), rect.height()),
                QColor("#3a3a44"));
    }
}
