#include "ai/ollama_warmup.h"

#include "core/error_log.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrl>
#include <nlohmann/json.hpp>

namespace {

const QString CONTEXT = QStringLiteral("ollama_warmup");
// A load of a large model on a slow machine takes a while; the answer is not waited for anyway.
constexpr int TRANSFER_TIMEOUT_MS = 120 * 1000;

} // namespace

OllamaWarmup::OllamaWarmup(QObject* parent) : QObject(parent) {}

OllamaWarmup::~OllamaWarmup() {
    abort();
}

void OllamaWarmup::warm(const QString& ollama_url, const QString& model) {
    if (_reply || model.isEmpty())
        return;
    if (_since_last.isValid() && _since_last.elapsed() < _interval_ms)
        return;
    const QUrl url(ollama_url + "/api/chat");
    if (!url.isValid() || url.host().isEmpty() ||
        (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        return;
    _since_last.start();
    _url = ollama_url;

    const nlohmann::ordered_json body = {{"model", model.toStdString()},
                                         {"messages", nlohmann::ordered_json::array()},
                                         {"stream", false}};
    QNetworkRequest request(url);
    request.setRawHeader("Content-Type", "application/json");
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(TRANSFER_TIMEOUT_MS);
    _reply = manager()->post(
        request, QByteArray::fromStdString(
                     body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)));
    connect(_reply, &QNetworkReply::finished, this, &OllamaWarmup::on_finished);
}

void OllamaWarmup::abort() {
    if (!_reply)
        return;
    QNetworkReply* reply = std::exchange(_reply, nullptr);
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
}

void OllamaWarmup::on_finished() {
    QNetworkReply* reply = std::exchange(_reply, nullptr);
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool failed = reply->error() != QNetworkReply::NoError || status != 200;
    if (failed && !_logged_addresses.contains(_url)) {
        _logged_addresses.insert(_url);
        const QString why = status > 0 ? QString("HTTP %1").arg(status) : reply->errorString();
        log_error(CONTEXT, KIND_EXCEPTION,
                  "Could not load the model at " + without_url_user_info(_url) + ": " +
                      without_url_user_info(why));
    }
    emit done();
}

QNetworkAccessManager* OllamaWarmup::manager() {
    if (!_manager)
        _manager = new QNetworkAccessManager(this);
    return _manager;
}
