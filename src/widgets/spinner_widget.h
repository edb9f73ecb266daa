#pragma once
// A turning arc shown while a request waits for its first answer.

#include <QColor>
#include <QTimer>
#include <QWidget>

class SpinnerWidget : public QWidget {
    Q_OBJECT
public:
    explicit SpinnerWidget(QWidget* parent = nullptr);

    void start();
    void stop();
    bool is_spinning() const { return _timer.isActive(); }
    int angle() const { return _angle; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rotate();

    int _angle = 0;
    QColor _color;
    int _size;
    QTimer _timer;

    friend class TestWidgetKit;
};
