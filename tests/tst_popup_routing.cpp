// Each action goes to its own provider: two local servers of different kinds, an action routed to
// each through the settings file, run from the real popup with the profiles' keys from the real
// credential store. The keys appear in the request headers and nowhere else.

#include <QApplication>
#include <QClipboard>
#include <QPushButton>
#include <QtTest>
#include <nlohmann/json.hpp>

#include "popup/popup_controller.h"
#include "popup/popup_window.h"
#include "state/credentials.h"
#include "state/settings_store.h"
#include "support/http_server.h"
#include "support/test_env.h"
#include "widgets/action_row.h"

namespace {

const QString CLAUDE_KEY = "sk-ant-routing-7f3a91";
const QString GEMINI_KEY = "AIza-routing-52c8e0";

QByteArray sse(const nlohmann::json& json) {
    return "data: " + QByteArray::fromStdString(json.dump()) + "\n\n";
}

HttpReply anthropic_answer(const QString& text) {
    return HttpReply::make(
        200,
        "event: message_start\n" + sse({{"type", "message_start"}, {"message", {{"id", "m"}}}}) +
            "event: content_block_delta\n" +
            sse({{"type", "content_block_delta"},
                 {"index", 0},
                 {"delta", {{"type", "text_delta"}, {"text", text.toStdString()}}}}) +
            "event: message_stop\n" + sse({{"type", "message_stop"}}),
        "text/event-stream");
}

HttpReply gemini_answer(const QString& text) {
    return HttpReply::make(
        200,
        sse({{"candidates",
              {{{"content", {{"role", "model"}, {"parts", {{{"text", text.toStdString()}}}}}}}}}}),
        "text/event-stream");
}

nlohmann::json body_of(const HttpRequest& request) {
    return nlohmann::json::parse(request.body.toStdString());
}

} // namespace

class TestPopupRouting : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(store_secret(profile_key_account("Claude"), CLAUDE_KEY).ok);
        QVERIFY(store_secret(profile_key_account("Gem"), GEMINI_KEY).ok);
    }

    void cleanupTestCase() {
        delete_secret(profile_key_account("Claude"));
        delete_secret(profile_key_account("Gem"));
    }

    void each_action_streams_from_its_own_provider() {
        TempDataDir data;
        HttpServer claude, gemini, cloud;
        Settings record = default_settings();
        record["format_answers"] = false;
        record["providers"] = {
            {{"name", "Claude"},
             {"kind", "anthropic"},
             {"base_url", claude.url("/v1/").toStdString()},
             {"model", "claude-m"}},
            {{"name", "Gem"},
             {"kind", "gemini"},
             {"base_url", gemini.url("/v1beta").toStdString()},
             {"model", "gem-m"}},
        };
        record["provider"] = "Gem";
        record["action_options"] = {{"Summarize", {{"provider", "Claude"}, {"temperature", 0.2}}},
                                    {"Make formal", {{"model", "gem-pro"}}}};
        data.write("software_settings.json", QByteArray::fromStdString(dump_settings(record)));

        CoutCapture out;
        SettingsStore store;
        PopupOptions options;
        options.cloud_endpoint = cloud.url("/v1/openai/chat/completions");
        PopupController popup(store, "cloud-key", options);
        popup.window().show();

        auto row = [&](const QString& label) -> ActionRow* {
            for (ActionRow* r : popup.window().findChildren<ActionRow*>())
                if (r->label() == label)
                    return r;
            qFatal("no row %s", qPrintable(label));
        };
        QCOMPARE(row("Summarize")->toolTip(), QString("Model: claude-m (Claude)"));
        QCOMPARE(row("Fix grammar")->toolTip(), QString("Model: gem-m (Gem)"));
        QCOMPARE(row("Make formal")->toolTip(), QString("Model: gem-pro (Gem)"));

        auto run = [&](const QString& label, const QString& answer) {
            QGuiApplication::clipboard()->setText("the copied text");
            row(label)->findChild<QPushButton*>("action_btn")->click();
            QTRY_COMPARE_WITH_TIMEOUT(popup.session().answer(), answer, 10000);
            QTRY_VERIFY_WITH_TIMEOUT(!popup.session().is_running(), 10000);
        };

        claude.enqueue(anthropic_answer("from claude"));
        run("Summarize", "from claude");
        QCOMPARE(claude.requests().size(), 1);
        const HttpRequest to_claude = claude.requests().at(0);
        QCOMPARE(to_claude.path, QByteArray("/v1/messages"));
        QCOMPARE(to_claude.header("x-api-key"), CLAUDE_KEY.toUtf8());
        QVERIFY(to_claude.header("authorization").isEmpty());
        const auto claude_body = body_of(to_claude);
        QCOMPARE(claude_body["model"], "claude-m");
        QCOMPARE(claude_body["temperature"], 0.2);
        QCOMPARE(claude_body["system"], default_action_definitions()[3].second.toStdString());
        QCOMPARE(claude_body["messages"][0]["content"], "the copied text");

        gemini.enqueue(gemini_answer("from gemini"));
        run("Fix grammar", "from gemini");
        gemini.enqueue(gemini_answer("formal gemini"));
        run("Make formal", "formal gemini");
        QCOMPARE(gemini.requests().size(), 2);
        const HttpRequest to_gemini = gemini.requests().at(0);
        QCOMPARE(to_gemini.path, QByteArray("/v1beta/models/gem-m:streamGenerateContent?alt=sse"));
        QCOMPARE(to_gemini.header("x-goog-api-key"), GEMINI_KEY.toUtf8());
        QVERIFY(to_gemini.header("x-api-key").isEmpty());
        QCOMPARE(body_of(to_gemini)["generationConfig"]["temperature"], 0.7);
        QCOMPARE(gemini.requests().at(1).path,
                 QByteArray("/v1beta/models/gem-pro:streamGenerateContent?alt=sse"));

        // Choosing the built-in service: actions without a provider of their own go there.
        store.set_provider(false, "some/model");
        cloud.enqueue(fake::deepinfra_chat({"from cloud"}, true));
        run("Fix grammar", "from cloud");
        QCOMPARE(cloud.requests().at(0).header("authorization"), QByteArray("Bearer cloud-key"));
        QCOMPARE(row("Fix grammar")->toolTip(), QString("Model: some/model (DeepInfra)"));
        QCOMPARE(claude.requests().size(), 1);

        // The keys were sent, never printed, logged or saved.
        for (const QString& key : {CLAUDE_KEY, GEMINI_KEY}) {
            QVERIFY(!QString::fromStdString(out.text()).contains(key));
            QVERIFY(!data.read("software_settings.json").contains(key.toUtf8()));
            QVERIFY(!data.logEntries().join("\n").contains(key));
        }
    }
};

QTEST_MAIN(TestPopupRouting)
#include "tst_popup_routing.moc"
