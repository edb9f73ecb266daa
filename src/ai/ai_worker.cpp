/*
 * Runs one chat request on its own thread: `run` picks the cloud or the Ollama path, and each path
 * builds a JSON body, hands it to `http::perform` and reports through `result_ready` and
 * `error_occurred`. In streaming mode, `on_bytes` feeds a `LineSplitter` during the transfer, and
 * each complete line goes to the path's `on_line` lambda, which emits chunks. Without streaming,
 * the body is parsed whole once `perform` returns. `run` keeps the process-wide running count and
 * turns any exception that reaches it into a user-facing message.
 */
#include "ai/ai_worker.h"

#include "ai/http_exchange.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

using ordered_json = nlohmann::ordered_json;

namespace {

// Fixed texts: the first is emitted when `http::Timeout` reaches `run`, the second when the Ollama
// connection fails or its connect step times out.
const QString TIMEOUT_MESSAGE = QStringLiteral("Request timed out. Check your connection.");
const QString OLLAMA_UNREACHABLE = QStringLiteral("Can't connect to Ollama. Is it running?");

// A response shape the protocol does not produce; reported as "Error: {message}".
class UnexpectedResponse : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// With exceptions off, a body that is not JSON yields a discarded value instead of throwing, so
// error bodies can fall back to their raw text.
ordered_json parse_or_discarded(const QByteArray& bytes) {
    return ordered_json::parse(bytes.begin(), bytes.end(), nullptr, false);
}

// Decodes a line as UTF-8 (invalid sequences become U+FFFD) and parses it; discarded when it is
// not JSON.
ordered_json parse_line(const QByteArray& line) {
    const std::string text = QString::fromUtf8(line).toStdString();
    return ordered_json::parse(text, nullptr, false);
}

// Throws with the role and the actual type, e.g. "unexpected response: a choice is not an object
// (array)", which `run` reports as "Error: " followed by that text.
const ordered_json& require_object(const ordered_json& value, const std::string& what) {
    if (!value.is_object())
        throw UnexpectedResponse(std::string("unexpected response: ") + what +
                                 " is not an object (" + value.type_name() + ")");
    return value;
}

// The object member `key` of `object`, or an empty object when it is absent.
const ordered_json& object_member(const ordered_json& object, const char* key) {
    // Static, so the reference returned for an absent member stays valid after the call.
    static const ordered_json empty = ordered_json::object();
    const auto it = object.find(key);
    if (it == object.end())
        return empty;
    // A member that is present but not an object throws rather than counting as absent.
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
    return QString::fromStdString(it->get<std::string>());
}

// The error message an "error" member carries: its text, or the "message" of an object.
QString error_text(const ordered_json& error) {
    if (error.is_string())
        return QString::fromStdString(error.get<std::string>());
    if (error.is_object() && error.contains("message") && error["message"].is_string())
        return QString::fromStdString(error["message"].get<std::string>());
    // Other shapes are dumped compactly, with invalid UTF-8 replaced instead of throwing; e.g.
    // {"code":5} becomes the text {"code":5}.
    return QString::fromStdString(
        error.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

// {msg} of "Error: {msg}" for a cloud answer whose status is neither 200, 401 nor 429.
QString cloud_status_message(int status, const QByteArray& body) {
    // Examples: status 500 with body "oops" is not JSON and gives "HTTP 500: oops"; {"detail":"x"}
    // has no "error" and gives "HTTP 500"; {"error":"x"} gives the whole body;
    // {"error":{"message":"bad"}} gives "bad".
    const QString code = QString::number(status);
    const QString with_body = "HTTP " + code + ": " + QString::fromUtf8(body);
    const ordered_json json = parse_or_discarded(body);
    if (json.is_discarded() || !json.is_object())
        return with_body;
    const auto error = json.find("error");
    if (error == json.end())
        return "HTTP " + code;
    if (!error->is_object())
        return with_body;
    if (!error->contains("message"))
        return "HTTP " + code;
    return error_text(*error);
}

// A choice without "message" reads as an empty object, so its content is empty text rather than an
// error.
QString chat_message(const ordered_json& choice) {
    return text_member(object_member(require_object(choice, "a choice"), "message"), "content");
}

// Null both for a missing and an empty "choices"; a non-list "choices" throws.
const ordered_json* first_choice(const ordered_json& object) {
    const auto choices = object.find("choices");
    if (choices == object.end())
        return nullptr;
    if (!choices->is_array())
        throw UnexpectedResponse("unexpected response: \"choices\" is not a list");
    return choices->empty() ? nullptr : &choices->front();
}

// System instruction first, then the user's text.
ordered_json chat_messages(const QString& action_prompt, const QString& text) {
    return ordered_json::array({{{"role", "system"}, {"content", action_prompt.toStdString()}},
                                {{"role", "user"}, {"content", text.toStdString()}}});
}

QByteArray to_body(const ordered_json& json) {
    return QByteArray::fromStdString(
        json.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

QNetworkRequest json_request(const QUrl& url) {
    QNetworkRequest request(url);
    request.setRawHeader("Content-Type", "application/json");
    return request;
}

} // namespace

AIWorker::AIWorker(QString text_, QString action_prompt_, QString action_name_, QString api_key_,
                   QString model_, bool enable_streaming_, bool use_ollama_, QString ollama_url_)
    : text(std::move(text_)), action_prompt(std::move(action_prompt_)),
      action_name(std::move(action_name_)), api_key(std::move(api_key_)), model(std::move(model_)),
      enable_streaming(enable_streaming_), use_ollama(use_ollama_),
      ollama_url(std::move(ollama_url_)) {}

// Shared by every worker; atomic because each worker's `run` executes on its own thread.
std::atomic<int> AIWorker::_running{0};

int AIWorker::running_count() {
    return _running.load();
}

void AIWorker::run() {
    ++_running;
    // Its destructor decrements on every exit from `run`, whether by return or by exception.
    struct Done {
        ~Done() { --_running; }
    } done;
    try {
        if (use_ollama)
            _run_ollama();
        else
            _run_deepinfra();
    } catch (const http::Timeout&) {
        emit error_occurred(TIMEOUT_MESSAGE);
    } catch (const std::exception& error) {
        emit error_occurred("Error: " + QString::fromUtf8(error.what()));
    } catch (...) {
        emit error_occurred(QStringLiteral("Error: unknown failure"));
    }
}

void AIWorker::_run_deepinfra() {
    http::Exchange exchange;
    exchange.request = json_request(QUrl(_endpoint));
    exchange.request.setRawHeader("Authorization", "Bearer " + api_key.toUtf8());
    // Fixed settings: temperature 0.7, at most 1024 tokens, and the model's thinking turned off
    // through the chat template arguments.
    exchange.body = to_body({{"model", model.toStdString()},
                             {"messages", chat_messages(action_prompt, text)},
                             {"temperature", 0.7},
                             {"max_tokens", 1024},
                             {"stream", enable_streaming},
                             {"chat_template_kwargs", {{"enable_thinking", false}}}});
    exchange.transfer_timeout_ms = _timeout_ms;
    // 401 and 429 get fixed messages below, so their body is not asked for.
    exchange.wants_body = [](int status) { return status != 401 && status != 429; };

    // Streamed answer: server-sent events, one "data: " line per chunk, "[DONE]" at the end.
    QString stream_error;
    // Returns false to stop reading, on "[DONE]" or on an error event. Lines without the "data: "
    // prefix, and payloads that are not JSON, are skipped.
    const auto on_line = [&](const QByteArray& line) {
        if (!line.startsWith("data: "))
            return true;
        // Drops exactly the six bytes of "data: ", so a line like "data:{...}" without the space
        // never reaches this point.
        const QByteArray payload = line.mid(6);
        if (payload == "[DONE]")
            return false;
        const ordered_json event = parse_line(payload);
        if (event.is_discarded())
            return true;
        require_object(event, "an event");
        const auto error = event.find("error");
        // Only an error object with a "message" ends the stream; other "error" shapes fall through
        // to the choice.
        if (error != event.end() && error->is_object() && error->contains("message")) {
            stream_error = "Error: " + error_text(*error);
            return false;
        }
        if (const ordered_json* choice = first_choice(event)) {
            const QString chunk =
                text_member(object_member(require_object(*choice, "a choice"), "delta"), "content");
            if (!chunk.isEmpty())
                emit result_ready(chunk);
        }
        return true;
    };
    http::LineSplitter lines;
    // Set only when streaming; otherwise the whole body arrives in `response.body`.
    if (enable_streaming)
        exchange.on_bytes = [&](QByteArrayView bytes) { return lines.feed(bytes, on_line); };

    const http::Response response = http::perform(exchange);
    if (response.status == 401) {
        emit error_occurred(QStringLiteral("Invalid API key. Please check and try again."));
        return;
    }
    if (response.status == 429) {
        emit error_occurred(QStringLiteral("Rate limited. Please wait a moment and try again."));
        return;
    }
    if (response.status != 200) {
        emit error_occurred("Error: " + cloud_status_message(response.status, response.body));
        return;
    }
    if (enable_streaming) {
        // Parses a last line that had no newline, but not after the exchange was stopped, so
        // nothing is read past "[DONE]" or an error.
        if (!response.stopped)
            lines.finish(on_line);
        if (!stream_error.isEmpty())
            emit error_occurred(stream_error);
        return;
    }

    // Invalid UTF-8 is replaced, as in a stream, rather than failing the whole answer.
    const std::string text = QString::fromUtf8(response.body).toStdString();
    // Parses with exceptions on: a body that is not JSON throws, and `run` reports it as "Error: "
    // with the parser's text.
    const ordered_json answer = ordered_json::parse(text);
    require_object(answer, "the answer");
    if (const ordered_json* choice = first_choice(answer))
        emit result_ready(chat_message(*choice).trimmed());
    else
        emit error_occurred(QStringLiteral("Unexpected response format from API"));
}

void AIWorker::_run_ollama() {
    // The address is used as stored: a trailing "/" gives "//api/chat".
    const QUrl url(ollama_url + "/api/chat");
    // Needs an http or https scheme and a host; otherwise it throws before any request is made.
    if (!url.isValid() || url.host().isEmpty() ||
        (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        throw http::RequestError("Invalid Ollama address: " + ollama_url.toStdString());

    http::Exchange exchange;
    exchange.request = json_request(url);
    // Ollama reads the temperature from "options" and ignores the top-level member.
    exchange.body = to_body({{"model", model.toStdString()},
                             {"messages", chat_messages(action_prompt, text)},
                             {"temperature", 0.7},
                             {"stream", enable_streaming},
                             {"options", {{"temperature", 0.7}}}});
    exchange.transfer_timeout_ms = _timeout_ms;
    // Only a 200 body is read, since other statuses are reported by number alone.
    exchange.wants_body = [](int status) { return status == 200; };

    // Newline-delimited JSON: one object per line, each with a piece of the message.
    QString answer;
    QString stream_error;
    // Without streaming, content accumulates in `answer`; with streaming, each non-empty piece is
    // emitted at once. An "error" member of any shape stops the reading.
    const auto on_line = [&](const QByteArray& line) {
        const ordered_json object = parse_line(line);
        if (object.is_discarded())
            return true;
        require_object(object, "a line");
        const auto error = object.find("error");
        if (error != object.end()) {
            stream_error = "Ollama Error: " + error_text(*error);
            return false;
        }
        const QString chunk = text_member(object_member(object, "message"), "content");
        if (!enable_streaming)
            answer += chunk;
        else if (!chunk.isEmpty())
            emit result_ready(chunk);
        return true;
    };
    http::LineSplitter lines;
    if (enable_streaming)
        exchange.on_bytes = [&](QByteArrayView bytes) { return lines.feed(bytes, on_line); };

    http::Response response;
    // Only connection failures are mapped here; a transfer timeout still reaches `run` and gives
    // the timeout message.
    try {
        response = http::perform(exchange);
    } catch (const http::ConnectionError&) {
        emit error_occurred(OLLAMA_UNREACHABLE);
        return;
    } catch (const http::ConnectTimeout&) {
        emit error_occurred(OLLAMA_UNREACHABLE);
        return;
    }
    if (response.status != 200) {
        emit error_occurred("Ollama Error: " + QString::number(response.status));
        return;
    }
    // The whole body goes through the same line parser; `finish` runs only when `feed` returned
    // true, that is, when no line asked to stop.
    if (!enable_streaming && lines.feed(response.body, on_line))
        lines.finish(on_line);
    else if (enable_streaming && !response.stopped)
        lines.finish(on_line);

    // An error takes the place of the answer. Without streaming, the answer is emitted even when
    // it is empty; streamed chunks have already gone out.
    if (!stream_error.isEmpty())
        emit error_occurred(stream_error);
    else if (!enable_streaming)
        emit result_ready(answer);
}
