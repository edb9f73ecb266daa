#include "ai/action_runner.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <utility>

namespace {

// What Qt Network may hold for a reply before it is read: with the reply read as data arrives,
// memory stays within this much of the 8 MiB caps whatever the server sends.
constexpr qint64 READ_BUFFER_BYTES = 1024 * 1024;
// Most of a stream read and parsed in one event-loop turn: about 500 lines of a stream.
constexpr qint64 STREAM_SLICE_BYTES = 32 * 1024;

// The server could not be reached at all.
bool is_connect_failure(QNetworkReply::NetworkError error) {
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
        return true;
    default:
        return false;
    }
}

// Errors Qt reports for an answer that did arrive whole, only with a status other than 2xx.
bool is_status_error(QNetworkReply::NetworkError error) {
    const int code = int(error);
    return (code >= 201 && code <= 299) || (code >= 401 && code <= 499) ||
           error == QNetworkReply::ProtocolInvalidOperationError;
}

bool is_valid_ollama_url(const QUrl& url) {
    return url.isValid() && !url.host().isEmpty() &&
           (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

} // namespace

ActionRunner::ActionRunner(QObject* parent) : QObject(parent) {
    _flush_timer.setSingleShot(true);
    _flush_timer.setInterval(0);
    connect(&_flush_timer, &QTimer::timeout, this, &ActionRunner::flush);
    _read_timer.setSingleShot(true);
    _read_timer.setInterval(0);
    connect(&_read_timer, &QTimer::timeout, this, &ActionRunner::on_bytes);
}

ActionRunner::~ActionRunner() {
    if (!_reply)
        return;
    _reply->disconnect(this);
    _reply->abort();
    delete _reply;
}

void ActionRunner::start(const ChatRequest& request) {
    stop();
    _request = request;
    if (_request.use_ollama && _request.ollama_url != _no_think_address)
        _no_think_address.clear();
    _think_member = _no_think_address.isEmpty();

    const quint64 serial = _serial;
    if (_request.use_ollama && !is_valid_ollama_url(QUrl(_request.ollama_url + "/api/chat"))) {
        emit started();
        if (serial == _serial && !is_running())
            emit failed("Error: Invalid Ollama address: " + _request.ollama_url);
        return;
    }
    send();
    emit started();
}

void ActionRunner::stop() {
    if (!is_running() || !flush())
        return;
    release_reply();
    emit stopped();
}

void ActionRunner::send() {
    _status = 0;
    _request_sent = false;
    _streaming_body = false;
    _body.clear();
    _lines = chat::LineSplitter();
    _pending_text.clear();
    _any_text = false;
    _finish_after_reading = false;
    _think = ThinkFilter();
    _tell_thinking = false;
    _told_thinking = false;

    // The Ollama address is used as stored: a trailing "/" gives "//api/chat".
    const QUrl url(_request.use_ollama ? _request.ollama_url + "/api/chat" : _cloud_endpoint);
    QNetworkRequest request(url);
    request.setRawHeader("Content-Type", "application/json");
    // A redirect would resend the body, credentials included, somewhere else: report it instead.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(_timeout_ms);
    QByteArray body;
    if (_request.use_ollama) {
        body = chat::ollama_body(_request.model, _request.prompt, _request.text, _request.streaming,
                                 _think_member);
    } else {
        request.setRawHeader("Authorization", "Bearer " + _request.api_key.toUtf8());
        body = chat::cloud_body(_request.model, _request.prompt, _request.text, _request.streaming);
    }

    _reply = manager()->post(request, body);
    _reply->setReadBufferSize(READ_BUFFER_BYTES);
    connect(_reply, &QNetworkReply::requestSent, this, [this] { _request_sent = true; });
    connect(_reply, &QNetworkReply::metaDataChanged, this, &ActionRunner::on_head);
    connect(_reply, &QNetworkReply::readyRead, this, &ActionRunner::on_bytes);
    connect(_reply, &QNetworkReply::finished, this, &ActionRunner::on_finished);
}

void ActionRunner::on_head() {
    if (_status != 0)
        return;
    const QVariant code = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!code.isValid())
        return;
    _status = code.toInt();
    // Set again now that the transfer runs: Qt passes a limit set before the request started to
    // the network thread, but limits the reading from the socket only when it changes later.
    _reply->setReadBufferSize(READ_BUFFER_BYTES);
    _streaming_body = _status == 200 && _request.streaming;
    // The cloud's fixed messages for these do not look at the body. Qt does not allow an abort
    // from inside this signal, so the request ends right after it.
    if (!_request.use_ollama && (_status == 401 || _status == 429))
        QTimer::singleShot(0, this, [this, serial = _serial] {
            if (serial == _serial)
                fail(chat::cloud_status_message(_status, {}));
        });
}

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
    const QByteArray bytes = _reply->readAll();
    _body += bytes;
    if (_body.size() > chat::MAX_BODY_BYTES)
        fail(chat::BODY_TOO_LARGE);
}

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
    const chat::LineEvent event =
        _request.use_ollama ? chat::parse_ollama_line(line) : chat::parse_sse_line(line);
    switch (event.kind) {
    case chat::LineEvent::Kind::Skip:
        break;
    case chat::LineEvent::Kind::Text:
        queue_text(event.text);
        break;
    case chat::LineEvent::Kind::Done:
        end_with_text();
        break;
    case chat::LineEvent::Kind::Error:
        fail(event.text);
        break;
    }
}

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
    const QNetworkReply::NetworkError error = _reply->error();
    if (_status == 0 || (error != QNetworkReply::NoError && !is_status_error(error))) {
        fail(transport_message());
        return;
    }
    if (_status != 200)
        finish_status();
    else if (_streaming_body)
        finish_stream();
    else
        finish_whole();
}

QString ActionRunner::transport_message() const {
    const QNetworkReply::NetworkError error = _reply->error();
    // A deliberate abort disconnects the reply first, so a cancelled one here timed out.
    if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError) {
        if (_request.use_ollama && !_request_sent)
            return chat::ollama_unreachable(_request.ollama_url);
        return chat::TIMED_OUT;
    }
    if (_request.use_ollama && is_connect_failure(error))
        return chat::ollama_unreachable(_request.ollama_url);
    return "Error: " + _reply->errorString();
}

void ActionRunner::finish_status() {
    if (retry_without_think())
        return;
    fail(_request.use_ollama ? chat::ollama_status_message(_status, _body)
                             : chat::cloud_status_message(_status, _body));
}

// Servers that cannot turn thinking off refuse the member; they get the request once more
// without it, and so does every later request to the same address.
bool ActionRunner::retry_without_think() {
    if (!_request.use_ollama || !_think_member || !chat::refuses_think_member(_status, _body))
        return false;
    _no_think_address = _request.ollama_url;
    _think_member = false;
    release_reply();
    send();
    return true;
}

void ActionRunner::finish_stream() {
    const quint64 serial = _serial;
    _lines.finish([&](const QByteArray& line) {
        on_line(line);
        return serial == _serial;
    });
    if (serial == _serial)
        end_with_text();
}

void ActionRunner::finish_whole() {
    const chat::Answer answer =
        _request.use_ollama ? chat::parse_ollama_answer(_body) : chat::parse_cloud_answer(_body);
    if (answer.failed) {
        fail(answer.text);
        return;
    }
    if (!answer.text.isEmpty())
        queue_text(answer.text);
    end_with_text();
}

void ActionRunner::queue_text(const QString& text) {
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

void ActionRunner::fail(const QString& message) {
    if (!flush())
        return;
    release_reply();
    emit failed(chat::cut_for_log(message));
}

QNetworkAccessManager* ActionRunner::manager() {
    if (!_manager)
        _manager = new QNetworkAccessManager(this);
    return _manager;
}
