#include "ai/chat_protocol.h"

#include "core/json_depth.h"

#include <QUrl>
#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using ordered_json = nlohmann::ordered_json;

namespace chat {

namespace {

// A response shape the protocol does not produce; it becomes "Error: {message}".
class UnexpectedResponse : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Decodes as UTF-8 (invalid sequences become U+FFFD) and parses; discarded when it is not JSON
// or nested too deep.
ordered_json parse_text(const QByteArray& bytes) {
    if (!nesting_within(bytes, MAX_JSON_DEPTH))
        return ordered_json(ordered_json::value_t::discarded);
    return ordered_json::parse(QString::fromUtf8(bytes).toStdString(), nullptr, false);
}

QString to_qstring(const std::string& text) {
    return QString::fromStdString(text);
}

const ordered_json& require_object(const ordered_json& value, const std::string& what) {
    if (!value.is_object())
        throw UnexpectedResponse("unexpected response: " + what + " is not an object (" +
                                 value.type_name() + ")");
    return value;
}

// The object member `key` of `object`, or an empty object when it is absent.
const ordered_json& object_member(const ordered_json& object, const char* key) {
    static const ordered_json empty = ordered_json::object();
    const auto it = object.find(key);
    if (it == object.end())
        return empty;
    return require_object(*it, "\"" + std::string(key) + "\"");
}

// The text member `key` of `object`; empty when it is absent or null.
QString text_member(const ordered_json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return {};
    if (!it->is_string())
        throw UnexpectedResponse(std::string("unexpected response: \"") + key + "\" is not text (" +
                                 it->type_name() + ")");
    return to_qstring(it->get<std::string>());
}

// The first element of "choices", or null when there is none.
const ordered_json* first_choice(const ordered_json& object) {
    const auto choices = object.find("choices");
    if (choices == object.end())
        return nullptr;
    if (!choices->is_array())
        throw UnexpectedResponse("unexpected response: \"choices\" is not a list");
    return choices->empty() ? nullptr : &choices->front();
}

// The text of an "error" value: itself when it is text, or its "message" text. Anything else is
// described, never dumped: it may be nested arbitrarily deep.
QString error_text(const ordered_json& error) {
    if (error.is_string())
        return to_qstring(error.get<std::string>());
    if (error.is_object()) {
        const auto message = error.find("message");
        if (message != error.end() && message->is_string())
            return to_qstring(message->get<std::string>());
    }
    return QStringLiteral("the server reported an error it did not describe");
}

// The server's own explanation in an error body: Ollama's {"error": text}, an {"error":
// {"message": text}}, or FastAPI's {"detail": text} and {"detail": [{"msg": text}, …]}.
QString server_text(const QByteArray& body) {
    const ordered_json json = parse_text(body);
    if (!json.is_object())
        return {};
    const auto error = json.find("error");
    if (error != json.end() &&
        (error->is_string() || (error->is_object() && error->contains("message"))))
        return error_text(*error);
    const auto detail = json.find("detail");
    if (detail == json.end())
        return {};
    if (detail->is_string())
        return to_qstring(detail->get<std::string>());
    if (detail->is_object())
        for (const char* key : {"error", "message"})
            if (const auto it = detail->find(key); it != detail->end() && it->is_string())
                return to_qstring(it->get<std::string>());
    QStringList messages;
    if (detail->is_array())
        for (const ordered_json& item : *detail)
            if (item.is_object() && item.contains("msg") && item["msg"].is_string())
                messages << to_qstring(item["msg"].get<std::string>());
    return messages.join("; ");
}

QString with_server_text(const QString& message, const QByteArray& body) {
    const QString text = server_text(body).trimmed();
    return text.isEmpty() ? message : message + " — " + text;
}

ordered_json chat_messages(const QString& prompt, const QString& text) {
    return ordered_json::array({{{"role", "system"}, {"content", prompt.toStdString()}},
                                {{"role", "user"}, {"content", text.toStdString()}}});
}

QByteArray to_bytes(const ordered_json& json) {
    return QByteArray::fromStdString(
        json.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

LineEvent error_event(const QString& message) {
    return {LineEvent::Kind::Error, message};
}

LineEvent text_event(const QString& text) {
    if (text.isEmpty())
        return {};
    return {LineEvent::Kind::Text, text};
}

LineEvent sse_payload_event(const QByteArray& payload) {
    if (payload == "[DONE]")
        return {LineEvent::Kind::Done, {}};
    const ordered_json event = parse_text(payload);
    if (event.is_discarded())
        return {};
    require_object(event, "an event");
    const auto error = event.find("error");
    if (error != event.end() && error->is_object() && error->contains("message"))
        return error_event("Error: " + error_text(*error));
    if (const ordered_json* choice = first_choice(event))
        return text_event(
            text_member(object_member(require_object(*choice, "a choice"), "delta"), "content"));
    return {};
}

LineEvent ollama_object_event(const ordered_json& object) {
    require_object(object, "a line");
    const auto error = object.find("error");
    if (error != object.end())
        return error_event("Ollama Error: " + error_text(*error));
    const QString text = text_member(object_member(object, "message"), "content");
    // The last line of an answer says "done": true; a server may close without ending the body.
    const auto done = object.find("done");
    if (done != object.end() && done->is_boolean() && done->get<bool>())
        return {LineEvent::Kind::Done, text};
    return text_event(text);
}

// The entry's "name", or its "model" when the name is empty or missing; empty when neither is
// usable text, or when the entry says it cannot complete text (an embedding model).
std::string model_name(const ordered_json& entry) {
    if (!entry.is_object())
        return {};
    const auto capabilities = entry.find("capabilities");
    if (capabilities != entry.end() && capabilities->is_array() &&
        std::find(capabilities->begin(), capabilities->end(), "completion") == capabilities->end())
        return {};
    for (const char* key : {"name", "model"}) {
        const auto it = entry.find(key);
        if (it != entry.end() && it->is_string() && !it->get<std::string>().empty())
            return it->get<std::string>();
    }
    return {};
}

// "['a', 'b']": the top-level member names of the body.
QString member_names(const ordered_json& body) {
    QStringList quoted;
    if (body.is_object())
        for (const auto& item : body.items())
            quoted << "'" + to_qstring(item.key()) + "'";
    return "[" + quoted.join(", ") + "]";
}

} // namespace

bool nesting_within(QByteArrayView bytes, int limit) {
    return json_depth_within(std::string_view(bytes.data(), static_cast<size_t>(bytes.size())),
                             limit);
}

QByteArray cloud_body(const QString& model, const QString& prompt, const QString& text,
                      bool streaming) {
    return to_bytes({{"model", model.toStdString()},
                     {"messages", chat_messages(prompt, text)},
                     {"temperature", 0.7},
                     {"max_tokens", 1024},
                     {"stream", streaming},
                     {"chat_template_kwargs", {{"enable_thinking", false}}}});
}

QByteArray ollama_body(const QString& model, const QString& prompt, const QString& text,
                       bool streaming, bool think_member) {
    // Ollama reads the temperature from "options" and ignores the top-level member.
    // "num_predict" bounds the answer, as "max_tokens" does elsewhere: a model caught in a loop
    // would otherwise write until the answer cap stops it.
    ordered_json body = {{"model", model.toStdString()},
                         {"messages", chat_messages(prompt, text)},
                         {"temperature", 0.7},
                         {"stream", streaming},
                         {"options", {{"temperature", 0.7}, {"num_predict", OLLAMA_MAX_TOKENS}}}};
    if (think_member)
        body["think"] = false;
    return to_bytes(body);
}

LineEvent parse_sse_line(const QByteArray& line) {
    // The space after the field name is optional in the event-stream format.
    if (!line.startsWith("data:"))
        return {};
    QByteArray payload = line.mid(5);
    if (payload.startsWith(' '))
        payload.remove(0, 1);
    try {
        return sse_payload_event(payload);
    } catch (const std::exception& error) {
        return error_event("Error: " + QString::fromUtf8(error.what()));
    }
}

LineEvent parse_ollama_line(const QByteArray& line) {
    const ordered_json object = parse_text(line);
    if (object.is_discarded())
        return {};
    try {
        return ollama_object_event(object);
    } catch (const std::exception& error) {
        return error_event("Error: " + QString::fromUtf8(error.what()));
    }
}

Answer parse_cloud_answer(const QByteArray& body) {
    if (!nesting_within(body, MAX_JSON_DEPTH))
        return {true, QStringLiteral("Error: the answer is nested too deeply")};
    try {
        // Invalid UTF-8 is replaced, as in a stream, rather than failing the whole answer.
        const ordered_json answer = ordered_json::parse(QString::fromUtf8(body).toStdString());
        require_object(answer, "the answer");
        const ordered_json* choice = first_choice(answer);
        if (!choice)
            return {true, QStringLiteral("Unexpected response format from API")};
        return {false, text_member(object_member(require_object(*choice, "a choice"), "message"),
                                   "content")
                           .trimmed()};
    } catch (const std::exception& error) {
        return {true, "Error: " + QString::fromUtf8(error.what())};
    }
}

Answer parse_ollama_answer(const QByteArray& body) {
    Answer answer;
    LineSplitter lines;
    const auto on_line = [&](const QByteArray& line) {
        const LineEvent event = parse_ollama_line(line);
        if (event.kind == LineEvent::Kind::Error)
            answer = {true, event.text};
        else
            answer.text += event.text;
        return !answer.failed && event.kind != LineEvent::Kind::Done;
    };
    // The body is within MAX_BODY_BYTES, so no line of it can be too long.
    if (lines.feed(body, on_line) == LineSplitter::Result::Go)
        lines.finish(on_line);
    return answer;
}

QString cloud_status_message(int status, const QByteArray& body) {
    if (status == 401)
        return QStringLiteral("Invalid API key. Please check and try again.");
    if (status == 429)
        return QStringLiteral("Rate limited. Please wait a moment and try again.");
    const QString code = "Error: HTTP " + QString::number(status);
    const QString with_body =
        body.trimmed().isEmpty() ? code : code + ": " + QString::fromUtf8(body);
    const ordered_json json = parse_text(body);
    if (json.is_discarded() || !json.is_object())
        return with_body;
    const auto error = json.find("error");
    if (error == json.end())
        return with_server_text(code, body);
    if (!error->is_object())
        return with_body;
    const auto message = error->find("message");
    if (message == error->end())
        return with_server_text(code, body);
    return "Error: " + error_text(*error);
}

QString ollama_unreachable(const QString& address) {
    const QString shown = QUrl(address).adjusted(QUrl::RemoveUserInfo).toString();
    if (shown.isEmpty())
        return OLLAMA_UNREACHABLE;
    return QStringLiteral("Can't connect to Ollama at %1. Is it running?").arg(shown);
}

QString ollama_status_message(int status, const QByteArray& body) {
    return with_server_text("Ollama Error: " + QString::number(status), body);
}

bool refuses_think_member(int status, const QByteArray& body) {
    return status == 400 && body.toLower().contains("think");
}

ModelListing parse_model_listing(const QByteArray& body) {
    ModelListing listing;
    if (!nesting_within(body, MAX_JSON_DEPTH)) {
        listing.error_kind = QStringLiteral("parse_error");
        listing.error = QStringLiteral("the listing is nested too deeply");
        return listing;
    }
    ordered_json json;
    try {
        json = ordered_json::parse(body.begin(), body.end());
    } catch (const ordered_json::parse_error& error) {
        listing.error_kind = QStringLiteral("parse_error");
        listing.error = QString::fromUtf8(error.what());
        return listing;
    }
    // Shapes Ollama does not send (a top level that is no object, "models" that is no list,
    // entries without text names) are left out rather than passed on.
    std::vector<std::string> names;
    if (json.is_object()) {
        const auto models = json.find("models");
        if (models != json.end() && models->is_array())
            for (const ordered_json& entry : *models)
                if (std::string name = model_name(entry); !name.empty())
                    names.push_back(std::move(name));
    }
    if (names.empty()) {
        listing.error_kind = QStringLiteral("Exception");
        listing.error = "Reached Ollama but got 0 models, raw payload keys: " + member_names(json);
        return listing;
    }
    // UTF-8 byte order is code-point order (UTF-16 order is not, beyond the BMP).
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
        listing.models << to_qstring(name);
    return listing;
}

qsizetype utf8_length(QStringView text, qsizetype stop_after) {
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < text.size() && bytes <= stop_after; ++i) {
        const char16_t c = text[i].unicode();
        // A surrogate pair is 4 bytes: 2 for each half.
        bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : QChar::isSurrogate(c) ? 2 : 3;
    }
    return bytes;
}

std::optional<QString> refusal_to_send(const QString& text) {
    if (utf8_length(text, MAX_SENT_BYTES) <= MAX_SENT_BYTES)
        return std::nullopt;
    qsizetype characters = text.size();
    for (const QChar c : text)
        characters -= c.isLowSurrogate() ? 1 : 0;
    return QStringLiteral("The text is too long to send (%1 characters; the limit is 512 KiB).")
        .arg(characters);
}

QString cut_to_utf8(const QString& text, qsizetype max_bytes) {
    QByteArray utf8 = text.toUtf8();
    if (utf8.size() <= max_bytes)
        return text;
    qsizetype end = std::max<qsizetype>(max_bytes, 0);
    while (end > 0 && (uchar(utf8[end]) & 0xC0) == 0x80) // a continuation byte: step back
        --end;
    utf8.truncate(end);
    return QString::fromUtf8(utf8);
}

QString cut_for_display(const QString& text, int max_code_points) {
    const QList<uint> code_points = text.toUcs4();
    if (code_points.size() <= max_code_points)
        return text;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(code_points.constData()),
                             std::max(0, max_code_points)) +
           QChar(0x2026);
}

QString cut_for_log(const QString& text) {
    const QString cut = cut_to_utf8(text, MAX_LOG_MESSAGE_BYTES);
    return cut.size() == text.size() ? text : cut + QChar(0x2026);
}

LineSplitter::Result LineSplitter::feed(QByteArrayView bytes, const Sink& sink) {
    qsizetype start = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c != '\n' && c != '\r')
            continue;
        _pending.append(bytes.sliced(start, i - start));
        start = i + 1;
        if (_pending.size() > MAX_LINE_BYTES)
            return Result::TooLong;
        // CR LF gives an empty line between the two, which is skipped like every empty line.
        if (!_pending.isEmpty() && !sink(std::exchange(_pending, QByteArray())))
            return Result::Stop;
    }
    _pending.append(bytes.sliced(start));
    return _pending.size() > MAX_LINE_BYTES ? Result::TooLong : Result::Go;
}

LineSplitter::Result LineSplitter::finish(const Sink& sink) {
    if (_pending.isEmpty())
        return Result::Go;
    return sink(std::exchange(_pending, QByteArray())) ? Result::Go : Result::Stop;
}

} // namespace chat
