// The wire formats of Anthropic's Messages API and Gemini, and the instruction template of every
// kind, without sockets: request bodies member by member, one event, a whole answer, the model
// listings.

#include "ai/wire_formats.h"

#include <QTest>
#include <nlohmann/json.hpp>

using ordered_json = nlohmann::ordered_json;
using chat::LineEvent;
using Kind = chat::LineEvent::Kind;

// Registers LineEvent with Qt's meta-type system, so QTest::addColumn<LineEvent> and QFETCH can
// carry it in the data-driven rows below.
Q_DECLARE_METATYPE(chat::LineEvent)

namespace {

// Parses the body and dumps it again in compact form, so two bodies compare by content and member
// order, not by whitespace. ordered_json keeps the members in the order they were inserted or
// parsed.
QString dump_of(const QByteArray& body) {
    return QString::fromStdString(ordered_json::parse(body.toStdString()).dump());
}
// Dumps an expected value the same compact way, so both sides of a QCOMPARE are strings that QTest
// can print when they differ.
QString dump_of(const ordered_json& json) {
    return QString::fromStdString(json.dump());
}
// Builds one server-sent-events line, "data: " followed by compact JSON, in the form the line
// parsers receive.
QByteArray data(const ordered_json& json) {
    return "data: " + QByteArray::fromStdString(json.dump());
}
// Shorthand for the event that one piece of answer text should give.
LineEvent text(const QString& t) {
    return {Kind::Text, t};
}

} // namespace

// Each private slot is a test that QTest runs; a slot ending in _data supplies the rows for the
// slot of the same name without the suffix.
class TestWireFormats : public QObject {
    Q_OBJECT
private slots:
    void compose() {
        const wire::Messages plain = wire::compose("Fix it", "Grüße");
        QCOMPARE(plain.system, QString("Fix it"));
        QCOMPARE(plain.user, QString("Grüße"));
        const wire::Messages templated =
            wire::compose("Say {{text}} twice: {{text}}", "a {{text}} b");
        // Once a mark is present, the whole prompt moves into the user message, so system stays
        // empty.
        QVERIFY(templated.system.isEmpty());
        // The copied text is put in once per mark and is not read as a template itself.
        QCOMPARE(templated.user, QString("Say a {{text}} b twice: a {{text}} b"));
    }

    // Member order is part of each format: compare the dumps, which keep it.
    void bodies() {
        // The user text holds non-ASCII characters, so the comparisons also check that these pass
        // through the JSON encoding unchanged.
        const wire::Messages messages{"Be brief", "Grüße ✓"};
        // Expected Anthropic body: max_tokens is fixed at 4096, the system text is a top-level
        // member, and the user text is the only entry in messages.
        QCOMPARE(dump_of(wire::anthropic_body("claude-x", messages, 0.2, true)),
                 dump_of(ordered_json{{"model", "claude-x"},
                                      {"max_tokens", 4096},
                                      {"system", "Be brief"},
                                      {"messages", {{{"role", "user"}, {"content", "Grüße ✓"}}}},
                                      {"temperature", 0.2},
                                      {"stream", true}}));
        // The Gemini body has no model or stream member; the system text sits in
        // systemInstruction.parts and the temperature in generationConfig.
        QCOMPARE(dump_of(wire::gemini_body(messages, 0.7)),
                 dump_of(ordered_json{
                     {"systemInstruction", {{"parts", {{{"text", "Be brief"}}}}}},
                     {"contents", {{{"role", "user"}, {"parts", {{{"text", "Grüße ✓"}}}}}}},
                     {"generationConfig", {{"temperature", 0.7}}}}));
        // Without a template the OpenAI-compatible and Ollama bodies are today's.
        QCOMPARE(wire::openai_body("m", messages, 0.7, false),
                 chat::cloud_body("m", "Be brief", "Grüße ✓", false));
        // Both ollama_body functions take the same two trailing flags, and for the same input the
        // two bodies must be equal.
        QCOMPARE(wire::ollama_body("m", messages, 0.7, true, true),
                 chat::ollama_body("m", "Be brief", "Grüße ✓", true, true));

        // A template: no system message, one user message, in every kind.
        const wire::Messages templated = wire::compose("Translate: {{text}}", "Hallo");
        // The expected messages array: a single user message holding the filled-in template.
        const ordered_json user = {{{"role", "user"}, {"content", "Translate: Hallo"}}};
        // Only the messages member is checked here, because the other members are covered by the
        // comparisons above.
        QCOMPARE(dump_of(ordered_json::parse(
                     wire::openai_body("m", templated, 0.5, true).toStdString())["messages"]),
                 dump_of(user));
        QCOMPARE(
            dump_of(ordered_json::parse(
                wire::ollama_body("m", templated, 0.5, true, false).toStdString())["messages"]),
            dump_of(user));
        const ordered_json anthropic =
            ordered_json::parse(wire::anthropic_body("m", templated, 0.5, false).toStdString());
        // For Anthropic, the system member is left out entirely rather than sent empty.
        QVERIFY(!anthropic.contains("system"));
        QCOMPARE(dump_of(anthropic["messages"]), dump_of(user));
        const ordered_json gemini =
            ordered_json::parse(wire::gemini_body(templated, 0.5).toStdString());
        // Gemini likewise omits systemInstruction when there is no system text.
        QVERIFY(!gemini.contains("systemInstruction"));
        // Dumping the plain string compares it as JSON, so any escaping has to match too.
        QCOMPARE(dump_of(gemini["contents"][0]["parts"][0]["text"]),
                 dump_of(ordered_json("Translate: Hallo")));
    }

    // Each row pairs one raw stream line with the event it should give; an empty LineEvent{} means
    // that the line yields nothing.
    void anthropic_line_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<LineEvent>("event");
        const auto delta = [](const ordered_json& d) {
            return data({{"type", "content_block_delta"}, {"index", 0}, {"delta", d}});
        };
        QTest::newRow("text delta")
            << delta({{"type", "text_delta"}, {"text", "Hi"}}) << text("Hi");
        // A "data:" prefix without a space must be accepted too, and this line also has no index
        // member.
        QTest::newRow("no space after data:")
            << QByteArray(R"(data:{"type":"content_block_delta","delta":{"type":"text_delta",)"
                          R"("text":"x"}})")
            << text("x");
        // Thinking and signature deltas give no event, so reasoning text never reaches the answer.
        QTest::newRow("thinking never shows")
            << delta({{"type", "thinking_delta"}, {"thinking", "hmm"}}) << LineEvent{};
        QTest::newRow("signature")
            << delta({{"type", "signature_delta"}, {"signature", "s"}}) << LineEvent{};
        // A line starting with "event:" gives nothing; the type is read from the JSON on the data
        // line instead.
        QTest::newRow("event line") << QByteArray("event: content_block_delta") << LineEvent{};
        QTest::newRow("message_start")
            << data({{"type", "message_start"}, {"message", {{"id", "m"}}}}) << LineEvent{};
        QTest::newRow("ping") << data({{"type", "ping"}}) << LineEvent{};
        // message_stop is the row in this table that ends the stream with Done.
        QTest::newRow("message_stop")
            << data({{"type", "message_stop"}}) << LineEvent{Kind::Done, {}};
        // An error event gives Error with "Error: " put before the error's message; the inner
        // error type does not appear.
        QTest::newRow("error")
            << data({{"type", "error"},
                     {"error", {{"type", "overloaded_error"}, {"message", "Overloaded"}}}})
            << LineEvent{Kind::Error, "Error: Overloaded"};
        // A text member that is not a string is ignored, not turned into "4".
        QTest::newRow("text of the wrong type")
            << delta({{"type", "text_delta"}, {"text", 4}}) << LineEvent{};
        // A line of 100000 nested arrays must also give an empty event, not an error or a text.
        QTest::newRow("nested too deep")
            << "data: " + QByteArray(100000, '[') + QByteArray(100000, ']') << LineEvent{};
    }
    void anthropic_line() {
        QFETCH(QByteArray, line);
        QFETCH(LineEvent, event);
        // The comparison uses LineEvent's equality, so both the kind and the text must match.
        QCOMPARE(wire::parse_anthropic_line(line), event);
    }

    void gemini_line_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<LineEvent>("event");
        // Wraps a list of parts in one candidate's content, which is the shape of a Gemini stream
        // chunk.
        const auto parts = [](const ordered_json& list) {
            return data({{"candidates", {{{"content", {{"role", "model"}, {"parts", list}}}}}}});
        };
        // The text parts of one chunk are joined with nothing between them: "a" and "b" give "ab".
        QTest::newRow("parts joined") << parts({{{"text", "a"}}, {{"text", "b"}}}) << text("ab");
        // A part marked thought: true is dropped, so only "answer" remains.
        QTest::newRow("thoughts skipped")
            << parts({{{"text", "plan"}, {"thought", true}}, {{"text", "answer"}}})
            << text("answer");
        // Chunks without candidates, or with only a finishReason, give no event; STOP on its own
        // does not give Done here.
        QTest::newRow("no candidates")
            << data({{"usageMetadata", {{"totalTokenCount", 3}}}}) << LineEvent{};
        QTest::newRow("finish only")
            << data({{"candidates", {{{"finishReason", "STOP"}}}}}) << LineEvent{};
        // Only the error's message is used; its code and status do not appear in the event.
        QTest::newRow("error")
            << data({{"error", {{"code", 429}, {"message", "Quota exceeded"}, {"status", "X"}}}})
            << LineEvent{Kind::Error, "Error: Quota exceeded"};
        // Truncated JSON gives no event rather than an Error.
        QTest::newRow("not JSON") << QByteArray("data: {") << LineEvent{};
    }
    void gemini_line() {
        QFETCH(QByteArray, line);
        QFETCH(LineEvent, event);
        QCOMPARE(wire::parse_gemini_line(line), event);
    }

    void whole_answers() {
        // Non-streamed Anthropic answer: the thinking block is skipped, the text blocks are joined
        // and the result is trimmed, so " Hello " and "world\n" give "Hello world".
        QCOMPARE(wire::parse_anthropic_answer(R"({"content":[
            {"type":"thinking","thinking":"hmm"},{"type":"text","text":" Hello "},
            {"type":"text","text":"world\n"}]})"),
                 (chat::Answer{false, "Hello world"}));
        // An error object sets failed and puts "Error: " before its message.
        QCOMPARE(wire::parse_anthropic_answer(R"({"type":"error","error":{"message":"bad"}})"),
                 (chat::Answer{true, "Error: bad"}));
        // A top-level array is no answer object, so failed is set; its text is not checked.
        QCOMPARE(wire::parse_anthropic_answer("[]").failed, true);
        // The Gemini answer drops the thought part "x" and keeps "Hi".
        QCOMPARE(
            wire::parse_gemini_answer(
                R"({"candidates":[{"content":{"parts":[{"text":"x","thought":true},{"text":"Hi"}]}}]})"),
            (chat::Answer{false, "Hi"}));
        QCOMPARE(wire::parse_gemini_answer(R"({"error":{"message":"API key not valid"}})"),
                 (chat::Answer{true, "Error: API key not valid"}));
    }

    void model_listings() {
        // The ids are sorted, so "b","a" become "a","b"; the numeric id 7 and the entry with no id
        // are dropped.
        QCOMPARE(wire::parse_openai_models(
                     R"({"object":"list","data":[{"id":"b"},{"id":"a"},{"id":7},{"x":1}]})")
                     .models,
                 (QStringList{"a", "b"}));
        const chat::ModelListing none = wire::parse_openai_models(R"({"models":[]})");
        QVERIFY(none.models.isEmpty());
        // An empty listing counts as an error whose message names the payload's top-level keys.
        QCOMPARE(none.error, QString("The service listed no models, payload keys: ['models']"));
        // A body that is not JSON is reported with error_kind "parse_error".
        QCOMPARE(wire::parse_openai_models("<html>").error_kind, QString("parse_error"));
        // Only models whose supportedGenerationMethods include generateContent are kept, with the
        // "models/" prefix stripped; the embedding model and aqa, which has no method list, are
        // dropped.
        QCOMPARE(wire::parse_gemini_models(R"({"models":[
            {"name":"models/gemini-2.5-flash","supportedGenerationMethods":["generateContent","countTokens"]},
            {"name":"models/text-embedding-004","supportedGenerationMethods":["embedContent"]},
            {"name":"models/aqa"},
            {"name":"models/gemini-2.5-pro","supportedGenerationMethods":["generateContent"]}]})")
                     .models,
                 (QStringList{"gemini-2.5-flash", "gemini-2.5-pro"}));
    }
};

// Supplies main with a QCoreApplication, which is enough because no test here needs widgets.
QTEST_GUILESS_MAIN(TestWireFormats)
#include "tst_wire_formats.moc"
