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

#include "popup/main_view.h"
#include "popup/popup_controller.h"
#include "popup/popup_window.h"
#include "state/settings_store.h"
#include "support/http_server.h"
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

    std::unique_ptr<TempDataDir> _data;
    std::unique_ptr<HttpServer> _server;
    std::unique_ptr<SettingsStore> _store;
    std::unique_ptr<PopupController> _popup;

    // `options` as the program's, unless a test needs shorter times.
    void start(bool ollama, PopupOptions options = {}, const QString& url = QString()) {
        _data->write(
            "software_settings.json",
            QString(R"({"use_ollama": %1, "ollama_url": "%2", "selected_model": "llama3"})")
                .arg(ollama ? "true" : "false", url.isEmpty() ? _server->url() : url)
                .toUtf8());
        _store = std::make_unique<SettingsStore>();
        options.cloud_endpoint = _server->url("/v1/openai/chat/completions");
        _popup = std::make_unique<PopupController>(*_store, ollama ? "" : "key", options);
    }

    static PopupOptions no_interval() {
        PopupOptions options;
        options.warmup_interval_ms = 0;
        return options;
    }

    void click_first_action() {
        auto* button = _popup->window().findChild<QPushButton*>("action_btn");
        QVERIFY(button);
        button->click();
    }

private slots:
    void init() {
        _data = std::make_unique<TempDataDir>();
        _server = std::make_unique<HttpServer>();
    }
    void cleanup() {
        _popup.reset();
        _store.reset();
        _server.reset();
        _data.reset();
    }

    void slide_in_warms_the_model_once_per_interval() {
        _server->set_handler(fake::ollama_handler({"llama3"}, {"ok"}));
        start(true);
        _popup->show_copied_text("some text");
        QTRY_VERIFY(_server->requests().size() >= 1);
        const HttpRequest warmup = _server->requests().at(0);
        QCOMPARE(warmup.method, QByteArray("POST"));
        QCOMPARE(nlohmann::json::parse(warmup.body.toStdString()),
                 nlohmann::json::parse(R"({"model":"llama3","messages":[],"stream":false})"));
        // Hidden and shown again within the interval: no second request.
        _popup->toggle();
        QTRY_VERIFY(!_popup->window().isVisible());
        _popup->toggle();
        QTest::qWait(300);
        QCOMPARE(warmups(*_server), 1);
        // Its answer never shows.
        const QWidget* result = _popup->window().findChild<QWidget*>("result_area");
        QVERIFY(!result || !result->isVisible());
        QVERIFY(!_popup->window().findChild<QLabel*>("error_msg")->isVisible());
    }

    void no_warmup_in_cloud_mode_or_during_a_request() {
        _server->set_handler(fake::ollama_handler({"llama3"}, {"slow", " answer"}, 800));
        start(false, no_interval());
        _popup->show_copied_text("some text");
        QTest::qWait(300);
        QCOMPARE(_server->requests().size(), 0);
        _popup.reset();
        _store.reset();

        start(true, no_interval());
        QGuiApplication::clipboard()->setText("some text");
        _popup->bring_to_front();
        QTRY_VERIFY(_server->requests().size() >= 1);
        click_first_action();
        QTRY_VERIFY(_server->requests().size() >= 2);
        QVERIFY(_popup->session().is_running());
        // Shown again while the action's request runs: that request loads the model itself.
        _popup->window().hide();
        _popup->bring_to_front();
        QTest::qWait(300);
        QCOMPARE(warmups(*_server), 1);
    }

    // A failing server is logged once per address, under its own context, without the address's
    // user name and password, and never shown.
    void failures_are_logged_once() {
        _server->set_handler([](const HttpRequest&) { return HttpReply::make(500, "{}"); });
        start(true, no_interval(),
              QString(_server->url()).replace("http://", "http://alice:password@"));
        for (int i = 0; i < 2; ++i) {
            _popup->window().hide();
            _popup->bring_to_front();
            QTRY_VERIFY(_server->requests().size() >= i + 1);
            QTest::qWait(200);
        }
        const QStringList entries = _data->logEntries();
        QCOMPARE(entries.filter("[ollama_warmup]").size(), 1);
        QVERIFY2(entries.filter("[ollama_warmup]").first().contains(" at " + _server->url()),
                 qPrintable(entries.join('\n')));
        QVERIFY2(entries.filter("alice").isEmpty(), qPrintable(entries.join('\n')));
        QVERIFY(!_popup->window().findChild<QLabel*>("error_msg")->isVisible());
    }

    // A local model that stays silent is loading: a quiet line says so until the first text.
    void silent_local_model_shows_the_loading_line() {
        _server->set_handler([](const HttpRequest& request) {
            if (is_warmup(request))
                return HttpReply::make(200, "{}");
            return fake::ollama_chat({"Hello"}, true, 900);
        });
        PopupOptions options;
        options.loading_notice_ms = 300;
        start(true, options);
        QGuiApplication::clipboard()->setText("some text");
        _popup->bring_to_front();
        click_first_action();
        auto* line = _popup->window().findChild<QLabel*>("status_line");
        QVERIFY(line);
        QTRY_VERIFY(line->isVisible());
        QCOMPARE(line->text(), QString("Loading the model…"));
        QTRY_COMPARE(_popup->session().answer(), QString("Hello"));
        QVERIFY(!line->isVisible());
    }
};

QTEST_MAIN(TestOllamaWarmup)
#include "tst_ollama_warmup.moc"
