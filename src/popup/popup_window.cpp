#include "popup/popup_window.h"

#include "core/scale.h"
#include "platform/desktop.h"
#include "platform/keyboard_hook.h"
#include "popup/main_view.h"
#include "popup/placement.h"
#include "popup/slide_animation.h"
#include "state/settings_store.h"
#include "widgets/hover_button.h"

#include <QAbstractSpinBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTextEdit>
#include <QVBoxLayout>

namespace {

constexpr int BUTTON_BOX_W = 68;
constexpr int BUTTON_BOX_H = 38;
constexpr int ICON_BUTTON = 28;
// The gap between the window and the edges of the screen's available area.
constexpr int CORNER_INSET = 8;

QString outer_style() {
    return QString("#outer{background:#000000;border:1px solid #2a2a2e;border-radius:%1;}")
        .arg(px(12));
}

QString back_btn_style() {
    return QString("QPushButton{background:transparent;border:none;color:#555;font-size:%1;"
                   "border-radius:%2;padding-bottom:%3;}"
                   "QPushButton:hover{color:#fff;background:rgba(255,255,255,35);}"
                   "QPushButton:pressed{background:rgba(255,255,255,60);}")
        .arg(px(17), px(4), px(1));
}

QString test_label_style() {
    return QString("color:#5e5ce6;font-weight:600;font-size:%1;border:none;"
                   "background:transparent;padding-top:%2;")
        .arg(px(14), px(2));
}

// The one style sheet of the window; it reaches every widget inside, and the slim dark scroll bars
// every list and box of the popup and the settings view.
QString main_style() {
    return QString("QScrollBar:vertical{background:#1a1a1e;width:%1;border-radius:%2;margin:%3;}"
                   "QScrollBar::handle:vertical{background:#3a3a40;border-radius:%2;"
                   "min-height:%4;}"
                   "QScrollBar::handle:vertical:hover{background:#5e5ce6;}"
                   "QScrollBar::add-line:vertical,QScrollBar::sub-line:vertical{border:none;"
                   "background:none;height:0px;}"
                   "QScrollBar::add-page:vertical,QScrollBar::sub-page:vertical{"
                   "background:none;}"
                   "QScrollBar:horizontal{background:#1a1a1e;height:%1;border-radius:%2;"
                   "margin:%3;}"
                   "QScrollBar::handle:horizontal{background:#3a3a40;border-radius:%2;"
                   "min-width:%4;}"
                   "QScrollBar::handle:horizontal:hover{background:#5e5ce6;}"
                   "QScrollBar::add-line:horizontal,QScrollBar::sub-line:horizontal{border:none;"
                   "background:none;width:0px;}"
                   "QScrollBar::add-page:horizontal,QScrollBar::sub-page:horizontal{"
                   "background:none;}")
               .arg(px(8), px(4), px(2), px(20)) +
           "QWidget{background-color:#0e0e10;color:#e8e8e8;}" +
           QString("QLabel#title{font-size:%1;font-weight:600;color:#ffffff;"
                   "background-color:transparent;letter-spacing:1px;}")
               .arg(px(22)) +
           QString("QLabel#preview{font-size:%1;color:#888;padding:%2 %3;background:#1a1a1e;"
                   "border-radius:%2;border:1px solid #2a2a2e;}")
               .arg(px(13), px(6), px(8)) +
           QString("QTextEdit{background:#1a1a1e;border:1px solid #2e2e34;border-radius:%1;"
                   "padding:%2;font-size:%3;color:#e0e0e0;}")
               .arg(px(8), px(6), px(13)) +
           QString("QPushButton#copy_btn{background:#5e5ce6;border:none;border-radius:%1;"
                   "padding:%2 %3;font-size:%4;font-weight:600;color:white;}"
                   "QPushButton#copy_btn:hover{background:#7b79ff;}")
               .arg(px(8), px(7), px(14), px(13)) +
           QString("QLabel#error_msg{font-size:%1;color:#ff5f5f;background:#1a0a0a;"
                   "border:1px solid #3a1010;border-radius:%2;padding:%3 %4;}")
               .arg(px(11), px(6), px(5), px(8));
}

// 1-9 for the digit keys of the main block, also with Shift, which turns them into symbols on most
// layouts (the physical key tells); else 0.
int digit_of(const QKeyEvent& event) {
    if (event.key() >= Qt::Key_1 && event.key() <= Qt::Key_9)
        return event.key() - Qt::Key_0;
    if (!(event.modifiers() & Qt::ShiftModifier))
        return 0;
    // Windows names the key by its virtual key, which is the digit's character.
    const quint32 virtual_key = event.nativeVirtualKey();
    if (virtual_key >= '1' && virtual_key <= '9')
        return static_cast<int>(virtual_key - '0');
    try {
        const std::optional<std::string> name = platform::physical_key_name(event.nativeScanCode());
        if (name && name->size() == 1 && (*name)[0] >= '1' && (*name)[0] <= '9')
            return (*name)[0] - '0';
    } catch (const std::exception&) {
        // No key map to ask: the key is no digit for us.
    }
    return 0;
}

bool text_field_has_focus(const QWidget* focused) {
    if (qobject_cast<const QLineEdit*>(focused) || qobject_cast<const QComboBox*>(focused) ||
        qobject_cast<const QAbstractSpinBox*>(focused))
        return true;
    const auto* edit = qobject_cast<const QTextEdit*>(focused);
    return edit && !edit->isReadOnly();
}

QRect primary_area() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

QRect cursor_area() {
    const QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    return screen ? screen->availableGeometry() : primary_area();
}

QList<QRect> screen_areas() {
    QList<QRect> areas;
    for (const QScreen* screen : QGuiApplication::screens())
        areas << screen->geometry();
    return areas;
}

// An invisible widget that keeps its place and size.
void ghost(QWidget* w) {
    auto* effect = new QGraphicsOpacityEffect(w);
    effect->setOpacity(0.0);
    w->setGraphicsEffect(effect); // takes ownership and discards an earlier effect
}

} // namespace

PopupWindow::PopupWindow(SettingsStore& store, QWidget* parent) : QWidget(parent), _store(store) {
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    // wlroots compositors centre every managed X11 window: the popup keeps its corner only
    // outside the window manager's hands.
    if (platform::window_manager_centres_windows())
        setWindowFlag(Qt::X11BypassWindowManagerHint);
    setAttribute(Qt::WA_TranslucentBackground);
    // The user's application keeps the keyboard focus while the popup is shown.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setStyleSheet(main_style());
    setWindowTitle("Velto");
    setFixedWidth(S(260));
    // Keys reach the window itself when nothing inside has the focus.
    setFocusPolicy(Qt::StrongFocus);

    _outer = new QWidget(this);
    _outer->setObjectName("outer");
    _outer->setStyleSheet(outer_style());
    _layout = new QVBoxLayout(_outer);
    _layout->setContentsMargins(S(12), S(10), S(12), S(12));
    _layout->setSpacing(S(7));
    build_title_bar();
    _main_view = new MainView();
    _layout->addWidget(_main_view);
    connect(_main_view, &MainView::content_changed, this, &PopupWindow::refit);
    connect(this, &PopupWindow::focus_changed, _main_view, &MainView::show_key_hints);

    auto* window_layout = new QVBoxLayout(this);
    window_layout->setContentsMargins(0, 0, 0, 0);
    window_layout->addWidget(_outer);

    _slide_in = new SlideAnimation(this, SlideAnimation::Direction::Up);
    _slide_out = new SlideAnimation(this, SlideAnimation::Direction::Down);
    connect(_slide_out, &SlideAnimation::finished, this, &PopupWindow::on_slide_out_finished);
    // Back to the corner when free position is turned off.
    connect(&_store, &SettingsStore::changed, this, [this](SettingKey key) {
        if (key == SettingKey::free_position && !_store.free_position())
            place();
    });
}

// Back arrow, title and test marker on the left; gear and close on the right.
void PopupWindow::build_title_bar() {
    auto* title_bar = new QHBoxLayout();
    auto* title_group = new QHBoxLayout();
    title_group->setSpacing(S(3));
    title_group->setContentsMargins(0, 0, 0, 0);
    _back_btn = new QPushButton("←");
    _back_btn->setObjectName("back_btn");
    _back_btn->setAccessibleName("Back");
    _back_btn->setFixedSize(S(26), S(26));
    _back_btn->setStyleSheet(back_btn_style());
    _back_btn->hide();
    connect(_back_btn, &QPushButton::clicked, this, &PopupWindow::show_main_view);
    _title_label = new QLabel("Velto");
    _title_label->setObjectName("title");
    _test_label = new QLabel("| Test Only");
    _test_label->setObjectName("test_label");
    _test_label->setStyleSheet(test_label_style());
    title_group->addWidget(_back_btn);
    title_group->addWidget(_title_label, 0, Qt::AlignVCenter);
    title_group->addWidget(_test_label, 0, Qt::AlignVCenter);
    title_group->addStretch();
    title_bar->addLayout(title_group);
    title_bar->addStretch();

    auto* button_box = new QWidget();
    button_box->setFixedSize(S(BUTTON_BOX_W), S(BUTTON_BOX_H));
    button_box->setStyleSheet("background:transparent;border:none;");
    const int button_y = (S(BUTTON_BOX_H) - S(ICON_BUTTON)) / 2;
    _settings_btn = new SettingsButton(button_box);
    _settings_btn->setObjectName("settings_btn");
    _settings_btn->setAccessibleName("Settings");
    _settings_btn->setFixedSize(S(ICON_BUTTON), S(ICON_BUTTON));
    _settings_btn->move(0, button_y);
    connect(_settings_btn, &QPushButton::clicked, this, &PopupWindow::show_settings_view);
    auto* close_btn = new CloseButton(button_box);
    close_btn->setFixedSize(S(ICON_BUTTON), S(ICON_BUTTON));
    close_btn->move(S(34), button_y);
    connect(close_btn, &QPushButton::clicked, this, &PopupWindow::slide_out);
    title_bar->addWidget(button_box);
    _layout->addLayout(title_bar);
}

bool PopupWindow::is_settings_view_shown() const {
    return _frozen_height.has_value();
}

// The settings view lies over the main view, which keeps its place and size invisibly, so the
// window's height stays as it is while the view is open.
void PopupWindow::show_settings_view() {
    if (is_settings_view_shown()) {
        emit settings_view_opened();
        return;
    }
    if (!_settings_view && _settings_factory) {
        _settings_view = _settings_factory(_outer);
        _settings_view->setObjectName("settings_view");
    }
    fit_height();
    place();
    _frozen_height = _outer->height();
    emit settings_view_opened();

    ghost(_main_view);
    ghost(_settings_btn);
    _back_btn->show();
    _test_label->hide();
    _title_label->setText("Settings");

    if (_settings_view) {
        const QMargins margins = _layout->contentsMargins();
        const int top = _main_view->y();
        const int width = _outer->width() - margins.left() - margins.right();
        const int height = std::max(*_frozen_height - top - margins.bottom(), S(60));
        _settings_view->setGeometry(margins.left(), top, width, height);
        _settings_view->show();
        _settings_view->raise();
    }
}

void PopupWindow::show_main_view() {
    if (!is_settings_view_shown())
        return;
    if (_settings_view)
        _settings_view->hide();
    _main_view->setGraphicsEffect(nullptr);
    _settings_btn->setGraphicsEffect(nullptr);
    _back_btn->hide();
    _test_label->show();
    _title_label->setText("Velto");
    // What changed in the main view while the settings were open gets its room now.
    _frozen_height.reset();
    refit();
}

void PopupWindow::set_busy(bool busy) {
    _settings_btn->setEnabled(!busy);
}

void PopupWindow::set_waiting(bool waiting) {
    _main_view->set_actions_enabled(!waiting);
    set_busy(waiting);
}

platform::WindowRef PopupWindow::foreign_active_window() const {
    const platform::WindowRef active = platform::active_window();
    if (active.id == static_cast<platform::WindowId>(winId()))
        return {};
    return active;
}

QRect PopupWindow::placement_area() const {
    return _store.follow_cursor() ? cursor_area() : primary_area();
}

// Fits the height to the content, at most the height of the screen the window is placed on.
void PopupWindow::fit_height() {
    _main_view->show_rows();
    // The main view's layout request may still wait in the event queue, and until it is handled
    // the frame's layout would measure that view as it was: measure what it shows now.
    _main_view->layout()->activate();
    _main_view->updateGeometry();
    _outer->setMinimumHeight(0);
    _outer->setMaximumHeight(QWIDGETSIZE_MAX);
    setMinimumHeight(0);
    setMaximumHeight(QWIDGETSIZE_MAX);
    _layout->invalidate();
    _layout->activate();
    const QRect area = _store.free_position() ? primary_area() : placement_area();
    const int h = placement::fitted_height(_outer->sizeHint().height(), area, S(CORNER_INSET));
    _outer->setFixedHeight(h);
    setFixedHeight(h);
    _fitted = true;
}

// In corner placement: the corner of the area; in free-position mode the window stays where it is.
void PopupWindow::place() {
    if (_store.free_position())
        return;
    move(placement::corner_of(placement_area(), size(), S(CORNER_INSET)));
}

void PopupWindow::refit() {
    // Nothing to keep up to date before the first showing, which fits the window.
    if (!_fitted)
        return;
    if (!_frozen_height)
        fit_height();
    if (_slide_in->is_active()) {
        // Still on its way: aim it where a window of the new height belongs.
        if (!_store.free_position())
            _slide_in->retarget(placement::corner_of(placement_area(), size(), S(CORNER_INSET)));
        return;
    }
    place();
}

// The content is first measured here, not when the window is built: measuring lays out every
// text, which loads the fonts (and their fallbacks) into memory for a window that may stay hidden
// for hours.
void PopupWindow::setVisible(bool visible) {
    if (visible && !_fitted) {
        fit_height();
        place();
    }
    QWidget::setVisible(visible);
}

void PopupWindow::slide_in() {
    _slide_in->stop();
    if (!_frozen_height)
        fit_height();

    QPoint target;
    int start_y = 0;
    if (_store.free_position()) {
        // A remembered place that no screen shows any more (a monitor unplugged) would leave
        // the window out of reach: the corner is used for this showing, the place is kept.
        const std::optional<QPoint> saved = _store.saved_position();
        if (saved && placement::is_reachable(*saved, size(), screen_areas()))
            target = *saved;
        else
            target = placement::corner_of(primary_area(), size(), S(CORNER_INSET));
        start_y = target.y() + height() + placement::SLIDE_OFFSET;
    } else {
        const QRect area = placement_area();
        target = placement::corner_of(area, size(), S(CORNER_INSET));
        start_y = placement::below(area);
    }
    move(target.x(), start_y);
    show();
    raise();
    _slide_in->start(target.x(), start_y, target.y());
}

void PopupWindow::slide_out() {
    // A running slide-out goes on; the position stored at its start stays.
    if (_slide_out->is_active())
        return;
    remember_place();
    _slide_in->stop();
    _slide_out->start(x(), y(), placement::below(primary_area()));
}

void PopupWindow::toggle() {
    if (isVisible())
        slide_out();
    else
        slide_in();
}

bool PopupWindow::is_sliding_in() const {
    return _slide_in->is_active();
}

bool PopupWindow::is_sliding_out() const {
    return _slide_out->is_active();
}

QPoint PopupWindow::slide_in_target() const {
    return _slide_in->target();
}

void PopupWindow::on_slide_out_finished() {
    hide();
    // Re-fitted while hidden, so the next slide-in starts from a placed window.
    refit();
}

// In free-position mode, stores where the window stands or, while it is still sliding in, the
// place it is heading for. A place part-way up was never chosen and may lie below the screen.
void PopupWindow::remember_place() {
    if (!_store.free_position())
        return;
    _store.set_saved_position(_slide_in->is_active() ? _slide_in->target() : pos());
}

void PopupWindow::closeEvent(QCloseEvent* event) {
    remember_place();
    QWidget::closeEvent(event);
}

void PopupWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        emit escape_pressed();
        return;
    }
    // Action keys belong to the main view; a text field keeps Enter and the digits to itself.
    if (is_settings_view_shown() || text_field_has_focus(focusWidget()))
        return;
    _main_view->handle_key(event->key(), event->modifiers(), digit_of(*event));
}

void PopupWindow::take_focus() {
    raise();
    activateWindow();
    setFocus(Qt::ActiveWindowFocusReason);
}

void PopupWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ActivationChange)
        emit focus_changed(isActiveWindow());
    QWidget::changeEvent(event);
}

void PopupWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && _store.free_position())
        _drag_offset = event->globalPosition().toPoint() - frameGeometry().topLeft();
    QWidget::mousePressEvent(event);
}

void PopupWindow::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() == Qt::LeftButton && _drag_offset && _store.free_position())
        move(event->globalPosition().toPoint() - *_drag_offset);
    QWidget::mouseMoveEvent(event);
}

void PopupWindow::mouseReleaseEvent(QMouseEvent* event) {
    _drag_offset.reset();
    QWidget::mouseReleaseEvent(event);
}
