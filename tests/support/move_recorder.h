#pragma once
// Records every place a widget is moved to while it is shown, for checking slide steps without
// reaching into the animation.

#include <QEvent>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QWidget>

class MoveRecorder : public QObject {
public:
    explicit MoveRecorder(QWidget* widget) : _widget(widget) { widget->installEventFilter(this); }

    QList<QPoint> places() const { return _places; }
    QList<int> ys() const {
        QList<int> ys;
        for (const QPoint& place : _places)
            ys << place.y();
        return ys;
    }
    void clear() { _places.clear(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A window system may confirm a move with a second event for the same place.
        if (watched == _widget && event->type() == QEvent::Move &&
            (_places.isEmpty() || _places.last() != _widget->pos()))
            _places << _widget->pos();
        return false;
    }

private:
    QWidget* _widget;
    QList<QPoint> _places;
};
