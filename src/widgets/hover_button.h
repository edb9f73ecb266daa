#pragma once
// Icon buttons whose background brightens smoothly on hover and press.

#include <QPushButton>
#include <QTimer>

// Shared hover-background animation of CloseButton and SettingsButton.
class HoverButton : public QPushButton {
    Q_OBJECT
public:
    explicit HoverButton(QWidget* parent = nullptr);

    int background_alpha() const { return _bg; }
    bool is_animating() const { return _timer.isActive(); }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

    // Heads for `target` alpha by `step` per 16 ms tick.
    void animate_to(int target, int step);
    virtual void tick();
    // The style sheet for the current background alpha.
    virtual QString style_for(int alpha) const = 0;
    void apply_style();

    int _bg = 0;
    int _target = 0;
    int _step = 0;
    QTimer _timer;

    friend class TestWidgetKit;
};

class CloseButton : public HoverButton {
    Q_OBJECT
public:
    explicit CloseButton(QWidget* parent = nullptr);

protected:
    QString style_for(int alpha) const override;
};

// A gear drawn in code (a six-toothed cog and a centre circle, white strokes),
// so that it needs no SVG support.
class SettingsButton : public HoverButton {
    Q_OBJECT
public:
    explicit SettingsButton(QWidget* parent = nullptr);

protected:
    QString style_for(int alpha) const override;
    void tick() override;
    void paintEvent(QPaintEvent* event) override;
};
