#include "ai/ollama_models.h"

#include "ai/http_exchange.h"
#include "app/error_log.h"

#include <QUrl>
#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

using ordered_json = nlohmann::ordered_json;

namespace {

const QString CONTEXT = QStringLiteral("fetch_ollama_models");
const QString PARSE_CONTEXT = QStringLiteral("fetch_ollama_models_parse");

QString without_trailing_slashes(QString url) {
    while (url.endsWith('/'))
        url.chop(1);
    return url;
}

// The first `count` characters (code points, so no surrogate pair is cut in half).
QString first_characters(const QString& text, qsizetype count) {
    const QList<uint> code_points = text.toUcs4();
    if (code_points.size() <= count)
        return text;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(code_points.constData()), count);
}

// "['a', 'b']": the top-level member names of the body, for the log.
QString member_names(const ordered_json& body) {
    QStringList quoted;
    if (body.is_object())
        for (const auto& item : body.items())
            quoted << "'" + QString::fromStdString(item.key()) + "'";
    return "[" + quoted.join(", ") + "]";
}

// The entry's "name", or its "model" when the name is empty or missing; empty when neither is
// usable text.
std::string model_name(const ordered_json& entry) {
    if (!entry.is_object())
        return {};
    for (const char* key : {"name", "model"}) {
        const auto it = entry.find(key);
        if (it != entry.end() && it->is_string() && !it->get<std::string>().empty())
            return it->get<std::string>();
    }
    return {};
}

} // namespace

QStringList fetch_ollama_models(const QString& ollama_url, int timeout_ms) {
    const QUrl url(without_trailing_slashes(ollama_url) + "/api/tags");
    http::Response response;
    try {
        if (!url.isValid() || url.host().isEmpty() ||
            (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
            throw http::RequestError("Invalid Ollama address: " + ollama_url.toStdString());
        http::Exchange exchange;
        exchange.request = QNetworkRequest(url);
        exchange.post = false;
        exchange.deadline_ms = timeout_ms;
        response = http::perform(exchange);
    } catch (const std::exception& error) {
        log_error(CONTEXT, error);
        return {};
    }

    if (response.status != 200) {
        log_error(CONTEXT, KIND_EXCEPTION,
                  QStringLiteral("HTTP %1: %2")
                      .arg(response.status)
                      .arg(first_characters(QString::fromUtf8(response.body), 200)));
        return {};
    }

    ordered_json body;
    try {
        body = ordered_json::parse(response.body.begin(), response.body.end());
    } catch (const std::exception& error) {
        log_error(PARSE_CONTEXT, error);
        return {};
    }

    // Shapes Ollama does not send (a top level that is no object, "models" that is no list,
    // entries without text names) are left out rather than passed on.
    std::vector<std::string> names;
    if (body.is_object()) {
        const auto models = body.find("models");
        if (models != body.end() && models->is_array())
            for (const ordered_json& entry : *models)
                if (std::string name = model_name(entry); !name.empty())
                    names.push_back(std::move(name));
    }
    if (names.empty()) {
        log_error(CONTEXT, KIND_EXCEPTION,
                  "Reached Ollama but got 0 models, raw payload keys: " + member_names(body));
        return {};
    }

    // UTF-8 byte order is code-point order (UTF-16 order is not, beyond the BMP).
    std::sort(names.begin(), names.end());
    QStringList sorted;
    for (const std::string& name : names)
        sorted << QString::fromStdString(name);
    return sorted;
}

OllamaModelsFetchWorker::OllamaModelsFetchWorker(QString url) : ollama_url(std::move(url)) {}

void OllamaModelsFetchWorker::run() {
    QStringList models;
    try {
        models = fetch_ollama_models(ollama_url);
    } catch (const std::exception& error) {
        log_error(CONTEXT, error);
    }
    emit models_fetched(models);
}
