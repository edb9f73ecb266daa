// The chat protocols without sockets: request bodies, one streamed line, a whole answer, the
// message for a failed status, the model listing, and the cuts for display and log.

#include "ai/chat_protocol.h"

#include <QTest>
#include <nlohmann/json.hpp>

using ordered_json = nlohmann::ordered_json;
using chat::LineEvent;
using Kind = chat::LineEvent::Kind;

Q_DECLARE_METATYPE(chat::LineEvent)
Q_DECLARE_METATYPE(chat::Answer)

namespace {

LineEvent text(const QString& t) {
    return {Kind::Text, t};
}
LineEvent error(const QString& t) {
    return {Kind::Error, t};
}
const LineEvent skip{};
const LineEvent done{Kind::Done, {}};

QByteArray delta_json(const ordered_json& content) {
    return QByteArray::fromStdString(
        ordered_json{{"choices", {{{"delta", {{"content", content}}}}}}}.dump());
}

// `levels` nested arrays around `inner`.
QByteArray nested(int levels, const QByteArray& inner = "1") {
    return QByteArray(levels, '[') + inner + QByteArray(levels, ']');
}

QString dump_of(const QByteArray& body) {
    return QString::fromStdString(ordered_json::parse(body.toStdString()).dump());
}

} // namespace

class TestChatProtocol : public QObject {
    Q_OBJECT
private slots:
    void request_bodies();
    void sse_line_data();
    void sse_line();
    void ollama_line_data();
    void ollama_line();
    void whole_answer_data();
    void whole_answer();
    void status_message_data();
    void status_message();
    void think_refusal();
    void model_listing_data();
    void model_listing();
    void cuts();
    void text_to_send();
    void line_splitter();
};

// Member order is part of the protocol: compare the dumps, which keep it.
void TestChatProtocol::request_bodies() {
    const ordered_json messages = {{{"role", "system"}, {"content", "Fix \"it\""}},
                                   {{"role", "user"}, {"content", "Grüße ✓"}}};
    const ordered_json cloud = {
        {"model", "my/model"}, {"messages", messages},
        {"temperature", 0.7},  {"max_tokens", 1024},
        {"stream", false},     {"chat_template_kwargs", {{"enable_thinking", false}}}};
    QCOMPARE(dump_of(chat::cloud_body("my/model", "Fix \"it\"", "Grüße ✓", false)),
             QString::fromStdString(cloud.dump()));

    ordered_json ollama = {{"model", "qwen3:8b"},
                           {"messages", messages},
                           {"temperature", 0.7},
                           {"stream", true},
                           {"options", {{"temperature", 0.7}, {"num_predict", 4096}}}};
    QCOMPARE(dump_of(chat::ollama_body("qwen3:8b", "Fix \"it\"", "Grüße ✓", true, false)),
             QString::fromStdString(ollama.dump()));
    ollama["think"] = false; // after the others
    QCOMPARE(dump_of(chat::ollama_body("qwen3:8b", "Fix \"it\"", "Grüße ✓", true, true)),
             QString::fromStdString(ollama.dump()));
}

void TestChatProtocol::sse_line_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<LineEvent>("event");
    QTest::newRow("with space") << "data: " + delta_json("Hi") << text("Hi");
    QTest::newRow("without space") << "data:" + delta_json("Hi") << text("Hi");
    QTest::newRow("two spaces keep one") << "data:  " + delta_json(" x") << text(" x");
    QTest::newRow("whitespace kept") << "data: " + delta_json(" \n ") << text(" \n ");
    QTest::newRow("[DONE]") << QByteArray("data: [DONE]") << done;
    QTest::newRow("[DONE] without space") << QByteArray("data:[DONE]") << done;
    QTest::newRow("comment") << QByteArray(": keep-alive") << skip;
    QTest::newRow("other field") << QByteArray("event: message") << skip;
    QTest::newRow("upper case field") << "DATA: " + delta_json("x") << skip;
    QTest::newRow("not JSON") << QByteArray("data: not json") << skip;
    QTest::newRow("role only")
        << "data: " + QByteArray(R"({"choices":[{"delta":{"role":"assistant","content":""}}]})")
        << skip;
    QTest::newRow("no delta") << QByteArray(R"(data: {"choices":[{"finish_reason":"stop"}]})")
                              << skip;
    QTest::newRow("empty choices") << QByteArray(R"(data: {"choices":[]})") << skip;
    QTest::newRow("no choices") << QByteArray(R"(data: {"id":1})") << skip;
    QTest::newRow("null content") << "data: " + delta_json(nullptr) << skip;
    QTest::newRow("invalid UTF-8")
        << QByteArray("data: {\"choices\":[{\"delta\":{\"content\":\"a\xff\xfe\"}}]}")
        << text(QString("a") + QChar(0xFFFD) + QChar(0xFFFD));
    QTest::newRow("error event")
        << QByteArray(R"(data: {"error":{"message":"Model overloaded","code":503}})")
        << error("Error: Model overloaded");
    QTest::newRow("error without message")
        << "data: " + QByteArray(R"({"error":{"code":1}})") << skip;
    QTest::newRow("content not text") << "data: " + delta_json(42)
                                      << error(R"(Error: unexpected response: "content" is not )"
                                               R"(text (number))");
    QTest::newRow("top level not an object")
        << QByteArray("data: [1]")
        << error("Error: unexpected response: an event is not an "
                 "object (array)");
    QTest::newRow("nested too deep") << "data: " + nested(100000) << skip;
}

void TestChatProtocol::sse_line() {
    QFETCH(QByteArray, line);
    QFETCH(LineEvent, event);
    const LineEvent parsed = chat::parse_sse_line(line);
    QCOMPARE(int(parsed.kind), int(event.kind));
    QCOMPARE(parsed.text, event.text);
}

void TestChatProtocol::ollama_line_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<LineEvent>("event");
    QTest::newRow("content") << QByteArray(R"({"message":{"role":"assistant","content":" cat"}})")
                             << text(" cat");
    QTest::newRow("final line ends the answer")
        << QByteArray(R"({"message":{"content":""},"done":true,"done_reason":"stop"})") << done;
    QTest::newRow("final line with text")
        << QByteArray(R"({"message":{"content":"end."},"done":true})")
        << LineEvent{Kind::Done, "end."};
    QTest::newRow("done false") << QByteArray(R"({"message":{"content":"a"},"done":false})")
                                << text("a");
    QTest::newRow("no message") << QByteArray(R"({"done":false})") << skip;
    QTest::newRow("not JSON") << QByteArray("{\"message\":") << skip;
    QTest::newRow("error text") << QByteArray(R"({"error":"out of memory"})")
                                << error("Ollama Error: out of memory");
    QTest::newRow("error object") << QByteArray(R"({"error":{"message":"busy"}})")
                                  << error("Ollama Error: busy");
    QTest::newRow("error of another shape is described, not dumped")
        << "{\"error\":" + nested(200) + "}"
        << error("Ollama Error: the server reported an error it did not describe");
    QTest::newRow("error nested too deep") << "{\"error\":" + nested(100000) + "}" << skip;
    QTest::newRow("message not an object")
        << QByteArray(R"({"message":[1]})")
        << error(R"(Error: unexpected response: "message" is not an object (array))");
}

void TestChatProtocol::ollama_line() {
    QFETCH(QByteArray, line);
    QFETCH(LineEvent, event);
    const LineEvent parsed = chat::parse_ollama_line(line);
    QCOMPARE(int(parsed.kind), int(event.kind));
    QCOMPARE(parsed.text, event.text);
}

void TestChatProtocol::whole_answer_data() {
    QTest::addColumn<bool>("ollama");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("failed");
    QTest::addColumn<QString>("text"); // "*" at the end: a prefix
    const auto answer = [](const ordered_json& content) {
        return QByteArray::fromStdString(ordered_json{
            {"choices", {{{"message", {{"role", "assistant"}, {"content", content}}}}}}}
                                             .dump());
    };
    QTest::newRow("cloud trimmed")
        << false << answer("  Hello\n world \n") << false << "Hello\n world";
    QTest::newRow("cloud only whitespace") << false << answer(" \n\t ") << false << "";
    QTest::newRow("cloud no message")
        << false << QByteArray(R"({"choices":[{"index":0}]})") << false << "";
    QTest::newRow("cloud empty choices") << false << QByteArray(R"({"choices":[]})") << true
                                         << "Unexpected response format from API";
    QTest::newRow("cloud no choices")
        << false << QByteArray(R"({"id":"x"})") << true << "Unexpected response format from API";
    QTest::newRow("cloud invalid UTF-8")
        << false << QByteArray("{\"choices\":[{\"message\":{\"content\":\"a\xff b\"}}]}") << false
        << QString("a") + QChar(0xFFFD) + " b";
    QTest::newRow("cloud not JSON") << false << QByteArray("<html>oops</html>") << true
                                    << "Error: [json.exception.parse_error*";
    QTest::newRow("cloud message not an object")
        << false << QByteArray(R"({"choices":[{"message":"hi"}]})") << true
        << "Error: unexpected response: \"message\" is not an object (string)";
    QTest::newRow("cloud nested too deep")
        << false << nested(100000) << true << "Error: the answer is nested too deeply";
    QTest::newRow("ollama one object, untrimmed")
        << true << QByteArray(R"({"message":{"content":"  Hi there \n"}})") << false
        << "  Hi there \n";
    QTest::newRow("ollama lines joined")
        << true
        << QByteArray(
               "{\"message\":{\"content\":\" Hel\"}}\n\n{\"message\":{\"content\":\"lo \"}}\n"
               "junk\r\n{\"done\":true}")
        << false << " Hello ";
    QTest::newRow("ollama nothing after the final line")
        << true
        << QByteArray("{\"message\":{\"content\":\"a\"},\"done\":true}\n"
                      "{\"message\":{\"content\":\"b\"}}")
        << false << "a";
    QTest::newRow("ollama empty body") << true << QByteArray() << false << "";
    QTest::newRow("ollama error line")
        << true << QByteArray("{\"message\":{\"content\":\"a\"}}\n{\"error\":\"model not loaded\"}")
        << true << "Ollama Error: model not loaded";
}

void TestChatProtocol::whole_answer() {
    QFETCH(bool, ollama);
    QFETCH(QByteArray, body);
    QFETCH(bool, failed);
    QFETCH(QString, text);
    const chat::Answer answer =
        ollama ? chat::parse_ollama_answer(body) : chat::parse_cloud_answer(body);
    QCOMPARE(answer.failed, failed);
    if (text.endsWith('*'))
        QVERIFY2(answer.text.startsWith(text.chopped(1)), qPrintable(answer.text));
    else
        QCOMPARE(answer.text, text);
}

void TestChatProtocol::status_message_data() {
    QTest::addColumn<bool>("ollama");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("message");
    const QByteArray with_message = R"({"error":{"message":"Model is busy"}})";
    QTest::newRow("401 ignores body")
        << false << 401 << with_message << "Invalid API key. Please check and try again.";
    QTest::newRow("429 ignores body")
        << false << 429 << with_message << "Rate limited. Please wait a moment and try again.";
    QTest::newRow("error.message") << false << 400 << with_message << "Error: Model is busy";
    QTest::newRow("error without message")
        << false << 500 << QByteArray(R"({"error":{"code":7}})") << "Error: HTTP 500";
    QTest::newRow("error.message not text")
        << false << 500 << QByteArray(R"({"error":{"message":[1]}})")
        << "Error: the server reported an error it did not describe";
    QTest::newRow("object without error or detail")
        << false << 503 << QByteArray(R"({"id":"x"})") << "Error: HTTP 503";
    QTest::newRow("detail text") << false << 403 << QByteArray(R"({"detail":"Not authenticated"})")
                                 << "Error: HTTP 403 — Not authenticated";
    QTest::newRow("detail list")
        << false << 422
        << QByteArray(R"({"detail":[{"loc":["body"],"msg":"field required"},{"msg":"too long"}]})")
        << "Error: HTTP 422 — field required; too long";
    QTest::newRow("plain text") << false << 502 << QByteArray("Bad gateway")
                                << "Error: HTTP 502: Bad gateway";
    QTest::newRow("error not an object") << false << 500 << QByteArray(R"({"error":"boom"})")
                                         << R"(Error: HTTP 500: {"error":"boom"})";
    QTest::newRow("top level not an object")
        << false << 500 << QByteArray("[1,2]") << "Error: HTTP 500: [1,2]";
    QTest::newRow("detail object")
        << false << 403 << QByteArray(R"({"detail":{"error":"Not authenticated"}})")
        << "Error: HTTP 403 — Not authenticated";
    QTest::newRow("empty body") << false << 302 << QByteArray() << "Error: HTTP 302";
    QTest::newRow("blank body") << false << 404 << QByteArray(" \r\n") << "Error: HTTP 404";
    QTest::newRow("201 is not 200") << false << 201 << QByteArray("{}") << "Error: HTTP 201";
    // Dumping this recursively overflowed the stack.
    const QByteArray deep = "{\"error\":{\"code\":" + nested(100000) + "}}";
    QTest::newRow("error nested too deep")
        << false << 500 << deep << "Error: HTTP 500: " + QString::fromLatin1(deep);

    QTest::newRow("ollama with server text")
        << true << 404
        << QByteArray(R"({"error":"model 'llama3' not found, try pulling it first"})")
        << "Ollama Error: 404 — model 'llama3' not found, try pulling it first";
    QTest::newRow("ollama error object")
        << true << 500 << QByteArray(R"({"error":{"message":"out of memory"}})")
        << "Ollama Error: 500 — out of memory";
    QTest::newRow("ollama plain text")
        << true << 404 << QByteArray("404 page not found") << "Ollama Error: 404";
    QTest::newRow("ollama empty") << true << 401 << QByteArray() << "Ollama Error: 401";
    QTest::newRow("ollama deep") << true << 500 << deep << "Ollama Error: 500";
}

void TestChatProtocol::status_message() {
    QFETCH(bool, ollama);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, message);
    QCOMPARE(ollama ? chat::ollama_status_message(status, body)
                    : chat::cloud_status_message(status, body),
             message);
}

void TestChatProtocol::think_refusal() {
    QVERIFY(chat::refuses_think_member(
        400, R"({"error":"registry.ollama.ai/library/llama3:latest does not support thinking"})"));
    QVERIFY(chat::refuses_think_member(400, R"({"error":"invalid value for 'Think'"})"));
    QVERIFY(!chat::refuses_think_member(400, R"({"error":"invalid model name"})"));
    QVERIFY(!chat::refuses_think_member(404, R"({"error":"model 'thinker' not found"})"));
}

void TestChatProtocol::model_listing_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("models");
    QTest::addColumn<QString>("log"); // "kind: message", "*" at the end: a prefix
    // Code-point order: upper case before lower case, U+FF21 before U+1F600 (UTF-16 order would
    // put the emoji first), duplicates kept.
    QTest::newRow("names sorted") << QByteArray(R"({"models":[
        {"name":"zeta:latest","model":"zeta:latest"}, {"name":"Alpha","model":"Alpha"},
        {"name":"","model":"from-model"}, {"model":"only-model"}, {"name":"","model":""},
        {"size":1}, {"name":"Éclair"}, {"name":"😀-emoji"}, {"name":"Ａ-fullwidth"},
        {"name":"alpha"}, {"name":"alpha"}]})")
                                  << QStringList{"Alpha",      "alpha",        "alpha",
                                                 "from-model", "only-model",   "zeta:latest",
                                                 "Éclair",     "Ａ-fullwidth", "😀-emoji"}
                                  << QString();
    QTest::newRow("capabilities without completion left out") << QByteArray(R"({"models":[
        {"name":"nomic-embed-text","capabilities":["embedding"]},
        {"name":"qwen3:8b","capabilities":["completion","tools","thinking"]},
        {"name":"llava","capabilities":["completion","vision"]},
        {"name":"old-server-entry"}]})") << QStringList{"llava", "old-server-entry", "qwen3:8b"}
                                                              << QString();
    QTest::newRow("only embedding models")
        << QByteArray(R"({"models":[{"name":"all-minilm","capabilities":["embedding"]}]})")
        << QStringList{}
        << "Exception: Reached Ollama but got 0 models, raw payload keys: ['models']";
    QTest::newRow("empty models list")
        << QByteArray(R"({"models":[]})") << QStringList{}
        << "Exception: Reached Ollama but got 0 models, raw payload keys: ['models']";
    QTest::newRow("empty object") << QByteArray("{}") << QStringList{}
                                  << "Exception: Reached Ollama but got 0 models, raw payload "
                                     "keys: []";
    QTest::newRow("entries without names")
        << QByteArray(R"({"error":"x","models":[{"name":""},{"name":7},"str"]})") << QStringList{}
        << "Exception: Reached Ollama but got 0 models, raw payload keys: ['error', 'models']";
    QTest::newRow("top level not an object")
        << QByteArray(R"(["llama3"])") << QStringList{}
        << "Exception: Reached Ollama but got 0 models, raw payload keys: []";
    QTest::newRow("not JSON") << QByteArray("<html>") << QStringList{} << "parse_error: *";
    QTest::newRow("nested too deep")
        << nested(100000) << QStringList{} << "parse_error: the listing is nested too deeply";
}

void TestChatProtocol::model_listing() {
    QFETCH(QByteArray, body);
    QFETCH(QStringList, models);
    QFETCH(QString, log);
    const chat::ModelListing listing = chat::parse_model_listing(body);
    QCOMPARE(listing.models, models);
    const QString logged =
        listing.error_kind.isEmpty() ? QString() : listing.error_kind + ": " + listing.error;
    if (log.endsWith('*'))
        QVERIFY2(logged.startsWith(log.chopped(1)), qPrintable(logged));
    else
        QCOMPARE(logged, log);
}

void TestChatProtocol::cuts() {
    const QString emoji = QString::fromUtf8("😀");
    QCOMPARE(chat::cut_for_display("short"), QString("short"));
    QCOMPARE(chat::cut_for_display(QString(300, 'x')), QString(300, 'x'));
    QCOMPARE(chat::cut_for_display(QString(301, 'x')), QString(300, 'x') + "…");
    // Whole code points: a surrogate pair is never split.
    QCOMPARE(chat::cut_for_display(emoji.repeated(5), 3), emoji.repeated(3) + "…");

    const QString small = QString("é").repeated(1000);
    QCOMPARE(chat::cut_for_log(small), small);
    // 3-byte characters: 64 KiB is no multiple of 3, so the cut falls inside one.
    const QString big = QString("✓").repeated(30000);
    const QString cut = chat::cut_for_log(big);
    QVERIFY(cut.endsWith("…"));
    QCOMPARE(cut.chopped(1), QString("✓").repeated(chat::MAX_LOG_MESSAGE_BYTES / 3));
}

// What an action may send: 512 KiB of UTF-8; the message counts characters, not bytes.
void TestChatProtocol::text_to_send() {
    const qsizetype limit = chat::MAX_SENT_BYTES;
    QVERIFY(!chat::refusal_to_send(QString(limit, 'a')));
    QCOMPARE(chat::refusal_to_send(QString(limit + 1, 'a')).value_or(""),
             QString("The text is too long to send (524289 characters; the limit is 512 KiB)."));
    // Two bytes each: half as many characters reach the limit.
    QVERIFY(!chat::refusal_to_send(QString("é").repeated(limit / 2)));
    QCOMPARE(chat::refusal_to_send(QString("é").repeated(limit / 2 + 1)).value_or(""),
             QString("The text is too long to send (262145 characters; the limit is 512 KiB)."));
    // Four bytes and two UTF-16 units each: one character apiece.
    const QString emoji = QString::fromUtf8("😀");
    QVERIFY(!chat::refusal_to_send(emoji.repeated(limit / 4)));
    QCOMPARE(chat::refusal_to_send(emoji.repeated(limit / 4 + 1)).value_or(""),
             QString("The text is too long to send (131073 characters; the limit is 512 KiB)."));

    QCOMPARE(chat::cut_to_utf8("a✓b", 3), QString("a"));
    QCOMPARE(chat::cut_to_utf8("a✓b", 4), QString("a✓"));
    QCOMPARE(chat::cut_to_utf8(emoji + emoji, 7), emoji);
}

void TestChatProtocol::line_splitter() {
    chat::LineSplitter lines;
    QList<QByteArray> seen;
    const auto sink = [&](const QByteArray& line) {
        seen << line;
        return line != "stop";
    };
    using Result = chat::LineSplitter::Result;
    QCOMPARE(lines.feed("a\rb\r", sink), Result::Go);
    QCOMPARE(lines.feed("\nc\n\n\nd", sink), Result::Go);
    QCOMPARE(seen, (QList<QByteArray>{"a", "b", "c"}));
    QCOMPARE(lines.finish(sink), Result::Go);
    QCOMPARE(seen.last(), QByteArray("d"));
    QCOMPARE(lines.feed("stop\nnever\n", sink), Result::Stop);
    QCOMPARE(seen.last(), QByteArray("stop"));

    chat::LineSplitter endless;
    const QByteArray mebibyte(1024 * 1024, 'x');
    Result result = Result::Go;
    for (int i = 0; i < 9 && result == Result::Go; ++i)
        result = endless.feed(mebibyte, sink);
    QCOMPARE(result, Result::TooLong);
}

QTEST_GUILESS_MAIN(TestChatProtocol)
#include "tst_chat_protocol.moc"
