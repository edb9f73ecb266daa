// Where the popup stands, how tall it is, and how it slides in and out.

#include "popup/clipboard_popup.h"

#include "app/scale.h"
#include "widgets/floating_picture.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Slides start and end this far beyond the screen edge (unscaled).
constexpr int SLIDE_OFFSET = 20;
// Each tick moves 18 % of the remaining distance, at least 2 px: an ease-out.
constexpr double STEP_FACTOR = 0.18;
constexpr double MIN_STEP = 2.0;
constexpr int TICK_MS = 8;
constexpr int PREVIEW_CODE_POINTS = 24;

QRect primary_available_geometry() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

// Top-left that puts a window of `size` S(8) inside the bottom-right corner of `area`.
QPoint corner_of(const QRect& area, const QSize& size) {
    return {area.x() + area.width() - size.width() - S(8),
            area.y() + area.height() - size.height() - S(8)};
}

int below(const QRect& area) {
    return area.y() + area.height() + SLIDE_OFFSET;
}

// A coordinate of a remembered position: a number a window position can hold.
std::optional<int> coordinate(const Settings& value) {
    if (!value.is_number())
        return std::nullopt;
    const double number = value.get<double>();
    if (!(std::abs(number) <= std::numeric_limits<int>::max()))
        return std::nullopt;
    return static_cast<int>(number);
}

// The remembered free position, when the record holds exactly two numbers.
std::optional<QPoint> saved_position(const Settings& settings) {
    const auto it = settings.find("saved_position");
    if (it == settings.end() || !it->is_array() || it->size() != 2)
        return std::nullopt;
    const std::optional<int> x = coordinate((*it)[0]);
    const std::optional<int> y = coordinate((*it)[1]);
    if (!x || !y)
        return std::nullopt;
    return QPoint(*x, *y);
}

QTimer* make_tick_timer(QObject* owner) {
    auto* timer = new QTimer(owner);
    timer->setInterval(TICK_MS);
    return timer;
}

} // namespace

QRect ClipboardPopup::_cursor_screen_geometry() const {
    const QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    return screen ? screen->availableGeometry() : primary_available_geometry();
}

// In free-position mode, stores where the popup stands or, while it is still sliding in, the
// place it is heading for. A place part-way up was never chosen and may lie below the screen,
// where the popup would then always open unseen.
void ClipboardPopup::_remember_place() {
    if (!setting_bool(settings, "free_position"))
        return;
    const bool sliding_in = _slide_in_timer && _slide_in_timer->isActive();
    const QPoint place =
        sliding_in ? QPoint(_slide_in_x, static_cast<int>(_slide_in_end_y)) : pos();
    settings["saved_position"] = Settings::array({place.x(), place.y()});
    save_settings(settings);
}

void ClipboardPopup::_reposition() {
    if (setting_bool(settings, "free_position"))
        return;
    const QRect area = setting_bool(settings, "follow_cursor") ? _cursor_screen_geometry()
                                                               : primary_available_geometry();
    move(corner_of(area, size()));
}

void ClipboardPopup::_snap_free() {
    outer->setMinimumHeight(0);
    outer->setMaximumHeight(QWIDGETSIZE_MAX);
    setMinimumHeight(0);
    setMaximumHeight(QWIDGETSIZE_MAX);
    // Let the layout see every change made so far (queued signals may run here too).
    QCoreApplication::processEvents();
    outer->layout()->activate();
    const int h = outer->sizeHint().height();
    outer->setFixedHeight(h);
    setFixedHeight(h);
    _reposition();
}

void ClipboardPopup::_snap() {
    if (_frozen_h)
        _reposition();
    else
        _snap_free();
}

void ClipboardPopup::_do_slide_in() {
    if (_slide_in_timer && _slide_in_timer->isActive())
        _slide_in_timer->stop();
    if (!_frozen_h)
        _snap_free();

    QPoint target;
    int start_y = 0;
    if (setting_bool(settings, "free_position")) {
        target = saved_position(settings).value_or(corner_of(primary_available_geometry(), size()));
        start_y = target.y() + height() + SLIDE_OFFSET;
    } else {
        const QRect area = setting_bool(settings, "follow_cursor") ? _cursor_screen_geometry()
                                                                   : primary_available_geometry();
        target = corner_of(area, size());
        start_y = below(area);
    }

    move(target.x(), start_y);
    show();
    raise();
    _slide_in_cur = start_y;
    _slide_in_end_y = target.y();
    _slide_in_x = target.x();
    if (!_slide_in_timer) {
        _slide_in_timer = make_tick_timer(this);
        connect(_slide_in_timer, &QTimer::timeout, this, &ClipboardPopup::_slide_in_tick);
    }
    _slide_in_timer->start();
}

void ClipboardPopup::_slide_in_tick() {
    const double d = _slide_in_cur - _slide_in_end_y;
    _slide_in_cur -= std::max(d * STEP_FACTOR, MIN_STEP);
    if (_slide_in_cur <= _slide_in_end_y) {
        _slide_in_cur = _slide_in_end_y;
        _slide_in_timer->stop();
    }
    move(_slide_in_x, static_cast<int>(_slide_in_cur));
}

void ClipboardPopup::slide_out() {
    // A running slide-out goes on; the position stored at its start stays.
    if (_slt && _slt->isActive())
        return;
    _remember_place();
    if (_slide_in_timer && _slide_in_timer->isActive())
        _slide_in_timer->stop();
    _sl_end = below(primary_available_geometry());
    _sl_x = x();
    _sl_cur = y();
    if (!_slt) {
        _slt = make_tick_timer(this);
        connect(_slt, &QTimer::timeout, this, &ClipboardPopup::_slide_tick2);
    }
    _slt->start();
}

void ClipboardPopup::_slide_tick2() {
    const double d = _sl_end - _sl_cur;
    _sl_cur += std::max(d * STEP_FACTOR, MIN_STEP);
    move(_sl_x, static_cast<int>(_sl_cur));
    if (_sl_cur >= _sl_end - MIN_STEP) {
        _slt->stop();
        hide();
        // Re-fitted while hidden, so the next slide-in starts from a placed window.
        _snap();
    }
}

void ClipboardPopup::show_with_text(const QString& text) {
    clipboard_text = text.trimmed();
    preview->setText(preview_of(clipboard_text, PREVIEW_CODE_POINTS));
    if (setting_bool(settings, "floating_mode") && !isVisible()) {
        _floating->fade_in();
        return;
    }
    if (!setting_bool(settings, "auto_open") && !isVisible())
        return;
    if (isVisible()) {
        raise();
        return;
    }
    _do_slide_in();
}

void ClipboardPopup::_toggle_visible() {
    if (isVisible())
        slide_out();
    else
        _do_slide_in();
}

void ClipboardPopup::_on_floating_clicked() {
    _do_slide_in();
}

void ClipboardPopup::closeEvent(QCloseEvent* event) {
    _remember_place();
    QWidget::closeEvent(event);
}

void ClipboardPopup::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && setting_bool(settings, "free_position"))
        _drag_pos = event->globalPosition().toPoint() - frameGeometry().topLeft();
    QWidget::mousePressEvent(event);
}

void ClipboardPopup::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() == Qt::LeftButton && _drag_pos && setting_bool(settings, "free_position"))
        move(event->globalPosition().toPoint() - *_drag_pos);
    QWidget::mouseMoveEvent(event);
}

void ClipboardPopup::mouseReleaseEvent(QMouseEvent* event) {
    _drag_pos.reset();
    QWidget::mouseReleaseEvent(event);
}
