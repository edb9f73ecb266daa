// Running an action: one AI request at a time, its answer streamed into the result box.
#include <QClipboard>
#include <QGuiApplication>
#include <QThread>
#include <exception>

#include "ai/ai_worker.h"
#include "app/error_log.h"
#include "app/scale.h"
#include "platform/clipboard.h"
#include "platform/keyboard_hook.h"
#include "popup/clipboard_popup.h"
#include "widgets/action_row.h"
#include "widgets/hover_button.h"
#include "widgets/spinner_widget.h"

namespace {

QString& cloud_endpoint_override() {
    static QString url;
    return url;
}

const QString WARNING_PREFIX = QStringLiteral("⚠  ");
const QString COPY_LABEL = QStringLiteral("Copy result");

// The model to request. A stored null counts as no model; any other value of the wrong type, or
// a missing key, gives the default.
QString selected_model_of(const Settings& settings) {
    const auto it = settings.find("selected_model");
    if (it != settings.end() && it->is_null())
        return {};
    return setting_string(settings, "selected_model");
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
        return QString::fromStdString(platform::read_clipboard_text(maybe_ours ? 300 : 1000));
    } catch (const std::exception& e) {
        if (!maybe_ours)
            log_error("read_selection", e);
    }
    return clipboard->text();
}

} // namespace

void set_cloud_endpoint_for_tests(const QString& url) {
    cloud_endpoint_override() = url;
}

void ClipboardPopup::run_action(const QString& prompt, const QString& action_name) {
    clipboard_text = QGuiApplication::clipboard()->text();
    if (clipboard_text.trimmed().isEmpty())
        return;
    _dispatch(prompt, action_name);
}

void ClipboardPopup::run_action_from_selection(const QString& prompt, const QString& action_name) {
    hide();
    try {
        platform::send_chord("ctrl+c");
    } catch (const std::exception& e) {
        log_error("send_copy_chord", e);
    }
    // The target application needs a moment to put its selection on the clipboard.
    QThread::msleep(80);
    clipboard_text = read_copied_selection();
    show();
    raise();
    if (clipboard_text.trimmed().isEmpty())
        return;
    preview->setText(preview_of(clipboard_text, 30));
    _dispatch(prompt, action_name);
}

void ClipboardPopup::_dispatch(const QString& prompt, const QString& action_name) {
    stop_worker();
    _streaming_started = false;
    _collapse(error_label);
    _collapse(result_area);
    _collapse(copy_btn);
    spinner->start();
    // Disabled before the re-fit: _snap handles pending events, and a queued click must not start
    // a second request inside this one.
    _set_action_buttons_enabled(false);
    _snap();

    const QString model = selected_model_of(settings);
    const bool streaming = setting_bool(settings, "enable_streaming");
    const bool use_ollama = setting_bool(settings, "use_ollama");
    const QString ollama_url = setting_string(settings, "ollama_url");

    if (use_ollama && model.isEmpty()) {
        spinner->stop();
        _set_action_buttons_enabled(true);
        error_label->setText(WARNING_PREFIX +
                             "No Ollama models installed. Run `ollama pull <model>` first.");
        _expand(error_label);
        _snap();
        return;
    }

    auto* w = new AIWorker(clipboard_text, prompt, action_name, api_key, model, streaming,
                           use_ollama, ollama_url);
    if (!cloud_endpoint_override().isEmpty())
        w->set_endpoint_for_tests(cloud_endpoint_override());
    worker = w;
    const quint64 request = ++_request_serial;
    _waiting_for_answer = true;

    // The worker has no parent: it is released only once its thread has finished.
    connect(w, &QThread::finished, w, &QObject::deleteLater);
    connect(w, &AIWorker::result_ready, this, [this, request](const QString& chunk) {
        if (request == _request_serial)
            on_result(chunk);
    });
    connect(w, &AIWorker::error_occurred, this, [this, request](const QString& msg) {
        if (request == _request_serial)
            on_error(msg);
    });
    // A stream without any text ends with neither a chunk nor an error. The queued chunks and
    // error of the run are delivered before this queued signal, so "still waiting" here really
    // means "no output".
    connect(w, &QThread::finished, this, [this, request] {
        if (request != _request_serial || !_waiting_for_answer)
            return;
        _waiting_for_answer = false;
        spinner->stop();
        _set_action_buttons_enabled(true);
        error_label->setText(WARNING_PREFIX + "The model returned no text.");
        _expand(error_label);
        _snap();
    });
    w->start();
    show();
    raise();
}

void ClipboardPopup::stop_worker() {
    AIWorker* w = worker.data();
    if (!w)
        return;
    // Cuts every connection to the popup, so nothing the worker emits from now on arrives. The
    // request number drops signals it emitted earlier that are still queued.
    disconnect(w, nullptr, this, nullptr);
    ++_request_serial;
    _waiting_for_answer = false;
    w->quit();
    // The request cannot be cancelled; a worker still running after the wait finishes unseen and
    // releases itself through its finished -> deleteLater connection.
    w->wait(2000);
    worker = nullptr;
}

void ClipboardPopup::on_result(const QString& chunk) {
    if (sender() && sender() != worker.data())
        return;
    const bool first_chunk = !_streaming_started;
    if (first_chunk) {
        _streaming_started = true;
        _waiting_for_answer = false;
        spinner->stop();
        _full_result_text.clear();
        _pending_result_text.clear();
        result_area->clear();
    }
    _full_result_text += chunk;
    _insert_result_text(chunk);
    if (setting_bool(settings, "auto_copy"))
        QGuiApplication::clipboard()->setText(_full_result_text);
    if (first_chunk) {
        // After the chunk is in: the re-fit handles pending events, so chunks already queued are
        // appended during it and keep their order.
        _expand(result_area, S(90));
        _expand(copy_btn);
        _snap();
        _set_action_buttons_enabled(true);
    }
}

void ClipboardPopup::_insert_result_text(const QString& chunk) {
    _pending_result_text += chunk;
    if (_result_flush_scheduled)
        return;
    _result_flush_scheduled = true;
    QTimer::singleShot(0, this, &ClipboardPopup::_flush_result_text);
}

void ClipboardPopup::_flush_result_text() {
    _result_flush_scheduled = false;
    if (_pending_result_text.isEmpty())
        return;
    // At the box's text cursor: the end, or wherever the user clicked or selected.
    result_area->insertPlainText(_pending_result_text);
    _pending_result_text.clear();
}

void ClipboardPopup::on_error(const QString& msg) {
    if (sender() && sender() != worker.data())
        return;
    _flush_result_text();
    _waiting_for_answer = false;
    spinner->stop();
    _set_action_buttons_enabled(true);
    error_label->setText(WARNING_PREFIX + msg);
    _expand(error_label);
    _snap();
}

void ClipboardPopup::copy_result() {
    QGuiApplication::clipboard()->setText(_full_result_text);
    copy_btn->setText("Copied!");
    // Every click has its own timer; the first to expire restores the label.
    QTimer::singleShot(1500, copy_btn, [this] { copy_btn->setText(COPY_LABEL); });
}

void ClipboardPopup::_set_action_buttons_enabled(bool enabled) {
    for (const auto& [label, row] : action_rows)
        row->action_btn->setEnabled(enabled);
    settings_btn->setEnabled(enabled);
    create_btn->setEnabled(enabled);
}
