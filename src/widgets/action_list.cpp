/*
 * Keeps the rows in a vertical layout inside a resizable scroll area, with the widget given to
 * set_last_widget held at the end. add_row inserts before that widget, and each change calls
 * updateGeometry so the enclosing layout asks for the new size hints. The preferred height is the
 * whole content, while the minimum drops to a few rows and lets the area scroll.
 */
#include "widgets/action_list.h"

#include "core/scale.h"

#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// The least height the list takes when the window is short of room: about two rows.
constexpr int MIN_HEIGHT = 75;

} // namespace

ActionList::ActionList(QWidget* parent)
    : QScrollArea(parent), _content(new QWidget()), _layout(new QVBoxLayout(_content)) {
    setObjectName("action_list");
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setWidgetResizable(true);
    setFocusPolicy(Qt::NoFocus);
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->setSpacing(S(7));
    _content->setObjectName("action_list_content");
    setWidget(_content);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        // Fires on every scroll step within one viewport height of the bottom, so it can repeat.
        // For example, with a maximum of 500 and a 200-pixel viewport, it fires for each value
        // from 300 up.
        if (verticalScrollBar()->maximum() - value <= viewport()->height())
            emit end_reached();
    });
}

void ActionList::add_row(QWidget* row) {
    // Before set_last_widget is called there is no last widget, so rows are appended at the end.
    _layout->insertWidget(_last ? _layout->indexOf(_last) : _layout->count(), row);
    updateGeometry();
}

void ActionList::remove_row(QWidget* row) {
    _layout->removeWidget(row);
    updateGeometry();
}

void ActionList::set_last_widget(QWidget* widget) {
    _last = widget;
    _layout->addWidget(widget);
    updateGeometry();
}

void ActionList::keep_in_view(QWidget* row) {
    ensureWidgetVisible(row, 0, 0);
}

int ActionList::content_height() const {
    return _layout->sizeHint().height();
}

QSize ActionList::sizeHint() const {
    return {QScrollArea::sizeHint().width(), content_height() + 2 * frameWidth()};
}

QSize ActionList::minimumSizeHint() const {
    // The smaller of the content height and S(MIN_HEIGHT), so a list shorter than that minimum
    // never asks for empty room.
    return {0, std::min(content_height(), S(MIN_HEIGHT)) + 2 * frameWidth()};
}
