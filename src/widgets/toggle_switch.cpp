/*
 * A switch whose _checked state flips at once on a left press or an accessibility action.
 * Meanwhile _anim, 0 for off and 1 for on, eases toward that state on a 12 ms timer and drives the
 * painted track colour and knob position. set_checked() jumps _anim without the timer. An
 * accessibility interface, installed through a factory when the first switch is built, reports the
 * switch as a checkable check box, and state changes are announced to it.
 */
#include "widgets/toggle_switch.h"

#include "core/scale.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QColor>
#include <QMouseEvent>
#include <QPainter>
#include <cmath>

namespace {

constexpr int TICK_MS = 12;

} // namespace

// Lets assistive technology see the switch as a check box and toggle it.
class ToggleSwitchAccessible : public QAccessibleWidget {
public:
    explicit ToggleSwitchAccessible(ToggleSwitch* w) : QAccessibleWidget(w, QAccessible::CheckBox) {
        // Ties the toggled signal to this interface as the signal that changes its state.
        addControllingSignal(QStringLiteral("toggled(bool)"));
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = true;
        s.checked = toggle_switch()->is_checked();
        return s;
    }

    QStringList actionNames() const override { return {toggleAction(), pressAction()}; }

    void doAction(const QString& name) override {
        // Both action names flip the switch the same way a left press does.
        if (name == toggleAction() || name == pressAction())
            toggle_switch()->toggle_by_user();
    }

private:
    ToggleSwitch* toggle_switch() const { return static_cast<ToggleSwitch*>(widget()); }
};

namespace {

QAccessibleInterface* toggle_switch_factory(const QString& class_name, QObject* object) {
    // Returns null for every other class, leaving those objects to other factories and the default
    // handling.
    if (class_name == QLatin1String("ToggleSwitch") && object && object->isWidgetType())
        return new ToggleSwitchAccessible(static_cast<ToggleSwitch*>(object));
    return nullptr;
}

} // namespace

ToggleSwitch::ToggleSwitch(bool checked, QWidget* parent)
    : QWidget(parent), _checked(checked), _anim(checked ? 1.0 : 0.0), _w(S(36)), _h(S(20)) {
    // A function-local static runs its initialiser once per process, so the factory is installed
    // on the first construction only.
    static const bool factory_installed = [] {
        QAccessible::installFactory(toggle_switch_factory);
        return true;
    }();
    (void)factory_installed;

    setFixedSize(_w, _h);
    setCursor(Qt::PointingHandCursor);
    _timer.setInterval(TICK_MS);
    connect(&_timer, &QTimer::timeout, this, &ToggleSwitch::tick);
}

void ToggleSwitch::set_checked(bool v) {
    const bool changed = v != _checked;
    _checked = v;
    _anim = v ? 1.0 : 0.0;
    update();
    // Notifies only on a real change, so setting the same value twice announces nothing.
    if (changed)
        notify_accessibility();
}

void ToggleSwitch::toggle_by_user() {
    // Flipped before the timer starts, so tick() already eases toward the new state.
    _checked = !_checked;
    _timer.start();
    notify_accessibility();
    emit toggled(_checked);
}

void ToggleSwitch::notify_accessibility() {
    if (!QAccessible::isActive())
        return;
    QAccessible::State changed;
    // Marks which state flag changed, not its new value; readers query state() for that.
    changed.checked = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
}

void ToggleSwitch::mousePressEvent(QMouseEvent* event) {
    // Every press stays with the switch; only the left button toggles it.
    event->accept();
    if (event->button() == Qt::LeftButton)
        toggle_by_user();
}

void ToggleSwitch::tick() {
    const double goal = _checked ? 1.0 : 0.0;
    const double d = goal - _anim;
    // Snaps once within 0.05 of the goal, which also stops a timer that set_checked() left
    // running.
    if (std::abs(d) < 0.05) {
        _anim = goal;
        _timer.stop();
    } else {
        // Moves a quarter of the remaining distance per tick: from 0 it reaches 0.25, 0.44, 0.58,
        // ... 0.958 after 11 ticks and snaps to 1 on the 12th, about 144 ms.
        _anim += 0.25 * d;
    }
    update();
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double a = _anim;

    const int radius = _h / 2;
    // Interpolates from (58, 58, 66) when off to (94, 92, 230) when on.
    const QColor track(static_cast<int>(58 + 36 * a), static_cast<int>(58 + 34 * a),
                       static_cast<int>(66 + 164 * a));
    p.setPen(Qt::NoPen);
    p.setBrush(track);
    p.drawRoundedRect(QRectF(0, 0, _w, _h), radius, radius);

    const int td = _h - S(4);
    // The knob travels from S(2) at a = 0 to _w - td - S(2) at a = 1, keeping the same margin at
    // both ends.
    const int knob_x = static_cast<int>(S(2) + a * (_w - td - S(4)));
    p.setBrush(QColor(0xff, 0xff, 0xff));
    p.drawEllipse(QRectF(knob_x, S(2), td, td));
}
