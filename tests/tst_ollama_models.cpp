// Listing the models of an Ollama server: names, order, and the error-log lines of every
// failure, against the scripted local server.

#include "ai/ollama_models.h"
#include "support/http_server.h"
#include "support/test_env.h"

#include <QSignalSpy>
#include <QTest>

Q_DECLARE_METATYPE(HttpReply)

class TestOllamaModels : public QObject {
    Q_OBJECT
private slots:
    void lists_sorted_names();
    void failures_data();
    void failures();
    void worker_emits_once();
};

void TestOllamaModels::lists_sorted_names() {
    TempDataDir data;
    HttpServer server;
    server.enqueue(HttpReply::make(200, R"({"models":[
        {"name":"zeta:latest","model":"zeta:latest"},
        {"name":"Alpha","model":"Alpha"},
        {"name":"","model":"from-model"},
        {"model":"only-model"},
        {"name":"","model":""},
        {"size":1},
        {"name":"Éclair"},
        {"name":"😀-emoji"},
        {"name":"Ａ-fullwidth"},
        {"name":"alpha"},
        {"name":"alpha"}]})"));
    // Trailing slashes are removed before "/api/tags".
    const QStringList models = fetch_ollama_models(server.url("///"), 3000);

    // Code-point order: upper case before lower case, U+FF21 before U+1F600 (UTF-16 order
    // would put the emoji first), duplicates kept.
    QCOMPARE(models, (QStringList{"Alpha", "alpha", "alpha", "from-model", "only-model",
                                  "zeta:latest", "Éclair", "Ａ-fullwidth", "😀-emoji"}));
    QCOMPARE(server.requests().value(0).method, QByteArray("GET"));
    QCOMPARE(server.requests().value(0).path, QByteArray("/api/tags"));
    QCOMPARE(data.logEntries(), QStringList{});
}

void TestOllamaModels::failures_data() {
    QTest::addColumn<HttpReply>("reply");
    QTest::addColumn<QString>("url"); // empty: the scripted server
    QTest::addColumn<int>("timeout_ms");
    QTest::addColumn<QString>("entry"); // "*" at the end: a prefix

    const QString body300 = QString(150, QChar(u'é')) + QString(150, 'x');
    QTest::newRow("404") << HttpReply::make(404, "404 page not found", "text/plain") << QString()
                         << 3000 << "[fetch_ollama_models] Exception: HTTP 404: 404 page not found";
    QTest::newRow("body cut to 200 characters")
        << HttpReply::make(500, body300.toUtf8(), "text/plain") << QString() << 3000
        << "[fetch_ollama_models] Exception: HTTP 500: " + body300.left(200);
    QTest::newRow("empty models list")
        << HttpReply::make(200, R"({"models":[]})") << QString() << 3000
        << "[fetch_ollama_models] Exception: Reached Ollama but got 0 models, raw payload keys: "
           "['models']";
    QTest::newRow("empty object")
        << HttpReply::make(200, "{}") << QString() << 3000
        << "[fetch_ollama_models] Exception: Reached Ollama but got 0 models, raw payload keys: []";
    QTest::newRow("entries without names")
        << HttpReply::make(200, R"({"error":"x","models":[{"name":""},{"name":7},"str"]})")
        << QString() << 3000
        << "[fetch_ollama_models] Exception: Reached Ollama but got 0 models, raw payload keys: "
           "['error', 'models']";
    QTest::newRow("top level not an object")
        << HttpReply::make(200, R"(["llama3"])") << QString() << 3000
        << "[fetch_ollama_models] Exception: Reached Ollama but got 0 models, raw payload keys: []";
    QTest::newRow("not JSON") << HttpReply::make(200, "<html>") << QString() << 3000
                              << "[fetch_ollama_models_parse] parse_error: *";
    QTest::newRow("refused") << HttpReply() << QString("http://127.0.0.1:1") << 3000
                             << "[fetch_ollama_models] ConnectionError: Connection refused";
    QTest::newRow("not a URL") << HttpReply() << QString("localhost:11434/") << 3000
                               << "[fetch_ollama_models] RequestError: Invalid Ollama address: "
                                  "localhost:11434/";
    QTest::newRow("silent") << HttpReply::silence() << QString() << 300
                            << "[fetch_ollama_models] Timeout: *";
    // A server that keeps dribbling bytes is still cut off at the time-out.
    HttpReply dribble = HttpReply::make(200, {}).framed(HttpReply::Framing::Chunked);
    for (int i = 0; i < 100; ++i)
        dribble.piece(" ", 50);
    QTest::newRow("slowloris") << dribble << QString() << 500 << "[fetch_ollama_models] Timeout: *";
}

void TestOllamaModels::failures() {
    QFETCH(HttpReply, reply);
    QFETCH(QString, url);
    QFETCH(int, timeout_ms);
    QFETCH(QString, entry);
    TempDataDir data;
    HttpServer server;
    server.enqueue(reply);

    QCOMPARE(fetch_ollama_models(url.isEmpty() ? server.url() : url, timeout_ms), QStringList{});
    const QStringList entries = data.logEntries();
    QCOMPARE(entries.size(), 1);
    if (entry.endsWith('*'))
        QVERIFY2(entries[0].startsWith(entry.chopped(1)), qPrintable(entries[0]));
    else
        QCOMPARE(entries[0], entry);
}

void TestOllamaModels::worker_emits_once() {
    TempDataDir data;
    HttpServer server;
    server.set_handler(fake::ollama_handler({"mistral", "llama3"}, {}));
    for (const QString& url : {server.url(), QString("http://127.0.0.1:1")}) {
        OllamaModelsFetchWorker worker(url);
        QSignalSpy fetched(&worker, &OllamaModelsFetchWorker::models_fetched);
        worker.start();
        QVERIFY(worker.wait(20000));
        QTRY_COMPARE(fetched.count(), 1);
        const QStringList expected =
            url == server.url() ? QStringList{"llama3", "mistral"} : QStringList{};
        QCOMPARE(fetched.at(0).at(0).toStringList(), expected);
    }
}

QTEST_GUILESS_MAIN(TestOllamaModels)
#include "tst_ollama_models.moc"
