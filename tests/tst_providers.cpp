// The request runner against a local server per wire format: Anthropic's Messages API, Gemini and
// an OpenAI-compatible profile, spoken exactly. What is sent (address, headers, body member by
// member), streams split at every byte, an error body and a mid-stream error for each kind.

#include "ai/action_runner.h"
#include "support/http_server.h"

#include <QTest>
#include <nlohmann/json.hpp>

using ordered_json = nlohmann::ordered_json;

// These declarations let ProviderKind and HttpReply be data columns read back by QFETCH.
Q_DECLARE_METATYPE(ProviderKind)
Q_DECLARE_METATYPE(HttpReply)

namespace {

// The text of a run and how it ended: "F", "X" or "E:message".
struct Outcome {
    QString text;
    // Stays empty until a finished, stopped or failed signal arrives, which is what run waits for.
    QString end;
};

// The runner's 20-second limit is shorter than the 30-second wait, so a stalled request can end
// through the runner itself; only if no end signal arrives at all is the result "no end".
Outcome run(const ChatRequest& request) {
    ActionRunner runner;
    runner.set_timeout_ms(20000);
    Outcome out;
    // Chunks are appended in arrival order, so split streams must still give the whole text.
    QObject::connect(&runner, &ActionRunner::chunk, [&](const QString& c) { out.text += c; });
    QObject::connect(&runner, &ActionRunner::finished, [&] { out.end = "F"; });
    QObject::connect(&runner, &ActionRunner::stopped, [&] { out.end = "X"; });
    QObject::connect(&runner, &ActionRunner::failed, [&](const QString& e) { out.end = "E:" + e; });
    runner.start(request);
    if (!QTest::qWaitFor([&] { return !out.end.isEmpty(); }, 30000))
        out.end = "no end";
    return out;
}

// The non-ASCII text and key test UTF-8 encoding; the action name and the key are later checked to
// be absent from the body.
ChatRequest request_for(ProviderKind kind, const QString& base_url, bool stream = true) {
    ChatRequest request;
    request.text = "Grüße ✓";
    request.prompt = "Be brief";
    request.action_name = "Secret Label";
    request.model = "model-1";
    request.streaming = stream;
    request.api_key = "key-ünï";
    request.kind = kind;
    request.base_url = base_url;
    request.temperature = 0.2;
    return request;
}

// Frames one JSON value as a single SSE data line, ended by the blank line.
QByteArray sse(const ordered_json& json) {
    return "data: " + QByteArray::fromStdString(json.dump()) + "\n\n";
}

QByteArray anthropic_text(const QString& text) {
    return "event: content_block_delta\n" +
           sse({{"type", "content_block_delta"},
                {"index", 0},
                {"delta", {{"type", "text_delta"}, {"text", text.toStdString()}}}});
}

// A Messages API stream as the service sends it, thinking block included.
QByteArray anthropic_stream(const QStringList& chunks) {
    // A thinking block and a ping come before the text; the tests expect only the text deltas in
    // the output, so "hidden" must not appear.
    QByteArray body =
        "event: message_start\n" +
        sse({{"type", "message_start"}, {"message", {{"id", "msg_1"}, {"role", "assistant"}}}}) +
        "event: content_block_start\n" +
        sse({{"type", "content_block_start"},
             {"index", 0},
             {"content_block", {{"type", "thinking"}, {"thinking", ""}}}}) +
        sse({{"type", "content_block_delta"},
             {"index", 0},
             {"delta", {{"type", "thinking_delta"}, {"thinking", "hidden"}}}}) +
        "event: ping\n" + sse({{"type", "ping"}});
    for (const QString& chunk : chunks)
        body += anthropic_text(chunk);
    return body + "event: message_delta\n" +
           sse({{"type", "message_delta"}, {"delta", {{"stop_reason", "end_turn"}}}}) +
           "event: message_stop\n" + sse({{"type", "message_stop"}});
}

QByteArray gemini_text(const QString& text) {
    return sse(
        {{"candidates",
          {{{"content", {{"role", "model"}, {"parts", {{{"text", text.toStdString()}}}}}}}}}});
}

// The first part is marked "thought": true, and the expected output excludes its "plan".
QByteArray gemini_stream(const QStringList& chunks) {
    QByteArray body =
        sse({{"candidates",
              {{{"content",
                 {{"role", "model"}, {"parts", {{{"text", "plan"}, {"thought", true}}}}}}}}}});
    for (const QString& chunk : chunks)
        body += gemini_text(chunk);
    return body;
}

QByteArray openai_text(const QString& text) {
    return sse({{"choices", {{{"delta", {{"content", text.toStdString()}}}}}}});
}

// Every kind other than Anthropic and Gemini gets the OpenAI-compatible stream, ended by "data:
// [DONE]".
QByteArray stream_of(ProviderKind kind, const QStringList& chunks) {
    switch (kind) {
    case ProviderKind::Anthropic:
        return anthropic_stream(chunks);
    case ProviderKind::Gemini:
        return gemini_stream(chunks);
    default: {
        QByteArray body;
        for (const QString& chunk : chunks)
            body += openai_text(chunk);
        return body + "data: [DONE]\n\n";
    }
    }
}

// Parsing and re-dumping with ordered_json removes whitespace differences but keeps member order,
// so the body comparison also checks order.
QString dump_of(const QByteArray& body) {
    return QString::fromStdString(ordered_json::parse(body.toStdString()).dump());
}

} // namespace

class TestProviders : public QObject {
    Q_OBJECT
private slots:
    void request_shape_data() {
        QTest::addColumn<ProviderKind>("kind");
        QTest::addColumn<bool>("stream");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QList<QByteArray>>("headers"); // name, value, …; "" value: absent
        QTest::addColumn<QString>("body");
        // The key as raw UTF-8 bytes, as it is expected in the headers.
        const QByteArray key = QString("key-ünï").toUtf8();
        // From the base "/v1/", one slash is removed and "messages" appended, giving
        // "/v1/messages"; the key goes in x-api-key, Authorization must be absent, and max_tokens
        // is 4096.
        QTest::newRow("anthropic")
            << ProviderKind::Anthropic << true << QByteArray("/v1/messages")
            << anthropic_stream({"Hi"})
            << QList<QByteArray>{"x-api-key",     key, "anthropic-version", "2023-06-01",
                                 "Authorization", ""}
            << QString::fromStdString(ordered_json{
                   {"model", "model-1"},
                   {"max_tokens", 4096},
                   {"system", "Be brief"},
                   {"messages", {{{"role", "user"}, {"content", "Grüße ✓"}}}},
                   {"temperature", 0.2},
                   {"stream", true}}.dump());
        // Rows with an empty body skip the body comparison and check only the address, headers and
        // text.
        QTest::newRow("anthropic whole")
            << ProviderKind::Anthropic << false << QByteArray("/v1/messages")
            << QByteArray(R"({"id":"m","content":[{"type":"text","text":"Hi"}]})")
            << QList<QByteArray>{"x-api-key", key} << QString();
        // The model is part of the path, and streaming adds ":streamGenerateContent?alt=sse"; the
        // instruction goes in systemInstruction, not in the contents.
        QTest::newRow("gemini") << ProviderKind::Gemini << true
                                << QByteArray("/v1/models/model-1:streamGenerateContent?alt=sse")
                                << gemini_stream({"Hi"})
                                << QList<QByteArray>{"x-goog-api-key", key, "Authorization", ""}
                                << QString::fromStdString(ordered_json{
                                       {"systemInstruction", {{"parts", {{{"text", "Be brief"}}}}}},
                                       {"contents",
                                        {{{"role", "user"}, {"parts", {{{"text", "Grüße ✓"}}}}}}},
                                       {"generationConfig", {{"temperature", 0.2}}}}
                                                              .dump());
        QTest::newRow("gemini whole")
            << ProviderKind::Gemini << false << QByteArray("/v1/models/model-1:generateContent")
            << QByteArray(R"({"candidates":[{"content":{"parts":[{"text":"Hi"}]}}]})")
            << QList<QByteArray>{"x-goog-api-key", key} << QString();
        // An OpenAI-compatible request sends the key as a Bearer token, the instruction as a
        // system message, max_tokens 1024 and enable_thinking false.
        QTest::newRow("openai-compatible")
            << ProviderKind::OpenAI << true << QByteArray("/v1/chat/completions")
            << stream_of(ProviderKind::OpenAI, {"Hi"})
            << QList<QByteArray>{"Authorization", "Bearer " + key, "x-api-key", ""}
            << QString::fromStdString(
                   ordered_json{{"model", "model-1"},
                                {"messages",
                                 {{{"role", "system"}, {"content", "Be brief"}},
                                  {{"role", "user"}, {"content", "Grüße ✓"}}}},
                                {"temperature", 0.2},
                                {"max_tokens", 1024},
                                {"stream", true},
                                {"chat_template_kwargs", {{"enable_thinking", false}}}}
                       .dump());
    }

    void request_shape() {
        QFETCH(ProviderKind, kind);
        QFETCH(bool, stream);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, answer);
        QFETCH(QList<QByteArray>, headers);
        QFETCH(QString, body);
        HttpServer server;
        server.enqueue(
            HttpReply::make(200, answer, stream ? "text/event-stream" : "application/json"));
        // The base URL as typed, with a trailing slash: one is removed, nothing else added.
        const Outcome out = run(request_for(kind, server.url("/v1/"), stream));
        QCOMPARE(out.text, QString("Hi"));
        QCOMPARE(out.end, QString("F"));
        // value(0) returns an empty request if none arrived, so the comparisons fail instead of
        // reading out of range.
        const HttpRequest sent = server.requests().value(0);
        QCOMPARE(sent.method, QByteArray("POST"));
        QCOMPARE(sent.path, path);
        QCOMPARE(sent.header("Content-Type"), QByteArray("application/json"));
        // Walks name and value pairs; the i + 1 bound ignores a trailing name that has no value.
        for (qsizetype i = 0; i + 1 < headers.size(); i += 2)
            QCOMPARE(sent.header(headers[i]), headers[i + 1]);
        if (!body.isEmpty())
            QCOMPARE(dump_of(sent.body), body);
        // Checking for "key-" catches the key even where only its ASCII prefix appears.
        QVERIFY(!sent.body.contains("Secret Label"));
        QVERIFY(!sent.body.contains("key-"));
    }

    void split_at_every_byte_data() {
        QTest::addColumn<ProviderKind>("kind");
        QTest::newRow("anthropic") << ProviderKind::Anthropic;
        QTest::newRow("gemini") << ProviderKind::Gemini;
    }

    // Every cut of the body between two reads, through multi-byte characters and CR LF.
    void split_at_every_byte() {
        QFETCH(ProviderKind, kind);
        const QStringList chunks = {"Grüße ", "😀✓", " ok"};
        // Line ends become CR LF, so the parser must accept both line endings.
        const QByteArray body = stream_of(kind, chunks).replace("\n", "\r\n");
        HttpServer server;
        // Each offset from 1 to size − 1 queues a fresh chunked reply cut at that byte and runs a
        // new request against it.
        for (int offset = 1; offset < body.size(); ++offset) {
            server.enqueue(HttpReply::make(200, body, "text/event-stream")
                               .framed(HttpReply::Framing::Chunked)
                               .split_at({offset}, 2));
            const Outcome out = run(request_for(kind, server.url("/v1")));
            QVERIFY2(out.text == chunks.join("") && out.end == "F",
                     qPrintable(QString("split at %1: %2 %3").arg(offset).arg(out.text, out.end)));
        }
    }

    void errors_data() {
        QTest::addColumn<ProviderKind>("kind");
        QTest::addColumn<HttpReply>("reply");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("end");
        // A 400 becomes "Error: " followed by the service's message.
        QTest::newRow("anthropic error body")
            << ProviderKind::Anthropic
            << HttpReply::make(400, R"({"type":"error","error":{"type":"invalid_request_error",)"
                                    R"("message":"max_tokens: too large"}})")
            << ""
            << "E:Error: max_tokens: too large";
        // A 401 gives the fixed invalid-key text whatever message the body carries.
        QTest::newRow("anthropic bad key")
            << ProviderKind::Anthropic
            << HttpReply::make(401, R"({"type":"error","error":{"type":"authentication_error",)"
                                    R"("message":"invalid x-api-key"}})")
            << ""
            << "E:Invalid API key. Please check and try again.";
        // Text before the error event is delivered; "never" after it is not.
        QTest::newRow("anthropic mid-stream error")
            << ProviderKind::Anthropic
            << HttpReply::make(
                   200,
                   anthropic_text("par") + "event: error\n" +
                       sse({{"type", "error"},
                            {"error", {{"type", "overloaded_error"}, {"message", "Overloaded"}}}}) +
                       anthropic_text("never"),
                   "text/event-stream")
            << "par"
            << "E:Error: Overloaded";
        QTest::newRow("gemini error body")
            << ProviderKind::Gemini
            << HttpReply::make(400, R"({"error":{"code":400,"message":"API key not valid.",)"
                                    R"("status":"INVALID_ARGUMENT"}})")
            << ""
            << "E:Error: API key not valid.";
        QTest::newRow("gemini mid-stream error")
            << ProviderKind::Gemini
            << HttpReply::make(200,
                               gemini_text("par") +
                                   sse({{"error", {{"code", 503}, {"message", "Overloaded"}}}}),
                               "text/event-stream")
            << "par"
            << "E:Error: Overloaded";
        // Error bodies of each kind give "Error: " and the message, whatever the status code.
        QTest::newRow("openai-compatible error body")
            << ProviderKind::OpenAI
            << HttpReply::make(404, R"({"error":{"message":"No such model","code":404}})") << ""
            << "E:Error: No such model";
        QTest::newRow("openai-compatible mid-stream error")
            << ProviderKind::OpenAI
            << HttpReply::make(200, openai_text("par") + sse({{"error", {{"message", "Gone"}}}}),
                               "text/event-stream")
            << "par"
            << "E:Error: Gone";
    }

    void errors() {
        QFETCH(ProviderKind, kind);
        QFETCH(HttpReply, reply);
        QFETCH(QString, text);
        QFETCH(QString, end);
        HttpServer server;
        server.enqueue(reply);
        const Outcome out = run(request_for(kind, server.url("/v1")));
        QCOMPARE(out.text, text);
        QCOMPARE(out.end, end);
    }

    // "{{text}}" in an instruction: one user message, no system part.
    void template_is_one_user_message() {
        HttpServer server;
        server.enqueue(HttpReply::make(200, anthropic_stream({"ok"}), "text/event-stream"));
        ChatRequest request = request_for(ProviderKind::Anthropic, server.url("/v1"));
        // The instruction contains "{{text}}", so the text replaces it and no system part is sent.
        request.prompt = "Translate into German: {{text}}";
        request.text = "Good morning";
        QCOMPARE(run(request).end, QString("F"));
        const ordered_json body =
            ordered_json::parse(server.requests().value(0).body.toStdString());
        QVERIFY(!body.contains("system"));
        QCOMPARE(QString::fromStdString(body["messages"].dump()),
                 QString(R"([{"role":"user","content":"Translate into German: Good morning"}])"));
    }

    void unusable_base_url() {
        // An address without a scheme fails before any request, and the error message repeats it.
        const Outcome out = run(request_for(ProviderKind::Gemini, "api.example.com"));
        QCOMPARE(out.end, QString("E:Error: Invalid address: api.example.com"));
    }
};

QTEST_GUILESS_MAIN(TestProviders)
#include "tst_providers.moc"
