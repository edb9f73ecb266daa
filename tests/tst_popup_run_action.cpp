// Running an action in the popup against a scripted local server that answers like Ollama or
// like DeepInfra: waiting state, streamed answers, errors, replacing a running request, copying.
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QtTest>
#include <memory>
#include <nlohmann/json.hpp>

#include "ai/ai_worker.h"
#include "app/scale.h"
#include "platform/keyboard_hook.h"
#include "popup/clipboard_popup.h"
#include "support/http_server.h"
#include "support/test_env.h"
#include "widgets/action_row.h"
#include "widgets/hover_button.h"
#include "widgets/spinner_widget.h"

Q_DECLARE_METATYPE(HttpReply)
Q_DECLARE_METATYPE(Settings)

namespace {

const QString CLOUD_PATH = "/v1/openai/chat/completions";

QString builtin_label(int index) {
    return DEFAULT_ACTIONS_DEFINITIONS().at(index).first;
}
QString builtin_prompt(int index) {
    return DEFAULT_ACTIONS_DEFINITIONS().at(index).second;
}

// The (system, user) contents of a chat request body.
std::pair<QString, QString> messages_of(const HttpRequest& request) {
    const auto body = nlohmann::json::parse(request.body.toStdString());
    return {QString::fromStdString(body["messages"][0]["content"].get<std::string>()),
            QString::fromStdString(body["messages"][1]["content"].get<std::string>())};
}

// One streamed Ollama line per (text, delay) pair, then the closing "done" line.
HttpReply ollama_stream(const QList<std::pair<QString, int>>& chunks) {
    HttpReply reply = HttpReply::make(200, {}, "application/x-ndjson");
    reply.framed(HttpReply::Framing::Chunked);
    for (const auto& [text, delay] : chunks)
        reply.piece(fake::ollama_chat_line(text), delay);
    return reply.piece(fake::ollama_chat_line("", true));
}

// Posts a left click to the event queue, so it is handled whenever events are next processed.
void post_click(QWidget* w) {
    const QPointF local = QRectF(w->rect()).center();
    const QPointF global = w->mapToGlobal(local);
    QCoreApplication::postEvent(w, new QMouseEvent(QEvent::MouseButtonPress, local, global,
                                                   Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(w, new QMouseEvent(QEvent::MouseButtonRelease, local, global,
                                                   Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
}

} // namespace

class TestPopupRunAction : public QObject {
    Q_OBJECT

    std::unique_ptr<TempDataDir> _data;
    std::unique_ptr<HttpServer> _server;
    std::unique_ptr<ClipboardPopup> _popup;

    ClipboardPopup& popup() { return *_popup; }
    HttpServer& server() { return *_server; }

    // Provider and model in the popup's record; read afresh by every request.
    void use(bool ollama, bool streaming, const Settings& model = "llama3") {
        popup().settings["use_ollama"] = ollama;
        popup().settings["enable_streaming"] = streaming;
        popup().settings["selected_model"] = model;
    }

    void click_action(int index, const QString& clipboard = "some text") {
        QGuiApplication::clipboard()->setText(clipboard);
        popup().action_row(builtin_label(index))->action_btn->click();
    }

    bool request_buttons_enabled(bool enabled) {
        for (const auto& [label, row] : popup().action_rows)
            if (row->action_btn->isEnabled() != enabled)
                return false;
        return popup().settings_btn->isEnabled() == enabled &&
               popup().create_btn->isEnabled() == enabled;
    }

    // Waits until every worker the popup started has finished and been released.
    void wait_for_workers() {
        QPointer<AIWorker> current = popup().worker;
        QTRY_VERIFY_WITH_TIMEOUT(current.isNull(), 15000);
    }

private slots:
    void init() {
        _data = std::make_unique<TempDataDir>();
        _server = std::make_unique<HttpServer>();
        set_cloud_endpoint_for_tests(_server->url(CLOUD_PATH));
        _popup = std::make_unique<ClipboardPopup>("test-key");
        popup().settings["ollama_url"] = server().url().toStdString();
        popup().settings["auto_copy"] = false;
        popup().show();
    }

    void cleanup() {
        if (_popup && _popup->worker)
            _popup->worker->wait(15000);
        _popup.reset();
        _server.reset();
        set_cloud_endpoint_for_tests({});
        _data.reset();
    }

    // The popups registered the global shortcut, which may have started the keyboard listener.
    void cleanupTestCase() { platform::stop_listener(); }

    void answerIsShown_data() {
        QTest::addColumn<bool>("ollama");
        QTest::addColumn<bool>("streaming");
        QTest::addColumn<bool>("auto_copy");
        QTest::addColumn<QStringList>("chunks");
        QTest::addColumn<QStringList>("clipboard_history");

        const QStringList three{"Hel", "lo", " world"};
        QTest::newRow("ollama streamed, auto-copy")
            << true << true << true << three << QStringList{"Hel", "Hello", "Hello world"};
        QTest::newRow("ollama whole") << true << false << false << three << QStringList{};
        QTest::newRow("cloud streamed") << false << true << false << three << QStringList{};
        QTest::newRow("cloud whole, auto-copy")
            << false << false << true << three << QStringList{"Hello world"};

        // Many chunks queued at once are all appended during the first chunk's re-fit and must
        // keep their order.
        QStringList many;
        for (int i = 0; i < 60; ++i)
            many << QString("c%1 ").arg(i);
        QTest::newRow("ollama burst of chunks") << true << true << false << many << QStringList{};
    }

    void answerIsShown() {
        QFETCH(bool, ollama);
        QFETCH(bool, streaming);
        QFETCH(bool, auto_copy);
        QFETCH(QStringList, chunks);
        QFETCH(QStringList, clipboard_history);

        use(ollama, streaming);
        popup().settings["auto_copy"] = auto_copy;
        server().enqueue(ollama ? fake::ollama_chat(chunks, streaming, 0)
                                : fake::deepinfra_chat(chunks, streaming, 0));
        const QString sent = "  Some text\nwith two lines  \n";

        QStringList clipboard_changes;
        click_action(0, sent);
        connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this,
                [&] { clipboard_changes << QGuiApplication::clipboard()->text(); });

        // Waiting: the worker's signals can only arrive once control returns to the event loop.
        QVERIFY(popup().spinner->isSpinning());
        QVERIFY(request_buttons_enabled(false));
        QVERIFY(popup().result_area->isHidden());
        QVERIFY(popup().copy_btn->isHidden());
        QVERIFY(popup().error_label->isHidden());

        const QString answer = streaming ? chunks.join("") : chunks.join("").trimmed();
        QTRY_COMPARE_WITH_TIMEOUT(popup()._full_result_text, answer, 10000);
        wait_for_workers();
        QCOMPARE(popup().result_area->toPlainText(), answer);
        QVERIFY(popup().result_area->isVisible());
        QCOMPARE(popup().result_area->height(), S(90));
        QVERIFY(popup().copy_btn->isVisible());
        QVERIFY(!popup().spinner->isSpinning());
        QVERIFY(request_buttons_enabled(true));
        QVERIFY(popup().error_label->isHidden());
        QCOMPARE(clipboard_changes, clipboard_history);
        disconnect(QGuiApplication::clipboard(), nullptr, this, nullptr);

        // The clipboard's text at the click, untrimmed, with the action's prompt.
        QCOMPARE(server().requests().size(), 1);
        const HttpRequest request = server().requests().at(0);
        QCOMPARE(request.path, ollama ? QByteArray("/api/chat") : CLOUD_PATH.toUtf8());
        if (!ollama)
            QCOMPARE(request.header("Authorization"), QByteArray("Bearer test-key"));
        QCOMPARE(messages_of(request), std::make_pair(builtin_prompt(0), sent));
    }

    void blankClipboardStartsNothing() {
        use(true, true);
        server().set_handler(fake::ollama_handler({"llama3"}, {"x"}));
        click_action(0, " \n\t ");
        QVERIFY(!popup().spinner->isSpinning());
        QVERIFY(request_buttons_enabled(true));
        QVERIFY(popup().worker.isNull());
        QTest::qWait(300);
        QCOMPARE(server().requests().size(), 0);
    }

    void errorShowsBelowPartialAnswer_data() {
        QTest::addColumn<HttpReply>("reply");
        QTest::addColumn<QString>("partial");
        QTest::addColumn<QString>("error_start");

        HttpReply broken = HttpReply::make(200, {}, "text/event-stream");
        broken.framed(HttpReply::Framing::Chunked)
            .piece(fake::sse_event(R"({"choices":[{"delta":{"content":"Par"}}]})"))
            .piece(fake::sse_event(R"({"choices":[{"delta":{"content":"tial"}}]})"), 50)
            .end_with(HttpReply::Ending::Drop);
        QTest::newRow("stream breaks") << broken << "Partial"
                                       << "⚠  Error: ";
        QTest::newRow("bad key") << HttpReply::make(401, R"({"detail":"nope"})") << ""
                                 << "⚠  Invalid API key. Please check and try again.";
    }

    void errorShowsBelowPartialAnswer() {
        QFETCH(HttpReply, reply);
        QFETCH(QString, partial);
        QFETCH(QString, error_start);

        use(false, true);
        server().enqueue(reply);
        click_action(1);
        QTRY_VERIFY_WITH_TIMEOUT(popup().error_label->isVisible(), 10000);
        QVERIFY2(popup().error_label->text().startsWith(error_start),
                 qPrintable(popup().error_label->text()));
        QVERIFY(popup().error_label->text().size() > QString("⚠  Error: ").size());
        QVERIFY(!popup().spinner->isSpinning());
        QVERIFY(request_buttons_enabled(true));
        QCOMPARE(popup().result_area->isVisible(), !partial.isEmpty());
        QCOMPARE(popup()._full_result_text, partial);
        if (!partial.isEmpty())
            QCOMPARE(popup().result_area->toPlainText(), partial);
        wait_for_workers();
    }

    // A stream that carries no text ends with neither a chunk nor an error.
    void noOutputLeavesWaitingState_data() {
        QTest::addColumn<bool>("ollama");
        QTest::addColumn<HttpReply>("reply");
        QTest::newRow("ollama, only the done line") << true << fake::ollama_chat({}, true);
        QTest::newRow("cloud, role and finish only") << false << fake::deepinfra_chat({}, true);
        QTest::newRow("cloud, only [DONE]")
            << false
            << HttpReply::make(200, "data: [DONE]\n\n", "text/event-stream")
                   .framed(HttpReply::Framing::Chunked);
    }

    void noOutputLeavesWaitingState() {
        QFETCH(bool, ollama);
        QFETCH(HttpReply, reply);
        use(ollama, true);
        server().enqueue(reply);
        click_action(2);
        QTRY_VERIFY_WITH_TIMEOUT(!popup().spinner->isSpinning(), 10000);
        QCOMPARE(popup().error_label->text(), QString("⚠  The model returned no text."));
        QVERIFY(popup().error_label->isVisible());
        QVERIFY(request_buttons_enabled(true));
        QVERIFY(popup().result_area->isHidden());
        QCOMPARE(server().requests().size(), 1);
    }

    // A final chunk or error queued just before the thread ends is not mistaken for no output.
    void lastSignalBeatsEndOfThread() {
        use(false, true);
        server().enqueue(fake::deepinfra_chat({"only"}, true));
        click_action(0);
        // Block the GUI thread until the run is over, so the chunk and the end of the thread are
        // both queued.
        QPointer<AIWorker> worker = popup().worker;
        QVERIFY(worker->wait(10000));
        QTRY_COMPARE_WITH_TIMEOUT(popup()._full_result_text, QString("only"), 5000);
        QTRY_VERIFY(popup().worker.isNull());
        QVERIFY(popup().error_label->isHidden());
    }

    void ollamaWithoutModelIsRefused_data() {
        QTest::addColumn<Settings>("model");
        QTest::newRow("empty") << Settings("");
        QTest::newRow("no value") << Settings(nullptr);
    }

    void ollamaWithoutModelIsRefused() {
        QFETCH(Settings, model);
        // A previous answer is on screen first.
        use(true, true);
        server().set_handler(fake::ollama_handler({"llama3"}, {"first answer"}));
        click_action(0);
        QTRY_VERIFY_WITH_TIMEOUT(popup().result_area->isVisible(), 10000);
        wait_for_workers();

        use(true, true, model);
        click_action(1);
        QCOMPARE(popup().error_label->text(),
                 QString("⚠  No Ollama models installed. Run `ollama pull <model>` first."));
        QVERIFY(popup().error_label->isVisible());
        QVERIFY(popup().result_area->isHidden());
        QVERIFY(popup().copy_btn->isHidden());
        QVERIFY(!popup().spinner->isSpinning());
        QVERIFY(request_buttons_enabled(true));
        QVERIFY(popup().worker.isNull());
        QCOMPARE(server().requests().size(), 1);
    }

    // A click while an answer streams: the old request's queued and later chunks never show, the
    // new one starts from an empty box, and the old worker is released only after it has ended
    // although it outlives the 2000 ms wait.
    void newClickDropsOldRequest() {
        use(true, true);
        server().enqueue(ollama_stream(
            {{"old-1 ", 0}, {"old-2 ", 300}, {"old-3 ", 0}, {"old-4 ", 0}, {"old-late ", 5000}}));
        server().enqueue(ollama_stream({{"new ", 1000}, {"answer", 0}}));

        click_action(0);
        QTRY_COMPARE_WITH_TIMEOUT(popup()._full_result_text, QString("old-1 "), 10000);
        QPointer<AIWorker> old_worker = popup().worker;
        // Let the burst of old chunks pile up in the GUI thread's queue.
        QThread::msleep(1000);

        click_action(1);
        // The queued old chunks were handled (and dropped) during the re-fit of the dispatch.
        QVERIFY(popup().spinner->isSpinning());
        QVERIFY(request_buttons_enabled(false));
        QVERIFY(popup().result_area->isHidden());
        QVERIFY(popup().worker != old_worker);

        QTRY_COMPARE_WITH_TIMEOUT(popup()._full_result_text, QString("new answer"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(old_worker.isNull(), 15000);
        QCOMPARE(popup().result_area->toPlainText(), QString("new answer"));
        QCOMPARE(server().requests().size(), 2);
        QCOMPARE(messages_of(server().requests().at(1)).first, builtin_prompt(1));
    }

    // Two clicks queued while an answer streams start one new request: the second reaches a
    // disabled button.
    void queuedSecondClickIsIgnored() {
        use(true, true);
        server().enqueue(ollama_stream({{"a", 0}, {"b", 400}, {"c", 400}}));
        server().enqueue(ollama_stream({{"second", 300}}));
        server().enqueue(ollama_stream({{"third", 0}}));
        click_action(0);
        QTRY_COMPARE_WITH_TIMEOUT(popup()._full_result_text, QString("a"), 10000);

        post_click(popup().action_row(builtin_label(1))->action_btn);
        post_click(popup().action_row(builtin_label(2))->action_btn);
        QTRY_COMPARE_WITH_TIMEOUT(popup()._full_result_text, QString("second"), 10000);
        wait_for_workers();
        QTest::qWait(500);
        QCOMPARE(server().requests().size(), 2);
        QCOMPARE(popup()._full_result_text, QString("second"));
    }

    // Each click has its own 1500 ms timer: a second click 1 s after the first does not hold the
    // label back.
    void copyResultLabel() {
        use(true, false);
        server().enqueue(fake::ollama_chat({"The answer"}, false));
        click_action(0);
        QTRY_VERIFY_WITH_TIMEOUT(popup().copy_btn->isVisible(), 10000);
        QGuiApplication::clipboard()->setText("something else");

        QElapsedTimer clock;
        clock.start();
        popup().copy_btn->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("The answer"));
        QCOMPARE(popup().copy_btn->text(), QString("Copied!"));
        QTest::qWait(1000);
        if (popup().copy_btn->text() != "Copied!")
            QSKIP("The event loop was too slow to place the second click in time");
        const qint64 second_click = clock.elapsed();
        popup().copy_btn->click();
        QCOMPARE(popup().copy_btn->text(), QString("Copied!"));
        QTRY_COMPARE_WITH_TIMEOUT(popup().copy_btn->text(), QString("Copy result"), 5000);
        QVERIFY2(clock.elapsed() - second_click < 1450,
                 "the label came back only after the second click's own delay");
    }
};

QTEST_MAIN(TestPopupRunAction)
#include "tst_popup_run_action.moc"
