#include "ai/ollama_warmup.h"

#include "ai/network.h"
#include "core/error_log.h"

#include <QNetworkReply>
#include <QTimer>
#include <QUrl>
#include <nlohmann/json.hpp>

namespace {

const QString CONTEXT = QStringLiteral("ollama_warmup");
// A load of a large model on a slow machine takes a while; the answer is not waited for anyway.
constexpr int TRANSFER_TIMEOUT_MS = 120 * 1000;

} // namespace

OllamaWarmup::OllamaWarmup(QObject* parent) : QObject(parent), _network(new net::Client(this)) {}

OllamaWarmup::~OllamaWarmup() {
    abort();
}

void OllamaWarmup::warm(const QString& ollama_url, const QString& model) {
    if (_reply || model.isEmpty())
        return;
    if (_since_last.isValid() && _since_last.elapsed() < _interval_ms)
        return;
    const QUrl url = net::http_address(ollama_url, "/api/chat");
    if (!url.isValid())
        return;
    _since_last.start();
    _url = ollama_url;

    const nlohmann::ordered_json body = {{"model", model.toStdString()},
                                         {"messages", nlohmann::ordered_json::array()},
                                         {"stream", false}};
    QNetworkRequest request = net::request(url, TRANSFER_TIMEOUT_MS);
    request.setRawHeader("Content-Type", "application/json");
    _reply = _network->post(
        request, QByteArray::fromStdString(
                     body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)));
    // The server answers once the model is loaded, and the status says all there is to know:
    // the body is never read, and the exchange ends at the head.
    connect(_reply, &QNetworkReply::metaDataChanged, this, &OllamaWarmup::on_head);
    connect(_reply, &QNetworkReply::finished, this, [this] { end(net::classify(*_reply)); });
}

void OllamaWarmup::abort() {
    if (!_reply)
        return;
    QNetworkReply* reply = std::exchange(_reply, nullptr);
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
}

void OllamaWarmup::on_head() {
    if (net::status_of(*_reply) == 0)
        return;
    _reply->disconnect(this);
    // Qt does not allow an abort from inside this signal.
    QTimer::singleShot(0, this, [this, reply = _reply] {
        if (reply == _reply)
            end(net::classify(*_reply));
    });
}

void OllamaWarmup::end(net::Failure failure) {
    const int status = net::status_of(*_reply);
    const QString why = status > 0 ? QString("HTTP %1").arg(status) : _reply->errorString();
    abort();
    if (failure != net::Failure::None && !_logged_addresses.contains(_url)) {
        _logged_addresses.insert(_url);
        log_error(CONTEXT, KIND_EXCEPTION,
                  "Could not load the model at " + without_url_user_info(_url) + ": " +
                      without_url_user_info(why));
    }
    emit done();
}
