// AIWorker against a scripted local HTTP server: request shape, status handling, stream parsing,
// time-outs and broken connections on the cloud and the Ollama path. Every run is checked
// against the emission contract: chunks, then at most one error, nothing after it; exactly one
// signal when not streaming.

#include "ai/ai_worker.h"
#include "support/http_server.h"

#include <QSignalSpy>
#include <QTest>
#include <arpa/inet.h>
#include <atomic>
#include <memory>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <unistd.h>

using ordered_json = nlohmann::ordered_json;

// These declarations let HttpReply and its Framing enum serve as columns in the data tables and be
// read back with QFETCH.
Q_DECLARE_METATYPE(HttpReply)
Q_DECLARE_METATYPE(HttpReply::Framing)

namespace {

const QString TIMED_OUT = "Request timed out. Check your connection.";
const QString OLLAMA_DOWN = "Can't connect to Ollama. Is it running?";
// Used both as the endpoint the worker is sent to and as the path the request must arrive on.
const QString CLOUD_PATH = "/v1/openai/chat/completions";

// The result of one worker run, gathered by run from the two signals.
struct Outcome {
    QStringList chunks;
    QString error;      // empty when none
    QStringList events; // "R:chunk" / "E:message" in emission order
};

// Builds a worker on the non-local path (the false argument), sends it to the test server's cloud
// path, and sets a 20 s default time-out so that only the time-out tests, which pass 300, run into
// it.
std::unique_ptr<AIWorker> cloud_worker(const HttpServer& server, bool stream,
                                       int timeout_ms = 20000) {
    auto worker = std::make_unique<AIWorker>("Some text", "Fix it", "Fix grammar", "sk-test-key",
                                             "meta-llama/Llama-2-7b-chat-hf", stream, false);
    worker->set_endpoint_for_tests(server.url(CLOUD_PATH));
    worker->set_timeout_for_tests(timeout_ms);
    return worker;
}

// Builds a worker on the local path (true) aimed at base_url; the request path comes from the
// worker itself, so no endpoint override is needed.
std::unique_ptr<AIWorker> ollama_worker(const QString& base_url, bool stream,
                                        int timeout_ms = 20000) {
    auto worker = std::make_unique<AIWorker>("Some text", "Fix it", "Fix grammar", "ollama",
                                             "llama3", stream, true, base_url);
    worker->set_timeout_for_tests(timeout_ms);
    return worker;
}

// Runs the worker to its end and checks the emission contract.
void run(AIWorker& worker, Outcome& out) {
    QSignalSpy chunks(&worker, &AIWorker::result_ready);
    QSignalSpy errors(&worker, &AIWorker::error_occurred);
    QStringList events; // written on the worker's thread, read after it has ended
    // Direct connections make the lambdas run on the worker's thread in the order the signals are
    // emitted, which gives one interleaved order for chunks and errors.
    QObject::connect(
        &worker, &AIWorker::result_ready, &worker, [&](const QString& c) { events << "R:" + c; },
        Qt::DirectConnection);
    QObject::connect(
        &worker, &AIWorker::error_occurred, &worker, [&](const QString& e) { events << "E:" + e; },
        Qt::DirectConnection);
    worker.start();
    QVERIFY2(worker.wait(60000), "the worker did not finish");

    // Contract: no more than one error, and when there is one it is the last event.
    QVERIFY2(errors.count() <= 1, qPrintable(events.join(" | ")));
    if (errors.count() == 1)
        QVERIFY2(events.last().startsWith("E:"), qPrintable(events.join(" | ")));
    // Without streaming, the worker must emit exactly one signal in all: one result or one error.
    if (!worker.enable_streaming)
        QVERIFY2(events.size() == 1, qPrintable(events.join(" | ")));
    for (const auto& args : chunks)
        out.chunks << args.at(0).toString();
    out.error = errors.isEmpty() ? QString() : errors.at(0).at(0).toString();
    out.events = events;
}

// Wraps a JSON value as one server-sent event; for example, sse({{"a", 1}}) gives data: {"a":1}
// followed by a blank line.
QByteArray sse(const ordered_json& event) {
    return "data: " + QByteArray::fromStdString(event.dump()) + "\n\n";
}
// One streaming chunk in the shape choices[0].delta.content.
QByteArray delta(const QString& content) {
    return sse({{"choices", {{{"delta", {{"content", content.toStdString()}}}}}}});
}
QByteArray ollama_line(const QString& content) {
    return fake::ollama_chat_line(content);
}

// Port of a server that has just closed: nothing listens there.
int closed_port() {
    HttpServer server;
    return server.port();
}

} // namespace

// Each slot ending in _data fills the table for the slot of the same name without it.
class TestAIWorker : public QObject {
    Q_OBJECT
private slots:
    void cloud_request_shape_data();
    void cloud_request_shape();
    void cloud_status_data();
    void cloud_status();
    void cloud_stream_data();
    void cloud_stream();
    void cloud_whole_answer_data();
    void cloud_whole_answer();
    void ollama_request_shape();
    void ollama_status_data();
    void ollama_status();
    void ollama_stream_data();
    void ollama_stream();
    void ollama_whole_answer_data();
    void ollama_whole_answer();
    void stream_split_at_every_byte_data();
    void stream_split_at_every_byte();
    void time_outs_data();
    void time_outs();
    void steady_slow_stream_is_no_time_out();
    void connection_broken_after_chunks_data();
    void connection_broken_after_chunks();
    void cannot_connect();
    void ollama_connect_time_out();
    void oversized_data_data();
    void oversized_data();
    void quit_does_not_shorten_the_request();
};

// ---- Cloud path ------------------------------------------------------------------------------

void TestAIWorker::cloud_request_shape_data() {
    QTest::addColumn<bool>("stream");
    QTest::newRow("streaming") << true;
    QTest::newRow("whole") << false;
}

// Non-ASCII text, quotes in the prompt and a non-ASCII key test JSON escaping and UTF-8 in the
// body and header; the base URL given here is replaced by the test endpoint.
void TestAIWorker::cloud_request_shape() {
    QFETCH(bool, stream);
    HttpServer server;
    server.set_handler(fake::deepinfra_handler({"Hi"}, "sk-ünï-key"));
    AIWorker worker("Grüße, wörld ✓", "Fix \"it\"", "Secret Action Label", "sk-ünï-key", "my/model",
                    stream, false, "http://unused.invalid");
    worker.set_endpoint_for_tests(server.url(CLOUD_PATH));
    Outcome out;
    run(worker, out);
    QCOMPARE(out.events, QStringList{"R:Hi"});

    const HttpRequest request = server.requests().value(0);
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.path, CLOUD_PATH.toUtf8());
    QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
    QCOMPARE(request.header("Authorization"), QString("Bearer sk-ünï-key").toUtf8());
    // The prompt goes in as the system message and the text as the user message, with a fixed
    // temperature and token cap; stream follows the row.
    const ordered_json expected = {{"model", "my/model"},
                                   {"messages",
                                    {{{"role", "system"}, {"content", "Fix \"it\""}},
                                     {{"role", "user"}, {"content", "Grüße, wörld ✓"}}}},
                                   {"temperature", 0.7},
                                   {"max_tokens", 1024},
                                   {"stream", stream},
                                   {"chat_template_kwargs", {{"enable_thinking", false}}}};
    // Member order is part of the contract: compare the dumps, which keep it.
    QCOMPARE(QString::fromStdString(ordered_json::parse(request.body.toStdString()).dump()),
             QString::fromStdString(expected.dump()));
    // The action label is only for display and must not reach the server.
    QVERIFY(!request.body.contains("Secret Action Label"));
}

// 401 and 429 give fixed messages whatever the body; other statuses use error.message when
// present, give a bare HTTP code for a JSON object with no usable message, and append the raw body
// when the body is not an object or its error is not an object.
void TestAIWorker::cloud_status_data() {
    QTest::addColumn<bool>("stream");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("error");
    const QByteArray with_message = R"({"error":{"message":"Model is busy"}})";
    QTest::newRow("401 ignores body")
        << true << 401 << with_message << "Invalid API key. Please check and try again.";
    QTest::newRow("401 whole") << false << 401 << QByteArray()
                               << "Invalid API key. Please check and try again.";
    QTest::newRow("429 ignores body")
        << false << 429 << with_message << "Rate limited. Please wait a moment and try again.";
    QTest::newRow("error.message") << true << 400 << with_message << "Error: Model is busy";
    QTest::newRow("object without error")
        << false << 503 << QByteArray(R"({"detail":"busy"})") << "Error: HTTP 503";
    QTest::newRow("error without message")
        << true << 500 << QByteArray(R"({"error":{"code":7}})") << "Error: HTTP 500";
    QTest::newRow("plain text") << true << 502 << QByteArray("Bad gateway")
                                << "Error: HTTP 502: Bad gateway";
    QTest::newRow("error not an object") << false << 500 << QByteArray(R"({"error":"boom"})")
                                         << R"(Error: HTTP 500: {"error":"boom"})";
    QTest::newRow("top level not an object")
        << true << 500 << QByteArray("[1,2]") << "Error: HTTP 500: [1,2]";
    // An empty body still gets the separator, with nothing after it.
    QTest::newRow("empty body") << false << 404 << QByteArray() << "Error: HTTP 404: ";
    // Only 200 counts as success; any other 2xx is an error.
    QTest::newRow("201 is not 200") << true << 201 << QByteArray("{}") << "Error: HTTP 201";
}

void TestAIWorker::cloud_status() {
    QFETCH(bool, stream);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, error);
    HttpServer server;
    server.enqueue(HttpReply::make(status, body));
    auto worker = cloud_worker(server, stream);
    Outcome out;
    run(*worker, out);
    QCOMPARE(out.events, QStringList{"E:" + error});
}

void TestAIWorker::cloud_stream_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("chunks");
    QTest::addColumn<QString>("error");
    const QByteArray role_only =
        sse({{"choices", {{{"delta", {{"role", "assistant"}, {"content", ""}}}}}}});
    const QByteArray finish_only =
        sse({{"choices", {{{"delta", ordered_json::object()}, {"finish_reason", "stop"}}}}});
    const QByteArray done = "data: [DONE]\n\n";

    QTest::newRow("role first, finish last")
        << role_only + delta("Hel") + delta("lo") + finish_only + done << QStringList{"Hel", "lo"}
        << QString();
    QTest::newRow("only [DONE]") << done << QStringList{} << QString();
    QTest::newRow("empty body") << QByteArray() << QStringList{} << QString();
    // Reading stops at [DONE], so a later chunk and a later error event are both ignored.
    QTest::newRow("nothing after [DONE] is read")
        << delta("A") + done + delta("B") + QByteArray(R"(data: {"error":{"message":"x"}})")
        << QStringList{"A"} << QString();
    QTest::newRow("non-JSON payload skipped")
        << delta("A") + "data: not json\n\n" + delta("B") << QStringList{"A", "B"} << QString();
    // Only lines beginning exactly with data: and a space count: a payload written straight after
    // the colon, comments, event and id lines, and upper-case DATA: all produce nothing.
    QTest::newRow("other lines ignored")
        << QByteArray(": keep-alive\n") + "event: message\n" + "id: 3\n" + "data:" +
               QByteArray::fromStdString(
                   ordered_json{{"choices", {{{"delta", {{"content", "no space"}}}}}}}.dump()) +
               "\n" + delta("A") + "DATA: x\n"
        << QStringList{"A"} << QString();
    // A bare CR, CR LF and a bare LF each end a line.
    QTest::newRow("CR, LF and CR LF")
        << "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\r" +
               QByteArray("data: {\"choices\":[{\"delta\":{\"content\":\"b\"}}]}\r\n") +
               "data: {\"choices\":[{\"delta\":{\"content\":\"c\"}}]}\n"
        << QStringList{"a", "b", "c"} << QString();
    // Streamed chunks are passed on as they are, whitespace included, unlike the whole answer,
    // which is trimmed.
    QTest::newRow("whitespace chunks kept")
        << delta("  ") + delta("\n") + delta(" x ") << QStringList{"  ", "\n", " x "} << QString();
    // A last line with no line end is still handled when the body ends, and no [DONE] is needed.
    QTest::newRow("last line unterminated, no [DONE]")
        << delta("A") + delta("B").trimmed() << QStringList{"A", "B"} << QString();
    // Events with no choices, an empty choices array or null content emit nothing and do not end
    // the stream.
    QTest::newRow("empty choices, no choices, null content")
        << sse({{"choices", ordered_json::array()}}) + sse({{"id", 1}}) +
               sse({{"choices", {{{"delta", {{"content", nullptr}}}}}}}) + delta("A")
        << QStringList{"A"} << QString();
    // Each invalid byte becomes one U+FFFD, so the two bad bytes give two replacement characters.
    QTest::newRow("invalid UTF-8 replaced")
        << QByteArray("data: {\"choices\":[{\"delta\":{\"content\":\"a\xff\xfe\"}}]}\n") +
               delta("b")
        << QStringList{QString("a") + QChar(0xFFFD) + QChar(0xFFFD), "b"} << QString();
    // An error event ends the stream: the chunk before it is kept, the one after it is never
    // emitted.
    QTest::newRow("error event after chunks")
        << delta("A") + sse({{"error", {{"message", "Model overloaded"}, {"code", 503}}}}) +
               delta("B")
        << QStringList{"A"} << "Error: Model overloaded";
    // Content that is not a string is an error naming the JSON type found, here a number.
    QTest::newRow("content of the wrong type")
        << delta("A") + sse({{"choices", {{{"delta", {{"content", 42}}}}}}}) + delta("B")
        << QStringList{"A"} << R"(Error: unexpected response: "content" is not text (number))";
}

void TestAIWorker::cloud_stream() {
    QFETCH(QByteArray, body);
    QFETCH(QStringList, chunks);
    QFETCH(QString, error);
    HttpServer server;
    server.enqueue(
        HttpReply::make(200, body, "text/event-stream").framed(HttpReply::Framing::Chunked));
    auto worker = cloud_worker(server, true);
    Outcome out;
    run(*worker, out);
    QCOMPARE(out.chunks, chunks);
    QCOMPARE(out.error, error);
}

// A trailing * marks the expected event as a prefix, because the parse error text comes from the
// JSON library.
void TestAIWorker::cloud_whole_answer_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("event"); // the one expected signal; "*" at the end: a prefix
    const auto answer = [](const ordered_json& content) {
        return QByteArray::fromStdString(ordered_json{
            {"choices", {{{"message", {{"role", "assistant"}, {"content", content}}}}}}}
                                             .dump());
    };
    // The whole answer is trimmed at both ends, but the line break inside it is kept.
    QTest::newRow("trimmed") << answer("  Hello\n world \n") << "R:Hello\n world";
    QTest::newRow("only whitespace") << answer(" \n\t ") << "R:";
    // choices with no message gives an empty result, while empty or missing choices is an error.
    QTest::newRow("no message") << QByteArray(R"({"choices":[{"index":0}]})") << "R:";
    QTest::newRow("empty choices")
        << QByteArray(R"({"choices":[]})") << "E:Unexpected response format from API";
    QTest::newRow("no choices") << QByteArray(R"({"id":"x"})")
                                << "E:Unexpected response format from API";
    QTest::newRow("invalid UTF-8 replaced")
        << QByteArray("{\"choices\":[{\"message\":{\"content\":\"a\xff\xfe b\"}}]}")
        << QString("R:a") + QChar(0xFFFD) + QChar(0xFFFD) + " b";
    QTest::newRow("not JSON") << QByteArray("<html>oops</html>")
                              << "E:Error: [json.exception.parse_error*";
    QTest::newRow("message not an object")
        << QByteArray(R"({"choices":[{"message":"hi"}]})")
        << "E:Error: unexpected response: \"message\" is not an object (string)";
}

void TestAIWorker::cloud_whole_answer() {
    QFETCH(QByteArray, body);
    QFETCH(QString, event);
    HttpServer server;
    server.enqueue(HttpReply::make(200, body));
    auto worker = cloud_worker(server, false);
    Outcome out;
    run(*worker, out);
    QCOMPARE(out.events.size(), 1);
    if (event.endsWith('*'))
        QVERIFY2(out.events[0].startsWith(event.chopped(1)), qPrintable(out.events[0]));
    else
        QCOMPARE(out.events[0], event);
}

// ---- Ollama path -----------------------------------------------------------------------------

void TestAIWorker::ollama_request_shape() {
    HttpServer server;
    server.set_handler(fake::ollama_handler({}, {"ok"}));
    // The same server is used with and without a trailing slash on the base address.
    for (const QString& suffix : {QString(), QString("/")}) {
        AIWorker worker("Grüße ✓", "Be brief", "Label", "sk-never-sent", "qwen2:7b", true, true,
                        server.url(suffix));
        Outcome out;
        run(worker, out);
        QCOMPARE(out.events, QStringList{"R:ok"});
    }
    const QList<HttpRequest> requests = server.requests();
    QCOMPARE(requests.size(), 2);
    // The stored address is used as it is; Qt's client collapses the double slash that a
    // trailing one gives, so both reach the chat endpoint.
    QCOMPARE(requests[0].path, QByteArray("/api/chat"));
    QCOMPARE(requests[1].path, QByteArray("/api/chat"));
    const HttpRequest& request = requests[0];
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
    QVERIFY(request.header("Authorization").isEmpty());
    QVERIFY(!request.body.contains("sk-never-sent"));
    // Unlike the cloud body, the temperature appears both at the top level and under options, and
    // there is no token cap or chat template member.
    const ordered_json expected = {{"model", "qwen2:7b"},
                                   {"messages",
                                    {{{"role", "system"}, {"content", "Be brief"}},
                                     {{"role", "user"}, {"content", "Grüße ✓"}}}},
                                   {"temperature", 0.7},
                                   {"stream", true},
                                   {"options", {{"temperature", 0.7}}}};
    QCOMPARE(QString::fromStdString(ordered_json::parse(request.body.toStdString()).dump()),
             QString::fromStdString(expected.dump()));
}

void TestAIWorker::ollama_status_data() {
    QTest::addColumn<bool>("stream");
    QTest::addColumn<int>("status");
    QTest::newRow("404 streaming") << true << 404;
    QTest::newRow("500 whole") << false << 500;
    QTest::newRow("401 streaming") << true << 401;
    QTest::newRow("201 whole") << false << 201;
}

// Any status other than 200 is reported as Ollama Error followed by the number; the error text in
// the body is not used.
void TestAIWorker::ollama_status() {
    QFETCH(bool, stream);
    QFETCH(int, status);
    HttpServer server;
    server.enqueue(HttpReply::make(status, R"({"error":"model 'x' not found"})"));
    auto worker = ollama_worker(server.url(), stream);
    Outcome out;
    run(*worker, out);
    QCOMPARE(out.events, QStringList{"E:Ollama Error: " + QString::number(status)});
}

void TestAIWorker::ollama_stream_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("chunks");
    QTest::addColumn<QString>("error");
    // The final line marked done, which carries empty content and emits nothing.
    const QByteArray last = fake::ollama_chat_line("", true);
    QTest::newRow("chunks, final line emits nothing")
        << ollama_line("The") + ollama_line(" cat") + last << QStringList{"The", " cat"}
        << QString();
    // Blank lines, non-JSON lines and a line holding only part of a JSON object are skipped
    // without ending the stream.
    QTest::newRow("empty and non-JSON lines skipped")
        << ollama_line("a") + "\n\nnot json\n{\"message\":\n" + ollama_line("b")
        << QStringList{"a", "b"} << QString();
    QTest::newRow("CR and CR LF, unterminated last line")
        << ollama_line("a").trimmed() + "\r" + ollama_line("b").trimmed() + "\r\n" +
               ollama_line("c").trimmed()
        << QStringList{"a", "b", "c"} << QString();
    // A line without message is skipped; content that is only whitespace is still emitted.
    QTest::newRow("no message member")
        << QByteArray("{\"done\":false}\n") + ollama_line(" ") << QStringList{" "} << QString();
    // An error line ends the answer with its text; the chunk after it is never emitted.
    QTest::newRow("error line ends the answer")
        << ollama_line("a") + "{\"error\":\"out of memory\"}\n" + ollama_line("b")
        << QStringList{"a"} << "Ollama Error: out of memory";
    QTest::newRow("message of the wrong type")
        << ollama_line("a") + "{\"message\":[1]}\n"
        << QStringList{"a"} << "Error: unexpected response: \"message\" is not an object (array)";
}

void TestAIWorker::ollama_stream() {
    QFETCH(QByteArray, body);
    QFETCH(QStringList, chunks);
    QFETCH(QString, error);
    HttpServer server;
    server.enqueue(
        HttpReply::make(200, body, "application/x-ndjson").framed(HttpReply::Framing::Chunked));
    auto worker = ollama_worker(server.url(), true);
    Outcome out;
    run(*worker, out);
    QCOMPARE(out.chunks, chunks);
    QCOMPARE(out.error, error);
}

void TestAIWorker::ollama_whole_answer_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("event");
    // Unlike the cloud path, the local whole answer is not trimmed.
    QTest::newRow("one object, not trimmed") << ollama_line("  Hi there \n") << "R:  Hi there \n";
    // The content of each line is joined in order and a junk line is skipped: " Hel" followed by
    // "lo " gives " Hello ".
    QTest::newRow("several lines joined") << ollama_line(" Hel") + "\n" + ollama_line("lo ") +
                                                 "junk\n" + fake::ollama_chat_line("", true)
                                          << "R: Hello ";
    QTest::newRow("no content") << QByteArray("{\"done\":true}") << "R:";
    // An empty body is an empty result, not an error.
    QTest::newRow("empty body") << QByteArray() << "R:";
    QTest::newRow("error line") << ollama_line("a") + "{\"error\":\"model not loaded\"}"
                                << "E:Ollama Error: model not loaded";
}

void TestAIWorker::ollama_whole_answer() {
    QFETCH(QByteArray, body);
    QFETCH(QString, event);
    HttpServer server;
    server.enqueue(HttpReply::make(200, body));
    auto worker = ollama_worker(server.url(), false);
    Outcome out;
    run(*worker, out);
    QCOMPARE(out.events, QStringList{event});
}

// ---- Transport -------------------------------------------------------------------------------

void TestAIWorker::stream_split_at_every_byte_data() {
    QTest::addColumn<bool>("ollama");
    QTest::newRow("cloud") << false;
    QTest::newRow("ollama") << true;
}

// Every possible cut of the body between two reads, through multi-byte characters and CR LF.
void TestAIWorker::stream_split_at_every_byte() {
    QFETCH(bool, ollama);
    const QStringList chunks = {"Grüße ", "😀✓", " ok"};
    QByteArray body;
    for (const QString& chunk : chunks) {
        const QByteArray line =
            ollama ? QByteArray::fromStdString(
                         ordered_json{{"message", {{"content", chunk.toStdString()}}}}.dump())
                   : "data: " + QByteArray::fromStdString(ordered_json{
                                    {"choices", {{{"delta", {{"content", chunk.toStdString()}}}}}}}
                                                              .dump());
        // For the cloud path, [DONE] closes the body, so a complete stream ends without an error.
        body += line + "\r\n";
    }
    if (!ollama)
        body += "data: [DONE]\r\n";

    HttpServer server;
    // One server takes one queued reply per worker, cut into two writes at offset, from 1 up to
    // one byte before the end.
    for (int offset = 1; offset < body.size(); ++offset) {
        server.enqueue(
            HttpReply::make(200, body).framed(HttpReply::Framing::Chunked).split_at({offset}, 15));
        auto worker = ollama ? ollama_worker(server.url(), true) : cloud_worker(server, true);
        Outcome out;
        run(*worker, out);
        // run's own checks return only from run, so the loop stops here on the first failure to
        // keep later offsets from piling up errors.
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(out.chunks == chunks && out.error.isEmpty(),
                 qPrintable(QString("split at %1: %2").arg(offset).arg(out.events.join(" | "))));
    }
}

void TestAIWorker::time_outs_data() {
    QTest::addColumn<bool>("ollama");
    QTest::addColumn<bool>("stream");
    QTest::addColumn<HttpReply>("reply");
    QTest::addColumn<QStringList>("chunks");
    // silence means the server never answers; Hang keeps the connection open after the last piece,
    // so only the time-out can end the request.
    const HttpReply silent = HttpReply::silence();
    QTest::newRow("cloud, no answer") << false << true << silent << QStringList{};
    QTest::newRow("cloud whole, no answer") << false << false << silent << QStringList{};
    QTest::newRow("ollama, no answer") << true << true << silent << QStringList{};
    QTest::newRow("cloud, silent mid-stream") << false << true
                                              << HttpReply::make(200, delta("A") + delta("B"))
                                                     .framed(HttpReply::Framing::Chunked)
                                                     .end_with(HttpReply::Ending::Hang)
                                              << QStringList{"A", "B"};
    QTest::newRow("ollama, silent mid-stream") << true << true
                                               << HttpReply::make(200, ollama_line("A"))
                                                      .framed(HttpReply::Framing::Chunked)
                                                      .end_with(HttpReply::Ending::Hang)
                                               << QStringList{"A"};
    // Without streaming, a head and a partial body followed by silence must also end in a
    // time-out, not in a parse error.
    QTest::newRow("cloud whole, silent after the head") << false << false
                                                        << HttpReply::make(200, "{\"choi")
                                                               .framed(HttpReply::Framing::Close)
                                                               .end_with(HttpReply::Ending::Hang)
                                                        << QStringList{};
}

void TestAIWorker::time_outs() {
    QFETCH(bool, ollama);
    QFETCH(bool, stream);
    QFETCH(HttpReply, reply);
    QFETCH(QStringList, chunks);
    HttpServer server;
    server.enqueue(reply);
    auto worker =
        ollama ? ollama_worker(server.url(), stream, 300) : cloud_worker(server, stream, 300);
    Outcome out;
    run(*worker, out);
    QCOMPARE(out.chunks, chunks);
    QCOMPARE(out.error, TIMED_OUT);
}

// The time-out bounds each wait for data, not the whole answer.
void TestAIWorker::steady_slow_stream_is_no_time_out() {
    HttpServer server;
    HttpReply reply =
        HttpReply::make(200, {}, "text/event-stream").framed(HttpReply::Framing::Chunked);
    QStringList expected;
    // Each piece comes after a pause of 250, shorter than the time-out of 1000, while the six
    // pauses add up to 1500, over it.
    for (int i = 0; i < 6; ++i) {
        expected << QString::number(i);
        reply.piece(delta(QString::number(i)), 250);
    }
    server.enqueue(reply);
    auto worker = cloud_worker(server, true, 1000);
    Outcome out;
    run(*worker, out);
    QCOMPARE(out.chunks, expected);
    QCOMPARE(out.error, QString());
}

void TestAIWorker::connection_broken_after_chunks_data() {
    QTest::addColumn<bool>("ollama");
    QTest::addColumn<HttpReply::Framing>("framing");
    QTest::newRow("cloud, chunked") << false << HttpReply::Framing::Chunked;
    QTest::newRow("cloud, content length") << false << HttpReply::Framing::ContentLength;
    QTest::newRow("ollama, chunked") << true << HttpReply::Framing::Chunked;
}

void TestAIWorker::connection_broken_after_chunks() {
    QFETCH(bool, ollama);
    QFETCH(HttpReply::Framing, framing);
    HttpServer server;
    // Drop closes the connection right after the pieces, with the chunked framing unfinished or
    // fewer bytes than the content length announced.
    HttpReply reply = HttpReply::make(200, {}).framed(framing).end_with(HttpReply::Ending::Drop);
    for (const char* chunk : {"one", "two"})
        reply.piece(ollama ? ollama_line(chunk) : delta(chunk), 30);
    server.enqueue(reply);
    auto worker = ollama ? ollama_worker(server.url(), true) : cloud_worker(server, true);
    Outcome out;
    run(*worker, out);
    QCOMPARE(out.chunks, (QStringList{"one", "two"}));
    // The error text after the prefix depends on Qt, so the check only requires that the prefix is
    // followed by some detail.
    QVERIFY2(out.error.startsWith("Error: ") && out.error != "Error: ", qPrintable(out.error));
}

// Nothing listens at closed_port: the cloud path reports Qt's refusal text, while the local path
// gives its own fixed message, in both streaming modes.
void TestAIWorker::cannot_connect() {
    const QString nowhere = QString("http://127.0.0.1:%1").arg(closed_port());
    for (bool stream : {true, false}) {
        AIWorker cloud("t", "p", "n", "k", "m", stream, false);
        cloud.set_endpoint_for_tests(nowhere + CLOUD_PATH);
        Outcome out;
        run(cloud, out);
        QCOMPARE(out.events, QStringList{"E:Error: Connection refused"});

        auto local = ollama_worker(nowhere, stream);
        Outcome local_out;
        run(*local, local_out);
        QCOMPARE(local_out.events, QStringList{"E:" + OLLAMA_DOWN});
    }
    // An address that is no URL is another failure, not an unreachable server.
    auto bad = ollama_worker("localhost:11434", true);
    Outcome out;
    run(*bad, out);
    QCOMPARE(out.events, QStringList{"E:Error: Invalid Ollama address: localhost:11434"});
}

// A server whose accept queue is full never completes the connection: on the Ollama path that
// is an unreachable server, on the cloud path a time-out.
void TestAIWorker::ollama_connect_time_out() {
    // Binding to port 0 lets the system choose a port, and getsockname reads it back; the backlog
    // of 0 keeps the accept queue as short as the system allows.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    QVERIFY(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
    QVERIFY(::listen(listener, 0) == 0);
    QVERIFY(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0);
    // Fill the accept queue; later connection attempts are left without an answer.
    std::vector<int> fillers;
    // Non-blocking connects that are never accepted fill the queue; their return values are not
    // checked, as a pending connect does not succeed at once.
    for (int i = 0; i < 4; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers.push_back(fd);
    }
    // The wait gives the filler connections time to reach the queue before the workers try to
    // connect.
    QTest::qWait(100);
    const QString url = QString("http://127.0.0.1:%1").arg(ntohs(address.sin_port));

    auto local = ollama_worker(url, true, 300);
    Outcome out;
    run(*local, out);
    AIWorker cloud("t", "p", "n", "k", "m", true, false);
    cloud.set_endpoint_for_tests(url + CLOUD_PATH);
    cloud.set_timeout_for_tests(300);
    Outcome cloud_out;
    run(cloud, cloud_out);

    // The sockets are closed before the comparisons, so a failed QCOMPARE, which returns at once,
    // does not leave them open.
    for (int fd : fillers)
        ::close(fd);
    ::close(listener);
    QCOMPARE(out.events, QStringList{"E:" + OLLAMA_DOWN});
    QCOMPARE(cloud_out.events, QStringList{"E:" + TIMED_OUT});
}

void TestAIWorker::oversized_data_data() {
    QTest::addColumn<bool>("ollama");
    QTest::addColumn<bool>("stream");
    QTest::addColumn<QString>("error");
    const QString long_line = "Error: The server sent a line longer than 8 MiB.";
    const QString big_body = "Error: The response is larger than 8 MiB.";
    // Streaming sends one good line and then 10 MiB with no line end; without streaming the same
    // 10 MiB makes the body too large; both are over the 8 MiB limit.
    QTest::newRow("cloud stream, endless line") << false << true << long_line;
    QTest::newRow("ollama stream, endless line") << true << true << long_line;
    QTest::newRow("cloud whole body") << false << false << big_body;
    QTest::newRow("ollama whole body") << true << false << big_body;
}

// A server that never ends a line (or sends far too much) ends the request with one error
// instead of growing memory without bound.
void TestAIWorker::oversized_data() {
    QFETCH(bool, ollama);
    QFETCH(bool, stream);
    QFETCH(QString, error);
    HttpReply reply = HttpReply::make(200, {}).framed(HttpReply::Framing::Chunked);
    if (stream)
        reply.piece(ollama ? ollama_line("A") : delta("A"));
    // Ten pieces of 1 MiB each make 10 MiB, over the 8 MiB limit.
    const QByteArray mebibyte(1024 * 1024, 'x');
    for (int i = 0; i < 10; ++i)
        reply.piece(mebibyte);
    reply.end_with(HttpReply::Ending::Hang); // would time out if the cap did not end it
    HttpServer server;
    server.enqueue(reply);
    auto worker = ollama ? ollama_worker(server.url(), stream) : cloud_worker(server, stream);
    Outcome out;
    run(*worker, out);
    QCOMPARE(out.chunks, stream ? QStringList{"A"} : QStringList{});
    QCOMPARE(out.error, error);
}

// Stopping a worker asks its thread to quit; the request still runs to its end, whether the quit
// comes before the answer or in the middle of the stream.
void TestAIWorker::quit_does_not_shorten_the_request() {
    // The first pass calls quit before any answer; the second waits for the first chunk and calls
    // quit in the middle of the stream.
    for (bool mid_stream : {false, true}) {
        HttpServer server;
        server.enqueue(HttpReply::make(200, {})
                           .framed(HttpReply::Framing::Chunked)
                           .piece(delta("a"), 100)
                           .piece(delta("b"), 200)
                           .piece(delta("c"), 200));
        auto worker = cloud_worker(server, true);
        QStringList chunks; // written on the worker's thread until it ends
        // The count is read from the test thread while the worker's thread writes it, hence the
        // atomic; the chunk list is read only after wait has returned.
        std::atomic<int> count = 0;
        QObject::connect(
            worker.get(), &AIWorker::result_ready, worker.get(),
            [&](const QString& c) {
                chunks << c;
                ++count;
            },
            Qt::DirectConnection);
        QSignalSpy errors(worker.get(), &AIWorker::error_occurred);
        worker->start();
        if (mid_stream)
            QTRY_COMPARE_WITH_TIMEOUT(count.load(), 1, 20000);
        worker->quit();
        QVERIFY(worker->wait(20000));
        QCOMPARE(chunks, (QStringList{"a", "b", "c"}));
        QCOMPARE(errors.count(), 0);
    }
}

QTEST_GUILESS_MAIN(TestAIWorker)
#include "tst_ai_worker.moc"
