/*
 * Runs one model listing at a time on the calling thread: list() builds the request from a
 * Provider and wires the reply's readyRead to on_bytes, its finished to on_finished, and a
 * single-shot deadline timer to on_deadline. Each network outcome ends in end(), which releases
 * the reply and emits listed with the base URL. An invalid address instead emits from a queued
 * callback. _serial changes on each abort, so a queued answer from a replaced listing is dropped.
 */
#include "ai/ollama_model_lister.h"

#include "ai/chat_protocol.h"
#include "ai/network.h"
#include "core/error_log.h"

#include <QNetworkReply>
#include <QUrl>
#include <utility>

namespace {

const QString CONTEXT = QStringLiteral("fetch_ollama_models");
const QString PARSE_CONTEXT = QStringLiteral("fetch_ollama_models_parse");

// The first `count` characters (code points, so no surrogate pair is cut in half).
QString first_code_points(const QString& text, qsizetype count) {
    // Counts code points, not UTF-16 units: text of 3 characters with count 200 comes back whole,
    // and a longer text is cut after its 200th code point.
    const QList<uint> code_points = text.toUcs4();
    if (code_points.size() <= count)
        return text;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(code_points.constData()), count);
}

} // namespace

OllamaModelLister::OllamaModelLister(QObject* parent)
    : QObject(parent), _network(new net::Client(this)) {
    _deadline.setSingleShot(true);
    connect(&_deadline, &QTimer::timeout, this, &OllamaModelLister::on_deadline);
}

OllamaModelLister::~OllamaModelLister() {
    if (!_reply)
        return;
    // Disconnecting first keeps the finished signal that abort may raise from reaching
    // on_finished; the reply is deleted at once.
    _reply->disconnect(this);
    _reply->abort();
    delete _reply;
}

void OllamaModelLister::list(const QString& ollama_url) {
    list(Provider::make(ProviderKind::Ollama, ollama_url), {});
}

void OllamaModelLister::list(std::unique_ptr<Provider> provider, const QString& key) {
    // Bumps _serial and drops any running reply without a signal, so a replaced listing never
    // reports.
    abort();
    const QString ollama_url = provider->base_url();
    _url = ollama_url;
    _body.clear();
    const QUrl url = provider->models_address();
    if (!url.isValid()) {
        log_error(CONTEXT, "RequestError",
                  QString(provider->is_local() ? "Invalid Ollama address: " : "Invalid address: ") +
                      without_url_user_info(ollama_url));
        // Queued, as every other outcome is: the caller sees the signal after list() returned.
        QTimer::singleShot(0, this, [this, ollama_url, serial = _serial] {
            if (serial == _serial)
                emit listed(ollama_url, {});
        });
        return;
    }
    QNetworkRequest request = net::request(url);
    provider->authorize(request, key);
    // The provider is kept only once the request is sent, because on_finished needs it to parse
    // the body.
    _provider = std::move(provider);
    _reply = _network->get(request);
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
    // _reply is null before abort runs and the disconnect keeps abort's finished signal away, so
    // is_running() is already false and on_finished is not re-entered.
    QNetworkReply* reply = std::exchange(_reply, nullptr);
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
}

void OllamaModelLister::end(const QStringList& models) {
    // Releasing before emitting lets a slot connected to listed start a new listing at once.
    release_reply();
    emit listed(_url, models);
}

void OllamaModelLister::on_bytes() {
    if (net::read_bounded(*_reply, _body) == net::Failure::Size) {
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
    // Drains the last bytes first; if that hit the size bound, end() already ran, _reply is null,
    // and nothing more is done.
    on_bytes();
    if (!_reply)
        return;
    const net::Failure failure = net::classify(*_reply);
    if (failure == net::Failure::Status) {
        log_error(CONTEXT, KIND_EXCEPTION,
                  QStringLiteral("HTTP %1: %2")
                      .arg(net::status_of(*_reply))
                      .arg(first_code_points(QString::fromUtf8(_body), 200)));
        end({});
        return;
    }
    if (failure != net::Failure::None) {
        const QString kind = failure == net::Failure::Connect ? "ConnectionError" : "RequestError";
        log_error(CONTEXT, kind, without_url_user_info(_reply->errorString()));
        end({});
        return;
    }
    // The parsed models are passed on even when an error kind is logged; a parse_error is logged
    // under PARSE_CONTEXT.
    const chat::ModelListing listing = _provider->parse_models(_body);
    if (!listing.error_kind.isEmpty())
        log_error(listing.error_kind == "parse_error" ? PARSE_CONTEXT : CONTEXT, listing.error_kind,
                  listing.error);
    end(listing.models);
}
