/*
 * A fixed-size widget that shows an optional picture and emits clicked() when pressed. Its opacity
 * and hover progress are exposed as numbers between calls, and fade_in() and fade_out() head the
 * opacity toward a target through start_fade(). Separate timers step the fade, the hover, the
 * slide and the dismissal, each driven by its own tick method.
 */
#pragma once
// The small picture shown in the primary screen's corner instead of the popup in floating mode.

#include <QGraphicsOpacityEffect>
#include <QPixmap>
#include <QTimer>
#include <QWidget>
#include <optional>

class FloatingPicture : public QWidget {
    Q_OBJECT
public:
    static constexpr int WIN_SIZE = 72;
    static constexpr int IMG_BASE = 52;
    static constexpr int IMG_HOVER = 62;
    static constexpr int RADIUS = 10;

    FloatingPicture();

    void fade_in();
    void fade_out();

    double opacity() const { return _opacity; }
    double hover_progress() const { return _hover_t; }
    bool has_picture() const { return _pixmap.has_value(); }

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void start_fade(double target, int duration_ms);
    void fade_tick();
    void hover_tick();
    void slide_tick();
    void apply_opacity();

    int _win_px;
    // Empty when there is no picture; has_picture() reports exactly this.
    std::optional<QPixmap> _pixmap;
    double _hover_t = 0.0;
    bool _hovered = false;
    QGraphicsOpacityEffect* _opacity_fx;
    double _opacity = 0.0;
    // The opacity that fade_tick() moves _opacity toward, by _fade_step per tick.
    double _fade_target = 0.0;
    double _fade_step = 0.0;
    int _slide_x = 0;
    double _slide_cur_y = 0.0;
    double _slide_end_y = 0.0;
    QTimer* _fade_timer;
    QTimer* _hover_timer;
    QTimer* _slide_timer;
    QTimer* _dismiss_timer;

    friend class TestFloatingPicture;
};
