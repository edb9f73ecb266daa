// Local models: the popup asks Ollama to load the selected model when it slides in (at most once
// per interval, never during an action's request, never in cloud mode, never visible), and says
// when a local model stays silent.
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QtTest>
#include <memory>
#include <nlohmann/json.hpp>

#include "ai/ollama_warmup.h"
#include "popup/main_view.h"
#include "popup/popup_controller.h"
#include "popup/popup_window.h"
#include "state/settings_store.h"
#include "support/http_server.h"
#include "support/popup_fixture.h"
#include "support/test_env.h"

namespace {

bool is_warmup(const HttpRequest& request) {
    if (request.path != "/api/chat")
        return false;
    const auto body = nlohmann::json::parse(request.body.toStdString(), nullptr, false);
    return body.is_object() && body.contains("messages") && body["messages"].empty();
}

int warmups(const HttpServer& server) {
    int count = 0;
    for (const HttpRequest& request : server.requests())
        count += is_warmup(request) ? 1 : 0;
    return count;
}

} // namespace

class TestOllamaWarmup : public QObject {
    Q_OBJECT

    std::unique_ptr<PopupFixture> _fx;

    // `options` as the program's, unless a test needs shorter times.
    void start(bool ollama, const PopupOptions& options = {}, const QString& url = QString()) {
        _fx->start(QString(R"({"use_ollama": %1, "ollama_url": "%2", "selected_model": "llama3"})")
                       .arg(ollama ? "true" : "false", url.isEmpty() ? server().url() : url)
                       .toUtf8(),
                   ollama ? "" : "key", options);
    }
    PopupController& popup() { return *_fx->controller; }
    HttpServer& server() { return _fx->server; }

    static PopupOptions no_interval() {
        PopupOptions options;
        options.warmup_interval_ms = 0;
        return options;
    }

    void click_first_action() {
        auto* button = popup().window().findChild<QPushButton*>("action_btn");
        QVERIFY(button);
        button->click();
    }

private slots:
    void init() { _fx = std::make_unique<PopupFixture>(); }
    void cleanup() { _fx.reset(); }

    void slide_in_warms_the_model_once_per_interval() {
        server().set_handler(fake::ollama_handler({"llama3"}, {"ok"}));
        start(true);
        popup().show_copied_text("some text");
        QTRY_VERIFY(server().requests().size() >= 1);
        const HttpRequest warmup = server().requests().at(0);
        QCOMPARE(warmup.method, QByteArray("POST"));
        QCOMPARE(nlohmann::json::parse(warmup.body.toStdString()),
                 nlohmann::json::parse(R"({"model":"llama3","messages":[],"stream":false})"));
        // Hidden and shown again within the interval: no second request.
        popup().toggle();
        QTRY_VERIFY(!popup().window().isVisible());
        popup().toggle();
        QTest::qWait(300);
        QCOMPARE(warmups(server()), 1);
        // Its answer never shows.
        const QWidget* result = popup().window().findChild<QWidget*>("result_area");
        QVERIFY(!result || !result->isVisible());
        QVERIFY(!popup().window().findChild<QLabel*>("error_msg")->isVisible());
    }

    void no_warmup_in_cloud_mode_or_during_a_request() {
        server().set_handler(fake::ollama_handler({"llama3"}, {"slow", " answer"}, 800));
        start(false, no_interval());
        popup().show_copied_text("some text");
        QTest::qWait(300);
        QCOMPARE(server().requests().size(), 0);
        _fx->controller.reset();
        _fx->store.reset();

        start(true, no_interval());
        QGuiApplication::clipboard()->setText("some text");
        popup().bring_to_front();
        QTRY_VERIFY(server().requests().size() >= 1);
        click_first_action();
        QTRY_VERIFY(server().requests().size() >= 2);
        QVERIFY(popup().session().is_running());
        // Shown again while the action's request runs: that request loads the model itself.
        popup().window().hide();
        popup().bring_to_front();
        QTest::qWait(300);
        QCOMPARE(warmups(server()), 1);
    }

    // A failing server is logged once per address, under its own context, without the address's
    // user name and password, and never shown.
    void failures_are_logged_once() {
        server().set_handler([](const HttpRequest&) { return HttpReply::make(500, "{}"); });
        start(true, no_interval(),
              QString(server().url()).replace("http://", "http://alice:password@"));
        for (int i = 0; i < 2; ++i) {
            popup().window().hide();
            popup().bring_to_front();
            QTRY_VERIFY(server().requests().size() >= i + 1);
            QTest::qWait(200);
        }
        const QStringList entries = _fx->data.logEntries();
        QCOMPARE(entries.filter("[ollama_warmup]").size(), 1);
        QVERIFY2(entries.filter("[ollama_warmup]").first().contains(" at " + server().url()),
                 qPrintable(entries.join('\n')));
        QVERIFY2(entries.filter("alice").isEmpty(), qPrintable(entries.join('\n')));
        QVERIFY(!popup().window().findChild<QLabel*>("error_msg")->isVisible());
    }

    // The answer's body is never read: against a server that floods it, the exchange ends at the
    // head, with memory as it was. A trailing slash of the address is dropped once.
    void body_is_never_read() {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("AddressSanitizer keeps freed memory in quarantine, so resident memory says "
              "nothing here; the normal build checks the bound");
#endif
        HttpReply flood = HttpReply::make(200, {}).framed(HttpReply::Framing::Chunked);
        const QByteArray mebibyte(1024 * 1024, 'x');
        for (int i = 0; i < 2048; ++i)
            flood.piece(mebibyte);
        server().enqueue(flood.end_with(HttpReply::Ending::Hang));
        OllamaWarmup warmup;
        QSignalSpy done(&warmup, &OllamaWarmup::done);
        const qint64 before = peak_resident_mib();
        warmup.warm(server().url("/"), "llama3");
        QVERIFY(done.wait(10000));
        QVERIFY(!warmup.is_running());
        QVERIFY(server().wait_for_peer_close(0, 5000));
        QCOMPARE(server().requests().value(0).path, QByteArray("/api/chat"));
        const qint64 growth = peak_resident_mib() - before;
        QVERIFY2(growth < 48, qPrintable(QString("peak grew by %1 MiB").arg(growth)));
        QVERIFY(_fx->data.logEntries().filter("[ollama_warmup]").isEmpty());
    }

    // A local model that stays silent is loading: a quiet line says so until the first text.
    void silent_local_model_shows_the_loading_line() {
        server().set_handler([](const HttpRequest& request) {
            if (is_warmup(request))
                return HttpReply::make(200, "{}");
            return fake::ollama_chat({"Hello"}, true, 900);
        });
        PopupOptions options;
        options.loading_notice_ms = 300;
        start(true, options);
        QGuiApplication::clipboard()->setText("some text");
        popup().bring_to_front();
        click_first_action();
        auto* line = popup().window().findChild<QLabel*>("status_line");
        QVERIFY(line);
        QTRY_VERIFY(line->isVisible());
        QCOMPARE(line->text(), QString("Loading the model…"));
        QTRY_COMPARE(popup().session().answer(), QString("Hello"));
        QVERIFY(!line->isVisible());
    }
};

QTEST_MAIN(TestOllamaWarmup)
#include "tst_ollama_warmup.moc"
