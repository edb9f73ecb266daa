#include "popup/popup_controller.h"

#include "ai/action_runner.h"
#include "ai/model_catalog.h"
#include "ai/ollama_warmup.h"
#include "core/error_log.h"
#include "input/preview.h"
#include "input/session_clipboard.h"
#include "platform/clipboard.h"
#include "platform/keyboard_hook.h"
#include "popup/api_key_dialog.h"
#include "popup/create_action_dialog.h"
#include "popup/main_view.h"
#include "popup/popup_window.h"
#include "popup/settings_view.h"
#include "popup/word_diff.h"
#include "state/credentials.h"
#include "widgets/floating_picture.h"

#include <QClipboard>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QThread>
#include <QTimer>
#include <iostream>

namespace {

constexpr int COPY_PREVIEW_CODE_POINTS = 24;
constexpr int SELECTION_PREVIEW_CODE_POINTS = 30;
// While an answer streams, auto-copy writes it at most this often: every write is a new entry
// for clipboard-history tools.
constexpr int AUTO_COPY_INTERVAL_MS = 300;
// A local model silent this long is most likely being loaded.
constexpr int LOADING_NOTICE_DELAY_MS = 3000;
// A copy reported this soon after the clipboard was put back is the restored text itself.
constexpr int RESTORED_COPY_MS = 1500;
// How long a Shift+digit waits for the source window to take the focus before Ctrl+C.
constexpr int REACTIVATE_MS = 500;
const QString WINDOW_GONE = QStringLiteral("The window is gone; the answer is on the clipboard.");
const QString NOT_TAKEN =
    QStringLiteral("The window did not take the answer; it is on the clipboard.");
// A native window of a Wayland session that keys cannot reach: the user pastes.
const QString PRESS_CTRL_V = QStringLiteral("Press Ctrl+V to paste the answer");

void trace(const char* line) {
    std::cout << line << std::endl;
}

// The selection another application has just copied. Read through the OS layer: on X11 the
// toolkit's clipboard asks the new owner with the time of this process's last handled event,
// which predates the copy, and owners refuse such requests. When this process itself still owns
// the clipboard (nothing was copied), the OS read cannot be answered while the GUI thread waits
// in it; it then times out quickly and the toolkit's own copy is the current text.
QString read_copied_selection() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    const bool maybe_ours = clipboard->ownsClipboard();
    try {
        platform::ClipboardReadLimits limits;
        limits.answer_ms = maybe_ours ? 300 : 1000;
        // The GUI thread waits here: an owner that trickles cannot hold it long.
        limits.total_ms = 2000;
        // A secret selection reads as nothing: no request is made with it.
        return QString::fromStdString(
            platform::read_clipboard_text_unless_secret(limits).value_or(std::string()));
    } catch (const std::exception& e) {
        if (!maybe_ours)
            log_error("read_selection", e);
    }
    return clipboard->text();
}

// What the user chose in the key dialog.
struct KeyChoice {
    bool accepted = false;
    bool ollama = false; // "Continue with Ollama"
    QString key;
};

KeyChoice ask_for_key() {
    APIKeyDialog dialog;
    KeyChoice choice;
    choice.accepted = dialog.exec() == QDialog::Accepted;
    choice.ollama = dialog.chose_ollama();
    choice.key = dialog.get_key();
    return choice;
}

} // namespace

PopupController::PopupController(SettingsStore& store, const QString& api_key, QObject* parent)
    : QObject(parent), _store(store), _api_key(api_key), _window(new PopupWindow(store)),
      _runner(new ActionRunner(this)), _catalog(new ModelCatalog(store, this)),
      _auto_copy_timer(new QTimer(this)), _warmup(new OllamaWarmup(this)),
      _loading_notice_timer(new QTimer(this)) {
    MainView* view = _window->main_view();
    view->set_actions(_store.visible_actions());
    connect(view, &MainView::action_triggered, this, &PopupController::run_action);
    connect(view, &MainView::create_requested, this, &PopupController::create_action);
    connect(view, &MainView::remove_requested, this, &PopupController::remove_action);
    connect(view, &MainView::copy_requested, this, &PopupController::copy_answer);
    connect(view, &MainView::stop_requested, this, &PopupController::stop_request);
    connect(_window, &PopupWindow::escape_pressed, this, &PopupController::on_escape);
    connect(view, &MainView::replace_requested, this, &PopupController::replace_selection);
    connect(view, &MainView::regenerate_requested, this, &PopupController::regenerate);
    connect(_window, &PopupWindow::key_pressed, this, &PopupController::on_key);
    connect(_window, &PopupWindow::focus_changed, view, &MainView::show_key_hints);
    connect(&_store, &SettingsStore::changed, this, [this](SettingKey key) {
        if (key == SettingKey::actions || key == SettingKey::replace_actions)
            _window->main_view()->set_actions(_store.visible_actions());
    });

    _window->set_settings_view_factory(
        [this](QWidget* parent) { return make_settings_view(parent); });
    connect(_window, &PopupWindow::settings_view_opened, this, [this] {
        if (_store.use_ollama())
            _catalog->refresh();
    });

    connect(_runner, &ActionRunner::chunk, this, &PopupController::on_chunk);
    connect(_runner, &ActionRunner::finished, this, &PopupController::on_request_ended);
    connect(_runner, &ActionRunner::stopped, this, &PopupController::on_request_ended);
    connect(_runner, &ActionRunner::failed, this, &PopupController::on_failed);
    connect(_runner, &ActionRunner::finished, this, &PopupController::on_answer_complete);
    connect(_runner, &ActionRunner::stopped, this, [this] { offer_answer_tools(false); });
    connect(_runner, &ActionRunner::failed, this, [this] { offer_answer_tools(false); });

    _auto_copy_timer->setSingleShot(true);
    _auto_copy_timer->setInterval(AUTO_COPY_INTERVAL_MS);
    connect(_auto_copy_timer, &QTimer::timeout, this, &PopupController::auto_copy_now);
    _loading_notice_timer->setSingleShot(true);
    _loading_notice_timer->setInterval(LOADING_NOTICE_DELAY_MS);
    connect(_loading_notice_timer, &QTimer::timeout, this,
            [this] { _window->main_view()->set_status("Loading the model…"); });

    connect_review();

    // The cloud catalogue settles the stored model now; an Ollama listing waits for the
    // settings view.
    if (!_store.use_ollama())
        _catalog->refresh();
}

// The windows are top-level: they are not children of anything that would free them.
PopupController::~PopupController() {
    _runner->stop();
    // A paste under way ends within a few seconds; its thread is never cut short.
    if (_paste_thread)
        _paste_thread->wait();
    delete _floating;
    delete _window;
}

void PopupController::show_copied_text(const QString& text) {
    if (_restored.isValid() && _restored.elapsed() < RESTORED_COPY_MS)
        return;
    _copied_text = text.trimmed();
    _window->main_view()->set_preview(first_line_preview(_copied_text, COPY_PREVIEW_CODE_POINTS));
    if (_window->isVisible()) {
        _window->raise();
        return;
    }
    if (_paused)
        return;
    if (_store.floating_mode()) {
        floating().fade_in();
        return;
    }
    if (_store.auto_open())
        slide_in();
}

FloatingPicture& PopupController::floating() {
    if (!_floating) {
        _floating = new FloatingPicture();
        connect(_floating, &FloatingPicture::clicked, this, &PopupController::slide_in);
    }
    return *_floating;
}

void PopupController::toggle() {
    if (_window->isVisible()) {
        _window->slide_out();
        return;
    }
    // Asked before the popup takes the focus: the window the user works in.
    _source_window = foreign_active_window();
    slide_in();
    _opened_by_shortcut = true;
    _window->take_focus();
}

void PopupController::bring_to_front() {
    if (!_window->isVisible())
        slide_in();
    else
        _window->raise();
}

void PopupController::slide_in() {
    _opened_by_shortcut = false;
    _window->slide_in();
    warm_up_model();
}

// Never while an action's request runs: that request loads the model itself.
void PopupController::warm_up_model() {
    if (!_store.use_ollama() || _runner->is_running())
        return;
    _warmup->warm(_store.ollama_url(), _store.selected_model());
}

void PopupController::set_warmup_interval_for_tests(int ms) {
    _warmup->set_interval_ms(ms);
}

void PopupController::set_loading_notice_delay_for_tests(int ms) {
    _loading_notice_timer->setInterval(ms);
}

void PopupController::set_auto_open_paused(bool paused) {
    _paused = paused;
}

void PopupController::set_shortcut_error(const QString& message) {
    _shortcut_error = message;
    if (_settings_view)
        _settings_view->set_shortcut_error(message);
}

bool PopupController::is_request_running() const {
    return _runner->is_running();
}

void PopupController::set_cloud_endpoint_for_tests(const QString& url) {
    _runner->set_cloud_endpoint(url);
}

void PopupController::set_request_timeout_for_tests(int ms) {
    _runner->set_timeout_ms(ms);
}

void PopupController::run_action(const Action& action, bool on_selection) {
    remember_run(action, on_selection);
    if (!on_selection) {
        // What is on the clipboard at the moment of the click, untrimmed; never a secret.
        _copied_text = clipboard_text_unless_secret();
        if (_copied_text.trimmed().isEmpty())
            return;
        start_request(action);
        return;
    }
    _window->hide();
    // Opened by the shortcut, the popup has the focus: the selection is in the window before it.
    if (_opened_by_shortcut && _source_window)
        platform::activate_window(_source_window, REACTIVATE_MS);
    try {
        platform::send_chord("ctrl+c");
    } catch (const std::exception& e) {
        log_error("send_copy_chord", e);
    }
    // The target application needs a moment to put its selection on the clipboard.
    QThread::msleep(80);
    _replace_target = foreign_active_window();
    _copied_text = read_copied_selection();
    _window->show();
    _window->raise();
    if (_copied_text.trimmed().isEmpty())
        return;
    _window->main_view()->set_preview(
        first_line_preview(_copied_text, SELECTION_PREVIEW_CODE_POINTS));
    start_request(action);
}

void PopupController::start_request(const Action& action) {
    // A request still running is aborted at once; nothing of it shows any more.
    _runner->stop();
    _window->main_view()->clear_current_row();
    _loading_notice_timer->stop();
    _window->main_view()->set_status({});
    _auto_copy_timer->stop();
    _answer.clear();
    MainView* view = _window->main_view();
    view->show_waiting();
    view->set_actions_enabled(false);
    _window->set_busy(true);

    const QString model = _store.selected_model();
    if (_store.use_ollama() && model.isEmpty()) {
        view->show_request_ended();
        view->set_actions_enabled(true);
        _window->set_busy(false);
        view->show_error("No Ollama models installed. Run `ollama pull <model>` first.");
        return;
    }

    ChatRequest request;
    request.text = _copied_text;
    request.prompt = action.prompt;
    request.action_name = action.label;
    request.model = model;
    request.streaming = _store.enable_streaming();
    request.use_ollama = _store.use_ollama();
    request.ollama_url = _store.ollama_url();
    request.api_key = _api_key;
    _runner->start(request);
    if (request.use_ollama)
        _loading_notice_timer->start();
    _window->show();
    _window->raise();
}

void PopupController::on_chunk(const QString& text) {
    const bool first = _answer.isEmpty();
    if (first) {
        _loading_notice_timer->stop();
        _window->main_view()->set_status({});
    }
    _answer += text;
    MainView* view = _window->main_view();
    view->append_answer(text);
    if (first) {
        // Another action can be clicked while the answer streams; it replaces this request.
        view->set_actions_enabled(true);
        _window->set_busy(false);
    }
    if (_store.auto_copy() && !_auto_copy_timer->isActive())
        _auto_copy_timer->start();
}

void PopupController::on_request_ended() {
    _loading_notice_timer->stop();
    MainView* view = _window->main_view();
    view->set_status({});
    view->show_request_ended();
    view->set_actions_enabled(true);
    _window->set_busy(false);
    // The last write holds the whole answer.
    if (_store.auto_copy() && !_answer.isEmpty())
        auto_copy_now();
    offer_changes();
}

void PopupController::on_failed(const QString& message) {
    // The popup shows the message's beginning; the log keeps it whole (the runner caps it).
    log_error("ai_request", KIND_EXCEPTION, message);
    on_request_ended();
    _window->main_view()->show_error(message);
}

void PopupController::auto_copy_now() {
    _auto_copy_timer->stop();
    copy_to_clipboard_unless_there(_answer);
}

void PopupController::copy_answer() {
    copy_to_clipboard(_answer);
    _window->main_view()->show_copied();
}

void PopupController::connect_review() {
    MainView* view = _window->main_view();
    view->set_format_answers(_store.format_answers());
    connect(&_store, &SettingsStore::changed, this, [this](SettingKey key) {
        if (key == SettingKey::format_answers)
            _window->main_view()->set_format_answers(_store.format_answers());
    });
    connect(view, &MainView::copy_plain_requested, this, &PopupController::copy_plain_text);
    // The model is loaded and reasoning: the loading notice would be wrong now.
    connect(_runner, &ActionRunner::thinking, this, [this] {
        _loading_notice_timer->stop();
        _window->main_view()->set_status("Thinking…");
    });
}

// A translation or a summary is no set of changes: the toggle is only offered for an answer that
// shares enough words with the copied text. A late result for an answer no longer shown is dropped.
void PopupController::offer_changes() {
    if (_answer.isEmpty())
        return;
    const QString before = _copied_text;
    const QString after = _answer;
    auto* watcher = new QFutureWatcher<std::vector<DiffPiece>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, before, after] {
        watcher->deleteLater();
        if (!is_request_running() && _copied_text == before && _answer == after)
            _window->main_view()->offer_changes(watcher->result());
    });
    watcher->setFuture(changes_in_background(before, after));
}

void PopupController::copy_plain_text(const QString& text) {
    copy_to_clipboard(text);
    _window->main_view()->show_plain_copied();
}

void PopupController::stop_request() {
    _runner->stop();
}

void PopupController::create_action() {
    CreateActionDialog dialog(_window);
    dialog.move(_window->frameGeometry().center() - dialog.rect().center());
    if (dialog.exec() != QDialog::Accepted)
        return;
    const auto [name, prompt] = dialog.get_values();
    if (prompt.isEmpty())
        return;
    _store.add_custom_action(name, prompt, dialog.replace_without_asking());
}

void PopupController::remove_action(const Action& action) {
    _store.remove_action(action);
}

SettingsView* PopupController::make_settings_view(QWidget* parent) {
    _settings_view = new SettingsView(_store, *_catalog, parent);
    _settings_view->set_shortcut_error(_shortcut_error);
    connect(_settings_view, &SettingsView::change_api_key_requested, this,
            &PopupController::change_api_key);
    connect(_settings_view, &SettingsView::switch_provider_requested, this,
            &PopupController::switch_provider);
    return _settings_view;
}

// Shows why a key could not be stored; nothing else changes. The error line is in the main view,
// so the settings view gives way to it.
void PopupController::show_key_store_error(const QString& message) {
    _window->show_main_view();
    _window->main_view()->show_error("Could not save the API key: " + message);
}

void PopupController::change_api_key() {
    const KeyChoice choice = ask_for_key();
    if (!choice.accepted)
        return;
    if (choice.ollama) {
        switch_to_ollama();
        return;
    }
    if (choice.key.isEmpty())
        return;
    const CredentialResult stored = store_api_key(choice.key);
    if (!stored.ok) {
        show_key_store_error(stored.error);
        return;
    }
    _api_key = choice.key;
    trace("[settings] ✓ API key updated");
}

void PopupController::switch_provider() {
    if (_store.use_ollama())
        switch_to_deepinfra();
    else
        switch_to_ollama();
}

void PopupController::switch_to_deepinfra() {
    const KeyChoice choice = ask_for_key();
    // Choosing Ollama in the dialog keeps Ollama mode as it is.
    if (!choice.accepted || choice.ollama || choice.key.isEmpty())
        return;
    const CredentialResult stored = store_api_key(choice.key);
    if (!stored.ok) {
        show_key_store_error(stored.error);
        return;
    }
    _api_key = choice.key;
    _store.set_provider(false, DEFAULT_DEEPINFRA_MODEL);
    trace("[settings] ✓ Switched to DeepInfra");
}

void PopupController::switch_to_ollama() {
    _store.set_provider(true, DEFAULT_OLLAMA_MODEL);
    trace("[settings] ✓ Switched to Ollama");
}

// ---- Putting the answer back, regenerating, the keyboard ----

// The window with the focus unless it is the popup's own.
platform::WindowRef PopupController::foreign_active_window() const {
    const platform::WindowRef active = platform::active_window();
    return active.id == static_cast<platform::WindowId>(_window->winId()) ? platform::WindowRef()
                                                                          : active;
}

// A selection run goes back to the window it was copied from (set once the copy is made); a run
// on the copied text only when the shortcut opened the popup over a known window.
void PopupController::remember_run(const Action& action, bool on_selection) {
    _last_action = action;
    _last_on_selection = on_selection;
    _replace_target = on_selection || !_opened_by_shortcut ? platform::WindowRef() : _source_window;
}

void PopupController::on_answer_complete() {
    offer_answer_tools(true);
    if (_last_action && _last_action->replace && _last_on_selection && _replace_target &&
        !_answer.isEmpty())
        replace_selection();
}

void PopupController::offer_answer_tools(bool complete) {
    const bool replace = complete && _replace_target && !_answer.isEmpty();
    _window->main_view()->show_answer_tools(replace, _last_action.has_value());
}

// The sequence waits for the other window, so it runs on a thread of its own.
void PopupController::replace_selection() {
    if (_paste_thread || _answer.isEmpty() || !_replace_target || _runner->is_running())
        return;
    const platform::WindowRef target = _replace_target;
    const std::string text = _answer.toStdString();
    _paste_thread = QThread::create([this, target, text] {
        platform::PasteOutcome outcome = platform::PasteOutcome::window_gone;
        QString error;
        try {
            outcome = platform::paste_into_window(target, text);
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
        QMetaObject::invokeMethod(
            this, [this, outcome, error] { on_replace_finished(outcome, error); },
            Qt::QueuedConnection);
    });
    connect(_paste_thread, &QThread::finished, _paste_thread, &QObject::deleteLater);
    _window->main_view()->show_answer_tools(false, true);
    // A native window of a Wayland session cannot be brought back by name: the compositor gives
    // it the focus again once the popup is gone.
    if (target.id == platform::NATIVE_WINDOW)
        _window->hide();
    _paste_thread->start();
}

void PopupController::on_replace_finished(platform::PasteOutcome outcome, const QString& error) {
    _paste_thread = nullptr;
    MainView* view = _window->main_view();
    if ((outcome != platform::PasteOutcome::pasted || !error.isEmpty()) && !_window->isVisible())
        bring_to_front(); // hidden for a native window: the message must show
    if (!error.isEmpty()) {
        log_error("replace_selection", KIND_EXCEPTION, error);
        view->show_error("Could not put the answer back: " + error);
        offer_answer_tools(true);
        return;
    }
    if (outcome == platform::PasteOutcome::left_on_clipboard) {
        view->show_error(PRESS_CTRL_V);
        return;
    }
    if (outcome != platform::PasteOutcome::pasted) {
        _replace_target = {};
        view->show_error(outcome == platform::PasteOutcome::window_gone ? WINDOW_GONE : NOT_TAKEN);
        return;
    }
    _restored.start();
    _window->slide_out();
}

void PopupController::regenerate() {
    if (!_last_action || _copied_text.trimmed().isEmpty() || _paste_thread)
        return;
    const platform::WindowRef target = _replace_target;
    const bool on_selection = _last_on_selection;
    remember_run(*_last_action, on_selection);
    _replace_target = target; // the same text goes back to the same place
    start_request(*_last_action);
}

void PopupController::on_escape() {
    if (_runner->is_running())
        _runner->stop();
    else
        _window->slide_out();
}

void PopupController::run_visible_action(int index, bool on_selection) {
    const std::vector<Action> actions = _store.visible_actions();
    if (index < 0 || index >= static_cast<int>(actions.size()))
        return;
    run_action(actions[static_cast<size_t>(index)], on_selection);
}

void PopupController::on_key(int key, Qt::KeyboardModifiers modifiers, int digit) {
    MainView* view = _window->main_view();
    // While a request waits for its first words the actions are disabled, for keys too.
    const bool actions_usable = !view->is_waiting() && !_paste_thread;
    const bool ctrl = modifiers & Qt::ControlModifier;
    if (digit > 0 && !ctrl) {
        if (actions_usable)
            run_visible_action(digit - 1, modifiers & Qt::ShiftModifier);
    } else if (key == Qt::Key_Up || key == Qt::Key_Down) {
        view->move_current_row(key == Qt::Key_Down ? 1 : -1);
    } else if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        // A row reached with the arrows runs; otherwise Enter copies the answer.
        if (view->current_row() >= 0) {
            if (actions_usable)
                run_visible_action(view->current_row(), modifiers & Qt::ShiftModifier);
        } else if (!_answer.isEmpty() && !_runner->is_running()) {
            copy_answer();
        }
    } else if (ctrl && key == Qt::Key_C) {
        if (!_answer.isEmpty())
            copy_answer();
    } else if (ctrl && key == Qt::Key_R) {
        if (actions_usable)
            regenerate();
    }
}
