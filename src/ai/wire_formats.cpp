/*
 * Builds JSON request bodies for OpenAI-compatible, Ollama, Anthropic and Gemini chat services,
 * and turns their replies back into chat types: one streamed line into a LineEvent, a whole body
 * into an Answer, and a model listing into a sorted ModelListing. Every parser goes through
 * parse_json, which yields a discarded value instead of throwing. Every read then goes through
 * member(), which substitutes a shared null for absent keys or non-objects, so malformed input
 * ends as an empty event or an error text. compose runs before the body builders and decides
 * whether the instruction is a system message or a template for the user message.
 */
#include "ai/wire_formats.h"

#include <QStringList>
#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

using ordered_json = nlohmann::ordered_json;
using chat::Answer;
using chat::LineEvent;
using chat::ModelListing;

namespace wire {

namespace {

// The placeholder compose looks for; QString::replace swaps every occurrence, not only the first.
const QString TEMPLATE_MARK = QStringLiteral("{{text}}");

// Decodes as UTF-8 (invalid sequences become U+FFFD) and parses; discarded when it is not JSON or
// nested too deep.
ordered_json parse_json(const QByteArray& bytes) {
    // The depth check runs before parsing, so over-nested input never reaches the parser, and
    // callers see the same discarded value as for text that is not JSON.
    if (!chat::nesting_within(bytes))
        return ordered_json(ordered_json::value_t::discarded);
    // The final false disables exceptions, so bad syntax gives a discarded value rather than a
    // throw.
    return ordered_json::parse(QString::fromUtf8(bytes).toStdString(), nullptr, false);
}

QByteArray to_bytes(const ordered_json& json) {
    // Compact output (indent -1), non-ASCII kept as raw UTF-8, and invalid UTF-8 in strings
    // replaced instead of throwing.
    return QByteArray::fromStdString(
        json.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

QString qstring(const ordered_json& value) {
    // Numbers, booleans, null and objects all read as an empty QString, which callers treat as
    // absent.
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

// The member `key` of `object` when both exist with the right type; a null value otherwise.
const ordered_json& member(const ordered_json& object, const char* key) {
    // A function-local static null is returned by reference, so chained lookups such as
    // member(member(x, "a"), "b") stay valid when any level is missing.
    static const ordered_json none;
    if (!object.is_object())
        return none;
    const auto it = object.find(key);
    return it == object.end() ? none : *it;
}

// The payload of an SSE "data:" line; empty for any other line.
QByteArray data_payload(const QByteArray& line) {
    if (!line.startsWith("data:"))
        return {};
    // Example: "data: {}" gives " {}" after mid(5), then the single leading space is dropped;
    // "data:{}" keeps everything after the colon, and only one space is ever removed.
    QByteArray payload = line.mid(5);
    if (payload.startsWith(' '))
        payload.remove(0, 1);
    return payload;
}

// "Error: {message}" of an {"error": {"message": …}} value, or a description.
QString error_message(const ordered_json& error) {
    // Three shapes in order: an object with a non-empty string message, a bare string, and
    // anything else, which gets the fixed text.
    const QString message = qstring(member(error, "message"));
    if (!message.isEmpty())
        return "Error: " + message;
    if (error.is_string())
        return "Error: " + qstring(error);
    return QStringLiteral("Error: the server reported an error it did not describe");
}

ordered_json chat_messages(const Messages& messages) {
    ordered_json list = ordered_json::array();
    // An empty system text adds no system message, so the list holds one or two entries with the
    // user message last.
    if (!messages.system.isEmpty())
        list.push_back({{"role", "system"}, {"content", messages.system.toStdString()}});
    list.push_back({{"role", "user"}, {"content", messages.user.toStdString()}});
    return list;
}

// The text of a Gemini candidate's parts; thoughts are left out.
QString gemini_text(const ordered_json& event) {
    const ordered_json& candidates = member(event, "candidates");
    if (!candidates.is_array() || candidates.empty())
        return {};
    QString text;
    // Only the first candidate is read; the texts of its parts are concatenated in order.
    const ordered_json& parts = member(member(candidates.front(), "content"), "parts");
    if (parts.is_array())
        for (const ordered_json& part : parts)
            if (member(part, "thought") != true)
                text += qstring(member(part, "text"));
    return text;
}

ModelListing listing_of(std::vector<std::string> names, const ordered_json& body) {
    ModelListing listing;
    // An empty name list becomes an error naming the top-level keys, e.g.
    // {"object":"list","data":[]} gives "payload keys: ['object', 'data']" in document order,
    // which ordered_json keeps.
    if (names.empty()) {
        listing.error_kind = QStringLiteral("Exception");
        QStringList keys;
        if (body.is_object())
            for (const auto& item : body.items())
                keys << "'" + QString::fromStdString(item.key()) + "'";
        listing.error = "The service listed no models, payload keys: [" + keys.join(", ") + "]";
        return listing;
    }
    // std::string compares UTF-8 bytes, which gives code-point order.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
        listing.models << QString::fromStdString(name);
    return listing;
}

ModelListing unreadable_listing(const QByteArray& body) {
    ModelListing listing;
    listing.error_kind = QStringLiteral("parse_error");
    // nesting_within is checked again to tell which of parse_json's two failure causes applied.
    listing.error = chat::nesting_within(body) ? QStringLiteral("the listing is not JSON")
                                               : QStringLiteral("the listing is nested too deeply");
    return listing;
}

} // namespace

Messages compose(const QString& instruction, const QString& text) {
    // Without the mark the instruction is the system message and the text the user message; with
    // it, "Fix: {{text}}" and "hi" give an empty system and the user message "Fix: hi".
    if (!instruction.contains(TEMPLATE_MARK))
        return {instruction, text};
    return {QString(), QString(instruction).replace(TEMPLATE_MARK, text)};
}

QByteArray openai_body(const QString& model, const Messages& messages, double temperature,
                       bool streaming) {
    // The token cap is fixed at 1024 here, and ordered_json emits the keys in this order.
    return to_bytes({{"model", model.toStdString()},
                     {"messages", chat_messages(messages)},
                     {"temperature", temperature},
                     {"max_tokens", 1024},
                     {"stream", streaming},
                     {"chat_template_kwargs", {{"enable_thinking", false}}}});
}

QByteArray ollama_body(const QString& model, const Messages& messages, double temperature,
                       bool streaming, bool think_member) {
    // Ollama reads the temperature from "options" and ignores the top-level member.
    ordered_json body = {
        {"model", model.toStdString()},
        {"messages", chat_messages(messages)},
        {"temperature", temperature},
        {"stream", streaming},
        {"options", {{"temperature", temperature}, {"num_predict", chat::OLLAMA_MAX_TOKENS}}}};
    // When think_member is false the body has no "think" key at all.
    if (think_member)
        body["think"] = false;
    return to_bytes(body);
}

QByteArray anthropic_body(const QString& model, const Messages& messages, double temperature,
                          bool streaming) {
    // Keys are added one by one, so "system" appears only for a non-empty system text and sits
    // between max_tokens and messages.
    ordered_json body = {{"model", model.toStdString()}, {"max_tokens", ANTHROPIC_MAX_TOKENS}};
    if (!messages.system.isEmpty())
        body["system"] = messages.system.toStdString();
    body["messages"] =
        ordered_json::array({{{"role", "user"}, {"content", messages.user.toStdString()}}});
    body["temperature"] = temperature;
    body["stream"] = streaming;
    return to_bytes(body);
}

// The body carries no model or stream member; the system text goes to systemInstruction, not into
// contents.
QByteArray gemini_body(const Messages& messages, double temperature) {
    ordered_json body = ordered_json::object();
    if (!messages.system.isEmpty())
        body["systemInstruction"] = {
            {"parts", ordered_json::array({{{"text", messages.system.toStdString()}}})}};
    body["contents"] = ordered_json::array(
        {{{"role", "user"},
          {"parts", ordered_json::array({{{"text", messages.user.toStdString()}}})}}});
    body["generationConfig"] = {{"temperature", temperature}};
    return to_bytes(body);
}

LineEvent parse_anthropic_line(const QByteArray& line) {
    // A non-data line gives an empty payload, which parses as discarded, so the type is empty and
    // the default event is returned.
    const ordered_json event = parse_json(data_payload(line));
    const QString type = qstring(member(event, "type"));
    if (type == QLatin1String("content_block_delta")) {
        const ordered_json& delta = member(event, "delta");
        if (qstring(member(delta, "type")) != QLatin1String("text_delta"))
            return {}; // thinking and tool input never show
        const QString text = qstring(member(delta, "text"));
        // An empty text delta yields the default event, not a Text event with no text.
        return text.isEmpty() ? LineEvent{} : LineEvent{LineEvent::Kind::Text, text};
    }
    if (type == QLatin1String("message_stop"))
        return {LineEvent::Kind::Done, {}};
    if (type == QLatin1String("error"))
        return {LineEvent::Kind::Error, error_message(member(event, "error"))};
    return {};
}

LineEvent parse_gemini_line(const QByteArray& line) {
    const ordered_json event = parse_json(data_payload(line));
    // With no stop event in Gemini streams, only errors and text are ever reported.
    if (!event.is_object())
        return {};
    // An "error" member wins over any candidates in the same event.
    if (event.contains("error"))
        return {LineEvent::Kind::Error, error_message(event["error"])};
    const QString text = gemini_text(event);
    return text.isEmpty() ? LineEvent{} : LineEvent{LineEvent::Kind::Text, text};
}

Answer parse_anthropic_answer(const QByteArray& body) {
    const ordered_json answer = parse_json(body);
    if (!answer.is_object())
        return {true, QStringLiteral("Unexpected response format from API")};
    if (answer.contains("error"))
        return {true, error_message(answer["error"])};
    const ordered_json& content = member(answer, "content");
    // A non-array content is a format error, but an array with no text blocks gives a successful
    // empty answer.
    if (!content.is_array())
        return {true, QStringLiteral("Unexpected response format from API")};
    QString text;
    for (const ordered_json& block : content)
        if (qstring(member(block, "type")) == QLatin1String("text"))
            text += qstring(member(block, "text"));
    // Trimming happens after concatenation, so whitespace between blocks stays.
    return {false, text.trimmed()};
}

Answer parse_gemini_answer(const QByteArray& body) {
    const ordered_json answer = parse_json(body);
    if (!answer.is_object())
        return {true, QStringLiteral("Unexpected response format from API")};
    if (answer.contains("error"))
        return {true, error_message(answer["error"])};
    return {false, gemini_text(answer).trimmed()};
}

ModelListing parse_openai_models(const QByteArray& body) {
    const ordered_json json = parse_json(body);
    // Valid JSON of any shape goes on; a missing or non-array data member ends in the no-models
    // error of listing_of.
    if (json.is_discarded())
        return unreadable_listing(body);
    std::vector<std::string> names;
    const ordered_json& data = member(json, "data");
    if (data.is_array())
        for (const ordered_json& entry : data)
            if (const QString id = qstring(member(entry, "id")); !id.isEmpty())
                names.push_back(id.toStdString());
    return listing_of(std::move(names), json);
}

ModelListing parse_gemini_models(const QByteArray& body) {
    const ordered_json json = parse_json(body);
    if (json.is_discarded())
        return unreadable_listing(body);
    std::vector<std::string> names;
    const ordered_json& models = member(json, "models");
    if (models.is_array())
        for (const ordered_json& entry : models) {
            const ordered_json& methods = member(entry, "supportedGenerationMethods");
            // Entries without a method array are skipped, as are those whose array lacks
            // generateContent.
            if (!methods.is_array() ||
                std::find(methods.begin(), methods.end(), "generateContent") == methods.end())
                continue;
            QString name = qstring(member(entry, "name"));
            // Example: "models/abc" loses its 7-character prefix and becomes "abc"; a name without
            // the prefix is kept as it is.
            if (name.startsWith(QLatin1String("models/")))
                name.remove(0, 7);
            if (!name.isEmpty())
                names.push_back(name.toStdString());
        }
    return listing_of(std::move(names), json);
}

} // namespace wire
