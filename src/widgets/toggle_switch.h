#pragma once
// An animated on/off switch: a rounded track whose knob eases to its side on every press.

#include <QTimer>
#include <QWidget>

class ToggleSwitch : public QWidget {
    Q_OBJECT
public:
    explicit ToggleSwitch(bool checked = false, QWidget* parent = nullptr);

    bool is_checked() const { return _checked; }
    // Sets the state at once, without animation and without emitting toggled().
    void set_checked(bool v);

    double anim() const { return _anim; }
    bool is_animating() const { return _timer.isActive(); }

signals:
    void toggled(bool checked);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void tick();
    // A left press, or the accessibility toggle action: flip, animate, emit.
    void toggle_by_user();
    void notify_accessibility();

    bool _checked;
    double _anim;
    int _w;
    int _h;
    QTimer _timer;

    friend class TestWidgetKit;
    friend class ToggleSwitchAccessible;
};
