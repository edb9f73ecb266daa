#include "ai/ollama_model_lister.h"

#include "ai/chat_protocol.h"
#include "core/error_log.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrl>
#include <utility>

namespace {

constexpr qint64 READ_BUFFER_BYTES = 1024 * 1024;

const QString CONTEXT = QStringLiteral("fetch_ollama_models");
const QString PARSE_CONTEXT = QStringLiteral("fetch_ollama_models_parse");

QString without_trailing_slashes(QString url) {
    while (url.endsWith('/'))
        url.chop(1);
    return url;
}

// The first `count` characters (code points, so no surrogate pair is cut in half).
QString first_code_points(const QString& text, qsizetype count) {
    const QList<uint> code_points = text.toUcs4();
    if (code_points.size() <= count)
        return text;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(code_points.constData()), count);
}

bool is_connect_failure(QNetworkReply::NetworkError error) {
    return error == QNetworkReply::ConnectionRefusedError ||
           error == QNetworkReply::HostNotFoundError ||
           error == QNetworkReply::NetworkSessionFailedError ||
           error == QNetworkReply::TemporaryNetworkFailureError ||
           error == QNetworkReply::ProxyConnectionRefusedError ||
           error == QNetworkReply::ProxyNotFoundError;
}

// Errors Qt reports for an answer that did arrive whole, only with a status other than 2xx.
bool is_status_error(QNetworkReply::NetworkError error) {
    const int code = int(error);
    return (code >= 201 && code <= 299) || (code >= 401 && code <= 499) ||
           error == QNetworkReply::ProtocolInvalidOperationError;
}

} // namespace

OllamaModelLister::OllamaModelLister(QObject* parent) : QObject(parent) {
    _deadline.setSingleShot(true);
    connect(&_deadline, &QTimer::timeout, this, &OllamaModelLister::on_deadline);
}

OllamaModelLister::~OllamaModelLister() {
    if (!_reply)
        return;
    _reply->disconnect(this);
    _reply->abort();
    delete _reply;
}

void OllamaModelLister::list(const QString& ollama_url) {
    abort();
    _url = ollama_url;
    _body.clear();
    const QUrl url(without_trailing_slashes(ollama_url) + "/api/tags");
    if (!url.isValid() || url.host().isEmpty() ||
        (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
        log_error(CONTEXT, "RequestError",
                  "Invalid Ollama address: " + without_url_user_info(ollama_url));
        // Queued, as every other outcome is: the caller sees the signal after list() returned.
        QTimer::singleShot(0, this, [this, ollama_url, serial = _serial] {
            if (serial == _serial)
                emit listed(ollama_url, {});
        });
        return;
    }
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    _reply = manager()->get(request);
    _reply->setReadBufferSize(READ_BUFFER_BYTES);
    // Set again once the transfer runs: only a later change limits the reading from the socket.
    connect(_reply, &QNetworkReply::metaDataChanged, this,
            [this] { _reply->setReadBufferSize(READ_BUFFER_BYTES); });
    connect(_reply, &QNetworkReply::readyRead, this, &OllamaModelLister::on_bytes);
    connect(_reply, &QNetworkReply::finished, this, &OllamaModelLister::on_finished);
    _deadline.start(_timeout_ms);
}

void OllamaModelLister::abort() {
    ++_serial;
    if (_reply)
        release_reply();
}

void OllamaModelLister::release_reply() {
    _deadline.stop();
    QNetworkReply* reply = std::exchange(_reply, nullptr);
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
}

void OllamaModelLister::end(const QStringList& models) {
    release_reply();
    emit listed(_url, models);
}

void OllamaModelLister::on_bytes() {
    _body += _reply->readAll();
    if (_body.size() > chat::MAX_BODY_BYTES) {
        log_error(CONTEXT, "RequestError", "The response is larger than 8 MiB.");
        end({});
    }
}

void OllamaModelLister::on_deadline() {
    log_error(CONTEXT, "Timeout",
              QStringLiteral("The request took longer than %1 ms.").arg(_timeout_ms));
    end({});
}

void OllamaModelLister::on_finished() {
    on_bytes();
    if (!_reply)
        return;
    const QNetworkReply::NetworkError error = _reply->error();
    const QVariant code = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!code.isValid() || (error != QNetworkReply::NoError && !is_status_error(error))) {
        const QString kind = is_connect_failure(error) ? "ConnectionError" : "RequestError";
        log_error(CONTEXT, kind, without_url_user_info(_reply->errorString()));
        end({});
        return;
    }
    if (code.toInt() != 200) {
        log_error(CONTEXT, KIND_EXCEPTION,
                  QStringLiteral("HTTP %1: %2")
                      .arg(code.toInt())
                      .arg(first_code_points(QString::fromUtf8(_body), 200)));
        end({});
        return;
    }
    const chat::ModelListing listing = chat::parse_model_listing(_body);
    if (!listing.error_kind.isEmpty())
        log_error(listing.error_kind == "parse_error" ? PARSE_CONTEXT : CONTEXT, listing.error_kind,
                  listing.error);
    end(listing.models);
}

QNetworkAccessManager* OllamaModelLister::manager() {
    if (!_manager)
        _manager = new QNetworkAccessManager(this);
    return _manager;
}
