/*
 * Maps settings words to ProviderKind and back, creates the provider for a kind, and implements
 * each service's wire details by delegating to wire:: and chat:: helpers. Addresses come from
 * net::http_address on the base URL, keys go into each service's own header, and bodies, streamed
 * lines, answers and model listings go to the matching parser. The base class supplies the cloud
 * status message and ends the request at the head for 401 and 429. Ollama overrides both, sends no
 * key header, and never ends a request at the head.
 */
#include "ai/provider.h"

#include "ai/network.h"
#include "ai/wire_formats.h"

std::optional<ProviderKind> provider_kind(const QString& name) {
    // The comparison with provider_kind_name is exact and case-sensitive: "ollama" gives
    // ProviderKind::Ollama, while "Ollama" or an unknown word gives nullopt.
    for (ProviderKind kind : {ProviderKind::OpenAI, ProviderKind::Anthropic, ProviderKind::Gemini,
                              ProviderKind::Ollama})
        if (provider_kind_name(kind) == name)
            return kind;
    return std::nullopt;
}

QString provider_kind_name(ProviderKind kind) {
    switch (kind) {
    case ProviderKind::OpenAI:
        return QStringLiteral("openai");
    case ProviderKind::Anthropic:
        return QStringLiteral("anthropic");
    case ProviderKind::Gemini:
        return QStringLiteral("gemini");
    case ProviderKind::Ollama:
        return QStringLiteral("ollama");
    }
    // Reached only for a value outside the four enumerators, which gets an empty name.
    return {};
}

std::unique_ptr<Provider> Provider::make(ProviderKind kind, const QString& base_url) {
    switch (kind) {
    case ProviderKind::OpenAI:
        return std::make_unique<OpenAIProvider>(base_url);
    case ProviderKind::Anthropic:
        return std::make_unique<AnthropicProvider>(base_url);
    case ProviderKind::Gemini:
        return std::make_unique<GeminiProvider>(base_url);
    case ProviderKind::Ollama:
        return std::make_unique<OllamaProvider>(base_url);
    }
    // Likewise, a kind outside the enumerators yields no provider, and the caller gets nullptr.
    return nullptr;
}

QString Provider::status_message(int status, const QByteArray& body) const {
    return chat::cloud_status_message(status, body);
}

bool Provider::status_speaks_for_itself(int status) const {
    // For these two statuses the message does not need the body; any other cloud status waits for
    // the body so status_message can use it.
    return status == 401 || status == 429;
}

// ---- OpenAI-compatible -----------------------------------------------------------------------

QUrl OpenAIProvider::chat_address(const ChatCall&) const {
    return net::http_address(base_url(), "/chat/completions");
}

void OpenAIProvider::authorize(QNetworkRequest& request, const QString& key) const {
    // With an empty key no Authorization header is sent at all.
    if (!key.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + key.toUtf8());
}

QByteArray OpenAIProvider::chat_body(const ChatCall& call, bool) const {
    // The bool is ignored here; only Ollama's body uses it.
    return wire::openai_body(call.model, wire::compose(call.instruction, call.text),
                             call.temperature, call.streaming);
}

chat::LineEvent OpenAIProvider::parse_line(const QByteArray& line) const {
    return chat::parse_sse_line(line);
}

chat::Answer OpenAIProvider::parse_answer(const QByteArray& body) const {
    return chat::parse_cloud_answer(body);
}

QUrl OpenAIProvider::models_address() const {
    return net::http_address(base_url(), "/models");
}

chat::ModelListing OpenAIProvider::parse_models(const QByteArray& body) const {
    return wire::parse_openai_models(body);
}

// ---- Anthropic -------------------------------------------------------------------------------

QUrl AnthropicProvider::chat_address(const ChatCall&) const {
    return net::http_address(base_url(), "/messages");
}

void AnthropicProvider::authorize(QNetworkRequest& request, const QString& key) const {
    if (!key.isEmpty())
        request.setRawHeader("x-api-key", key.toUtf8());
    // This version header is set on every request, with or without a key.
    request.setRawHeader("anthropic-version", wire::ANTHROPIC_VERSION);
}

QByteArray AnthropicProvider::chat_body(const ChatCall& call, bool) const {
    return wire::anthropic_body(call.model, wire::compose(call.instruction, call.text),
                                call.temperature, call.streaming);
}

chat::LineEvent AnthropicProvider::parse_line(const QByteArray& line) const {
    return wire::parse_anthropic_line(line);
}

chat::Answer AnthropicProvider::parse_answer(const QByteArray& body) const {
    return wire::parse_anthropic_answer(body);
}

QUrl AnthropicProvider::models_address() const {
    return net::http_address(base_url(), "/models");
}

chat::ModelListing AnthropicProvider::parse_models(const QByteArray& body) const {
    return wire::parse_openai_models(body);
}

// ---- Gemini ----------------------------------------------------------------------------------

QUrl GeminiProvider::chat_address(const ChatCall& call) const {
    // The model is one path segment: a name with "/" or "?" must not change the path or query.
    const QString model = QString::fromUtf8(QUrl::toPercentEncoding(call.model));
    // Example: model "a/b?c" becomes "a%2Fb%3Fc", so streaming asks for
    // /models/a%2Fb%3Fc:streamGenerateContent?alt=sse and otherwise
    // /models/a%2Fb%3Fc:generateContent.
    return net::http_address(
        base_url(), "/models/" + model +
                        (call.streaming ? ":streamGenerateContent?alt=sse" : ":generateContent"));
}

void GeminiProvider::authorize(QNetworkRequest& request, const QString& key) const {
    if (!key.isEmpty())
        request.setRawHeader("x-goog-api-key", key.toUtf8());
}

QByteArray GeminiProvider::chat_body(const ChatCall& call, bool) const {
    // The model and the streaming choice travel in the address, so Gemini's body carries only the
    // composed text and the temperature.
    return wire::gemini_body(wire::compose(call.instruction, call.text), call.temperature);
}

chat::LineEvent GeminiProvider::parse_line(const QByteArray& line) const {
    return wire::parse_gemini_line(line);
}

chat::Answer GeminiProvider::parse_answer(const QByteArray& body) const {
    return wire::parse_gemini_answer(body);
}

QUrl GeminiProvider::models_address() const {
    return net::http_address(base_url(), "/models");
}

chat::ModelListing GeminiProvider::parse_models(const QByteArray& body) const {
    return wire::parse_gemini_models(body);
}

// ---- Ollama ----------------------------------------------------------------------------------

QUrl OllamaProvider::chat_address(const ChatCall&) const {
    return net::http_address(base_url(), "/api/chat");
}

// Ollama gets no key header; the key is ignored.
void OllamaProvider::authorize(QNetworkRequest&, const QString&) const {}

QByteArray OllamaProvider::chat_body(const ChatCall& call, bool think_member) const {
    return wire::ollama_body(call.model, wire::compose(call.instruction, call.text),
                             call.temperature, call.streaming, think_member);
}

chat::LineEvent OllamaProvider::parse_line(const QByteArray& line) const {
    return chat::parse_ollama_line(line);
}

chat::Answer OllamaProvider::parse_answer(const QByteArray& body) const {
    return chat::parse_ollama_answer(body);
}

QString OllamaProvider::status_message(int status, const QByteArray& body) const {
    return chat::ollama_status_message(status, body);
}

// Every Ollama status waits for the body, which ollama_status_message then reads.
bool OllamaProvider::status_speaks_for_itself(int) const {
    return false;
}

QUrl OllamaProvider::models_address() const {
    return net::http_address(base_url(), "/api/tags");
}

chat::ModelListing OllamaProvider::parse_models(const QByteArray& body) const {
    // The listing's error_kind and error are what the model lister logs.
    return chat::parse_model_listing(body);
}
