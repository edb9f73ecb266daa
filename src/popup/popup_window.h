#pragma once
// The program's main window: a frameless, always-on-top panel of fixed width that slides into a
// screen corner. It holds the title bar, the main view and (built on first use) the settings view
// laid over it, fits its height to the content, places itself and slides in and out.

#include <QPoint>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "platform/window_paste.h"

class MainView;
class QLabel;
class QPushButton;
class QVBoxLayout;
class SettingsButton;
class SettingsStore;
class SlideAnimation;

class PopupWindow : public QWidget {
    Q_OBJECT
public:
    explicit PopupWindow(SettingsStore& store, QWidget* parent = nullptr);

    MainView* main_view() const { return _main_view; }

    // Builds the settings view the first time it is opened.
    using ViewFactory = std::function<QWidget*(QWidget* parent)>;
    void set_settings_view_factory(ViewFactory factory) { _settings_factory = std::move(factory); }
    void show_settings_view();
    void show_main_view();
    bool is_settings_view_shown() const;

    // Fits the height and slides in from below the screen (or the remembered place).
    void slide_in();
    // Slides out below the primary screen and hides; a running slide-out goes on.
    void slide_out();
    // Slide-out when visible, else slide-in.
    void toggle();
    bool is_sliding_in() const;
    bool is_sliding_out() const;
    // Where the running or last slide-in ends.
    QPoint slide_in_target() const;

    // Re-fits the height to the content (unless the settings view holds it) and places the window.
    void refit();
    // While busy the settings button cannot be used.
    void set_busy(bool busy);
    // While a request or a copy of the selection waits, neither the actions nor the settings
    // button can be used.
    void set_waiting(bool waiting);

    // The window with the keyboard focus unless it is this one.
    platform::WindowRef foreign_active_window() const;

    // Takes the keyboard focus (the window never takes it on its own).
    void take_focus();

    // The first showing fits the height and places the window.
    void setVisible(bool visible) override;

signals:
    // The settings view was opened, or its gear clicked again while it is open.
    void settings_view_opened();
    // Escape while the window has the keyboard focus.
    void escape_pressed();
    // The window gained or lost the keyboard focus.
    void focus_changed(bool focused);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void build_title_bar();
    void fit_height();
    void place();
    QRect placement_area() const;
    void remember_place();
    void on_slide_out_finished();

    SettingsStore& _store;
    QWidget* _outer = nullptr;
    QVBoxLayout* _layout = nullptr;
    QPushButton* _back_btn = nullptr;
    QLabel* _title_label = nullptr;
    QLabel* _test_label = nullptr;
    SettingsButton* _settings_btn = nullptr;
    MainView* _main_view = nullptr;
    QWidget* _settings_view = nullptr;
    ViewFactory _settings_factory;
    // The height held while the settings view is open.
    std::optional<int> _frozen_height;
    // Whether the height was ever fitted to the content (it is first on the first showing).
    bool _fitted = false;
    std::optional<QPoint> _drag_offset;
    SlideAnimation* _slide_in = nullptr;
    SlideAnimation* _slide_out = nullptr;
};
