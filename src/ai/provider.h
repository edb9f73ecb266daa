#pragma once
// One class per wire protocol behind one interface: where a request goes, its headers and body,
// how a streamed line, a whole answer and a failed status read, and where the models are listed.
// The request runner and the model listing talk only to this interface.

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>
#include <memory>
#include <optional>

#include "ai/chat_protocol.h"

enum class ProviderKind { OpenAI, Anthropic, Gemini, Ollama };

// "openai", "anthropic", "gemini", "ollama" as in the settings file; nothing for another word.
std::optional<ProviderKind> provider_kind(const QString& name);
QString provider_kind_name(ProviderKind kind);

// What a request of one action says, whatever the service.
struct ChatCall {
    QString model;
    QString instruction; // the action's; "{{text}}" in it takes the text
    QString text;
    double temperature = 0.7;
    bool streaming = true;
};

class Provider {
public:
    virtual ~Provider() = default;

    ProviderKind kind() const { return _kind; }
    QString base_url() const { return _base_url; }

    // The chat request's address; invalid when the base URL is no http(s) address.
    virtual QUrl chat_address(const ChatCall& call) const = 0;
    // The headers that carry the key (none without one), besides Content-Type.
    virtual void authorize(QNetworkRequest& request, const QString& key) const = 0;
    // `think_member` is Ollama's: ask a thinking model not to reason first.
    virtual QByteArray chat_body(const ChatCall& call, bool think_member) const = 0;
    virtual chat::LineEvent parse_line(const QByteArray& line) const = 0;
    virtual chat::Answer parse_answer(const QByteArray& body) const = 0;
    virtual QString status_message(int status, const QByteArray& body) const;
    // Statuses whose message does not depend on the body: the request ends at the head.
    virtual bool status_speaks_for_itself(int status) const;

    virtual QUrl models_address() const = 0;
    virtual chat::ModelListing parse_models(const QByteArray& body) const = 0;

    // A local server: "cannot connect" has its own message, and a bad address is reported as such.
    virtual bool is_local() const { return false; }

    static std::unique_ptr<Provider> make(ProviderKind kind, const QString& base_url);

protected:
    Provider(ProviderKind kind, const QString& base_url) : _kind(kind), _base_url(base_url) {}

private:
    ProviderKind _kind;
    QString _base_url;
};

// OpenAI-compatible chat completions: POST {base}/chat/completions with a Bearer token.
class OpenAIProvider : public Provider {
public:
    explicit OpenAIProvider(const QString& base_url) : Provider(ProviderKind::OpenAI, base_url) {}
    QUrl chat_address(const ChatCall& call) const override;
    void authorize(QNetworkRequest& request, const QString& key) const override;
    QByteArray chat_body(const ChatCall& call, bool think_member) const override;
    chat::LineEvent parse_line(const QByteArray& line) const override;
    chat::Answer parse_answer(const QByteArray& body) const override;
    QUrl models_address() const override;
    chat::ModelListing parse_models(const QByteArray& body) const override;
};

// Anthropic's Messages API: POST {base}/messages with "x-api-key" and "anthropic-version".
class AnthropicProvider : public Provider {
public:
    explicit AnthropicProvider(const QString& base_url)
        : Provider(ProviderKind::Anthropic, base_url) {}
    QUrl chat_address(const ChatCall& call) const override;
    void authorize(QNetworkRequest& request, const QString& key) const override;
    QByteArray chat_body(const ChatCall& call, bool think_member) const override;
    chat::LineEvent parse_line(const QByteArray& line) const override;
    chat::Answer parse_answer(const QByteArray& body) const override;
    QUrl models_address() const override;
    chat::ModelListing parse_models(const QByteArray& body) const override;
};

// Gemini: POST {base}/models/{model}:streamGenerateContent?alt=sse (or :generateContent) with
// "x-goog-api-key".
class GeminiProvider : public Provider {
public:
    explicit GeminiProvider(const QString& base_url) : Provider(ProviderKind::Gemini, base_url) {}
    QUrl chat_address(const ChatCall& call) const override;
    void authorize(QNetworkRequest& request, const QString& key) const override;
    QByteArray chat_body(const ChatCall& call, bool think_member) const override;
    chat::LineEvent parse_line(const QByteArray& line) const override;
    chat::Answer parse_answer(const QByteArray& body) const override;
    QUrl models_address() const override;
    chat::ModelListing parse_models(const QByteArray& body) const override;
};

// Ollama's native API: POST {base}/api/chat, models from {base}/api/tags; no key.
class OllamaProvider : public Provider {
public:
    explicit OllamaProvider(const QString& base_url) : Provider(ProviderKind::Ollama, base_url) {}
    QUrl chat_address(const ChatCall& call) const override;
    void authorize(QNetworkRequest& request, const QString& key) const override;
    QByteArray chat_body(const ChatCall& call, bool think_member) const override;
    chat::LineEvent parse_line(const QByteArray& line) const override;
    chat::Answer parse_answer(const QByteArray& body) const override;
    QString status_message(int status, const QByteArray& body) const override;
    bool status_speaks_for_itself(int status) const override;
    QUrl models_address() const override;
    chat::ModelListing parse_models(const QByteArray& body) const override;
    bool is_local() const override { return true; }
};
