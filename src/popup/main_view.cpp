#include "popup/main_view.h"

#include "ai/chat_protocol.h"
#include "core/scale.h"
#include "popup/answer_format.h"
#include "popup/result_box.h"
#include "widgets/action_list.h"
#include "widgets/action_row.h"
#include "widgets/elided_label.h"
#include "widgets/spinner_widget.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace {

const QString WARNING_PREFIX = QStringLiteral("⚠  ");
const QString COPY_LABEL = QStringLiteral("Copy result");
const QString PLAIN_COPY_LABEL = QStringLiteral("Copy as plain text");
const QString REGENERATE_LABEL = QStringLiteral("↻");
const QString TRY_AGAIN_LABEL = QStringLiteral("Try again");
// How long "Removed … — Undo" stays.
constexpr int UNDO_MS = 6000;
const QString SHOW_ACTIONS_LABEL = QStringLiteral("Show actions");
const QString HIDE_ACTIONS_LABEL = QStringLiteral("Hide actions");
// A streamed answer is rendered again at most this often.
constexpr int RENDER_INTERVAL_MS = 50;
// Longest message the error line shows; the log keeps the whole text.
constexpr int MAX_ERROR_CODE_POINTS = 300;

QString create_btn_style() {
    return QString("QPushButton{background:transparent;border:2px dashed #3a3a42;border-radius:%1;"
                   "padding:%2 %3;font-size:%4;font-weight:500;color:#555560;text-align:center;}"
                   "QPushButton:hover{border-color:#5e5ce6;color:#9998ff;background:#16161c;}"
                   "QPushButton:pressed{background:#1e1e28;color:#5e5ce6;}")
        .arg(px(7), px(7), px(10), px(12));
}

// The strip that stands for the folded actions: quiet, the width of the popup.
QString strip_btn_style() {
    return QString("QPushButton{background:transparent;border:1px solid #2a2a2e;border-radius:%1;"
                   "padding:%2 %3;font-size:%4;color:#888;}"
                   "QPushButton:hover{border-color:#5e5ce6;color:#e0e0e0;}")
        .arg(px(7), px(3), px(10), px(11));
}

QString tab_style() {
    return QString("QPushButton{background:transparent;border:1px solid #2e2e34;color:#888;"
                   "font-size:%1;padding:%2 %3;}"
                   "QPushButton:checked{background:#5e5ce6;border-color:#5e5ce6;color:#fff;}"
                   "QPushButton:hover:!checked{color:#e0e0e0;}"
                   "QPushButton#answer_tab{border-top-left-radius:%4;border-bottom-left-radius:%4;}"
                   "QPushButton#changes_tab{border-top-right-radius:%4;"
                   "border-bottom-right-radius:%4;}")
        .arg(px(11), px(2), px(9), px(5));
}

QString replace_btn_style() {
    return QString("QPushButton{background:#1c1c20;border:1px solid #5e5ce6;border-radius:%1;"
                   "padding:%2 %3;font-size:%4;font-weight:600;color:#d0d0ff;}"
                   "QPushButton:hover{background:#26262c;color:#ffffff;}")
        .arg(px(8), px(7), px(10), px(13));
}

QString stop_btn_style() {
    return QString("QPushButton{background:transparent;border:none;color:#888;font-size:%1;"
                   "border-radius:%2;padding:%3 %4;}"
                   "QPushButton:hover{color:#fff;background:rgba(255,255,255,35);}"
                   "QPushButton:pressed{background:rgba(255,255,255,60);}")
        .arg(px(11), px(4), px(2), px(6));
}

} // namespace

// The small ↻ beside "Copy result" ("Try again" after an error), and "Replace selection" on a line
// of its own under them: beside "Copy result" its label did not fit the popup's width.
void MainView::build_answer_tools(QHBoxLayout* row) {
    _replace_btn = new QPushButton("Replace selection");
    _replace_btn->setObjectName("replace_btn");
    _replace_btn->setToolTip("Put the answer in place of the selected text");
    _replace_btn->setStyleSheet(replace_btn_style());
    connect(_replace_btn, &QPushButton::clicked, this, &MainView::replace_requested);
    collapse(_replace_btn);
    _regenerate_btn = new QPushButton(REGENERATE_LABEL);
    _regenerate_btn->setObjectName("regenerate_btn");
    _regenerate_btn->setAccessibleName("Regenerate");
    _regenerate_btn->setToolTip("Regenerate (Ctrl+R)");
    _regenerate_btn->setStyleSheet(stop_btn_style());
    connect(_regenerate_btn, &QPushButton::clicked, this, &MainView::regenerate_requested);
    collapse(_regenerate_btn);
    row->addWidget(_regenerate_btn);
}

MainView::MainView(QWidget* parent) : QWidget(parent) {
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->setSpacing(S(7));

    // One line, cut with "…" to the popup's width in any script; copied text is shown as it is,
    // never read as markup.
    _preview = new ElidedLabel("No text copied yet");
    _preview->setObjectName("preview");
    // Labels are read by their text; the description says what the text is.
    _preview->setAccessibleDescription("Copied text preview");
    _layout->addWidget(_preview);

    _actions_toggle = new QPushButton(SHOW_ACTIONS_LABEL);
    _actions_toggle->setObjectName("actions_toggle");
    _actions_toggle->setToolTip("The actions (↑/↓ also bring them back)");
    _actions_toggle->setStyleSheet(strip_btn_style());
    connect(_actions_toggle, &QPushButton::clicked, this,
            [this] { fold_actions(!_actions_folded); });
    collapse(_actions_toggle);
    _layout->addWidget(_actions_toggle);

    _create_btn = new QPushButton("＋  Create Action");
    _create_btn->setObjectName("create_btn");
    _create_btn->setAccessibleName("Create Action");
    _create_btn->setStyleSheet(create_btn_style());
    connect(_create_btn, &QPushButton::clicked, this, &MainView::create_requested);
    _action_list = new ActionList();
    _action_list->set_last_widget(_create_btn);
    connect(_action_list, &ActionList::end_reached, this, &MainView::add_more_rows);
    _layout->addWidget(_action_list);

    _error_label = new QLabel("");
    _error_label->setObjectName("error_msg");
    _error_label->setAccessibleDescription("Error message");
    // Messages carry server text, which is shown as it is, never read as markup.
    _error_label->setTextFormat(Qt::PlainText);
    _error_label->setWordWrap(true);
    collapse(_error_label);
    _layout->addWidget(_error_label);
    _choose_model_btn = new QPushButton("Choose another model");
    _choose_model_btn->setObjectName("choose_model_btn");
    _choose_model_btn->setToolTip("Opens the list of models in the settings");
    _choose_model_btn->setStyleSheet(strip_btn_style());
    connect(_choose_model_btn, &QPushButton::clicked, this, &MainView::choose_model_requested);
    collapse(_choose_model_btn);
    _layout->addWidget(_choose_model_btn);

    // The result box follows the error line; it is made when the first answer arrives.

    // One row for the spinner (while waiting), the answer's tools and Stop, so that neither the
    // first words nor the end of a request move what is below.
    _spinner = new SpinnerWidget();
    _spinner->setObjectName("spinner");
    _spinner->setAccessibleName("Working");
    _spinner->hide();
    _copy_btn = new QPushButton(COPY_LABEL);
    _copy_btn->setObjectName("copy_btn");
    connect(_copy_btn, &QPushButton::clicked, this, &MainView::copy_requested);
    collapse(_copy_btn);
    _stop_btn = new QPushButton("■  Stop");
    _stop_btn->setObjectName("stop_btn");
    _stop_btn->setAccessibleName("Stop");
    _stop_btn->setToolTip("Stop the request (Esc)");
    _stop_btn->setStyleSheet(stop_btn_style());
    _stop_btn->hide();
    connect(_stop_btn, &QPushButton::clicked, this, &MainView::stop_requested);
    auto* answer_row = new QHBoxLayout();
    answer_row->setSpacing(S(5));
    answer_row->addStretch();
    answer_row->addWidget(_spinner);
    answer_row->addStretch();
    answer_row->addWidget(_copy_btn, 1);
    build_answer_tools(answer_row);
    answer_row->addWidget(_stop_btn);
    _layout->addLayout(answer_row);
    _layout->addWidget(_replace_btn);

    _status_label = new QLabel();
    _status_label->setObjectName("status_line");
    _status_label->setTextFormat(Qt::PlainText);
    _status_label->setAlignment(Qt::AlignHCenter);
    _status_label->setStyleSheet(
        QString("color:#555;font-size:%1;background:transparent;border:none;").arg(px(10)));
    _status_label->hide();
    _layout->addWidget(_status_label);

    build_review_controls();
    build_undo_bar();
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
        _action_list->remove_row(row);
        // A removal may come from the row's own delete button: release it after this event.
        row->hide();
        row->deleteLater();
    }
    _rows.clear();
    _actions = actions;
    _current_row = -1;
    add_more_rows();
}

void MainView::set_row_tooltips(std::function<QString(const QString& label)> tooltip) {
    _row_tooltip = std::move(tooltip);
    for (size_t i = 0; i < _rows.size(); ++i)
        _rows[i]->setToolTip(_row_tooltip(_actions[i].label));
}

// Rows are made a batch at a time, the next batch when the list is scrolled to its end: a
// hand-made file of thousands of actions neither slows the start nor fills the memory with rows
// nobody scrolls to.
void MainView::add_more_rows() {
    const size_t end = std::min(_actions.size(), _rows.size() + ROWS_PER_BATCH);
    if (_rows.size() >= end)
        return;
    const size_t begin = _rows.size();
    while (_rows.size() < end)
        add_row(_actions[_rows.size()]);
    // Keys 1 to 9 name the first nine rows.
    for (size_t i = begin; _key_hints_shown && i < std::min<size_t>(end, 9); ++i)
        _rows[i]->set_key_hint(QString::number(i + 1));
    emit content_changed();
}

void MainView::add_row(const Action& action) {
    auto* row = new ActionRow(action.label, this);
    if (_row_tooltip)
        row->setToolTip(_row_tooltip(action.label));
    row->setEnabled(_create_btn->isEnabled());
    connect(row, &ActionRow::triggered, this,
            [this, action] { emit action_triggered(action, false); });
    // A right click runs the action on the selection of the user's application; no menu.
    connect(row, &ActionRow::triggered_on_selection, this,
            [this, action] { emit action_triggered(action, true); });
    connect(row, &ActionRow::delete_requested, this,
            [this, action] { emit remove_requested(action); });
    _action_list->add_row(row);
    // Shown now, not with the layout's queued show, so the re-fit that follows counts the row.
    if (_rows_shown || isVisible())
        row->show();
    _rows.push_back(row);
}

MainView::~MainView() = default;

void MainView::show_rows() {
    _rows_shown = true;
    for (ActionRow* row : _rows)
        row->show();
}

void MainView::set_preview(const QString& text) {
    _preview->set_full_text(text);
}

void MainView::set_actions_enabled(bool enabled) {
    for (ActionRow* row : _rows)
        row->setEnabled(enabled);
    _create_btn->setEnabled(enabled);
}

// A new copy: the answer and its tools go, and the list comes back.
void MainView::clear_answer() {
    reset_answer();
    fold_actions(false);
}

void MainView::reset_answer() {
    _answer_shown = false;
    collapse(_choose_model_btn);
    _regenerate_btn->setText(REGENERATE_LABEL);
    _regenerate_btn->setAccessibleName("Regenerate");
    if (_result_area)
        _result_area->restart_height();
    hide_review_controls();
    show_answer_tools(false, false);
    collapse(_error_label);
    if (_result_area)
        collapse(_result_area);
    collapse(_copy_btn);
}

// Another request keeps the list folded or not as it is, so its rows do not move.
void MainView::show_waiting() {
    reset_answer();
    fold_actions(_actions_folded);
    _spinner->start();
    _stop_btn->show();
    emit content_changed();
}

void MainView::append_answer(const QString& text) {
    _answer_text += text;
    if (!_answer_shown) {
        _answer_shown = true;
        _spinner->stop();
        result_box()->clear();
        _markdown->reset();
        if (_format_answers)
            render_answer();
        else
            _result_area->insertPlainText(text);
        expand(_result_area);
        expand(_copy_btn);
        if (_format_answers)
            expand(_plain_copy_btn);
        // The answer gets the room; the strip gives the actions back.
        fold_actions(true);
        return;
    }
    if (_format_answers) {
        schedule_render();
        return;
    }
    // At the box's text cursor: the end, or wherever the user clicked or selected.
    _result_area->insertPlainText(text);
}

void MainView::show_request_ended() {
    _spinner->stop();
    _stop_btn->hide();
    // The last render holds the whole answer.
    if (_render_timer->isActive())
        render_answer();
    emit content_changed();
}

void MainView::show_error(const QString& message, bool model_missing) {
    _error_label->setText(WARNING_PREFIX + chat::cut_for_display(message, MAX_ERROR_CODE_POINTS));
    expand(_error_label);
    if (model_missing)
        expand(_choose_model_btn);
    // Next to an error, running again is trying again.
    _regenerate_btn->setText(TRY_AGAIN_LABEL);
    _regenerate_btn->setAccessibleName(TRY_AGAIN_LABEL);
    emit content_changed();
}

void MainView::show_removed(const Action& action, int index) {
    _removed = action;
    _removed_index = index;
    _undo_label->set_full_text(QString("Removed “%1” —").arg(action.label));
    expand(_undo_bar);
    _undo_timer->start(UNDO_MS);
    emit content_changed();
}

void MainView::build_undo_bar() {
    _undo_bar = new QWidget();
    _undo_bar->setObjectName("undo_bar");
    auto* row = new QHBoxLayout(_undo_bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(S(4));
    _undo_label = new ElidedLabel();
    _undo_label->setObjectName("undo_label");
    _undo_label->setStyleSheet(
        QString("color:#888;font-size:%1;background:transparent;border:none;").arg(px(11)));
    auto* undo = new QPushButton("Undo");
    undo->setObjectName("undo_btn");
    undo->setAccessibleName("Undo");
    undo->setStyleSheet(tab_style() + "QPushButton{color:#9998ff;border-radius:" + px(5) + ";}");
    row->addWidget(_undo_label, 1);
    row->addWidget(undo);
    _undo_timer = new QTimer(this);
    _undo_timer->setSingleShot(true);
    connect(_undo_timer, &QTimer::timeout, this, [this] {
        collapse(_undo_bar);
        emit content_changed();
    });
    connect(undo, &QPushButton::clicked, this, [this] {
        _undo_timer->stop();
        collapse(_undo_bar);
        emit undo_remove_requested(_removed, _removed_index);
    });
    collapse(_undo_bar);
    _layout->insertWidget(_layout->indexOf(_action_list) + 1, _undo_bar);
}

void MainView::show_copied() {
    _copy_btn->setText("Copied!");
    // Every click has its own timer; the first to expire restores the label.
    QTimer::singleShot(1500, _copy_btn, [this] { _copy_btn->setText(COPY_LABEL); });
}

bool MainView::is_waiting() const {
    return _spinner->is_spinning();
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

void MainView::build_review_controls() {
    _view_toggle = new QWidget();
    _view_toggle->setObjectName("view_toggle");
    auto* toggle_row = new QHBoxLayout(_view_toggle);
    toggle_row->setContentsMargins(0, 0, 0, 0);
    toggle_row->setSpacing(0);
    auto* tabs = new QButtonGroup(_view_toggle);
    auto make_tab = [&](const QString& label, const char* name) {
        auto* tab = new QPushButton(label);
        tab->setObjectName(name);
        tab->setAccessibleName(label);
        tab->setCheckable(true);
        tab->setStyleSheet(tab_style());
        tabs->addButton(tab);
        toggle_row->addWidget(tab);
        return tab;
    };
    _answer_tab = make_tab("Answer", "answer_tab");
    _changes_tab = make_tab("Changes", "changes_tab");
    _answer_tab->setChecked(true);
    _changes_tab->setToolTip("What the answer changed in the copied text");
    toggle_row->addStretch();
    connect(_changes_tab, &QPushButton::toggled, this, &MainView::show_changes);
    collapse(_view_toggle);
    _layout->insertWidget(_layout->indexOf(_choose_model_btn) + 1, _view_toggle);

    _plain_copy_btn = new QPushButton(PLAIN_COPY_LABEL);
    _plain_copy_btn->setObjectName("plain_copy_btn");
    _plain_copy_btn->setStyleSheet(stop_btn_style());
    connect(_plain_copy_btn, &QPushButton::clicked, this,
            [this] { emit copy_plain_requested(markdown_as_plain_text(_answer_text)); });
    collapse(_plain_copy_btn);
    // Under the row of "Copy result", which follows the toggle (and the result box, once made).
    _layout->insertWidget(_layout->indexOf(_replace_btn) + 1, _plain_copy_btn, 0, Qt::AlignRight);

    _render_timer = new QTimer(this);
    _render_timer->setSingleShot(true);
    _render_timer->setInterval(RENDER_INTERVAL_MS);
    connect(_render_timer, &QTimer::timeout, this, &MainView::render_answer);
}

// Made by the first answer, between the "Answer" / "Changes" toggle and the copy row: a popup
// that never showed an answer spends nothing on a text document and its fonts.
ResultBox* MainView::result_box() {
    if (_result_area)
        return _result_area;
    _result_area = new ResultBox();
    _result_area->setObjectName("result_area");
    _result_area->setAccessibleName("Result");
    _result_area->setReadOnly(true);
    // The answer is rendered in place piece by piece; nobody undoes it.
    _result_area->setUndoRedoEnabled(false);
    _result_area->setPlaceholderText("Result will appear here...");
    collapse(_result_area);
    _layout->insertWidget(_layout->indexOf(_view_toggle) + 1, _result_area);
    // Tab reaches it just before "Copy result", as when it was made with the rest of the view.
    // Qt orders only widgets that take the focus: the box goes after the last one before the
    // button.
    QWidget* before = _copy_btn->previousInFocusChain();
    while (before->focusPolicy() == Qt::NoFocus)
        before = before->previousInFocusChain();
    QWidget::setTabOrder(before, _result_area);
    _markdown = std::make_unique<StreamingMarkdown>(*_result_area->document());
    connect(_result_area, &ResultBox::wanted_height_changed, this, &MainView::content_changed);
    return _result_area;
}

void MainView::hide_review_controls() {
    _render_timer->stop();
    _answer_text.clear();
    _changes.clear();
    _answer_tab->setChecked(true);
    collapse(_view_toggle);
    collapse(_plain_copy_btn);
}

void MainView::set_format_answers(bool on) {
    if (on == _format_answers)
        return;
    _format_answers = on;
    if (!_answer_shown)
        return;
    if (on)
        expand(_plain_copy_btn);
    else
        collapse(_plain_copy_btn);
    if (!_changes_tab->isChecked())
        render_answer();
    emit content_changed();
}

void MainView::offer_changes(std::vector<DiffPiece> changes) {
    _changes = std::move(changes);
    if (_changes.empty()) {
        collapse(_view_toggle);
    } else {
        expand(_view_toggle);
    }
    emit content_changed();
}

void MainView::show_plain_copied() {
    _plain_copy_btn->setText("Copied!");
    QTimer::singleShot(1500, _plain_copy_btn,
                       [this] { _plain_copy_btn->setText(PLAIN_COPY_LABEL); });
}

void MainView::schedule_render() {
    if (!_render_timer->isActive())
        _render_timer->start(RENDER_INTERVAL_MS);
}

// The answer so far, keeping the reader's place (or following the end while it grows). Formatted,
// only the paragraphs after the last settled one are rendered again; a burst of new paragraphs is
// rendered a slice per turn of the event loop.
void MainView::render_answer() {
    _render_timer->stop();
    QScrollBar* bar = result_box()->verticalScrollBar();
    const bool at_end = bar->value() >= bar->maximum();
    const int place = bar->value();
    if (_format_answers) {
        if (!_markdown->render(_answer_text))
            _render_timer->start(0);
    } else {
        _markdown->reset();
        _result_area->setPlainText(_answer_text);
    }
    bar->setValue(at_end ? bar->maximum() : place);
}

void MainView::show_changes(bool on) {
    if (!on) {
        render_answer();
        return;
    }
    QTextDocument& document = *result_box()->document();
    _markdown->reset();
    render_changes(document, _changes);
    _result_area->verticalScrollBar()->setValue(0);
}

void MainView::show_answer_tools(bool replace_offered, bool regenerate_offered) {
    if (replace_offered)
        expand(_replace_btn);
    else
        collapse(_replace_btn);
    if (regenerate_offered)
        expand(_regenerate_btn);
    else
        collapse(_regenerate_btn);
    emit content_changed();
}

bool MainView::is_replace_offered() const {
    return !_replace_btn->isHidden();
}

void MainView::show_key_hints(bool shown) {
    _key_hints_shown = shown;
    for (size_t i = 0; i < _rows.size(); ++i)
        _rows[i]->set_key_hint(shown && i < 9 ? QString::number(i + 1) : QString());
    if (!shown)
        clear_current_row();
}

void MainView::move_current_row(int step) {
    if (_rows.empty())
        return;
    if (_actions_folded)
        fold_actions(false);
    // Moving down from the last row made so far makes the next batch.
    if (step > 0 && _current_row + step >= static_cast<int>(_rows.size()))
        add_more_rows();
    const int last = static_cast<int>(_rows.size()) - 1;
    const int next =
        _current_row < 0 ? (step > 0 ? 0 : last) : std::clamp(_current_row + step, 0, last);
    clear_current_row();
    _current_row = next;
    _rows[static_cast<size_t>(next)]->set_current(true);
    _action_list->keep_in_view(_rows[static_cast<size_t>(next)]);
}

// Folded, the list gives its room to the answer and a strip offers it back; the strip stays while
// an answer is shown, to fold the list again.
void MainView::fold_actions(bool folded) {
    _actions_folded = folded;
    _action_list->setVisible(!folded);
    _actions_toggle->setText(folded ? SHOW_ACTIONS_LABEL : HIDE_ACTIONS_LABEL);
    _actions_toggle->setAccessibleName(_actions_toggle->text());
    if (folded || _answer_shown)
        expand(_actions_toggle);
    else
        collapse(_actions_toggle);
    emit content_changed();
}

bool MainView::are_actions_folded() const {
    return _actions_folded;
}

void MainView::clear_current_row() {
    if (_current_row >= 0 && _current_row < static_cast<int>(_rows.size()))
        _rows[static_cast<size_t>(_current_row)]->set_current(false);
    _current_row = -1;
}

void MainView::handle_key(int key, Qt::KeyboardModifiers modifiers, int digit) {
    const bool usable = _create_btn->isEnabled();
    const bool on_selection = modifiers & Qt::ShiftModifier;
    const bool ctrl = modifiers & Qt::ControlModifier;
    auto run_row = [this, usable, on_selection](int index) {
        if (usable && index >= 0 && index < static_cast<int>(_actions.size()))
            emit action_triggered(_actions[static_cast<size_t>(index)], on_selection);
    };
    if (digit > 0 && !ctrl) {
        run_row(digit - 1);
    } else if (key == Qt::Key_Up || key == Qt::Key_Down) {
        move_current_row(key == Qt::Key_Down ? 1 : -1);
    } else if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        // A row reached with the arrows runs; otherwise Enter copies a whole answer.
        if (_current_row >= 0)
            run_row(_current_row);
        else if (!_answer_text.isEmpty() && _stop_btn->isHidden())
            emit copy_requested();
    } else if (ctrl && key == Qt::Key_C) {
        if (!_answer_text.isEmpty())
            emit copy_requested();
    } else if (ctrl && key == Qt::Key_R) {
        if (usable)
            emit regenerate_requested();
    }
}
