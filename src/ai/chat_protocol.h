#pragma once
// The chat protocols as pure functions, free of any network code: request bodies for the cloud
// (OpenAI-compatible chat completions) and for Ollama, parsing of one streamed line or of a whole
// answer, the user-facing message for a failed status, and the Ollama model listing. Every
// function here returns a value; none throws.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace chat {

// The cloud's OpenAI-compatible chat-completions endpoint.
inline constexpr const char* CLOUD_API_URL = "https://api.deepinfra.com/v1/openai/chat/completions";

// Longest line of a streamed body, and longest body read whole, that the program accepts.
inline constexpr qsizetype MAX_LINE_BYTES = 8 * 1024 * 1024;
inline constexpr qsizetype MAX_BODY_BYTES = 8 * 1024 * 1024;
// Longest answer the program reads, counted in UTF-8 as it is parsed; the rest is not read.
inline constexpr qsizetype MAX_ANSWER_BYTES = 4 * 1024 * 1024;
// Longest text an action sends, in UTF-8.
inline constexpr qsizetype MAX_SENT_BYTES = 512 * 1024;
// The most tokens an Ollama answer may have.
inline constexpr int OLLAMA_MAX_TOKENS = 4096;
// JSON nested deeper than this is refused instead of parsed.
inline constexpr int MAX_JSON_DEPTH = 256;
// Bound of a message kept for the log (a failed status can carry a body of megabytes).
inline constexpr qsizetype MAX_LOG_MESSAGE_BYTES = 64 * 1024;

inline const QString TIMED_OUT = QStringLiteral("Request timed out. Check your connection.");
inline const QString OLLAMA_UNREACHABLE = QStringLiteral("Can't connect to Ollama. Is it running?");
// The same, naming the address that was tried (without any user name or password in it).
QString ollama_unreachable(const QString& address);
inline const QString NO_TEXT = QStringLiteral("The model returned no text.");
inline const QString LINE_TOO_LONG =
    QStringLiteral("Error: The server sent a line longer than 8 MiB.");
inline const QString BODY_TOO_LARGE = QStringLiteral("Error: The response is larger than 8 MiB.");
inline const QString ANSWER_TOO_LARGE =
    QStringLiteral("The answer is larger than 4 MiB; the rest was not read.");

QByteArray cloud_body(const QString& model, const QString& prompt, const QString& text,
                      bool streaming);
// `think_member`: append "think": false, which stops thinking models from reasoning first.
QByteArray ollama_body(const QString& model, const QString& prompt, const QString& text,
                       bool streaming, bool think_member);

// Whether brackets outside strings nest at most `limit` deep: parsing is iterative, but dumping
// and destroying a value recurse, so deeper input is refused before it becomes a value.
bool nesting_within(QByteArrayView bytes, int limit = MAX_JSON_DEPTH);

// What one streamed line means.
struct LineEvent {
    enum class Kind {
        Skip,  // nothing to show: another field, a comment, an event without text, not JSON
        Text,  // `text` is a piece of the answer
        Done,  // the end marker, with the answer's last `text` if any: nothing after it is read
        Error, // `text` is the user-facing message; the answer ends
    };
    Kind kind = Kind::Skip;
    QString text;

    bool operator==(const LineEvent&) const = default;
};

// One line of a server-sent event stream ("data: {json}" or "data:{json}").
LineEvent parse_sse_line(const QByteArray& line);
// One line of Ollama's newline-delimited JSON stream.
LineEvent parse_ollama_line(const QByteArray& line);

// A whole answer read at once: its text, or the user-facing message when `failed`.
struct Answer {
    bool failed = false;
    QString text;

    bool operator==(const Answer&) const = default;
};

// A chat-completions answer: the first choice's message content, trimmed.
Answer parse_cloud_answer(const QByteArray& body);
// An Ollama answer not streamed: the contents of all its lines, joined, untrimmed.
Answer parse_ollama_answer(const QByteArray& body);

// The message for a cloud answer whose status is not 200.
QString cloud_status_message(int status, const QByteArray& body);
// The message for an Ollama answer whose status is not 200.
QString ollama_status_message(int status, const QByteArray& body);
// True for an Ollama 400 that refuses the "think" member.
bool refuses_think_member(int status, const QByteArray& body);

// The model names of an Ollama /api/tags body, sorted by code point, or the reason for an empty
// list as it goes into the log.
struct ModelListing {
    QStringList models;
    QString error_kind; // empty on success
    QString error;
};
ModelListing parse_model_listing(const QByteArray& body);

// The UTF-8 length of `text`, counted only until it passes `stop_after`.
qsizetype utf8_length(QStringView text, qsizetype stop_after);
// The message for a text longer than MAX_SENT_BYTES, which is not sent; nothing for one that fits.
std::optional<QString> refusal_to_send(const QString& text);
// At most `max_bytes` of UTF-8 of `text`, cut at a code point.
QString cut_to_utf8(const QString& text, qsizetype max_bytes);

// At most `max_code_points` whole code points, with "…" appended when something was cut.
QString cut_for_display(const QString& text, int max_code_points = 300);
// At most MAX_LOG_MESSAGE_BYTES of UTF-8, cut at a code point, "…" appended when cut.
QString cut_for_log(const QString& text);

// Cuts a byte stream into lines at LF, CR or CR LF and hands over every non-empty line, still as
// bytes (decode afterwards: a multi-byte character may be split between two pieces).
class LineSplitter {
public:
    enum class Result { Go, Stop, TooLong };
    using Sink = std::function<bool(const QByteArray& line)>; // false: stop

    // Hands over the complete lines in `bytes`.
    Result feed(QByteArrayView bytes, const Sink& sink);
    // Hands over the unterminated last line, if any, at the end of the body.
    Result finish(const Sink& sink);

private:
    QByteArray _pending;
};

} // namespace chat
