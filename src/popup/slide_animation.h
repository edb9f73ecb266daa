#pragma once
// Moves a window vertically to a target edge with an ease-out: every 8 ms by 18 % of the remaining
// distance, at least 2 px. Runs only while the window moves.

#include <QObject>
#include <QPoint>
#include <QTimer>

class QWidget;

class SlideAnimation : public QObject {
    Q_OBJECT
public:
    enum class Direction { Up, Down };

    SlideAnimation(QWidget* window, Direction direction);

    // Moves the window, tick by tick, from (x, from_y) to (x, to_y); the caller has placed it at
    // the start.
    void start(int x, double from_y, double to_y);
    void stop();
    bool is_active() const { return _timer.isActive(); }
    // Where the running (or last) slide ends.
    QPoint target() const { return {_x, static_cast<int>(_end)}; }
    // Aims a running slide at another place: the window moves to `to.x()` at once (the slide is
    // vertical) and on towards `to.y()`.
    void retarget(QPoint to) {
        _x = to.x();
        _end = to.y();
    }

signals:
    void finished();

private:
    void tick();

    QWidget* _window;
    Direction _direction;
    QTimer _timer;
    int _x = 0;
    double _cur = 0.0;
    double _end = 0.0;
};
