/*
 * ActionRunner sends one chat request per start() through a provider chosen from the request, then
 * reads the reply either as a stream, parsed line by line in slices of one event-loop turn, or as
 * a size-bounded whole body. Answer text passes through a think filter and is gathered into
 * pending text that a zero-interval timer sends as one chunk signal per turn. A serial, raised by
 * release_reply, lets each step after an emit see whether a slot stopped or restarted the runner.
 * Each request ends in finished, failed or stopped, and pending text is flushed before any of
 * these.
 */
#include "ai/action_runner.h"

#include "ai/network.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <utility>

namespace {

// Most of a stream read and parsed in one event-loop turn: about 500 lines of a stream.
constexpr qint64 STREAM_SLICE_BYTES = 32 * 1024;

// The cloud endpoint is the built-in OpenAI-compatible service's chat address.
const QString CHAT_PATH = QStringLiteral("/chat/completions");

} // namespace

// Both timers fire on the next event-loop turn: the flush timer joins all text queued in one turn
// into one chunk, and the read timer goes on reading a stream whose buffer still holds bytes.
ActionRunner::ActionRunner(QObject* parent) : QObject(parent), _network(new net::Client(this)) {
    _flush_timer.setSingleShot(true);
    _flush_timer.setInterval(0);
    connect(&_flush_timer, &QTimer::timeout, this, &ActionRunner::flush);
    _read_timer.setSingleShot(true);
    _read_timer.setInterval(0);
    connect(&_read_timer, &QTimer::timeout, this, &ActionRunner::on_bytes);
}

// Disconnecting before abort keeps the reply's signals from reaching slots of this object while it
// is destroyed.
ActionRunner::~ActionRunner() {
    if (!_reply)
        return;
    _reply->disconnect(this);
    _reply->abort();
    delete _reply;
}

// stop() first ends any running request, which emits stopped. The remembered no-think address
// holds only while a local provider uses that same base URL; any other local address clears it,
// and the think member is sent unless one is remembered.
void ActionRunner::start(const ChatRequest& request) {
    stop();
    _request = request;
    _provider = make_provider();
    _call = {request.model, request.prompt, request.text, request.temperature, request.streaming};
    if (_provider->is_local() && _provider->base_url() != _no_think_address)
        _no_think_address.clear();
    _think_member = _no_think_address.isEmpty();

    // A refused text never reaches the network; listeners still see started and then failed.
    if (const auto refusal = chat::refusal_to_send(_request.text)) {
        refuse(*refusal);
        return;
    }
    if (!_provider->chat_address(_call).isValid()) {
        refuse(QString(_provider->is_local() ? "Error: Invalid Ollama address: "
                                             : "Error: Invalid address: ") +
               _provider->base_url());
        return;
    }
    send();
    emit started();
}

std::unique_ptr<Provider> ActionRunner::make_provider() const {
    if (_request.kind)
        return Provider::make(*_request.kind, _request.base_url);
    if (_request.use_ollama)
        return Provider::make(ProviderKind::Ollama, _request.ollama_url);
    const QString base = _cloud_endpoint.endsWith(CHAT_PATH)
                             ? _cloud_endpoint.chopped(CHAT_PATH.size())
                             : _cloud_endpoint;
    return Provider::make(ProviderKind::OpenAI, base);
}

void ActionRunner::refuse(const QString& message) {
    // failed is emitted only if no slot of started launched another request, checked by both the
    // serial and is_running.
    const quint64 serial = _serial;
    emit started();
    if (serial == _serial && !is_running())
        emit failed(message);
}

void ActionRunner::stop() {
    // A false flush means a chunk slot already stopped or restarted the runner, so nothing is left
    // to release.
    if (!is_running() || !flush())
        return;
    release_reply();
    emit stopped();
}

// Resets all per-request state; both start() and the retry without the think member come through
// here.
void ActionRunner::send() {
    _status = 0;
    _request_sent = false;
    _streaming_body = false;
    _body.clear();
    _lines = chat::LineSplitter();
    _pending_text.clear();
    _any_text = false;
    _answer_bytes = 0;
    _finish_after_reading = false;
    _think = ThinkFilter();
    _tell_thinking = false;
    _told_thinking = false;

    QNetworkRequest request = net::request(_provider->chat_address(_call), _timeout_ms);
    request.setRawHeader("Content-Type", "application/json");
    _provider->authorize(request, _request.api_key);
    const QByteArray body = _provider->chat_body(_call, _think_member);

    _reply = _network->post(request, body);
    connect(_reply, &QNetworkReply::requestSent, this, [this] { _request_sent = true; });
    connect(_reply, &QNetworkReply::metaDataChanged, this, &ActionRunner::on_head);
    connect(_reply, &QNetworkReply::readyRead, this, &ActionRunner::on_bytes);
    connect(_reply, &QNetworkReply::finished, this, &ActionRunner::on_finished);
}

// The status is read once. on_bytes calls this too, so no byte is read before the status is known;
// only a 200 to a streaming request is parsed as a stream, and any other body is collected whole.
void ActionRunner::on_head() {
    if (_status != 0)
        return;
    const QVariant code = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!code.isValid())
        return;
    _status = code.toInt();
    _streaming_body = _status == 200 && _request.streaming;
    // The cloud's fixed messages for these do not look at the body. Qt does not allow an abort
    // from inside this signal, so the request ends right after it.
    if (_provider->status_speaks_for_itself(_status))
        QTimer::singleShot(0, this, [this, serial = _serial] {
            // The captured serial keeps a request that was stopped or replaced in the meantime
            // from being failed.
            if (serial == _serial)
                fail(_provider->status_message(_status, {}));
        });
}

// A stream is read at most 32 KiB per call; any remainder is read on the next turn, and a finish
// deferred by on_finished runs once the buffer is empty.
void ActionRunner::on_bytes() {
    on_head();
    if (!is_running() || _status == 0)
        return;
    if (_streaming_body) {
        read_stream(_reply->read(STREAM_SLICE_BYTES));
        if (!is_running())
            return;
        if (_reply->bytesAvailable() > 0)
            _read_timer.start();
        else if (std::exchange(_finish_after_reading, false))
            on_finished();
        return;
    }
    if (net::read_bounded(*_reply, _body) == net::Failure::Size)
        fail(chat::BODY_TOO_LARGE);
}

// Returning false from the callback stops the splitter as soon as a line has ended or replaced the
// request.
void ActionRunner::read_stream(QByteArrayView bytes) {
    const quint64 serial = _serial;
    const auto result = _lines.feed(bytes, [&](const QByteArray& line) {
        on_line(line);
        return serial == _serial;
    });
    if (result == chat::LineSplitter::Result::TooLong && serial == _serial)
        fail(chat::LINE_TOO_LONG);
}

void ActionRunner::on_line(const QByteArray& line) {
    const chat::LineEvent event = _provider->parse_line(line);
    switch (event.kind) {
    case chat::LineEvent::Kind::Skip:
        break;
    case chat::LineEvent::Kind::Text:
        queue_text(event.text);
        break;
    case chat::LineEvent::Kind::Done:
        queue_text(event.text);
        if (is_running())
            end_with_text();
        break;
    case chat::LineEvent::Kind::Error:
        fail(event.text);
        break;
    }
}

// A finished reply with unread stream bytes waits for the read timer, so the end never overtakes
// text. A missing status means no head arrived, which counts as a transport failure; a Status
// failure goes on to finish_status.
void ActionRunner::on_finished() {
    if (_streaming_body && _reply->bytesAvailable() > 0) {
        // The end comes once every slice of the stream has been read.
        _finish_after_reading = true;
        _read_timer.start();
        return;
    }
    if (_reply->bytesAvailable() > 0)
        on_bytes();
    if (!is_running())
        return;
    const net::Failure failure = net::classify(*_reply);
    if (_status == 0 || (failure != net::Failure::None && failure != net::Failure::Status)) {
        fail(transport_message(failure));
        return;
    }
    if (_status != 200)
        finish_status();
    else if (_streaming_body)
        finish_stream();
    else
        finish_whole();
}

QString ActionRunner::transport_message(net::Failure failure) const {
    // A local server that timed out before the request was sent is reported as unreachable.
    if (failure == net::Failure::Timeout)
        return _provider->is_local() && !_request_sent
                   ? chat::ollama_unreachable(_request.ollama_url)
                   : chat::TIMED_OUT;
    if (_provider->is_local() && failure == net::Failure::Connect)
        return chat::ollama_unreachable(_request.ollama_url);
    return "Error: " + _reply->errorString();
}

void ActionRunner::finish_status() {
    if (retry_without_think())
        return;
    fail(_provider->status_message(_status, _body));
}

// Servers that cannot turn thinking off refuse the member; they get the request once more
// without it, and so does every later request to the same address.
bool ActionRunner::retry_without_think() {
    if (!_provider->is_local() || !_think_member || !chat::refuses_think_member(_status, _body))
        return false;
    _no_think_address = _provider->base_url();
    _think_member = false;
    release_reply();
    send();
    return true;
}

void ActionRunner::finish_stream() {
    const quint64 serial = _serial;
    // Feeds a last line that had no line ending, then ends unless that line already ended the
    // request.
    _lines.finish([&](const QByteArray& line) {
        on_line(line);
        return serial == _serial;
    });
    if (serial == _serial)
        end_with_text();
}

void ActionRunner::finish_whole() {
    const chat::Answer answer = _provider->parse_answer(_body);
    if (answer.failed) {
        fail(answer.text);
        return;
    }
    queue_text(answer.text);
    if (is_running())
        end_with_text();
}

// When the text's UTF-8 length exceeds the room left, it is cut to exactly that room and the think
// filter is finished so that held text is released before the failure. thinking is told at most
// once, and only before any visible text.
void ActionRunner::queue_text(const QString& text) {
    if (text.isEmpty())
        return;
    // Thinking counts: it is read, too. A piece that passes the cap is kept up to it.
    const qsizetype room = chat::MAX_ANSWER_BYTES - _answer_bytes;
    const qsizetype bytes = chat::utf8_length(text, room);
    if (bytes > room) {
        queue_visible(_think.feed(chat::cut_to_utf8(text, room)));
        queue_visible(_think.finish());
        fail(chat::ANSWER_TOO_LARGE);
        return;
    }
    _answer_bytes += bytes;
    queue_visible(_think.feed(text));
    if (_think.thinking() && !_any_text && !_told_thinking) {
        _told_thinking = true;
        _tell_thinking = true;
        if (!_flush_timer.isActive())
            _flush_timer.start();
    }
}

void ActionRunner::queue_visible(const QString& text) {
    if (text.isEmpty())
        return;
    _pending_text += text;
    _any_text = true;
    if (!_flush_timer.isActive())
        _flush_timer.start();
}

// Returns false when a thinking or chunk slot changed the serial; callers must then touch no
// state. thinking is emitted only when no text is pending, and its flag is cleared either way.
bool ActionRunner::flush() {
    _flush_timer.stop();
    const quint64 serial = _serial;
    if (std::exchange(_tell_thinking, false) && _pending_text.isEmpty()) {
        emit thinking();
        if (serial != _serial)
            return false;
    }
    if (_pending_text.isEmpty())
        return true;
    emit chunk(std::exchange(_pending_text, QString()));
    return serial == _serial;
}

// The serial rises first, so every queued callback and timer of the old reply sees it as stale;
// deleteLater is used because this can run inside one of the reply's own signals.
void ActionRunner::release_reply() {
    ++_serial;
    _flush_timer.stop();
    _read_timer.stop();
    _finish_after_reading = false;
    _pending_text.clear();
    QNetworkReply* reply = std::exchange(_reply, nullptr);
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
}

// An answer that gave no visible text, e.g. only thinking, fails with NO_TEXT instead of
// finishing.
void ActionRunner::end_with_text() {
    queue_visible(_think.finish());
    if (!_any_text) {
        fail(chat::NO_TEXT);
        return;
    }
    if (!flush())
        return;
    release_reply();
    emit finished();
}

// Text already received is flushed before failed, so listeners get it first; the message is cut
// for the log.
void ActionRunner::fail(const QString& message) {
    if (!flush())
        return;
    release_reply();
    emit failed(chat::cut_for_log(message));
}
