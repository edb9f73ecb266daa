// ActionRunner against a scripted local HTTP server: request shape, status handling, stream
// parsing, time-outs, broken connections and stopping, on the cloud and the Ollama path. Every run
// is checked against the contract: `started`, chunks, then exactly one of finished, failed or
// stopped, and nothing after it.

#include "ai/action_runner.h"
#include "support/http_server.h"
#include "support/test_env.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <arpa/inet.h>
#include <memory>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <unistd.h>

using ordered_json = nlohmann::ordered_json;

// Lets HttpReply and its Framing enum serve as QTest data columns, so the time_outs,
// connection_broken_after_chunks and stop rows can carry a whole scripted reply or a framing
// choice through QFETCH.
Q_DECLARE_METATYPE(HttpReply)
Q_DECLARE_METATYPE(HttpReply::Framing)

namespace {

// Expected failure text for a time-out, with and without a partial answer; time_outs and
// ollama_connect_time_out compare it after the "E:" prefix the Recorder adds.
const QString TIMED_OUT = "Request timed out. Check your connection.";
// The message for an Ollama server that cannot be reached names the address tried.
QString ollama_down(const QString& address) {
    return QString("Can't connect to Ollama at %1. Is it running?").arg(address);
}
// Expected failure when a 200 answer yields no text at all. Examples are a stream that is only
// [DONE], an empty body, or a whole cloud answer that is only whitespace once trimmed.
const QString NO_TEXT = "The model returned no text.";
// The server path that make_runner points the cloud endpoint at; cloud_request_shape checks that
// the request arrives on exactly this path.
const QString CLOUD_PATH = "/v1/openai/chat/completions";

// Records every signal of a runner as "S", "C:text", "F", "E:message" or "X".
class Recorder {
public:
    // Each connection uses the Recorder's own `_context` as receiver, so destroying a Recorder
    // cuts its connections. That lets one runner be reused across several Recorders in a loop,
    // with each feeding only the one alive at the time. Runner and Recorder share a thread, so
    // events are appended while the signal is being emitted, and code right after stop() already
    // sees "X".
    explicit Recorder(ActionRunner& runner) {
        QObject::connect(&runner, &ActionRunner::started, &_context, [this] { events << "S"; });
        QObject::connect(&runner, &ActionRunner::chunk, &_context,
                         [this](const QString& c) { events << "C:" + c; });
        QObject::connect(&runner, &ActionRunner::finished, &_context, [this] { events << "F"; });
        QObject::connect(&runner, &ActionRunner::failed, &_context,
                         [this](const QString& e) { events << "E:" + e; });
        QObject::connect(&runner, &ActionRunner::stopped, &_context, [this] { events << "X"; });
    }

    // Used as the wait condition in run() and elsewhere; an empty list counts as not ended. It
    // does not check that only one end was recorded; run() checks that nothing follows.
    bool ended() const {
        return !events.isEmpty() &&
               (events.last() == "F" || events.last() == "X" || events.last().startsWith("E:"));
    }
    // All chunk text, joined: chunks of one event-loop turn arrive as one signal.
    QString text() const {
        // For events {"S", "C:abc", "C:d", "F"} this returns "abcd". Tests whose chunk grouping
        // depends on timing compare this instead of the event list.
        QString all;
        for (const QString& e : events)
            if (e.startsWith("C:"))
                all += e.mid(2);
        return all;
    }
    // The last event: "F", "X" or "E:message".
    QString end() const { return events.value(events.size() - 1); }

    // Public so tests can compare the whole sequence directly and take snapshots of it to prove
    // nothing arrives later.
    QStringList events;

private:
    // Declared after `events`, so it is destroyed first and its connections are gone before the
    // list they append to.
    QObject _context;
};

// Base request shared by both paths; `streaming` decides between an event stream and a single
// whole answer. ollama_request starts from this and changes only the members that differ.
ChatRequest cloud_request(bool stream) {
    ChatRequest request;
    request.text = "Some text";
    request.prompt = "Fix it";
    request.action_name = "Fix grammar";
    request.model = "meta-llama/Llama-2-7b-chat-hf";
    request.streaming = stream;
    request.api_key = "sk-test-key";
    return request;
}

// Replaces the cloud key and model and points the request at `base_url`. ollama_request_shape
// shows that no key reaches the server on this path.
ChatRequest ollama_request(const QString& base_url, bool stream) {
    ChatRequest request = cloud_request(stream);
    request.model = "llama3";
    request.use_ollama = true;
    request.ollama_url = base_url;
    request.api_key = "ollama";
    return request;
}

// A runner aimed at the server's cloud path with a time-out of `timeout_ms`.
std::unique_ptr<ActionRunner> make_runner(const HttpServer& server, int timeout_ms = 20000) {
    // The 20 s default is long enough that only the time-out tests, which pass 300 or 1000 ms,
    // ever hit it. A unique_ptr lets destroyed_mid_stream destroy the runner mid-request.
    auto runner = std::make_unique<ActionRunner>();
    runner->set_cloud_endpoint(server.url(CLOUD_PATH));
    runner->set_timeout_ms(timeout_ms);
    return runner;
}

// Checks the contract on the recorded events: one "S" first, one end last, nothing between but
// chunks.
void check_contract(const QStringList& events) {
    // events.value(0) yields an empty string on an empty list, so an empty record fails here. The
    // loop covers indices 1 to size−2, which leaves the end itself to ended(). For {"S","E:x"} the
    // loop body never runs.
    QVERIFY2(events.value(0) == "S", qPrintable(events.join(" | ")));
    for (qsizetype i = 1; i + 1 < events.size(); ++i)
        QVERIFY2(events[i].startsWith("C:"), qPrintable(events.join(" | ")));
}

// Runs `request` to its end, checks the contract and that nothing follows the end.
void run(ActionRunner& runner, const ChatRequest& request, Recorder& out) {
    // The QTRY/QVERIFY macros return only from this helper on failure; callers that loop, such as
    // stream_split_at_every_byte, must check QTest::currentTestFailed() themselves.
    runner.start(request);
    // 60 s bounds even the flood tests, which push gigabytes through the socket before the cap
    // ends them.
    QTRY_VERIFY_WITH_TIMEOUT(out.ended(), 60000);
    QVERIFY(!runner.is_running());
    // The 10 ms wait lets any queued signal arrive; comparing against the snapshot proves nothing
    // was emitted after the end.
    const QStringList at_end = out.events;
    QTest::qWait(10);
    QCOMPARE(out.events, at_end);
    check_contract(out.events);
}

// Frames one server-sent event: "data: ", compact JSON, and a blank line. For example, sse({{"id",
// 1}}) gives "data: {\"id\":1}\n\n".
QByteArray sse(const ordered_json& event) {
    return "data: " + QByteArray::fromStdString(event.dump()) + "\n\n";
}
// One streamed chunk in chat-completion form. delta("Hi") gives data:
// {"choices":[{"delta":{"content":"Hi"}}]} followed by a blank line.
QByteArray delta(const QString& content) {
    return sse({{"choices", {{{"delta", {{"content", content.toStdString()}}}}}}});
}
QByteArray ollama_line(const QString& content) {
    return fake::ollama_chat_line(content);
}

// Port of a server that has just closed: nothing listens there.
int closed_port() {
    // The server is destroyed on return, so its listening socket closes and a connection to the
    // returned port is refused. cannot_connect relies on that.
    HttpServer server;
    return server.port();
}

} // namespace

// QTest runs these private slots in declaration order; each *_data slot fills the rows for the
// slot of the same name, and that slot runs once per row.
class TestActionRunner : public QObject {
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
    void ollama_think_refused();
    void ollama_stream_data();
    void ollama_stream();
    void ollama_whole_answer_data();
    void ollama_whole_answer();
    void chunks_of_one_turn_come_as_one();
    void stream_split_at_every_byte_data();
    void stream_split_at_every_byte();
    void time_outs_data();
    void time_outs();
    void steady_slow_stream_is_no_time_out();
    void connection_broken_after_chunks_data();
    void connection_broken_after_chunks();
    void ollama_done_then_closed();
    void cannot_connect();
    void ollama_connect_time_out();
    void oversized_data_data();
    void oversized_data();
    void memory_stays_near_the_cap();
    void answer_cap_data();
    void answer_cap();
    void text_too_long_is_not_sent();
    void flood_from_the_first_byte_data();
    void flood_from_the_first_byte();
    void stop_data();
    void stop();
    void stop_when_idle_and_after_the_end();
    void second_start_mid_stream();
    void destroyed_mid_stream();
    void receiver_stops_from_a_chunk();
};

// ---- Cloud path ------------------------------------------------------------------------------

void TestActionRunner::cloud_request_shape_data() {
    QTest::addColumn<bool>("stream");
    QTest::newRow("streaming") << true;
    QTest::newRow("whole") << false;
}

// Non-ASCII text and key check the UTF-8 encoding in both the JSON body and the Authorization
// header.
void TestActionRunner::cloud_request_shape() {
    QFETCH(bool, stream);
    HttpServer server;
    server.set_handler(fake::deepinfra_handler({"Hi"}, "sk-ünï-key"));
    // Positional fields, in the order cloud_request assigns them: text, prompt, action name,
    // model, streaming, the path flag, the local-server address and the key. The body check below
    // shows the prompt becomes the system message and the text the user message.
    ChatRequest request{"Grüße, wörld ✓",
                        "Fix \"it\"",
                        "Secret Action Label",
                        "my/model",
                        stream,
                        false,
                        "http://unused.invalid",
                        "sk-ünï-key",
                        {},
                        {}};
    auto runner = make_runner(server);
    Recorder out(*runner);
    run(*runner, request, out);
    QCOMPARE(out.events, (QStringList{"S", "C:Hi", "F"}));

    // value(0) yields an empty request if none arrived, so the comparisons fail instead of
    // indexing out of range.
    const HttpRequest sent = server.requests().value(0);
    QCOMPARE(sent.method, QByteArray("POST"));
    QCOMPARE(sent.path, CLOUD_PATH.toUtf8());
    QCOMPARE(sent.header("Content-Type"), QByteArray("application/json"));
    QCOMPARE(sent.header("Authorization"), QString("Bearer sk-ünï-key").toUtf8());
    // Fixed temperature 0.7 and max_tokens 1024, `stream` mirroring the request, and thinking
    // turned off through the template arguments.
    const ordered_json expected = {{"model", "my/model"},
                                   {"messages",
                                    {{{"role", "system"}, {"content", "Fix \"it\""}},
                                     {{"role", "user"}, {"content", "Grüße, wörld ✓"}}}},
                                   {"temperature", 0.7},
                                   {"max_tokens", 1024},
                                   {"stream", stream},
                                   {"chat_template_kwargs", {{"enable_thinking", false}}}};
    // Member order is part of the contract: compare the dumps, which keep it.
    QCOMPARE(QString::fromStdString(ordered_json::parse(sent.body.toStdString()).dump()),
             QString::fromStdString(expected.dump()));
    // The action label is used only locally and never leaves the process.
    QVERIFY(!sent.body.contains("Secret Action Label"));
}

// Status rules these rows pin down. 401 and 429 get fixed messages whatever the body says. A JSON
// error.message wins next. Otherwise the server's own text, from "detail" as a string or as an
// object's "error", follows an em dash. A non-JSON body follows a colon. Anything else, including
// an empty body, gives just "Error: HTTP n", and 201 and 302 fail like any other non-200 status.
void TestActionRunner::cloud_status_data() {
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
        << false << 503 << QByteArray(R"({"id":"busy"})") << "Error: HTTP 503";
    QTest::newRow("the server's own text")
        << true << 403 << QByteArray(R"({"detail":"Not authenticated"})")
        << "Error: HTTP 403 — Not authenticated";
    QTest::newRow("plain text") << true << 502 << QByteArray("Bad gateway")
                                << "Error: HTTP 502: Bad gateway";
    QTest::newRow("the server's text in an object")
        << false << 403 << QByteArray(R"({"detail":{"error":"Not authenticated"}})")
        << "Error: HTTP 403 — Not authenticated";
    QTest::newRow("empty body") << false << 404 << QByteArray() << "Error: HTTP 404";
    QTest::newRow("redirect, empty body") << true << 302 << QByteArray() << "Error: HTTP 302";
    QTest::newRow("201 is not 200") << true << 201 << QByteArray("{}") << "Error: HTTP 201";
}

// A single queued reply and no handler, so the request is answered once. Even a streaming request
// must fail with no chunk before the error.
void TestActionRunner::cloud_status() {
    QFETCH(bool, stream);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, error);
    HttpServer server;
    server.enqueue(HttpReply::make(status, body));
    auto runner = make_runner(server);
    Recorder out(*runner);
    run(*runner, cloud_request(stream), out);
    QCOMPARE(out.events, (QStringList{"S", "E:" + error}));
}

void TestActionRunner::cloud_stream_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("end");
    // A first event that carries only the role and empty content must add no text.
    const QByteArray role_only =
        sse({{"choices", {{{"delta", {{"role", "assistant"}, {"content", ""}}}}}}});
    // A closing event with an empty delta and a finish reason adds nothing either.
    const QByteArray finish_only =
        sse({{"choices", {{{"delta", ordered_json::object()}, {"finish_reason", "stop"}}}}});
    const QByteArray done = "data: [DONE]\n\n";

    QTest::newRow("role first, finish last")
        << role_only + delta("Hel") + delta("lo") + finish_only + done << "Hello"
        << "F";
    // A stream that ends cleanly but produced no text is a failure, not a finish.
    QTest::newRow("only [DONE]") << done << ""
                                 << "E:" + NO_TEXT;
    QTest::newRow("empty body") << QByteArray() << ""
                                << "E:" + NO_TEXT;
    // Reading stops at [DONE]: the later delta and even an error payload after it never surface.
    QTest::newRow("nothing after [DONE] is read")
        << delta("A") + done + delta("B") + QByteArray(R"(data: {"error":{"message":"x"}})") << "A"
        << "F";
    QTest::newRow("non-JSON payload skipped")
        << delta("A") + "data: not json\n\n" + delta("B") << "AB"
        << "F";
    // Comment, event and id lines are ignored, "data:" without the space is still parsed, and the
    // upper-case "DATA:" line is not treated as data.
    QTest::newRow("other lines ignored, data: without space read")
        << QByteArray(": keep-alive\n") + "event: message\n" + "id: 3\n" + "data:" +
               QByteArray::fromStdString(
                   ordered_json{{"choices", {{{"delta", {{"content", "no space "}}}}}}}.dump()) +
               "\n" + delta("A") + "DATA: x\n"
        << "no space A"
        << "F";
    // The three lines end with a bare CR, with CR LF and with LF, and all three must be split as
    // lines.
    QTest::newRow("CR, LF and CR LF")
        << "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\r" +
               QByteArray("data: {\"choices\":[{\"delta\":{\"content\":\"b\"}}]}\r\n") +
               "data: {\"choices\":[{\"delta\":{\"content\":\"c\"}}]}\n"
        << "abc"
        << "F";
    // Streamed chunks are passed on verbatim, whitespace included, unlike the whole cloud answer,
    // which is trimmed.
    QTest::newRow("whitespace chunks kept") << delta("  ") + delta("\n") + delta(" x ") << "  \n x "
                                            << "F";
    QTest::newRow("only whitespace is text") << delta(" ") << " "
                                             << "F";
    // trimmed() strips the final blank line, so the last event has no line end and there is no
    // [DONE]; it is still read when the body ends.
    QTest::newRow("last line unterminated, no [DONE]") << delta("A") + delta("B").trimmed() << "AB"
                                                       << "F";
    // Events with an empty or missing choices array, or with null content, are skipped without
    // failing the request.
    QTest::newRow("empty choices, no choices, null content")
        << sse({{"choices", ordered_json::array()}}) + sse({{"id", 1}}) +
               sse({{"choices", {{{"delta", {{"content", nullptr}}}}}}}) + delta("A")
        << "A"
        << "F";
    // The two invalid bytes each become one U+FFFD and decoding continues with the next event.
    QTest::newRow("invalid UTF-8 replaced")
        << QByteArray("data: {\"choices\":[{\"delta\":{\"content\":\"a\xff\xfe\"}}]}\n") +
               delta("b")
        << QString("a") + QChar(0xFFFD) + QChar(0xFFFD) + "b"
        << "F";
    // An error event mid-stream ends the request with its message; text before it stays delivered
    // and the delta after it never arrives.
    QTest::newRow("error event after chunks")
        << delta("A") + sse({{"error", {{"message", "Model overloaded"}, {"code", 503}}}}) +
               delta("B")
        << "A"
        << "E:Error: Model overloaded";
    // A non-string content fails the request, and the message names the JSON type found.
    QTest::newRow("content of the wrong type")
        << delta("A") + sse({{"choices", {{{"delta", {{"content", 42}}}}}}}) + delta("B") << "A"
        << R"(E:Error: unexpected response: "content" is not text (number))";
}

// The event-stream content type and chunked framing match a real streaming reply. Only joined text
// and the last event are compared, because chunk grouping depends on how the bytes arrive.
void TestActionRunner::cloud_stream() {
    QFETCH(QByteArray, body);
    QFETCH(QString, text);
    QFETCH(QString, end);
    HttpServer server;
    server.enqueue(
        HttpReply::make(200, body, "text/event-stream").framed(HttpReply::Framing::Chunked));
    auto runner = make_runner(server);
    Recorder out(*runner);
    run(*runner, cloud_request(true), out);
    QCOMPARE(out.text(), text);
    QCOMPARE(out.end(), end);
}

void TestActionRunner::cloud_whole_answer_data() {
    QTest::addColumn<QByteArray>("body");
    // A trailing "*" on the last expected event makes it a prefix match, so the parse-error row
    // does not depend on the JSON library's exact wording.
    QTest::addColumn<QStringList>("events"); // "*" at the end of the last: a prefix
    const auto answer = [](const ordered_json& content) {
        return QByteArray::fromStdString(ordered_json{
            {"choices", {{{"message", {{"role", "assistant"}, {"content", content}}}}}}}
                                             .dump());
    };
    // A whole cloud answer is trimmed at both ends, but inner whitespace stays: "  Hello\n world
    // \n" becomes "Hello\n world".
    QTest::newRow("trimmed") << answer("  Hello\n world \n")
                             << QStringList{"S", "C:Hello\n world", "F"};
    QTest::newRow("only whitespace") << answer(" \n\t ") << QStringList{"S", "E:" + NO_TEXT};
    // A choices array without a message gives NO_TEXT, while a body without choices is a format
    // error; the next row shows the difference.
    QTest::newRow("no message") << QByteArray(R"({"choices":[{"index":0}]})")
                                << QStringList{"S", "E:" + NO_TEXT};
    QTest::newRow("no choices") << QByteArray(R"({"id":"x"})")
                                << QStringList{"S", "E:Unexpected response format from API"};
    QTest::newRow("not JSON") << QByteArray("<html>oops</html>")
                              << QStringList{"S", "E:Error: [json.exception.parse_error*"};
}

// Sizes are compared first so a short record fails clearly. A prefix row is then checked by hand
// and its expected entry replaced with the actual one, so the full comparison still checks every
// other event.
void TestActionRunner::cloud_whole_answer() {
    QFETCH(QByteArray, body);
    QFETCH(QStringList, events);
    HttpServer server;
    server.enqueue(HttpReply::make(200, body));
    auto runner = make_runner(server);
    Recorder out(*runner);
    run(*runner, cloud_request(false), out);
    QCOMPARE(out.events.size(), events.size());
    if (events.last().endsWith('*')) {
        QVERIFY2(out.end().startsWith(events.last().chopped(1)), qPrintable(out.end()));
        events.last() = out.end();
    }
    QCOMPARE(out.events, events);
}

// ---- Ollama path -----------------------------------------------------------------------------

void TestActionRunner::ollama_request_shape() {
    // One runner serves both requests, first with the bare server address and then with a trailing
    // slash.
    HttpServer server;
    server.set_handler(fake::ollama_handler({}, {"ok"}));
    auto runner = make_runner(server);
    for (const QString& suffix : {QString(), QString("/")}) {
        ChatRequest request{"Grüße ✓", "Be brief",         "Label",         "qwen2:7b", true,
                            true,      server.url(suffix), "sk-never-sent", {},         {}};
        Recorder out(*runner);
        run(*runner, request, out);
        QCOMPARE(out.events, (QStringList{"S", "C:ok", "F"}));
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
    // The Ollama path sends no Authorization header and puts the key nowhere in the body.
    QVERIFY(request.header("Authorization").isEmpty());
    QVERIFY(!request.body.contains("sk-never-sent"));
    // "think": false after the protocol's own members keeps thinking models from reasoning first.
    const ordered_json expected = {{"model", "qwen2:7b"},
                                   {"messages",
                                    {{{"role", "system"}, {"content", "Be brief"}},
                                     {{"role", "user"}, {"content", "Grüße ✓"}}}},
                                   {"temperature", 0.7},
                                   {"stream", true},
                                   {"options", {{"temperature", 0.7}, {"num_predict", 4096}}},
                                   {"think", false}};
    // Dumps are compared so member order counts. Temperature appears both at top level and in
    // options, and the length limit is num_predict 4096 where the cloud path sends max_tokens
    // 1024.
    QCOMPARE(QString::fromStdString(ordered_json::parse(request.body.toStdString()).dump()),
             QString::fromStdString(expected.dump()));
}

// On this path the server's "error" string follows an em dash after the status. A plain-text or
// empty body gives just the status, and 201 is a failure too.
void TestActionRunner::ollama_status_data() {
    QTest::addColumn<bool>("stream");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("error");
    const QByteArray not_found = R"({"error":"model 'llama3' not found, try pulling it first"})";
    QTest::newRow("404 streaming, the server's text")
        << true << 404 << not_found
        << "Ollama Error: 404 — model 'llama3' not found, try pulling it first";
    QTest::newRow("500 whole, the server's text")
        << false << 500 << not_found
        << "Ollama Error: 500 — model 'llama3' not found, try pulling it first";
    QTest::newRow("401 plain text") << true << 401 << QByteArray("nope") << "Ollama Error: 401";
    QTest::newRow("201 empty") << false << 201 << QByteArray() << "Ollama Error: 201";
}

void TestActionRunner::ollama_status() {
    QFETCH(bool, stream);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, error);
    HttpServer server;
    server.enqueue(HttpReply::make(status, body));
    auto runner = make_runner(server);
    Recorder out(*runner);
    run(*runner, ollama_request(server.url(), stream), out);
    QCOMPARE(out.events, (QStringList{"S", "E:" + error}));
}

// A server that refuses "think" gets the request once more without it, and so does every later
// request to that address; another address gets the member again. A 400 for another reason is
// no reason to resend.
void TestActionRunner::ollama_think_refused() {
    // A 400 whose error says the model does not support thinking; the first request to `server`
    // gets it, and the handler answers everything after.
    const QByteArray refusal = R"({"error":"\"llama2\" does not support thinking"})";
    HttpServer server;
    HttpServer other;
    server.enqueue(HttpReply::make(400, refusal));
    server.set_handler(fake::ollama_handler({}, {"ok"}));
    other.set_handler(fake::ollama_handler({}, {"ok"}));
    auto runner = make_runner(server);
    const auto has_think = [](const HttpRequest& r) {
        return ordered_json::parse(r.body.toStdString()).contains("think");
    };
    // Trace for the four runs: run one sends with think, gets the refusal and resends without it
    // (sent[0], sent[1]); run two omits it (sent[2]); run three goes to `other` with it; run four
    // returns to `server` with it (sent[3]). So `server` logs four requests for three runs, and
    // the refusal itself never reaches the Recorder.
    for (const HttpServer* target : {&server, &server, &other, &server}) {
        Recorder out(*runner);
        run(*runner, ollama_request(target->url(), true), out);
        QCOMPARE(out.events, (QStringList{"S", "C:ok", "F"}));
    }
    const QList<HttpRequest> sent = server.requests();
    QCOMPARE(sent.size(), 4);
    QVERIFY(has_think(sent[0]));
    QVERIFY(!has_think(sent[1])); // the resend
    QVERIFY(!has_think(sent[2])); // remembered
    QVERIFY(has_think(other.requests().value(0)));
    QVERIFY(has_think(sent[3])); // forgotten once the address changed

    // A 400 with any other error text is reported as it stands, after exactly one request.
    HttpServer plain;
    plain.enqueue(HttpReply::make(400, R"({"error":"invalid model name"})"));
    Recorder out(*runner);
    run(*runner, ollama_request(plain.url(), true), out);
    QCOMPARE(out.end(), QString("E:Ollama Error: 400 — invalid model name"));
    QCOMPARE(plain.requests().size(), 1);
}

void TestActionRunner::ollama_stream_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("end");
    // The final line carries done: true and empty content.
    const QByteArray last = fake::ollama_chat_line("", true);
    QTest::newRow("chunks, final line emits nothing")
        << ollama_line("The") + ollama_line(" cat") + last << "The cat"
        << "F";
    QTest::newRow("only the final line") << last << ""
                                         << "E:" + NO_TEXT;
    // Blank lines, a non-JSON line and a truncated JSON object are each skipped as a whole line.
    QTest::newRow("empty and non-JSON lines skipped")
        << ollama_line("a") + "\n\nnot json\n{\"message\":\n" + ollama_line("b") << "ab"
        << "F";
    // trimmed() strips each line's own end, so the lines are separated only by a bare CR or by CR
    // LF, and the last has no line end at all.
    QTest::newRow("CR and CR LF, unterminated last line")
        << ollama_line("a").trimmed() + "\r" + ollama_line("b").trimmed() + "\r\n" +
               ollama_line("c").trimmed()
        << "abc"
        << "F";
    // An object without a message is skipped, and a content of a single space still counts as
    // text.
    QTest::newRow("no message member") << QByteArray("{\"done\":false}\n") + ollama_line(" ") << " "
                                       << "F";
    // An error line ends the request with "Ollama Error:" and its text; "a" before it stays
    // delivered and "b" after it never does.
    QTest::newRow("error line ends the answer")
        << ollama_line("a") + "{\"error\":\"out of memory\"}\n" + ollama_line("b") << "a"
        << "E:Ollama Error: out of memory";
    // A message that is not an object fails the request, naming the JSON type found.
    QTest::newRow("message of the wrong type")
        << ollama_line("a") + "{\"message\":[1]}\n"
        << "a"
        << "E:Error: unexpected response: \"message\" is not an object (array)";
}

// Newline-delimited JSON content type with chunked framing, matching what this path reads line by
// line.
void TestActionRunner::ollama_stream() {
    QFETCH(QByteArray, body);
    QFETCH(QString, text);
    QFETCH(QString, end);
    HttpServer server;
    server.enqueue(
        HttpReply::make(200, body, "application/x-ndjson").framed(HttpReply::Framing::Chunked));
    auto runner = make_runner(server);
    Recorder out(*runner);
    run(*runner, ollama_request(server.url(), true), out);
    QCOMPARE(out.text(), text);
    QCOMPARE(out.end(), end);
}

// A whole Ollama answer is read line by line like a stream and emitted as one chunk at the end.
void TestActionRunner::ollama_whole_answer_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("events");
    // Unlike the cloud path, this answer is not trimmed.
    QTest::newRow("one object, not trimmed")
        << ollama_line("  Hi there \n") << QStringList{"S", "C:  Hi there \n", "F"};
    // " Hel" and "lo " join into " Hello "; the blank line, the "junk" line and the empty final
    // line add nothing.
    QTest::newRow("several lines joined") << ollama_line(" Hel") + "\n" + ollama_line("lo ") +
                                                 "junk\n" + fake::ollama_chat_line("", true)
                                          << QStringList{"S", "C: Hello ", "F"};
    // Without any content, an object that is only done: true yields NO_TEXT.
    QTest::newRow("no content") << QByteArray("{\"done\":true}")
                                << QStringList{"S", "E:" + NO_TEXT};
    QTest::newRow("empty body") << QByteArray() << QStringList{"S", "E:" + NO_TEXT};
    // In whole mode nothing is emitted before the end, so the "a" read before the error line never
    // appears.
    QTest::newRow("error line") << ollama_line("a") + "{\"error\":\"model not loaded\"}"
                                << QStringList{"S", "E:Ollama Error: model not loaded"};
}

void TestActionRunner::ollama_whole_answer() {
    QFETCH(QByteArray, body);
    QFETCH(QStringList, events);
    HttpServer server;
    server.enqueue(HttpReply::make(200, body));
    auto runner = make_runner(server);
    Recorder out(*runner);
    run(*runner, ollama_request(server.url(), false), out);
    QCOMPARE(out.events, events);
}

// ---- Transport -------------------------------------------------------------------------------

// Lines that reach the runner together are handed on as one chunk; lines apart as their own.
void TestActionRunner::chunks_of_one_turn_come_as_one() {
    // The first piece carries three events in one write and comes out as the single chunk "abc";
    // "d" follows 300 ms later and comes out as its own chunk.
    HttpServer server;
    server.enqueue(HttpReply::make(200, {})
                       .framed(HttpReply::Framing::Chunked)
                       .piece(delta("a") + delta("b") + delta("c"))
                       .piece(delta("d"), 300));
    auto runner = make_runner(server);
    Recorder out(*runner);
    run(*runner, cloud_request(true), out);
    QCOMPARE(out.events, (QStringList{"S", "C:abc", "C:d", "F"}));
}

void TestActionRunner::stream_split_at_every_byte_data() {
    QTest::addColumn<bool>("ollama");
    QTest::newRow("cloud") << false;
    QTest::newRow("ollama") << true;
}

// Every possible cut of the body between two reads, through multi-byte characters and CR LF.
void TestActionRunner::stream_split_at_every_byte() {
    QFETCH(bool, ollama);
    // The texts hold 2-, 3- and 4-byte UTF-8 characters, so some cuts fall inside a character, and
    // CR LF line ends let others fall between CR and LF.
    const QStringList chunks = {"Grüße ", "😀✓", " ok"};
    QByteArray body;
    for (const QString& chunk : chunks) {
        const QByteArray line =
            ollama ? QByteArray::fromStdString(
                         ordered_json{{"message", {{"content", chunk.toStdString()}}}}.dump())
                   : "data: " + QByteArray::fromStdString(ordered_json{
                                    {"choices", {{{"delta", {{"content", chunk.toStdString()}}}}}}}
                                                              .dump());
        body += line + "\r\n";
    }
    if (!ollama)
        body += "data: [DONE]\r\n";

    HttpServer server;
    auto runner = make_runner(server);
    // Offsets run from 1 to size−1, so each cut leaves bytes on both sides. A fresh reply is
    // queued for each run on the same runner and server.
    for (int offset = 1; offset < body.size(); ++offset) {
        server.enqueue(
            HttpReply::make(200, body).framed(HttpReply::Framing::Chunked).split_at({offset}, 15));
        Recorder out(*runner);
        run(*runner, ollama ? ollama_request(server.url(), true) : cloud_request(true), out);
        // run() returns only from itself on failure, so stop at the first failing offset instead
        // of repeating the same failure for every later one.
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(out.text() == chunks.join("") && out.end() == "F",
                 qPrintable(QString("split at %1: %2").arg(offset).arg(out.events.join(" | "))));
    }
}

void TestActionRunner::time_outs_data() {
    QTest::addColumn<bool>("ollama");
    QTest::addColumn<bool>("stream");
    QTest::addColumn<HttpReply>("reply");
    QTest::addColumn<QString>("text");
    // A reply that never sends anything, so the time-out fires before any status arrives.
    const HttpReply silent = HttpReply::silence();
    QTest::newRow("cloud, no answer") << false << true << silent << "";
    QTest::newRow("cloud whole, no answer") << false << false << silent << "";
    QTest::newRow("ollama, no answer") << true << true << silent << "";
    QTest::newRow("cloud, silent mid-stream") << false << true
                                              << HttpReply::make(200, delta("A") + delta("B"))
                                                     .framed(HttpReply::Framing::Chunked)
                                                     .end_with(HttpReply::Ending::Hang)
                                              << "AB";
    QTest::newRow("ollama, silent mid-stream") << true << true
                                               << HttpReply::make(200, ollama_line("A"))
                                                      .framed(HttpReply::Framing::Chunked)
                                                      .end_with(HttpReply::Ending::Hang)
                                               << "A";
    // A head and a partial body with close-delimited framing, then silence: the whole answer is
    // never complete.
    QTest::newRow("cloud whole, silent after the head") << false << false
                                                        << HttpReply::make(200, "{\"choi")
                                                               .framed(HttpReply::Framing::Close)
                                                               .end_with(HttpReply::Ending::Hang)
                                                        << "";
}

// With a 300 ms time-out, every row ends within a fraction of a second. Text sent before the
// silence must stay delivered.
void TestActionRunner::time_outs() {
    QFETCH(bool, ollama);
    QFETCH(bool, stream);
    QFETCH(HttpReply, reply);
    QFETCH(QString, text);
    HttpServer server;
    server.enqueue(reply);
    auto runner = make_runner(server, 300);
    Recorder out(*runner);
    run(*runner, ollama ? ollama_request(server.url(), stream) : cloud_request(stream), out);
    QCOMPARE(out.text(), text);
    QCOMPARE(out.end(), "E:" + TIMED_OUT);
}

// The time-out bounds each wait for data, not the whole answer.
void TestActionRunner::steady_slow_stream_is_no_time_out() {
    // Six pieces 250 ms apart take about 1.5 s in all, longer than the 1000 ms time-out. Each gap
    // is shorter than the time-out, so finishing with "F" shows the timer restarts whenever data
    // arrives.
    HttpServer server;
    HttpReply reply =
        HttpReply::make(200, {}, "text/event-stream").framed(HttpReply::Framing::Chunked);
    QString expected;
    for (int i = 0; i < 6; ++i) {
        expected += QString::number(i);
        reply.piece(delta(QString::number(i)), 250);
    }
    server.enqueue(reply);
    auto runner = make_runner(server, 1000);
    Recorder out(*runner);
    run(*runner, cloud_request(true), out);
    QCOMPARE(out.text(), expected);
    QCOMPARE(out.end(), QString("F"));
}

void TestActionRunner::connection_broken_after_chunks_data() {
    QTest::addColumn<bool>("ollama");
    QTest::addColumn<HttpReply::Framing>("framing");
    QTest::newRow("cloud, chunked") << false << HttpReply::Framing::Chunked;
    QTest::newRow("cloud, content length") << false << HttpReply::Framing::ContentLength;
    QTest::newRow("ollama, chunked") << true << HttpReply::Framing::Chunked;
}

// Two pieces 30 ms apart, then the connection drops instead of ending the body.
void TestActionRunner::connection_broken_after_chunks() {
    QFETCH(bool, ollama);
    QFETCH(HttpReply::Framing, framing);
    HttpServer server;
    HttpReply reply = HttpReply::make(200, {}).framed(framing).end_with(HttpReply::Ending::Drop);
    for (const char* chunk : {"one", "two"})
        reply.piece(ollama ? ollama_line(chunk) : delta(chunk), 30);
    server.enqueue(reply);
    auto runner = make_runner(server);
    Recorder out(*runner);
    run(*runner, ollama ? ollama_request(server.url(), true) : cloud_request(true), out);
    QCOMPARE(out.text(), QString("onetwo"));
    // The reason after "Error: " is not fixed by this test; it checks only the prefix and that
    // some reason follows.
    QVERIFY2(out.end().startsWith("E:Error: ") && out.end() != "E:Error: ", qPrintable(out.end()));
}

// Ollama's last line says "done": true; a close without the body's final chunk after it is no
// error.
void TestActionRunner::ollama_done_then_closed() {
    // The second line is the final one with done: true, and the connection then drops before the
    // body's end.
    HttpServer server;
    server.enqueue(HttpReply::make(200, {}, "application/x-ndjson")
                       .framed(HttpReply::Framing::Chunked)
                       .piece(ollama_line("one"))
                       .piece(fake::ollama_chat_line(" two", true), 30)
                       .end_with(HttpReply::Ending::Drop));
    auto runner = make_runner(server);
    Recorder out(*runner);
    run(*runner, ollama_request(server.url(), true), out);
    QCOMPARE(out.text(), QString("one two"));
    QCOMPARE(out.end(), QString("F"));
}

void TestActionRunner::cannot_connect() {
    // Both streaming modes are tried against a port with nothing listening. The cloud path reports
    // the refused connection, and the Ollama path the address it tried.
    const QString nowhere = QString("http://127.0.0.1:%1").arg(closed_port());
    ActionRunner runner;
    runner.set_cloud_endpoint(nowhere + CLOUD_PATH);
    for (bool stream : {true, false}) {
        Recorder out(runner);
        run(runner, cloud_request(stream), out);
        QCOMPARE(out.events, (QStringList{"S", "E:Error: Connection refused"}));

        Recorder local_out(runner);
        run(runner, ollama_request(nowhere, stream), local_out);
        QCOMPARE(local_out.events, (QStringList{"S", "E:" + ollama_down(nowhere)}));
    }
    // A user name and password in the address are never shown.
    Recorder with_user(runner);
    run(runner, ollama_request(QString(nowhere).insert(7, "alice:secret@"), true), with_user);
    QCOMPARE(with_user.events, (QStringList{"S", "E:" + ollama_down(nowhere)}));
    // An address that is no URL is another failure, not an unreachable server.
    Recorder out(runner);
    // Without a scheme the address is rejected as invalid and quoted in the message, rather than
    // reported as an unreachable server.
    run(runner, ollama_request("localhost:11434", true), out);
    QCOMPARE(out.events, (QStringList{"S", "E:Error: Invalid Ollama address: localhost:11434"}));
}

// A server whose accept queue is full never completes the connection: on the Ollama path that
// is an unreachable server, on the cloud path a time-out.
void TestActionRunner::ollama_connect_time_out() {
    // Binding to a zeroed address port lets the system choose a free port, which getsockname then
    // reads back; a backlog of 0 keeps the accept queue as short as the system allows.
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
    for (int i = 0; i < 4; ++i) {
        // Non-blocking sockets make connect return at once even when the queue is full; its result
        // is ignored because an attempt still in progress is expected.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers.push_back(fd);
    }
    // Gives the filler handshakes time to complete and occupy the queue before the runner tries.
    QTest::qWait(100);
    const QString url = QString("http://127.0.0.1:%1").arg(ntohs(address.sin_port));

    ActionRunner runner;
    runner.set_timeout_ms(300);
    runner.set_cloud_endpoint(url + CLOUD_PATH);
    QStringList local_events;
    QStringList cloud_events;
    {
        Recorder out(runner);
        run(runner, ollama_request(url, true), out);
        local_events = out.events;
    }
    {
        Recorder out(runner);
        run(runner, cloud_request(true), out);
        cloud_events = out.events;
    }

    // The sockets are closed before the comparisons, so a failing QCOMPARE, which returns at once,
    // does not leave them open.
    for (int fd : fillers)
        ::close(fd);
    ::close(listener);
    QCOMPARE(local_events, (QStringList{"S", "E:" + ollama_down(url)}));
    QCOMPARE(cloud_events, (QStringList{"S", "E:" + TIMED_OUT}));
}

void TestActionRunner::oversized_data_data() {
    QTest::addColumn<bool>("ollama");
    QTest::addColumn<bool>("stream");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");
    // Streams are limited per line and whole bodies in total, both at 8 MiB; the Ollama 500 row
    // shows an error body falls under the body limit even for a streaming request.
    const QString long_line = "Error: The server sent a line longer than 8 MiB.";
    const QString big_body = "Error: The response is larger than 8 MiB.";
    QTest::newRow("cloud stream, endless line") << false << true << 200 << long_line;
    QTest::newRow("ollama stream, endless line") << true << true << 200 << long_line;
    QTest::newRow("cloud whole body") << false << false << 200 << big_body;
    QTest::newRow("ollama whole body") << true << false << 200 << big_body;
    QTest::newRow("ollama error body") << true << true << 500 << big_body;
}

// A server that never ends a line (or sends far too much) ends the request with one error
// instead of growing memory without bound.
void TestActionRunner::oversized_data() {
    QFETCH(bool, ollama);
    QFETCH(bool, stream);
    QFETCH(int, status);
    QFETCH(QString, error);
    HttpReply reply = HttpReply::make(status, {}).framed(HttpReply::Framing::Chunked);
    // Only a streaming 200 reply gets a valid first line, so only then must "A" arrive before the
    // cap trips.
    const bool streamed = stream && status == 200;
    if (streamed)
        reply.piece(ollama ? ollama_line("A") : delta("A"));
    // Ten pieces of 1 MiB with no line end make 10 MiB, past the 8 MiB limit.
    const QByteArray mebibyte(1024 * 1024, 'x');
    for (int i = 0; i < 10; ++i)
        reply.piece(mebibyte);
    reply.end_with(HttpReply::Ending::Hang); // would time out if the cap did not end it
    HttpServer server;
    server.enqueue(reply);
    auto runner = make_runner(server);
    Recorder out(*runner);
    run(*runner, ollama ? ollama_request(server.url(), stream) : cloud_request(stream), out);
    QCOMPARE(out.text(), streamed ? QString("A") : QString());
    QCOMPARE(out.end(), "E:" + error);
}

// A server that sends as fast as it can while the GUI thread is busy elsewhere: Qt Network must
// not buffer without limit behind the runner's back.
void TestActionRunner::memory_stays_near_the_cap() {
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("AddressSanitizer keeps freed memory in quarantine, so resident memory says nothing "
          "here; the normal build checks the bound");
#endif
    // One valid line, then 256 pieces of 1 MiB with no line end; the first is delayed 200 ms and
    // the rest follow back to back.
    HttpReply reply = HttpReply::make(200, {}).framed(HttpReply::Framing::Chunked);
    reply.piece(delta("A"));
    const QByteArray mebibyte(1024 * 1024, 'x');
    for (int i = 0; i < 256; ++i)
        reply.piece(mebibyte, i == 0 ? 200 : 0);
    reply.end_with(HttpReply::Ending::Hang);
    HttpServer server;
    server.enqueue(reply);
    auto runner = make_runner(server);
    Recorder out(*runner);
    const qint64 before = peak_resident_mib();
    runner->start(cloud_request(true));
    // Wait until the first chunk is in, so the runner is mid-stream before the thread stops
    // reading.
    QTRY_COMPARE_WITH_TIMEOUT(out.text(), QString("A"), 20000);
    // msleep blocks the thread without running its event loop, so the burst piles up unread.
    QThread::msleep(3000); // the burst arrives while nothing reads it
    QTRY_VERIFY_WITH_TIMEOUT(out.ended(), 20000);
    QCOMPARE(out.end(), QString("E:Error: The server sent a line longer than 8 MiB."));
    // The peak, not the current value, is measured, so any growth during the burst counts against
    // the 48 MiB bound.
    const qint64 growth = peak_resident_mib() - before;
    QVERIFY2(growth < 48, qPrintable(QString("peak grew by %1 MiB").arg(growth)));
}

// A server that floods at full speed from its first byte, with no line end: the cap holds from
// that byte and the connection is closed when it trips.
void TestActionRunner::flood_from_the_first_byte_data() {
    QTest::addColumn<bool>("ollama");
    QTest::addColumn<bool>("stream");
    QTest::addColumn<QString>("error");
    const QString long_line = "Error: The server sent a line longer than 8 MiB.";
    const QString big_body = "Error: The response is larger than 8 MiB.";
    QTest::newRow("cloud stream") << false << true << long_line;
    QTest::newRow("ollama stream") << true << true << long_line;
    QTest::newRow("cloud whole body") << false << false << big_body;
}

void TestActionRunner::flood_from_the_first_byte() {
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("AddressSanitizer keeps freed memory in quarantine, so resident memory says nothing "
          "here; the normal build checks the bound");
#endif
    QFETCH(bool, ollama);
    QFETCH(bool, stream);
    QFETCH(QString, error);
    const QByteArray mebibyte(1024 * 1024, 'a');
    HttpReply reply = HttpReply::make(200, {}).framed(HttpReply::Framing::Chunked);
    // The prefix opens a line that never ends: an unfinished JSON string on the Ollama path, a
    // "data: " line on the cloud path, which the whole-body row also uses.
    reply.piece(ollama ? "{\"message\":{\"content\":\"" : "data: ");
    for (int i = 0; i < 2048; ++i) // 2 GiB, as fast as the socket takes it
        reply.piece(mebibyte);
    reply.end_with(HttpReply::Ending::Hang);
    HttpServer server;
    server.enqueue(reply);
    auto runner = make_runner(server);
    Recorder out(*runner);
    const qint64 before = peak_resident_mib();
    run(*runner, ollama ? ollama_request(server.url(), stream) : cloud_request(stream), out);
    QCOMPARE(out.events, (QStringList{"S", "E:" + error}));
    // The server must see the first connection closed within 5 s, so the cap also stops the
    // transfer instead of only ignoring it.
    QVERIFY(server.wait_for_peer_close(0, 5000));
    const qint64 growth = peak_resident_mib() - before;
    QVERIFY2(growth < 48, qPrintable(QString("peak grew by %1 MiB").arg(growth)));
}

void TestActionRunner::answer_cap_data() {
    QTest::addColumn<bool>("ollama");
    QTest::addColumn<bool>("stream");
    QTest::newRow("cloud stream") << false << true;
    QTest::newRow("ollama stream") << true << true;
    QTest::newRow("cloud whole answer") << false << false;
    QTest::newRow("ollama whole answer") << true << false;
}

// A server that keeps answering: the answer stops at 4 MiB, which arrive, and the connection
// closes.
void TestActionRunner::answer_cap() {
    QFETCH(bool, ollama);
    QFETCH(bool, stream);
    // 3-byte characters, so the cap falls inside one: what arrives ends before it.
    const QString piece = QString("✓").repeated(20000);
    // ✓ is 3 bytes in UTF-8, so each piece is 60,000 bytes and 75 pieces are 4,500,000 bytes, past
    // the 4 MiB limit of 4,194,304 bytes.
    const int pieces = 75; // 4.3 MiB
    HttpReply reply = HttpReply::make(200, {}).framed(HttpReply::Framing::Chunked);
    if (stream) {
        for (int i = 0; i < pieces; ++i)
            reply.piece(ollama ? ollama_line(piece) : delta(piece));
        reply.end_with(HttpReply::Ending::Hang);
    } else {
        // The whole-answer rows send the same text as one JSON body in the form each path reads.
        const std::string whole = piece.repeated(pieces).toStdString();
        reply.piece(QByteArray::fromStdString(
            ollama ? ordered_json{{"message", {{"content", whole}}}, {"done", true}}.dump()
                   : ordered_json{{"choices", {{{"message", {{"content", whole}}}}}}}.dump()));
    }
    HttpServer server;
    server.enqueue(reply);
    auto runner = make_runner(server);
    Recorder out(*runner);
    run(*runner, ollama ? ollama_request(server.url(), stream) : cloud_request(stream), out);
    QCOMPARE(out.end(), QString("E:The answer is larger than 4 MiB; the rest was not read."));
    const QString text = out.text();
    // 4,194,304 / 3 gives 1,398,101 whole characters, which is 4,194,303 bytes. The next byte
    // would start a character the cap cuts off, so it is dropped.
    QCOMPARE(text.size(), 4 * 1024 * 1024 / 3);
    QCOMPARE(text, QString("✓").repeated(text.size()));
    // Only the streamed replies hang after their last piece, so only there does the close show the
    // runner ending the transfer itself.
    if (stream)
        QVERIFY(server.wait_for_peer_close(0, 5000));
}

// Text beyond 512 KiB of UTF-8 is not sent at all.
void TestActionRunner::text_too_long_is_not_sent() {
    HttpServer server;
    server.set_handler(fake::deepinfra_handler({"ok"}));
    auto runner = make_runner(server);
    ChatRequest request = cloud_request(true);
    // 524,289 one-byte characters are one byte over 512 KiB (524,288).
    request.text = QString(512 * 1024 + 1, 'a');
    {
        Recorder out(*runner);
        run(*runner, request, out);
        QCOMPARE(out.events,
                 (QStringList{"S", "E:The text is too long to send (524289 characters; the "
                                   "limit is 512 KiB)."}));
    }
    // Gives any request that had been sent time to reach the server before counting none.
    QTest::qWait(100);
    QCOMPARE(server.requests().size(), 0);
    // At exactly 524,288 bytes the text is accepted, so the limit is inclusive.
    request.text.chop(1);
    Recorder out(*runner);
    run(*runner, request, out);
    QCOMPARE(out.events, (QStringList{"S", "C:ok", "F"}));
    QCOMPARE(server.requests().size(), 1);
}

// ---- Stopping --------------------------------------------------------------------------------

void TestActionRunner::stop_data() {
    QTest::addColumn<bool>("ollama");
    QTest::addColumn<HttpReply>("reply");
    QTest::addColumn<QString>("text"); // what arrived before the stop
    // The late text is sent 3000 ms after the earlier pieces, long after the stop.
    const auto late = [](bool ollama) {
        // Text the server would send after the stop: it must never show.
        return ollama ? ollama_line("late") : delta("late");
    };
    QTest::newRow("cloud, connecting") << false << HttpReply::silence() << "";
    QTest::newRow("ollama, connecting") << true << HttpReply::silence() << "";
    QTest::newRow("cloud, waiting for the first byte")
        << false
        << HttpReply::make(200, {}).framed(HttpReply::Framing::Chunked).piece(late(false), 3000)
        << "";
    QTest::newRow("cloud, mid-stream") << false
                                       << HttpReply::make(200, {})
                                              .framed(HttpReply::Framing::Chunked)
                                              .piece(delta("Hel") + delta("lo"))
                                              .piece(late(false), 3000)
                                       << "Hello";
    QTest::newRow("ollama, mid-stream") << true
                                        << HttpReply::make(200, {})
                                               .framed(HttpReply::Framing::Chunked)
                                               .piece(ollama_line("Hi"))
                                               .piece(late(true), 3000)
                                        << "Hi";
    // A partial whole answer with close-delimited framing, then silence; stop() switches this row
    // to a non-streaming request.
    QTest::newRow("whole answer, waiting") << false
                                           << HttpReply::make(200, "{\"choices\":[")
                                                  .framed(HttpReply::Framing::Close)
                                                  .end_with(HttpReply::Ending::Hang)
                                           << "";
}

// stop() closes the connection in every state; what arrived before stays delivered, and nothing
// follows `stopped`.
void TestActionRunner::stop() {
    QFETCH(bool, ollama);
    QFETCH(HttpReply, reply);
    QFETCH(QString, text);
    HttpServer server;
    server.enqueue(reply);
    auto runner = make_runner(server);
    Recorder out(*runner);
    ChatRequest request = ollama ? ollama_request(server.url(), true) : cloud_request(true);
    // Only a 200 reply whose body opens a whole cloud answer is run without streaming; every other
    // row streams.
    if (reply.status == 200 && reply.body().startsWith("{\"choices"))
        request.streaming = false;
    runner->start(request);
    QTRY_COMPARE(server.requests().size(), 1);
    if (!text.isEmpty())
        QTRY_COMPARE_WITH_TIMEOUT(out.text(), text, 10000);
    else
        QTest::qWait(100); // the head, if any, has arrived
    // The connection must still be open just before the stop, so the close seen afterwards is the
    // stop's doing.
    QVERIFY(!server.wait_for_peer_close(0, 0));

    // stop() acts at once: the runner is idle and "X" is already recorded when it returns.
    runner->stop();
    QVERIFY(!runner->is_running());
    QCOMPARE(out.end(), QString("X"));
    check_contract(out.events);
    QVERIFY(server.wait_for_peer_close(0, 5000));
    const QStringList at_stop = out.events;
    // 300 ms with no new events and unchanged text shows that nothing is delivered after
    // `stopped`.
    QTest::qWait(300);
    QCOMPARE(out.events, at_stop);
    QCOMPARE(out.text(), text);
}

// stop() with nothing running emits nothing, and a stop after the end adds nothing to the finished
// sequence.
void TestActionRunner::stop_when_idle_and_after_the_end() {
    HttpServer server;
    server.set_handler(fake::deepinfra_handler({"a"}));
    auto runner = make_runner(server);
    Recorder out(*runner);
    runner->stop();
    QVERIFY(out.events.isEmpty());
    run(*runner, cloud_request(true), out);
    runner->stop();
    QCOMPARE(out.events, (QStringList{"S", "C:a", "F"}));
}

// A second action during a stream: the first connection closes, its pending text comes before
// its `stopped`, and only the second answer follows.
void TestActionRunner::second_start_mid_stream() {
    HttpServer server;
    // The queued reply serves the first start; the handler serves every later request.
    server.enqueue(HttpReply::make(200, {})
                       .framed(HttpReply::Framing::Chunked)
                       .piece(delta("old"))
                       .piece(delta(" late"), 300)
                       .piece(delta(" later"), 300));
    server.set_handler(fake::deepinfra_handler({"new", " answer"}, {}, 50));
    auto runner = make_runner(server);
    Recorder out(*runner);
    runner->start(cloud_request(true));
    QTRY_COMPARE_WITH_TIMEOUT(out.text(), QString("old"), 10000);
    runner->start(cloud_request(true));
    // The first connection is closed as the second start begins.
    QVERIFY(server.wait_for_peer_close(0, 5000));
    QTRY_VERIFY_WITH_TIMEOUT(out.ended() && out.end() == "F", 10000);
    // 700 ms is past the 300 + 300 ms the first reply needs for " late" and " later".
    QTest::qWait(700); // the first answer's later pieces would have been sent by now
    QCOMPARE(out.events, (QStringList{"S", "C:old", "X", "S", "C:new", "C: answer", "F"}));
}

// Destroying a runner mid-stream closes the connection and emits nothing.
void TestActionRunner::destroyed_mid_stream() {
    // The reply hangs after "a", so the runner is still mid-stream when it is destroyed.
    HttpServer server;
    server.enqueue(HttpReply::make(200, {})
                       .framed(HttpReply::Framing::Chunked)
                       .piece(delta("a"))
                       .end_with(HttpReply::Ending::Hang));
    auto runner = make_runner(server);
    Recorder out(*runner);
    runner->start(cloud_request(true));
    QTRY_COMPARE_WITH_TIMEOUT(out.text(), QString("a"), 10000);
    const QStringList before = out.events;
    // Destroying the runner through reset() emits no `stopped` and no failure; the Recorder's
    // connections simply lose their sender.
    runner.reset();
    QVERIFY(server.wait_for_peer_close(0, 5000));
    QCOMPARE(out.events, before);
}

// A receiver may stop the request from its chunk slot: the request ends there, with nothing after
// `stopped`, although more lines were already read.
void TestActionRunner::receiver_stops_from_a_chunk() {
    HttpServer server;
    server.enqueue(HttpReply::make(200, {})
                       .framed(HttpReply::Framing::Chunked)
                       .piece(delta("a"))
                       .piece(delta("b") + "data: [DONE]\n\n", 100));
    auto runner = make_runner(server);
    Recorder out(*runner);
    // The Recorder connected first and Qt calls slots in connection order, so "C:a" is recorded
    // before this slot calls stop() and "X" follows it.
    QObject::connect(runner.get(), &ActionRunner::chunk, runner.get(), [&] { runner->stop(); });
    runner->start(cloud_request(true));
    QTRY_VERIFY_WITH_TIMEOUT(out.ended(), 10000);
    // "b" and [DONE] come 100 ms after "a"; waiting 300 ms shows they never surface once the
    // receiver has stopped the request.
    QTest::qWait(300);
    QCOMPARE(out.events, (QStringList{"S", "C:a", "X"}));
}

// A core application without a GUI; the runner's network work runs on the event loop that the QTRY
// macros and qWait spin.
QTEST_GUILESS_MAIN(TestActionRunner)
#include "tst_action_runner.moc"
