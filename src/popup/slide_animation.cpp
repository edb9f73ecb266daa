/*
 * Slides a window vertically on a timer, covering a share of the remaining distance each tick, so
 * the motion eases out. start sets the column and both ends; stop halts without finished.
 */
#include "popup/slide_animation.h"

#include <QWidget>
#include <algorithm>

namespace {

// Example: 100 pixels away the step is 18; 5 pixels away it is 0.9, so the floor of 2 is taken.
constexpr double STEP_FACTOR = 0.18;
constexpr double MIN_STEP = 2.0;
constexpr int TICK_MS = 8;

} // namespace

SlideAnimation::SlideAnimation(QWidget* window, Direction direction)
    : QObject(window), _window(window), _direction(direction) {
    _timer.setInterval(TICK_MS);
    connect(&_timer, &QTimer::timeout, this, &SlideAnimation::tick);
}

void SlideAnimation::start(int x, double from_y, double to_y) {
    _x = x;
    _cur = from_y;
    _end = to_y;
    _timer.start();
}

void SlideAnimation::stop() {
    _timer.stop();
}

void SlideAnimation::tick() {
    if (_direction == Direction::Up) {
        // Ends exactly on the target.
        _cur -= std::max((_cur - _end) * STEP_FACTOR, MIN_STEP);
        const bool arrived = _cur <= _end;
        if (arrived)
            _cur = _end;
        _window->move(_x, static_cast<int>(_cur));
        if (arrived) {
            _timer.stop();
            emit finished();
        }
        return;
    }
    // Ends within one smallest step of the target, which lies off the screen.
    _cur += std::max((_end - _cur) * STEP_FACTOR, MIN_STEP);
    _window->move(_x, static_cast<int>(_cur));
    // Stopping within MIN_STEP means the last small steps are never taken.
    if (_cur >= _end - MIN_STEP) {
        _timer.stop();
        emit finished();
    }
}
