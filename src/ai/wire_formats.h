#pragma once
// The wire formats of the model services besides today's cloud and Ollama bodies, as pure
// functions like those of chat_protocol.h: request bodies, one event of a stream, a whole answer
// and a model listing, for Anthropic's Messages API and Gemini; and the instruction template
// shared by every kind. None throws.

#include <QByteArray>
#include <QString>

#include "ai/chat_protocol.h"

namespace wire {

// What a request says: the system instruction (empty: none is sent) and the user's message. An
// instruction with "{{text}}" becomes one user message with the text in its place.
struct Messages {
    QString system;
    QString user;
};
Messages compose(const QString& instruction, const QString& text);

// Answers of Anthropic models may be long; the Messages API requires a bound.
inline constexpr int ANTHROPIC_MAX_TOKENS = 4096;
inline constexpr const char* ANTHROPIC_VERSION = "2023-06-01";

// OpenAI-compatible chat completions, as the cloud body of chat_protocol.h.
QByteArray openai_body(const QString& model, const Messages& messages, double temperature,
                       bool streaming);
QByteArray ollama_body(const QString& model, const Messages& messages, double temperature,
                       bool streaming, bool think_member);
QByteArray anthropic_body(const QString& model, const Messages& messages, double temperature,
                          bool streaming);
QByteArray gemini_body(const Messages& messages, double temperature);

// The data line of one Anthropic event ("event:" lines say nothing the data does not).
chat::LineEvent parse_anthropic_line(const QByteArray& line);
// The data line of one Gemini event; a Gemini stream has no end marker, it ends with the body.
chat::LineEvent parse_gemini_line(const QByteArray& line);

chat::Answer parse_anthropic_answer(const QByteArray& body);
chat::Answer parse_gemini_answer(const QByteArray& body);

// Model listings, sorted by code point. OpenAI-compatible and Anthropic: `data[].id`. Gemini:
// `models[].name` without "models/", only models that can generate content.
chat::ModelListing parse_openai_models(const QByteArray& body);
chat::ModelListing parse_gemini_models(const QByteArray& body);

} // namespace wire
