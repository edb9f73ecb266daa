#pragma once
// The popup's column of actions: the action rows and, last, one more widget (the create button),
// in a list that scrolls when the window has no room for all of them. It asks for the height of
// all it holds and makes do with a few rows; rows keep their height and never overlap.

#include <QScrollArea>

class QVBoxLayout;

class ActionList : public QScrollArea {
    Q_OBJECT
public:
    explicit ActionList(QWidget* parent = nullptr);

    // Adds `row` after the rows already there, before the last widget.
    void add_row(QWidget* row);
    void remove_row(QWidget* row);
    void set_last_widget(QWidget* widget);
    // Scrolls so that `row` shows whole.
    void keep_in_view(QWidget* row);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // Scrolled to within a page of the end: the place to add more rows.
    void end_reached();

private:
    int content_height() const;

    QWidget* _content;
    QVBoxLayout* _layout;
    QWidget* _last = nullptr;
};
