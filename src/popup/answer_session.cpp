#include "popup/answer_session.h"

#include "ai/action_runner.h"
#include "core/error_log.h"
#include "input/session_clipboard.h"
#include "state/action_route.h"

#include <QClipboard>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QTimer>

namespace {

// The last writes recognised as this program's own when the watcher reports them.
constexpr int KEPT_WRITES = 4;

} // namespace

AnswerSession::AnswerSession(SettingsStore& store, ActionRunner& runner,
                             std::function<QString(const QString&)> api_key, Timings timings,
                             QObject* parent)
    : QObject(parent), _store(store), _runner(runner), _api_key(std::move(api_key)),
      _auto_copy_timer(new QTimer(this)), _loading_notice_timer(new QTimer(this)) {
    connect(&_runner, &ActionRunner::chunk, this, &AnswerSession::on_chunk);
    connect(&_runner, &ActionRunner::finished, this, [this] {
        on_ended();
        emit completed(true);
    });
    connect(&_runner, &ActionRunner::stopped, this, [this] {
        on_ended();
        emit completed(false);
    });
    connect(&_runner, &ActionRunner::failed, this, &AnswerSession::on_failed);
    // The model is loaded and reasoning: the loading notice would be wrong now.
    connect(&_runner, &ActionRunner::thinking, this, [this] {
        _loading_notice_timer->stop();
        emit status("Thinking…");
    });

    _auto_copy_timer->setSingleShot(true);
    _auto_copy_timer->setInterval(timings.auto_copy_ms);
    connect(_auto_copy_timer, &QTimer::timeout, this, &AnswerSession::auto_copy_now);
    _loading_notice_timer->setSingleShot(true);
    _loading_notice_timer->setInterval(timings.loading_notice_ms);
    connect(_loading_notice_timer, &QTimer::timeout, this,
            [this] { emit status("Loading the model…"); });
}

bool AnswerSession::start(const Action& action, const QString& text) {
    if (text.trimmed().isEmpty())
        return false;
    // A request still running is aborted at once; nothing of it shows any more.
    _runner.stop();
    _action = action;
    _source_text = text;
    _loading_notice_timer->stop();
    _auto_copy_timer->stop();
    _answer.clear();
    emit status({});
    emit started();

    const ActionRoute route = resolve_route(_store, action.label);
    const bool ollama = route.profile ? route.profile->kind == "ollama" : _store.use_ollama();
    if (ollama && route.model.isEmpty()) {
        emit ended();
        emit failed("No Ollama models installed. Run `ollama pull <model>` first.");
        return true;
    }
    ChatRequest request;
    request.text = text;
    request.prompt = action.prompt;
    request.action_name = action.label;
    request.model = route.model;
    request.temperature = route.temperature;
    request.streaming = _store.enable_streaming();
    if (route.profile) {
        request.kind = provider_kind(route.profile->kind);
        request.base_url = route.profile->base_url;
        request.api_key = _api_key(route.profile->name);
    } else {
        request.use_ollama = ollama;
        request.ollama_url = _store.ollama_url();
        request.api_key = ollama ? QString() : _api_key({});
    }
    _runner.start(request);
    if (ollama)
        _loading_notice_timer->start();
    return true;
}

bool AnswerSession::regenerate() {
    if (!_action)
        return false;
    return start(*_action, _source_text);
}

void AnswerSession::stop() {
    _runner.stop();
}

void AnswerSession::clear() {
    if (_runner.is_running())
        return;
    _action.reset();
    _source_text.clear();
    _answer.clear();
    _auto_copy_timer->stop();
    emit cleared();
}

bool AnswerSession::is_running() const {
    return _runner.is_running();
}

void AnswerSession::on_chunk(const QString& text) {
    const bool first = _answer.isEmpty();
    if (first) {
        _loading_notice_timer->stop();
        emit status({});
    }
    _answer += text;
    emit chunk(text);
    // Another action can be run while the answer streams; it replaces this request.
    if (first)
        emit answer_started();
    if (_store.auto_copy() && !_auto_copy_timer->isActive())
        _auto_copy_timer->start();
}

void AnswerSession::on_ended() {
    _loading_notice_timer->stop();
    emit status({});
    emit ended();
    // The last write holds the whole answer.
    if (_store.auto_copy() && !_answer.isEmpty())
        auto_copy_now();
    offer_changes();
}

void AnswerSession::on_failed(const QString& message) {
    // The popup shows the message's beginning; the log keeps it whole (the runner caps it).
    log_error("ai_request", KIND_EXCEPTION, message);
    on_ended();
    emit failed(message);
    emit completed(false);
}

void AnswerSession::write_clipboard(const QString& text) {
    _written.append(text.trimmed());
    if (_written.size() > KEPT_WRITES)
        _written.removeFirst();
    copy_to_clipboard(text);
}

void AnswerSession::auto_copy_now() {
    _auto_copy_timer->stop();
    if (clipboard_text_unless_secret() != _answer)
        write_clipboard(_answer);
}

void AnswerSession::copy_answer() {
    write_clipboard(_answer);
    emit copied();
}

void AnswerSession::copy_plain_text(const QString& text) {
    write_clipboard(text);
    emit plain_copied();
}

// The watcher reports a text as it was read, maybe trimmed, and maybe an auto-copy write that a
// later one has replaced meanwhile.
bool AnswerSession::is_own_write(const QString& text) const {
    return _written.contains(text.trimmed());
}

// A late result for an answer no longer shown is dropped.
void AnswerSession::offer_changes() {
    if (_answer.isEmpty())
        return;
    const QString before = _source_text;
    const QString after = _answer;
    auto* watcher = new QFutureWatcher<std::vector<DiffPiece>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, before, after] {
        watcher->deleteLater();
        if (!is_running() && _source_text == before && _answer == after)
            emit changes_ready(watcher->result());
    });
    watcher->setFuture(changes_in_background(before, after));
}
