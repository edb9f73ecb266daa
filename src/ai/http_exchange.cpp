/*
 * Runs one HTTP request to its end on the calling thread with its own network manager and a local
 * event loop, then turns Qt's outcome into a Response or one of the exception types. Handlers for
 * the head, incoming bytes and the end set shared flags, and the loop spins until one of them or
 * the deadline sets `done`. The checks after the loop decide the result in a fixed order: a
 * rethrown handler failure, a deliberate stop, the deadline, then Qt's error code. LineSplitter
 * hands streamed bytes to a sink line by line and keeps an incomplete last line between calls.
 */
#include "ai/http_exchange.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <exception>
#include <memory>

namespace http {

namespace {

// The server could not be reached at all.
bool is_connect_failure(QNetworkReply::NetworkError error) {
    // Refused, unknown host, session or temporary network failure, and their proxy counterparts
    // mean the server was never reached; every other code does not.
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

// Errors Qt reports for an answer that did arrive, only with a status other than 2xx.
bool is_status_error(QNetworkReply::NetworkError error) {
    // Compares the numeric enum values, so this depends on Qt grouping its error codes into these
    // ranges.
    const int code = int(error);
    return (code >= 201 && code <= 299) || (code >= 401 && code <= 499) ||
           error == QNetworkReply::ProtocolInvalidOperationError;
}

// Gives Qt's error text to the std::runtime_error-based exceptions.
std::string text_of(const QString& s) {
    return s.toStdString();
}

} // namespace

Response perform(const Exchange& exchange) {
    // Declared before `reply`, so the reply is destroyed first and the manager after it on return.
    QNetworkAccessManager manager;
    QNetworkRequest request = exchange.request;
    // A redirect would resend the body, credentials included, somewhere else: report it instead.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    if (exchange.transfer_timeout_ms > 0)
        request.setTransferTimeout(exchange.transfer_timeout_ms);

    std::unique_ptr<QNetworkReply> reply(exchange.post ? manager.post(request, exchange.body)
                                                       : manager.get(request));
    // The loop runs until `done`: QThread::quit() on the worker would end a plain exec() early
    // (it exits every event loop of the thread), and a request is never shortened.
    QEventLoop loop;
    // `done` ends the loop; `head_seen` is set once a status is known; `request_sent` tells a
    // connect time-out from a silent server; `failure` keeps an exception thrown in a handler so
    // it is rethrown after the loop rather than inside Qt's signal delivery.
    bool done = false;
    Response response;
    bool head_seen = false;
    bool streaming = false;
    bool request_sent = false;
    bool deadline_hit = false;
    std::exception_ptr failure;

    // Ends the exchange on purpose: stop listening and leave the loop; deleting the reply then
    // closes the connection. (Aborting from inside the reply's own signals upsets Qt.)
    const auto stop = [&] {
        // Set before disconnecting, so a handler already queued sees it and returns.
        response.stopped = true;
        QObject::disconnect(reply.get(), nullptr, &loop, nullptr);
        done = true;
    };
    const auto on_head = [&] {
        // Runs at most once with a status, although metaDataChanged may fire again and on_bytes
        // calls it every time.
        if (head_seen || response.stopped)
            return;
        const QVariant code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!code.isValid())
            return;
        head_seen = true;
        response.status = code.toInt();
        // Only a 200 answer with on_bytes set is streamed; any other status, such as a 404, has
        // its body collected whole for the caller.
        streaming = response.status == 200 && exchange.on_bytes;
        if (exchange.wants_body && !exchange.wants_body(response.status))
            stop();
    };
    const auto on_bytes = [&] {
        on_head();
        // Bytes that come before a status stay in the reply and are read by a later call.
        if (response.stopped || !head_seen)
            return;
        const QByteArray bytes = reply->readAll();
        try {
            if (streaming) {
                if (!exchange.on_bytes(bytes))
                    stop();
            } else {
                response.body += bytes;
                // Checked after appending, so the body can pass the limit by one chunk before the
                // throw.
                if (response.body.size() > MAX_BODY_BYTES)
                    throw RequestError("The response is larger than 8 MiB.");
            }
        } catch (...) {
            failure = std::current_exception();
            stop();
        }
    };

    QObject::connect(reply.get(), &QNetworkReply::requestSent, &loop, [&] { request_sent = true; });
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &loop, on_head);
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, on_bytes);
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, [&] { done = true; });
    QTimer deadline;
    if (exchange.deadline_ms > 0) {
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
            deadline_hit = true;
            QObject::disconnect(reply.get(), nullptr, &loop, nullptr);
            done = true;
        });
        deadline.start(exchange.deadline_ms);
    }
    // A reply that is already finished would not emit `finished` again, and the loop would never
    // end.
    done = done || reply->isFinished();
    while (!done)
        loop.processEvents(QEventLoop::WaitForMoreEvents);
    // Reads data that arrived together with `finished` and was not read yet.
    if (!response.stopped && !deadline_hit && reply->bytesAvailable() > 0)
        on_bytes();

    if (failure)
        std::rethrow_exception(failure);
    if (response.stopped)
        return response;
    if (deadline_hit)
        throw Timeout("The request took longer than " + std::to_string(exchange.deadline_ms) +
                      " ms.");

    const QNetworkReply::NetworkError error = reply->error();
    // For a NoError reply whose status came only at the end, this on_head call is what sets
    // `response.status`.
    if (error == QNetworkReply::NoError || (is_status_error(error) && head_seen)) {
        on_head();
        return response;
    }
    // The transfer time-out aborts the reply, which shows up as a cancel; `request_sent` decides
    // which time-out it was.
    if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError) {
        if (!request_sent)
            throw ConnectTimeout("Could not connect within the time-out.");
        throw Timeout("No data from the server within the time-out.");
    }
    if (is_connect_failure(error))
        throw ConnectionError(text_of(reply->errorString()));
    throw RequestError(text_of(reply->errorString()));
}

bool LineSplitter::feed(QByteArrayView bytes, const Sink& sink) {
    // `start` is the first byte of `bytes` not yet moved into `_pending`.
    qsizetype start = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c != '\n' && c != '\r')
            continue;
        // Appending to `_pending` joins a line that began in an earlier chunk. Example: "ab\r\ncd"
        // hands over "ab", skips the empty piece between CR and LF, and keeps "cd".
        _pending.append(bytes.sliced(start, i - start));
        start = i + 1;
        if (_pending.size() > MAX_LINE_BYTES)
            throw RequestError("The server sent a line longer than 8 MiB.");
        // CR LF gives an empty line between the two, which is skipped like every empty line.
        if (!_pending.isEmpty()) {
            const QByteArray line = std::exchange(_pending, QByteArray());
            // On false the rest of `bytes` is neither handed over nor kept.
            if (!sink(line))
                return false;
        }
    }
    _pending.append(bytes.sliced(start));
    // Checking here as well means `_pending` never carries more than MAX_LINE_BYTES into the next
    // call.
    if (_pending.size() > MAX_LINE_BYTES)
        throw RequestError("The server sent a line longer than 8 MiB.");
    return true;
}

// With nothing pending the sink is not called and the result is true.
bool LineSplitter::finish(const Sink& sink) {
    if (_pending.isEmpty())
        return true;
    return sink(std::exchange(_pending, QByteArray()));
}

} // namespace http
