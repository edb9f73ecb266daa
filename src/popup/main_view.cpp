#include "popup/main_view.h"

#include "app/scale.h"
#include "ai/chat_protocol.h"
#include "widgets/action_row.h"
#include "widgets/spinner_widget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace {

const QString WARNING_PREFIX = QStringLiteral("⚠  ");
const QString COPY_LABEL = QStringLiteral("Copy result");
// Longest message the error line shows; the log keeps the whole text.
constexpr int MAX_ERROR_CODE_POINTS = 300;

QString create_btn_style() {
    return QString("QPushButton{background:transparent;border:2px dashed #3a3a42;border-radius:%1;"
                   "padding:%2 %3;font-size:%4;font-weight:500;color:#555560;text-align:center;}"
                   "QPushButton:hover{border-color:#5e5ce6;color:#9998ff;background:#16161c;}"
                   "QPushButton:pressed{background:#1e1e28;color:#5e5ce6;}")
        .arg(px(7), px(7), px(10), px(12));
}

QString stop_btn_style() {
    return QString("QPushButton{background:transparent;border:none;color:#888;font-size:%1;"
                   "border-radius:%2;padding:%3 %4;}"
                   "QPushButton:hover{color:#fff;background:rgba(255,255,255,35);}"
                   "QPushButton:pressed{background:rgba(255,255,255,60);}")
        .arg(px(11), px(4), px(2), px(6));
}

} // namespace

MainView::MainView(QWidget* parent) : QWidget(parent) {
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->setSpacing(S(7));

    _preview = new QLabel("No text copied yet");
    _preview->setObjectName("preview");
    // Labels are read by their text; the description says what the text is.
    _preview->setAccessibleDescription("Copied text preview");
    // Copied text is shown as it is, never read as markup.
    _preview->setTextFormat(Qt::PlainText);
    _preview->setWordWrap(true);
    _preview->setMaximumHeight(S(38));
    _layout->addWidget(_preview);

    _create_btn = new QPushButton("＋  Create Action");
    _create_btn->setObjectName("create_btn");
    _create_btn->setAccessibleName("Create Action");
    _create_btn->setStyleSheet(create_btn_style());
    connect(_create_btn, &QPushButton::clicked, this, &MainView::create_requested);
    _layout->addWidget(_create_btn);

    _error_label = new QLabel("");
    _error_label->setObjectName("error_msg");
    _error_label->setAccessibleDescription("Error message");
    // Messages carry server text, which is shown as it is, never read as markup.
    _error_label->setTextFormat(Qt::PlainText);
    _error_label->setWordWrap(true);
    collapse(_error_label);
    _layout->addWidget(_error_label);

    _result_area = new QTextEdit();
    _result_area->setObjectName("result_area");
    _result_area->setAccessibleName("Result");
    _result_area->setReadOnly(true);
    _result_area->setPlaceholderText("Result will appear here...");
    collapse(_result_area);
    _layout->addWidget(_result_area);

    _copy_btn = new QPushButton(COPY_LABEL);
    _copy_btn->setObjectName("copy_btn");
    connect(_copy_btn, &QPushButton::clicked, this, &MainView::copy_requested);
    collapse(_copy_btn);
    _layout->addWidget(_copy_btn);

    auto* spinner_row = new QHBoxLayout();
    spinner_row->setContentsMargins(0, S(3), 0, 0);
    _spinner = new SpinnerWidget();
    _spinner->setObjectName("spinner");
    _spinner->setAccessibleName("Working");
    _spinner->hide();
    _stop_btn = new QPushButton("■  Stop");
    _stop_btn->setObjectName("stop_btn");
    _stop_btn->setAccessibleName("Stop");
    _stop_btn->setToolTip("Stop the request (Esc)");
    _stop_btn->setStyleSheet(stop_btn_style());
    _stop_btn->hide();
    connect(_stop_btn, &QPushButton::clicked, this, &MainView::stop_requested);
    spinner_row->addStretch();
    spinner_row->addWidget(_spinner);
    spinner_row->addStretch();
    spinner_row->addWidget(_stop_btn);
    _layout->addLayout(spinner_row);

    _status_label = new QLabel();
    _status_label->setObjectName("status_line");
    _status_label->setTextFormat(Qt::PlainText);
    _status_label->setAlignment(Qt::AlignHCenter);
    _status_label->setStyleSheet(
        QString("color:#555;font-size:%1;background:transparent;border:none;").arg(px(10)));
    _status_label->hide();
    _layout->addWidget(_status_label);
}

void MainView::set_status(const QString& text) {
    if (text == _status_label->text() && _status_label->isVisible() == !text.isEmpty())
        return;
    _status_label->setText(text);
    _status_label->setVisible(!text.isEmpty());
    emit content_changed();
}

void MainView::set_actions(const std::vector<Action>& actions) {
    for (ActionRow* row : _rows) {
        _layout->removeWidget(row);
        // A removal may come from the row's own delete button: release it after this event.
        row->hide();
        row->deleteLater();
    }
    _rows.clear();
    for (const Action& action : actions)
        add_row(action);
    emit content_changed();
}

void MainView::add_row(const Action& action) {
    auto* row = new ActionRow(action.label, this);
    row->setEnabled(_create_btn->isEnabled());
    connect(row, &ActionRow::triggered, this,
            [this, action] { emit action_triggered(action, false); });
    // A right click runs the action on the selection of the user's application; no menu.
    connect(row, &ActionRow::triggered_on_selection, this,
            [this, action] { emit action_triggered(action, true); });
    connect(row, &ActionRow::delete_requested, this,
            [this, action] { emit remove_requested(action); });
    _layout->insertWidget(_layout->indexOf(_create_btn), row);
    // Shown now, not with the layout's queued show, so the re-fit that follows counts the row.
    row->show();
    _rows.push_back(row);
}

void MainView::set_preview(const QString& text) {
    _preview->setText(text);
}

void MainView::set_actions_enabled(bool enabled) {
    for (ActionRow* row : _rows)
        row->setEnabled(enabled);
    _create_btn->setEnabled(enabled);
}

void MainView::show_waiting() {
    _answer_shown = false;
    collapse(_error_label);
    collapse(_result_area);
    collapse(_copy_btn);
    _spinner->start();
    _stop_btn->show();
    emit content_changed();
}

void MainView::append_answer(const QString& text) {
    if (!_answer_shown) {
        _answer_shown = true;
        _spinner->stop();
        _result_area->clear();
        _result_area->insertPlainText(text);
        expand(_result_area, S(90));
        expand(_copy_btn);
        emit content_changed();
        return;
    }
    // At the box's text cursor: the end, or wherever the user clicked or selected.
    _result_area->insertPlainText(text);
}

void MainView::show_request_ended() {
    _spinner->stop();
    _stop_btn->hide();
    emit content_changed();
}

void MainView::show_error(const QString& message) {
    _error_label->setText(WARNING_PREFIX + chat::cut_for_display(message, MAX_ERROR_CODE_POINTS));
    expand(_error_label);
    emit content_changed();
}

void MainView::show_copied() {
    _copy_btn->setText("Copied!");
    // Every click has its own timer; the first to expire restores the label.
    QTimer::singleShot(1500, _copy_btn, [this] { _copy_btn->setText(COPY_LABEL); });
}

bool MainView::is_waiting() const {
    return _spinner->isSpinning();
}

void MainView::collapse(QWidget* w) {
    w->setFixedHeight(0);
    w->hide();
}

void MainView::expand(QWidget* w, int fixed_height) {
    if (fixed_height >= 0) {
        w->setFixedHeight(fixed_height);
    } else {
        w->setMinimumHeight(0);
        w->setMaximumHeight(QWIDGETSIZE_MAX);
    }
    w->show();
}
