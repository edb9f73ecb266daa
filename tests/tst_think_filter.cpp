// A reasoning model's thinking kept out of the answer: the filter on its own, fed in every split,
// and the request runner against a local server answering with thinking.

#include "ai/action_runner.h"
#include "ai/think_filter.h"
#include "support/http_server.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// Feeds `pieces` and returns everything visible, the end included.
QString filtered(const QStringList& pieces) {
    // A fresh filter for each call keeps every split independent of the others. The result of
    // finish is appended because the expected text is the whole visible answer, so anything the
    // filter still holds when the pieces run out must count.
    ThinkFilter filter;
    QString visible;
    for (const QString& piece : pieces)
        visible += filter.feed(piece);
    return visible + filter.finish();
}

} // namespace

class TestThinkFilter : public QObject {
    Q_OBJECT

private slots:
    void visibleTextInEverySplit_data();
    void visibleTextInEverySplit();
    // Each row runs the same chunks through a fake Ollama or a fake cloud server, streamed or
    // whole. The row then checks both the text the runner emits and the order of its signals.
    void runnerKeepsThinkingOut_data();
    void runnerKeepsThinkingOut();
};

// Expected visible text for single answers. Thinking blocks vanish, and blank space next to the
// first block goes with them. Everything else, including markup that only looks like a tag, stays
// as written.
void TestThinkFilter::visibleTextInEverySplit_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("visible");

    QTest::newRow("no thinking") << "Hello there"
                                 << "Hello there";
    QTest::newRow("thinking first") << "<think>plan it</think>Answer"
                                    << "Answer";
    // The blank lines between the close tag and "Answer" are dropped, but the blank line inside
    // the answer itself is kept.
    QTest::newRow("blank lines after thinking") << "<think>\nplan\n</think>\n\nAnswer\n\ntext"
                                                << "Answer\n\ntext";
    // Whitespace before the first block is dropped as well: only "A" remains.
    QTest::newRow("blank lines before thinking") << "\n <think>x</think>\nA"
                                                 << "A";
    QTest::newRow("never closed") << "<think>still pondering"
                                  << "";
    QTest::newRow("only thinking") << "<think>a</think>\n\n"
                                   << "";
    // Both spaces around a block in the middle survive ("Before  after"), so trimming happens only
    // at the start of the answer.
    QTest::newRow("in the middle") << "Before <think>x</think> after"
                                   << "Before  after";
    QTest::newRow("two blocks") << "<think>a</think>B<think>c</think>D"
                                << "BD";
    QTest::newRow("markup is no tag") << "Keep <b>x</b> & a < b > c"
                                      << "Keep <b>x</b> & a < b > c";
    QTest::newRow("ends like an open tag") << "ends with <thi"
                                           << "ends with <thi";
    QTest::newRow("ends with a lone <") << "a <"
                                        << "a <";
    QTest::newRow("close tag without open") << "a </think> b"
                                            << "a </think> b";
    // The first "<" cannot begin a tag because another "<" follows it. It stays as text, and the
    // second "<" still opens the block.
    QTest::newRow("doubled <") << "<<think>x</think>y"
                               << "<y";
    // A partial close tag inside thinking is just more thinking, and only the full "</think>" ends
    // the block.
    QTest::newRow("false close inside") << "<think>x</thin</think>y"
                                        << "y";
    // Blocks do not nest: a second open tag inside thinking is ignored, and one close ends the
    // block.
    QTest::newRow("open inside thinking") << "<think>x<think>y</think>z"
                                          << "z";
    // With no thinking block, leading whitespace is part of the answer and is kept unchanged.
    QTest::newRow("leading blanks kept") << "  \n  Plain"
                                         << "  \n  Plain";
    QTest::newRow("blank answer kept") << " \n "
                                       << " \n ";
    // Splits fall at every UTF-16 offset, so the emoji's surrogate pair is also cut in half
    // between pieces.
    QTest::newRow("emoji and accents") << "😀 <think>🤔 é</think>Été 😀"
                                       << "😀 Été 😀";
    // Tag matching is case-sensitive.
    QTest::newRow("upper case is text") << "<THINK>x</THINK>"
                                        << "<THINK>x</THINK>";
}

// Tags split at every pair of offsets (three pieces), and one character at a time.
void TestThinkFilter::visibleTextInEverySplit() {
    QFETCH(QString, answer);
    QFETCH(QString, visible);
    QCOMPARE(filtered({answer}), visible);
    // Every pair i ≤ j up to n is tried, including empty pieces. A 10-character answer gives
    // 11·12/2 = 66 splits.
    const qsizetype n = answer.size();
    for (qsizetype i = 0; i <= n; ++i)
        for (qsizetype j = i; j <= n; ++j) {
            const QStringList pieces{answer.left(i), answer.mid(i, j - i), answer.mid(j)};
            // On a mismatch the message repeats the filter's output for that split, so the failing
            // offsets can be seen.
            if (filtered(pieces) != visible)
                QFAIL(qPrintable(
                    QString("split at %1, %2: \"%3\"").arg(i).arg(j).arg(filtered(pieces))));
        }
    QStringList singles;
    for (QChar c : answer)
        singles << QString(c);
    QCOMPARE(filtered(singles), visible);
}

void TestThinkFilter::runnerKeepsThinkingOut_data() {
    QTest::addColumn<bool>("ollama");
    QTest::addColumn<bool>("stream");
    QTest::addColumn<QStringList>("chunks");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("error");

    // Both tags are cut mid-word across chunks. The "\n\n" after the close tag must not reach the
    // answer, so it reads "Hello".
    const QStringList split{"<thi", "nk>Let me se", "e.</th", "ink>\n\nHel", "lo"};
    const QStringList only{"<think>", "Hmm", "</think>\n"};
    const QStringList open{"<think>", "Hmm, where was I"};
    // The failure message the runner is expected to report when nothing visible remains.
    const QString no_text = "The model returned no text.";
    QTest::newRow("ollama stream") << true << true << split << "Hello"
                                   << "";
    QTest::newRow("ollama whole") << true << false << split << "Hello"
                                  << "";
    QTest::newRow("cloud stream") << false << true << split << "Hello"
                                  << "";
    QTest::newRow("cloud whole") << false << false << split << "Hello"
                                 << "";
    QTest::newRow("ollama only thinking") << true << true << only << "" << no_text;
    QTest::newRow("cloud only thinking") << false << true << only << "" << no_text;
    QTest::newRow("never closed") << true << true << open << "" << no_text;
}

// No chunk ever carries thinking; `thinking` comes once, before any text; an answer of only
// thinking is no answer.
void TestThinkFilter::runnerKeepsThinkingOut() {
    QFETCH(bool, ollama);
    QFETCH(bool, stream);
    QFETCH(QStringList, chunks);
    QFETCH(QString, answer);
    QFETCH(QString, error);

    HttpServer server;
    server.set_handler(ollama ? fake::ollama_handler({"m"}, chunks, 20)
                              : fake::deepinfra_handler(chunks, {}, 20));
    ActionRunner runner;
    runner.set_cloud_endpoint(server.url("/v1/openai/chat/completions"));
    QStringList events;
    QString text;
    connect(&runner, &ActionRunner::thinking, this, [&] { events << "thinking"; });
    connect(&runner, &ActionRunner::chunk, this, [&](const QString& piece) {
        // Consecutive chunk signals collapse into one "chunk" event, so the expected order does
        // not depend on how many pieces arrive.
        if (events.isEmpty() || events.last() != "chunk")
            events << "chunk";
        text += piece;
    });
    QString failure;
    connect(&runner, &ActionRunner::failed, this, [&](const QString& message) {
        events << "failed";
        failure = message;
    });
    connect(&runner, &ActionRunner::finished, this, [&] { events << "finished"; });

    ChatRequest request;
    request.text = "hello";
    request.prompt = "Fix grammar";
    request.model = "m";
    request.streaming = stream;
    request.use_ollama = ollama;
    request.ollama_url = server.url();
    request.api_key = "k";
    runner.start(request);
    // The request is asynchronous; this polls until the runner stops, for up to 10 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(!runner.is_running(), 10000);

    QCOMPARE(text, answer);
    QCOMPARE(failure, error);
    QStringList expected;
    // A whole answer comes at once: there is no time in which only thinking has arrived.
    if (stream || answer.isEmpty())
        expected << "thinking";
    if (!answer.isEmpty())
        expected << "chunk";
    // A run ends in exactly one of finished or failed, and that signal is always the last event.
    expected << (error.isEmpty() ? "finished" : "failed");
    QCOMPARE(events, expected);
}

QTEST_MAIN(TestThinkFilter)
#include "tst_think_filter.moc"
