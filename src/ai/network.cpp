#include "ai/network.h"

#include "ai/chat_protocol.h"

#include <QHostAddress>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>

namespace net {

namespace {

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

// Whether `no_proxy` names the host: "*", the host itself or a domain it is in ("corp.example"
// and ".corp.example" both cover "api.corp.example"), as curl reads it. Qt's proxy look-up on
// Linux goes through libproxy, which reads a bare domain as that one host only.
bool listed_in_no_proxy(const QString& host) {
    const QString list = qEnvironmentVariable("no_proxy", qEnvironmentVariable("NO_PROXY"));
    for (QString entry : list.split(',', Qt::SkipEmptyParts)) {
        entry = entry.trimmed();
        if (entry == "*")
            return true;
        if (entry.startsWith('.'))
            entry.remove(0, 1);
        if (entry.isEmpty())
            continue;
        if (host.compare(entry, Qt::CaseInsensitive) == 0 ||
            host.endsWith('.' + entry, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// The system's proxy settings (on Linux: http_proxy, https_proxy, all_proxy and no_proxy), looked
// up for every request, so a change holds without a restart. A server on this computer (Ollama,
// LM Studio) is always reached directly: a proxy elsewhere could not reach it.
class SystemProxies : public QNetworkProxyFactory {
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override {
        const QString host = query.peerHostName();
        if (host.compare("localhost", Qt::CaseInsensitive) == 0 ||
            QHostAddress(host).isLoopback() || listed_in_no_proxy(host))
            return {QNetworkProxy(QNetworkProxy::NoProxy)};
        return systemProxyForQuery(query);
    }
};

} // namespace

QString join(const QString& base, const QString& path) {
    return (base.endsWith('/') ? base.chopped(1) : base) + path;
}

QUrl http_address(const QString& base, const QString& path) {
    const QUrl url(join(base, path));
    const bool usable =
        url.isValid() && !url.host().isEmpty() &&
        (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
    return usable ? url : QUrl();
}

int status_of(const QNetworkReply& reply) {
    return reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

Failure classify(const QNetworkReply& reply) {
    const QNetworkReply::NetworkError error = reply.error();
    const int status = status_of(reply);
    if (status != 0 && (error == QNetworkReply::NoError || is_status_error(error)))
        return status == 200 ? Failure::None : Failure::Status;
    if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError)
        return Failure::Timeout;
    if (is_connect_failure(error))
        return Failure::Connect;
    return Failure::Other;
}

Failure read_bounded(QNetworkReply& reply, QByteArray& body) {
    body += reply.read(chat::MAX_BODY_BYTES + 1 - body.size());
    return body.size() > chat::MAX_BODY_BYTES ? Failure::Size : Failure::None;
}

QNetworkRequest request(const QUrl& url, int timeout_ms) {
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    if (timeout_ms > 0)
        request.setTransferTimeout(timeout_ms);
    return request;
}

Client::Client(QObject* parent) : QObject(parent) {}

QNetworkReply* Client::get(const QNetworkRequest& request) {
    return bounded(manager()->get(request));
}

QNetworkReply* Client::post(const QNetworkRequest& request, const QByteArray& body) {
    return bounded(manager()->post(request, body));
}

// Qt reads the socket on its own thread and limits that reading only once the limit reaches the
// exchange there: a limit set before the exchange started is not passed on, and one set when the
// head arrives comes too late for a server that floods from its first byte (its thread then
// reads the flood in one go). The exchange starts on the first turn of the event loop after the
// request is made, so a limit set right after that turn is in place before the connection is
// even opened.
QNetworkReply* Client::bounded(QNetworkReply* reply) {
    reply->setReadBufferSize(READ_BUFFER_BYTES);
    QMetaObject::invokeMethod(
        reply, [reply] { reply->setReadBufferSize(READ_BUFFER_BYTES); }, Qt::QueuedConnection);
    return reply;
}

QNetworkAccessManager* Client::manager() {
    if (!_manager) {
        _manager = new QNetworkAccessManager(this);
        _manager->setProxyFactory(new SystemProxies); // the manager owns it
    }
    return _manager;
}

} // namespace net
