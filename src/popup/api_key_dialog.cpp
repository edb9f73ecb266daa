/*
 * Builds a fixed-size, frameless, always-on-top dialog that asks for an API key, drawn as one
 * rounded frame filling the translucent window. Activate and the Ollama button both accept the
 * dialog, and the caller tells them apart through chose_ollama() and reads the trimmed key through
 * get_key(). Remove Saved Key deletes the stored key at once and leaves the dialog open. Dragging
 * with the left mouse button moves the window but keeps it within the primary screen's available
 * area.
 */
#include "popup/api_key_dialog.h"

#include "core/error_log.h"
#include "core/scale.h"
#include "state/credentials.h"
#include "widgets/hover_button.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// The #outer selector limits this background and border to the frame named "outer". QLabel is a
// QFrame subclass, so a plain QFrame selector would also reach the labels inside it.
QString panel_style() {
    return QString("QFrame#outer { background: #0b0b0d; border-radius: %1; "
                   "border: 1px solid #1e1e22; }")
        .arg(px(16));
}

QString title_style() {
    return QString("font-size: %1; font-weight: 600; color: white; border: none; "
                   "background: transparent;")
        .arg(px(24));
}

QString subtitle_style() {
    return QString("color: #8a8a8f; font-size: %1; border: none; background: transparent;")
        .arg(px(12));
}

QString field_style() {
    return QString("QLineEdit { background: #151518; border: 1px solid #2a2a2e; "
                   "border-radius: %1; padding: %2; color: #e5e5e5; font-size: %3; }"
                   "QLineEdit:focus { border: 1px solid #5e5ce6; }")
        .arg(px(9), px(10), px(12));
}

QString gradient(const char* left, const char* right) {
    return QString("qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 %1, stop:1 %2)")
        .arg(left, right);
}

// The two large buttons differ only in their three backgrounds.
QString large_button_style(const QString& normal, const QString& hover, const QString& pressed) {
    // QString::arg with several arguments fills %1 to %6 in order: the three backgrounds, then
    // font size, corner radius and padding.
    return QString("QPushButton { background: %1; color: white; border: none; font-size: %4; "
                   "font-weight: 600; border-radius: %5; padding: %6; }"
                   "QPushButton:hover { background: %2; }"
                   "QPushButton:pressed { background: %3; }")
        .arg(normal, hover, pressed, px(14), px(10), px(10));
}

QString remove_button_style() {
    return QString("QPushButton { background: transparent; border: none; color: #555; "
                   "text-decoration: underline; font-size: %1; }"
                   "QPushButton:hover { color: #ff5f5f; }")
        .arg(px(10));
}

QPushButton* make_button(const QString& text, const QString& style, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setAccessibleName(text);
    button->setStyleSheet(style);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QLabel* make_label(const QString& text, const QString& style, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setAccessibleName(text);
    label->setStyleSheet(style);
    return label;
}

} // namespace

APIKeyDialog::APIKeyDialog() : outer(new QFrame(this)), field(new QLineEdit(outer)) {
    setWindowFlags(Qt::FramelessWindowHint | Qt::Dialog | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(S(420), S(300));
    setAccessibleName("Velto API key");

    outer->setObjectName("outer");
    field->setObjectName("key_field");
    // This must come after setFixedSize, because the frame takes the dialog's final size only once
    // and never resizes with it.
    outer->setGeometry(0, 0, width(), height());
    outer->setStyleSheet(panel_style());

    auto* layout = new QVBoxLayout(outer);
    layout->setContentsMargins(S(22), S(38), S(22), S(18));
    layout->setSpacing(S(9));

    auto* title_row = new QHBoxLayout;
    title_row->addWidget(make_label("Velto", title_style(), outer));
    title_row->addStretch();
    auto* close = new CloseButton(outer);
    close->setFixedSize(S(32), S(32));
    close->setAccessibleName("Close");
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    title_row->addWidget(close);
    layout->addLayout(title_row);

    layout->addWidget(
        make_label("Enter your DeepInfra API key to get started.", subtitle_style(), outer));

    // DeepInfra keys carry no fixed prefix, so the hint names the key itself.
    field->setPlaceholderText("Paste your API key...");
    field->setEchoMode(QLineEdit::Password);
    field->setStyleSheet(field_style());
    field->setAccessibleName("API key");
    layout->addWidget(field);

    auto* activate = make_button("Activate",
                                 large_button_style(gradient("#6c6cff", "#7d7dff"),
                                                    gradient("#7a7aff", "#8a8aff"), "#5a5ae0"),
                                 outer);
    // Accepts whatever the field holds, even nothing, so a blank key reaches the caller as an
    // empty string from get_key().
    connect(activate, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(activate);

    auto* ollama = make_button("Continue with Ollama",
                               large_button_style("#1146da", "#2a59dc", "#225af8"), outer);
    connect(ollama, &QPushButton::clicked, this, &APIKeyDialog::choose_ollama);
    layout->addWidget(ollama);

    auto* remove = make_button("Remove Saved Key", remove_button_style(), outer);
    connect(remove, &QPushButton::clicked, this, &APIKeyDialog::clear_key);
    layout->addWidget(remove, 0, Qt::AlignHCenter);
}

QString APIKeyDialog::get_key() const {
    // Trimming drops spaces or a line feed pasted along with the key.
    return field->text().trimmed();
}

void APIKeyDialog::choose_ollama() {
    // Set before accept() so that a caller reading chose_ollama() after exec() returns already
    // sees it.
    _chose_ollama = true;
    accept();
}

void APIKeyDialog::clear_key() {
    const CredentialResult result = delete_api_key();
    // A failed deletion is only logged. The field is emptied and refocused either way, and the
    // dialog stays open.
    if (!result.ok)
        log_error("delete_saved_key", KIND_KEYRING_ERROR, result.error);
    field->clear();
    field->setFocus();
}

void APIKeyDialog::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // Stores the cursor's offset from the window's top-left corner. The press is consumed
        // here, so the base class never sees left presses.
        _drag_pos = event->globalPosition().toPoint() - frameGeometry().topLeft();
        event->accept();
        return;
    }
    QDialog::mousePressEvent(event);
}

void APIKeyDialog::mouseMoveEvent(QMouseEvent* event) {
    // Drags only while exactly the left button is held after a recorded press. Any other button
    // combination goes to the base class.
    if (!_drag_pos || event->buttons() != Qt::LeftButton) {
        QDialog::mouseMoveEvent(event);
        return;
    }
    // The dialog stays inside the primary screen's available area, whichever screen it is on.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QPoint p = event->globalPosition().toPoint() - *_drag_pos;
    // Clamps the top-left into the area. With an area at 0,0 of 1920x1080 and a 420-wide dialog, x
    // stays within 0..1500, so a target of 1700 becomes 1500. A dialog wider than the area sits at
    // its left edge.
    const int x = std::max(area.x(), std::min(p.x(), area.x() + area.width() - width()));
    const int y = std::max(area.y(), std::min(p.y(), area.y() + area.height() - height()));
    move(x, y);
    event->accept();
}

void APIKeyDialog::mouseReleaseEvent(QMouseEvent* event) {
    // Any button release ends the drag, so a later move without a new press does nothing.
    _drag_pos.reset();
    QDialog::mouseReleaseEvent(event);
}
