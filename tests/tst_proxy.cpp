// Requests honour the proxy variables of the environment, read for each request, and servers on
// this computer are reached directly whatever the variables say. A local server stands in for
// the proxy: it receives requests in proxy form ("POST http://host/path").

#include "ai/action_runner.h"
#include "ai/model_catalog.h"
#include "ai/ollama_model_lister.h"
#include "support/http_server.h"

#include <QSignalSpy>
#include <QTest>

namespace {

// The text of a run, or "E:" and its error.
QString run(ActionRunner& runner, const ChatRequest& request) {
    QString text;
    bool ended = false;
    const auto c1 = QObject::connect(&runner, &ActionRunner::chunk,
                                     [&](const QString& piece) { text += piece; });
    const auto c2 = QObject::connect(&runner, &ActionRunner::finished, [&] { ended = true; });
    const auto c3 = QObject::connect(&runner, &ActionRunner::failed, [&](const QString& error) {
        text = "E:" + error;
        ended = true;
    });
    runner.set_timeout_ms(5000);
    runner.start(request);
    if (!QTest::qWaitFor([&] { return ended; }, 15000))
        text = "no end";
    QObject::disconnect(c1);
    QObject::disconnect(c2);
    QObject::disconnect(c3);
    return text;
}

ChatRequest request_to(const QString& base_url, bool stream) {
    ChatRequest request;
    request.text = "hello";
    request.prompt = "Be brief";
    request.model = "m";
    request.streaming = stream;
    request.api_key = "k";
    request.kind = ProviderKind::OpenAI;
    request.base_url = base_url;
    return request;
}

} // namespace

class TestProxy : public QObject {
    Q_OBJECT

private slots:
    void requests_go_through_the_proxy_of_the_moment() {
        HttpServer first_proxy, second_proxy, local;
        qputenv("http_proxy", first_proxy.url().toUtf8());
        qunsetenv("no_proxy");
        ActionRunner runner; // its manager is made by the first request, after the variable

        first_proxy.enqueue(fake::deepinfra_chat({"via ", "proxy"}, true));
        QCOMPARE(run(runner, request_to("http://api.example.test/v1", true)), QString("via proxy"));
        QCOMPARE(first_proxy.requests().at(0).method, QByteArray("POST"));
        QCOMPARE(first_proxy.requests().at(0).path,
                 QByteArray("http://api.example.test/v1/chat/completions"));
        QCOMPARE(first_proxy.requests().at(0).header("authorization"), QByteArray("Bearer k"));

        // Changed while the program runs: the next request uses the new proxy.
        qputenv("http_proxy", second_proxy.url().toUtf8());
        second_proxy.enqueue(fake::deepinfra_chat({"second"}, false));
        QCOMPARE(run(runner, request_to("http://api.example.test/v1", false)), QString("second"));
        QCOMPARE(second_proxy.requests().size(), 1);

        // A server on this computer is reached directly.
        local.enqueue(fake::deepinfra_chat({"direct"}, true));
        QCOMPARE(run(runner, request_to(local.url("/v1"), true)), QString("direct"));
        QCOMPARE(local.requests().at(0).path, QByteArray("/v1/chat/completions"));

        // no_proxy names hosts reached directly: this one cannot be, so the request fails
        // without reaching the proxy.
        qputenv("no_proxy", "example.test");
        QVERIFY(run(runner, request_to("http://api.example.test/v1", true)).startsWith("E:"));
        QCOMPARE(first_proxy.requests().size() + second_proxy.requests().size(), 2);

        // Model listings go the same way.
        qunsetenv("no_proxy");
        second_proxy.enqueue(HttpReply::make(200, R"({"data": [{"id": "b"}, {"id": "a"}]})"));
        OllamaModelLister lister;
        QSignalSpy listed(&lister, &OllamaModelLister::listed);
        lister.list(Provider::make(ProviderKind::OpenAI, "http://api.example.test/v1"), "k");
        QVERIFY(listed.wait(10000));
        QCOMPARE(second_proxy.requests().last().path,
                 QByteArray("http://api.example.test/v1/models"));
        QCOMPARE(listed.at(0).at(1).toStringList().size(), 2);
        qunsetenv("http_proxy");
    }
};

QTEST_GUILESS_MAIN(TestProxy)
#include "tst_proxy.moc"
