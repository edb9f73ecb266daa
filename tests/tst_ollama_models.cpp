// OllamaModelLister against the scripted local server: names, the error-log line of every
// failure, one `listed` per listing, and aborting; the model catalogue of an active provider
// profile, listed by its service with its key.

#include "ai/model_catalog.h"
#include "ai/ollama_model_lister.h"
#include "state/settings_store.h"
#include "support/http_server.h"
#include "support/test_env.h"

#include <QSignalSpy>
#include <QTest>

// Registering HttpReply as a metatype lets it serve as a QTest data column and be read back with
// QFETCH in failures().
Q_DECLARE_METATYPE(HttpReply)

namespace {

// Lists `url` and waits for the one `listed` signal; its models.
QStringList list(OllamaModelLister& lister, const QString& url) {
    // The spy is made before list() is called, so a signal emitted during the call is still
    // caught.
    QSignalSpy listed(&lister, &OllamaModelLister::listed);
    lister.list(url);
    // On a missing or broken signal the helper returns a marker list that matches no expected
    // result, so the caller's QCOMPARE fails and prints which rule broke.
    if (!listed.wait(20000))
        return {"<no signal>"};
    // The short wait gives a duplicate `listed` time to arrive, so the count check below can see
    // it.
    QTest::qWait(10);
    // Contract: exactly one `listed`, whose first argument repeats the listed address, and the
    // lister is idle by then; the second argument holds the models.
    if (listed.count() != 1 || listed.at(0).at(0).toString() != url || lister.is_running())
        return {"<contract broken>"};
    return listed.at(0).at(1).toStringList();
}

} // namespace

class TestOllamaModels : public QObject {
    Q_OBJECT
private slots:
    void lists_sorted_names();
    void failures_data();
    void failures();
    void abort_closes_the_connection();
    void profile_models_come_from_its_service_data();
    void profile_models_come_from_its_service();
};

void TestOllamaModels::profile_models_come_from_its_service_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("key_header");
    QTest::addColumn<QByteArray>("key_value");
    QTest::addColumn<QStringList>("models");
    // Served as m-2 then m-1 but expected back as m-1, m-2, so the catalogue sorts the ids.
    const QByteArray listing = R"({"data": [{"id": "m-2"}, {"id": "m-1"}]})";
    QTest::newRow("openai") << "openai" << listing << QByteArray("authorization")
                            << QByteArray("Bearer k-9") << QStringList{"m-1", "m-2"};
    QTest::newRow("anthropic") << "anthropic" << listing << QByteArray("x-api-key")
                               << QByteArray("k-9") << QStringList{"m-1", "m-2"};
    // Gemini entries lose their "models/" prefix, and only those supporting generateContent are
    // kept: "models/g-pro" becomes "g-pro" and the embedding model is dropped.
    QTest::newRow("gemini")
        << "gemini"
        << QByteArray(R"({"models": [{"name": "models/g-pro", "supportedGenerationMethods": )"
                      R"(["generateContent"]}, {"name": "models/embed", )"
                      R"("supportedGenerationMethods": ["embedContent"]}]})")
        << QByteArray("x-goog-api-key") << QByteArray("k-9") << QStringList{"g-pro"};
}

// The listing of an active profile: GET {base_url}/models with the profile's key, parsed the
// kind's way; the profile's own model stays as it is.
void TestOllamaModels::profile_models_come_from_its_service() {
    QFETCH(QString, kind);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, key_header);
    QFETCH(QByteArray, key_value);
    QFETCH(QStringList, models);
    TempDataDir data;
    HttpServer server;
    server.enqueue(HttpReply::make(200, body));
    SettingsStore store;
    // The base URL ends in "/v1/", and the request must go to "/v1/models", so the trailing slash
    // is dropped once, as in the network rule.
    QVERIFY(store.save_profile({"P", kind, server.url("/v1/"), "chosen"}));
    ModelCatalog catalog(store);
    // Only profile "P" has a key, "k-9"; each row checks that it is sent under the header its kind
    // uses.
    catalog.set_key_source([](const QString& name) { return name == "P" ? "k-9" : ""; });
    QSignalSpy changed(&catalog, &ModelCatalog::changed);
    // Making the profile active starts the listing; the test then polls until the catalogue
    // reports Ready.
    store.set_active_profile("P");
    QTRY_COMPARE_WITH_TIMEOUT(catalog.state(), ModelCatalog::State::Ready, 10000);
    QCOMPARE(catalog.models(), models);
    QCOMPARE(server.requests().at(0).path, QByteArray("/v1/models"));
    QCOMPARE(server.requests().at(0).header(key_header), key_value);
    QCOMPARE(store.active_profile()->model, QString("chosen"));
}

void TestOllamaModels::lists_sorted_names() {
    TempDataDir data;
    HttpServer server;
    // The embedding-only model is dropped, and the entry with an empty name falls back to its
    // "model" field, "from-model"; the rest come back in sorted order.
    server.enqueue(HttpReply::make(200, R"({"models":[
        {"name":"zeta:latest","model":"zeta:latest"},
        {"name":"nomic-embed-text","capabilities":["embedding"]},
        {"name":"Alpha","model":"Alpha","capabilities":["completion"]},
        {"name":"","model":"from-model"}]})"));
    OllamaModelLister lister;
    // One trailing slash is removed before "/api/tags", as for every request.
    QCOMPARE(list(lister, server.url("/")), (QStringList{"Alpha", "from-model", "zeta:latest"}));
    QCOMPARE(server.requests().value(0).method, QByteArray("GET"));
    QCOMPARE(server.requests().value(0).path, QByteArray("/api/tags"));
    // A successful listing writes no log entry.
    QCOMPARE(data.logEntries(), QStringList{});
}

void TestOllamaModels::failures_data() {
    // Every row expects an empty model list and exactly one log entry; an empty url means the
    // scripted server.
    QTest::addColumn<HttpReply>("reply");
    QTest::addColumn<QString>("url"); // empty: the scripted server
    QTest::addColumn<int>("timeout_ms");
    QTest::addColumn<QString>("entry"); // "*" at the end: a prefix

    // 150 "é" and 150 "x" make 300 characters but 450 UTF-8 bytes; the log keeps the first 200
    // characters (150 "é" and 50 "x"), so the cut is counted in characters, not bytes.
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
    QTest::newRow("not JSON") << HttpReply::make(200, "<html>") << QString() << 3000
                              << "[fetch_ollama_models_parse] parse_error: *";
    // Port 1 on the loopback address is expected to refuse the connection, giving a connection
    // error without a reply.
    QTest::newRow("refused") << HttpReply() << QString("http://127.0.0.1:1") << 3000
                             << "[fetch_ollama_models] ConnectionError: Connection refused";
    // An address without a scheme fails before any request is made, and the log quotes the address
    // as given.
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
    OllamaModelLister lister;
    lister.set_timeout_ms(timeout_ms);

    // A failed listing still emits `listed` once, with an empty list, so the helper's contract
    // holds for failures too.
    QCOMPARE(list(lister, url.isEmpty() ? server.url() : url), QStringList{});
    const QStringList entries = data.logEntries();
    QCOMPARE(entries.size(), 1);
    // A trailing "*" marks the expected entry as a prefix; chopped(1) removes it before
    // startsWith.
    if (entry.endsWith('*'))
        QVERIFY2(entries[0].startsWith(entry.chopped(1)), qPrintable(entries[0]));
    else
        QCOMPARE(entries[0], entry);
}

// Aborting (directly, by a new listing, or by destroying the lister) closes the connection at once
// and drops the old listing's answer; only the new listing is reported.
void TestOllamaModels::abort_closes_the_connection() {
    TempDataDir data;
    HttpServer slow;
    // One silent reply is queued for each of the three listings that are abandoned below.
    for (int i = 0; i < 3; ++i)
        slow.enqueue(HttpReply::silence());
    HttpServer fast;
    fast.set_handler(fake::ollama_handler({"llama3"}, {}));

    auto lister = std::make_unique<OllamaModelLister>();
    QSignalSpy listed(lister.get(), &OllamaModelLister::listed);
    lister->list(slow.url());
    // Waiting until the request has arrived makes sure there is an open connection for abort() to
    // close.
    QTRY_COMPARE(slow.requests().size(), 1);
    lister->abort();
    QVERIFY(!lister->is_running());
    QVERIFY(slow.wait_for_peer_close(0, 5000));

    // This listing is not aborted directly: starting the fast listing on the same lister has to
    // abort it.
    lister->list(slow.url());
    QTRY_COMPARE(slow.requests().size(), 2);
    QCOMPARE(list(*lister, fast.url()), QStringList{"llama3"});
    QVERIFY(slow.wait_for_peer_close(1, 5000));

    lister->list(slow.url());
    QTRY_COMPARE(slow.requests().size(), 3);
    // Destroying the lister must close the third slow connection.
    lister.reset();
    QVERIFY(slow.wait_for_peer_close(2, 5000));
    // This spy has watched all three slow listings and the fast one, and only the fast one may be
    // reported.
    QCOMPARE(listed.count(), 1); // the fast listing only
    // Aborting is not a failure, so nothing is logged.
    QCOMPARE(data.logEntries(), QStringList{});
}

QTEST_GUILESS_MAIN(TestOllamaModels)
#include "tst_ollama_models.moc"
