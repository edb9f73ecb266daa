#pragma once
// The popup's main view: the preview of the copied text, one row per action, the create button,
// the error line, the answer with its copy button, and the busy spinner with its Stop button.
//
// It shows what it is told and reports what the user asks for; it runs nothing itself.

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "popup/word_diff.h"
#include "state/settings_store.h"

class ActionList;
class ActionRow;
class ElidedLabel;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QTextEdit;
class QTimer;
class QVBoxLayout;
class ResultBox;
class SpinnerWidget;
class StreamingMarkdown;

class MainView : public QWidget {
    Q_OBJECT
public:
    explicit MainView(QWidget* parent = nullptr);
    ~MainView() override;

    // Replaces the action rows with `actions`, in order.
    void set_actions(const std::vector<Action>& actions);
    // How a row's tooltip is made from its action's label; rows made later get theirs too.
    void set_row_tooltips(std::function<QString(const QString& label)> tooltip);
    void set_preview(const QString& text);
    void set_actions_enabled(bool enabled);
    // Shows the rows, which measures their text: called before the popup's content is first
    // measured. Until then rows wait hidden, so a popup nobody opened loads no fonts.
    void show_rows();

    // A new copy: the answer, its error, its changes and its tools go.
    void clear_answer();
    // A request was sent: the old answer and error go, the spinner turns, Stop is offered.
    void show_waiting();
    // A piece of the answer; the first one opens the result box and the copy button.
    void append_answer(const QString& text);
    // The request ended (normally, with an error or stopped): spinner and Stop go.
    void show_request_ended();
    // "⚠  " and the message in the error line; when the model was not found, a button under it
    // offers the list of models. ↻ then reads "Try again".
    void show_error(const QString& message, bool model_missing = false);
    // "Removed “name” — Undo" for a few seconds; Undo asks for the action back at `index` (the
    // settings store's place of it).
    void show_removed(const Action& action, int index);
    // A quiet line under the spinner saying what the request waits for; empty hides it.
    void set_status(const QString& text);
    // The copy button says "Copied!" for a moment.
    void show_copied();

    bool is_waiting() const;

    // Reviewing the answer.
    // Markdown rendered (on) or the answer's text as it is (off); the shown answer follows at once.
    void set_format_answers(bool on);
    // The answer is complete: offer the "Answer" / "Changes" toggle showing `changes` (from the
    // copied text to the answer). No pieces offer none.
    void offer_changes(std::vector<DiffPiece> changes);
    // "Copy as plain text" says "Copied!" for a moment.
    void show_plain_copied();
    // Putting the answer back and running again; both wait for show_answer_tools. "Replace
    // selection" is offered only when the answer can go back where its text came from.
    void show_answer_tools(bool replace_offered, bool regenerate_offered);
    bool is_replace_offered() const;

    // Keyboard use: rows show their digit (1-9) while the window has the focus; the arrow keys
    // move a current row (-1: none), which Enter runs.
    void show_key_hints(bool shown);
    void move_current_row(int step);
    int current_row() const { return _current_row; }
    void clear_current_row();
    // The action keys: digits run the visible actions (Shift: on the selection), the arrows pick
    // a row that Enter runs, Enter copies a whole answer, Ctrl+C any answer, Ctrl+R asks again.
    // While the actions are disabled they run nothing, from keys either.
    void handle_key(int key, Qt::KeyboardModifiers modifiers, int digit);

    // While an answer is shown the action list is folded to a strip that gives it back (so do the
    // arrow keys).
    void fold_actions(bool folded);
    bool are_actions_folded() const;

signals:
    void action_triggered(const Action& action, bool on_selection);
    void remove_requested(const Action& action);
    void create_requested();
    void copy_requested();
    void stop_requested();
    // "Copy as plain text": the rendered answer without its Markdown marks.
    void copy_plain_requested(const QString& text);
    void replace_requested();
    void regenerate_requested();
    void choose_model_requested();
    void undo_remove_requested(const Action& action, int index);
    // The content's height may have changed; the window re-fits.
    void content_changed();

private:
    void add_row(const Action& action);
    void add_more_rows();
    void reset_answer();
    void build_answer_tools(QHBoxLayout* row);
    static void collapse(QWidget* w);
    static void expand(QWidget* w, int fixed_height = -1);

    QVBoxLayout* _layout = nullptr;
    ElidedLabel* _preview = nullptr;
    QPushButton* _create_btn = nullptr;
    QPushButton* _actions_toggle = nullptr;
    ActionList* _action_list = nullptr;
    bool _actions_folded = false;
    // The rows made so far: the first `ROWS_PER_BATCH` actions, more as the list scrolls.
    static constexpr size_t ROWS_PER_BATCH = 100;
    std::vector<ActionRow*> _rows;
    std::function<QString(const QString& label)> _row_tooltip;
    std::vector<Action> _actions; // one per row
    bool _rows_shown = false;
    QLabel* _error_label = nullptr;
    ResultBox* _result_area = nullptr;
    QPushButton* _copy_btn = nullptr;
    SpinnerWidget* _spinner = nullptr;
    QPushButton* _stop_btn = nullptr;
    QLabel* _status_label = nullptr;
    bool _answer_shown = false;

    // Reviewing the answer.
    void build_review_controls();
    ResultBox* result_box();
    void hide_review_controls();
    void schedule_render();
    void render_answer();
    void show_changes(bool on);

    QWidget* _view_toggle = nullptr; // "Answer" / "Changes"
    QPushButton* _answer_tab = nullptr;
    QPushButton* _changes_tab = nullptr;
    QPushButton* _plain_copy_btn = nullptr;
    QTimer* _render_timer = nullptr;
    std::unique_ptr<StreamingMarkdown> _markdown;
    QString _answer_text;
    std::vector<DiffPiece> _changes; // from the copied text to the answer
    bool _format_answers = true;
    QPushButton* _replace_btn = nullptr;
    QPushButton* _regenerate_btn = nullptr;
    bool _key_hints_shown = false;

    // Errors and undoing a removal.
    void build_undo_bar();
    QPushButton* _choose_model_btn = nullptr;
    QWidget* _undo_bar = nullptr;
    ElidedLabel* _undo_label = nullptr;
    QTimer* _undo_timer = nullptr;
    Action _removed;
    int _removed_index = -1;
    int _current_row = -1;
};
