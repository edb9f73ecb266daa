// Running an action in the popup against a scripted local server that answers like Ollama or
// like DeepInfra: waiting state, streamed answers, errors, replacing and stopping a running
// request, copying the answer.
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTextEdit>
#include <QThread>
#include <QtTest>
#include <memory>
#include <nlohmann/json.hpp>

#include "core/scale.h"
#include "popup/popup_controller.h"
#include "popup/popup_window.h"
#include "state/settings_store.h"
#include "support/http_server.h"
#include "support/popup_fixture.h"
#include "support/test_env.h"
#include "widgets/action_row.h"
#include "widgets/spinner_widget.h"

Q_DECLARE_METATYPE(HttpReply)

namespace {

const QString CLOUD_PATH = "/v1/openai/chat/completions";

QString builtin_label(int index) {
    return default_action_definitions().at(index).first;
}
QString builtin_prompt(int index) {
    return default_action_definitions().at(index).second;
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

    std::unique_ptr<PopupFixture> _fx;

    PopupController& popup() { return *_fx->controller; }
    PopupWindow& window() { return _fx->window(); }
    HttpServer& server() { return _fx->server; }

    // Starts the popup on a record with this provider, as the program does at start.
    void start(bool ollama, bool streaming, bool auto_copy = false,
               const Settings& model = "llama3") {
        Settings record = default_settings();
        record["use_ollama"] = ollama;
        record["enable_streaming"] = streaming;
        record["auto_copy"] = auto_copy;
        record["selected_model"] = model;
        record["ollama_url"] = server().url().toStdString();
        // The answer as plain text, so the box shows exactly what arrived (rendering has tests
        // of its own).
        record["format_answers"] = false;
        _fx->start(QByteArray::fromStdString(dump_settings(record)), "test-key");
        window().show();
    }

    template <typename T> T* part(const char* name) {
        T* widget = window().findChild<T*>(name);
        if (!widget)
            qFatal("the popup has no %s", name);
        return widget;
    }
    SpinnerWidget* spinner() { return part<SpinnerWidget>("spinner"); }
    QTextEdit* result_area() { return part<QTextEdit>("result_area"); }
    // The result box is made by the first answer; until then it counts as hidden.
    bool result_hidden() {
        auto* box = window().findChild<QTextEdit*>("result_area");
        return !box || box->isHidden();
    }
    bool result_visible() {
        auto* box = window().findChild<QTextEdit*>("result_area");
        return box && box->isVisible();
    }
    QPushButton* copy_btn() { return part<QPushButton>("copy_btn"); }
    QPushButton* stop_btn() { return part<QPushButton>("stop_btn"); }
    QLabel* error_label() { return part<QLabel>("error_msg"); }

    // The rows shown now; replaced rows are hidden until they are released.
    QList<ActionRow*> rows() {
        QList<ActionRow*> shown;
        for (ActionRow* row : window().findChildren<ActionRow*>())
            if (!row->isHidden())
                shown << row;
        return shown;
    }
    QPushButton* action_button(const QString& label) {
        for (ActionRow* row : rows())
            if (row->label() == label)
                return row->findChild<QPushButton*>("action_btn");
        qFatal("no action row %s", qPrintable(label));
        return nullptr;
    }

    void click_action(int index, const QString& clipboard = "some text") {
        QGuiApplication::clipboard()->setText(clipboard);
        action_button(builtin_label(index))->click();
    }

    bool request_buttons_enabled(bool enabled) {
        for (ActionRow* row : rows())
            if (row->is_action_enabled() != enabled)
                return false;
        return part<QWidget>("settings_btn")->isEnabled() == enabled &&
               part<QPushButton>("create_btn")->isEnabled() == enabled;
    }

    // The popup after a request ended: nothing turns, everything can be clicked again.
    bool is_idle() {
        return !popup().session().is_running() && !spinner()->is_spinning() &&
               stop_btn()->isHidden() && request_buttons_enabled(true);
    }

private slots:
    void init() { _fx = std::make_unique<PopupFixture>(); }

    void cleanup() { _fx.reset(); }

    void answerIsShown_data() {
        QTest::addColumn<bool>("ollama");
        QTest::addColumn<bool>("streaming");
        QTest::addColumn<bool>("auto_copy");
        QTest::addColumn<QStringList>("chunks");

        const QStringList three{"Hel", "lo", " world"};
        QTest::newRow("ollama streamed, auto-copy") << true << true << true << three;
        QTest::newRow("ollama whole") << true << false << false << three;
        QTest::newRow("cloud streamed") << false << true << false << three;
        QTest::newRow("cloud whole, auto-copy") << false << false << true << three;

        // Many chunks arriving at once keep their order.
        QStringList many;
        for (int i = 0; i < 60; ++i)
            many << QString("c%1 ").arg(i);
        QTest::newRow("ollama burst of chunks") << true << true << false << many;
    }

    void answerIsShown() {
        QFETCH(bool, ollama);
        QFETCH(bool, streaming);
        QFETCH(bool, auto_copy);
        QFETCH(QStringList, chunks);

        start(ollama, streaming, auto_copy);
        server().enqueue(ollama ? fake::ollama_chat(chunks, streaming, 0)
                                : fake::deepinfra_chat(chunks, streaming, 0));
        const QString sent = "  Some text\nwith two lines  \n";

        QStringList clipboard_changes;
        click_action(0, sent);
        connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this,
                [&] { clipboard_changes << QGuiApplication::clipboard()->text(); });

        // Waiting: the answer can only arrive once control returns to the event loop.
        QVERIFY(spinner()->is_spinning());
        QVERIFY(stop_btn()->isVisible());
        QVERIFY(request_buttons_enabled(false));
        QVERIFY(result_hidden());
        QVERIFY(copy_btn()->isHidden());
        QVERIFY(error_label()->isHidden());

        const QString answer = streaming ? chunks.join("") : chunks.join("").trimmed();
        QTRY_COMPARE_WITH_TIMEOUT(popup().session().answer(), answer, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(is_idle(), 10000);
        QCOMPARE(result_area()->toPlainText(), answer);
        QVERIFY(result_visible());
        // A short answer: the box has the height it asks for.
        QCOMPARE(result_area()->height(), result_area()->sizeHint().height());
        QVERIFY(copy_btn()->isVisible());
        QVERIFY(error_label()->isHidden());
        disconnect(QGuiApplication::clipboard(), nullptr, this, nullptr);
        // Auto-copy: growing parts of the answer, the last write the whole of it.
        if (auto_copy) {
            QVERIFY(!clipboard_changes.isEmpty());
            QCOMPARE(clipboard_changes.last(), answer);
            for (const QString& copied : clipboard_changes)
                QVERIFY2(answer.startsWith(copied), qPrintable(copied));
        } else {
            QCOMPARE(clipboard_changes, QStringList{});
        }

        // The clipboard's text at the click, untrimmed, with the action's prompt.
        QCOMPARE(server().requests().size(), 1);
        const HttpRequest request = server().requests().at(0);
        QCOMPARE(request.path, ollama ? QByteArray("/api/chat") : CLOUD_PATH.toUtf8());
        if (!ollama)
            QCOMPARE(request.header("Authorization"), QByteArray("Bearer test-key"));
        QCOMPARE(messages_of(request), std::make_pair(builtin_prompt(0), sent));
    }

    // The text and the end of the stream in one read: the text is not mistaken for no output.
    void wholeStreamInOneRead() {
        start(false, true);
        server().enqueue(HttpReply::make(
            200,
            fake::sse_event(R"({"choices":[{"delta":{"content":"only"}}]})") + "data: [DONE]\n\n",
            "text/event-stream"));
        click_action(0);
        QTRY_VERIFY_WITH_TIMEOUT(is_idle(), 10000);
        QCOMPARE(popup().session().answer(), QString("only"));
        QCOMPARE(result_area()->toPlainText(), QString("only"));
        QVERIFY(error_label()->isHidden());
    }

    void blankClipboardStartsNothing() {
        start(true, true);
        server().set_handler(fake::ollama_handler({"llama3"}, {"x"}));
        click_action(0, " \n\t ");
        QVERIFY(!spinner()->is_spinning());
        QVERIFY(request_buttons_enabled(true));
        QVERIFY(!popup().session().is_running());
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

        start(false, true);
        server().enqueue(reply);
        click_action(1);
        QTRY_VERIFY_WITH_TIMEOUT(error_label()->isVisible(), 10000);
        QVERIFY2(error_label()->text().startsWith(error_start), qPrintable(error_label()->text()));
        QVERIFY(error_label()->text().size() > QString("⚠  Error: ").size());
        QVERIFY(is_idle());
        QCOMPARE(result_visible(), !partial.isEmpty());
        QCOMPARE(popup().session().answer(), partial);
        if (!partial.isEmpty())
            QCOMPARE(result_area()->toPlainText(), partial);
    }

    // A stream that carries no text ends with an error of its own.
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
        start(ollama, true);
        server().enqueue(reply);
        click_action(2);
        QTRY_VERIFY_WITH_TIMEOUT(!spinner()->is_spinning(), 10000);
        QCOMPARE(error_label()->text(), QString("⚠  The model returned no text."));
        QVERIFY(error_label()->isVisible());
        QVERIFY(is_idle());
        QVERIFY(result_hidden());
        QCOMPARE(server().requests().size(), 1);
    }

    void ollamaWithoutModelIsRefused_data() {
        QTest::addColumn<bool>("in_file");
        QTest::addColumn<Settings>("model");
        // After an answer, the model is emptied; or the record starts without a model value.
        QTest::newRow("emptied") << false << Settings("");
        QTest::newRow("no value in the file") << true << Settings(nullptr);
    }

    void ollamaWithoutModelIsRefused() {
        QFETCH(bool, in_file);
        QFETCH(Settings, model);
        server().set_handler(fake::ollama_handler({"llama3"}, {"first answer"}));
        if (in_file) {
            start(true, true, false, model);
        } else {
            start(true, true);
            click_action(0);
            QTRY_VERIFY_WITH_TIMEOUT(result_visible(), 10000);
            QTRY_VERIFY_WITH_TIMEOUT(is_idle(), 10000);
            _fx->store->set_selected_model(QString::fromStdString(model.get<std::string>()));
        }
        const qsizetype requests_before = server().requests().size();

        click_action(1);
        QCOMPARE(error_label()->text(),
                 QString("⚠  No Ollama models installed. Run `ollama pull <model>` first."));
        QVERIFY(error_label()->isVisible());
        QVERIFY(result_hidden());
        QVERIFY(copy_btn()->isHidden());
        QVERIFY(is_idle());
        QTest::qWait(200);
        QCOMPARE(server().requests().size(), requests_before);
    }

    // A click while an answer streams aborts the old request at once: neither its text read
    // before the click nor its later text shows; the new one starts from an empty box.
    void newClickDropsOldRequest() {
        start(true, true);
        server().enqueue(ollama_stream(
            {{"old-1 ", 0}, {"old-2 ", 300}, {"old-3 ", 0}, {"old-4 ", 0}, {"old-late ", 1500}}));
        server().enqueue(ollama_stream({{"new ", 1500}, {"answer", 0}}));

        click_action(0);
        QTRY_COMPARE_WITH_TIMEOUT(popup().session().answer(), QString("old-1 "), 10000);
        // Let more old text arrive unread.
        QThread::msleep(1000);

        click_action(1);
        QVERIFY(spinner()->is_spinning());
        QVERIFY(request_buttons_enabled(false));
        QVERIFY(result_hidden());
        QCOMPARE(popup().session().answer(), QString());
        QVERIFY(popup().session().is_running());

        // The old stream's last line is sent before the new answer's first.
        QTRY_COMPARE_WITH_TIMEOUT(popup().session().answer(), QString("new answer"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(is_idle(), 10000);
        QCOMPARE(result_area()->toPlainText(), QString("new answer"));
        QCOMPARE(server().requests().size(), 2);
        QCOMPARE(messages_of(server().requests().at(1)).first, builtin_prompt(1));
    }

    // Two clicks queued while an answer streams start one new request: the second reaches a
    // disabled button.
    void queuedSecondClickIsIgnored() {
        start(true, true);
        server().enqueue(ollama_stream({{"a", 0}, {"b", 400}, {"c", 400}}));
        server().enqueue(ollama_stream({{"second", 300}}));
        server().enqueue(ollama_stream({{"third", 0}}));
        click_action(0);
        QTRY_COMPARE_WITH_TIMEOUT(popup().session().answer(), QString("a"), 10000);

        post_click(action_button(builtin_label(1)));
        post_click(action_button(builtin_label(2)));
        QTRY_COMPARE_WITH_TIMEOUT(popup().session().answer(), QString("second"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(is_idle(), 10000);
        QTest::qWait(500);
        QCOMPARE(server().requests().size(), 2);
        QCOMPARE(popup().session().answer(), QString("second"));
    }

    // Stop, by its button or by Escape in the popup, while waiting for the first byte and while
    // the answer streams: the request ends at once and what arrived stays and can be copied.
    void stopEndsRequest_data() {
        QTest::addColumn<bool>("streaming");
        QTest::addColumn<bool>("by_escape");
        QTest::newRow("waiting, Stop button") << false << false;
        QTest::newRow("waiting, Escape") << false << true;
        QTest::newRow("streaming, Stop button") << true << false;
        QTest::newRow("streaming, Escape") << true << true;
    }

    void stopEndsRequest() {
        QFETCH(bool, streaming);
        QFETCH(bool, by_escape);
        start(true, true);
        if (streaming) {
            server().enqueue(HttpReply::make(200, {}, "application/x-ndjson")
                                 .framed(HttpReply::Framing::Chunked)
                                 .piece(fake::ollama_chat_line("Partial "))
                                 .end_with(HttpReply::Ending::Hang));
        } else {
            server().enqueue(HttpReply::silence());
        }
        click_action(0);
        // The request is sent from this thread's event loop.
        QTRY_COMPARE_WITH_TIMEOUT(server().requests().size(), 1, 10000);
        if (streaming)
            QTRY_COMPARE_WITH_TIMEOUT(popup().session().answer(), QString("Partial "), 10000);
        QVERIFY(stop_btn()->isVisible());

        if (!by_escape) {
            QTest::mouseClick(stop_btn(), Qt::LeftButton);
        } else if (streaming) {
            // The user clicked into the answer: the key reaches the window from there.
            result_area()->setFocus();
            QTest::keyClick(result_area(), Qt::Key_Escape);
        } else {
            QTest::keyClick(&window(), Qt::Key_Escape);
        }
        QVERIFY(is_idle());
        QVERIFY(error_label()->isHidden());
        QCOMPARE(result_visible(), streaming);
        QCOMPARE(copy_btn()->isVisible(), streaming);
        if (streaming) {
            QCOMPARE(result_area()->toPlainText(), QString("Partial "));
            QGuiApplication::clipboard()->setText("something else");
            copy_btn()->click();
            QCOMPARE(QGuiApplication::clipboard()->text(), QString("Partial "));
        }

        // The popup takes the next action as usual.
        server().enqueue(fake::ollama_chat({"Next"}, true));
        click_action(1);
        QTRY_COMPARE_WITH_TIMEOUT(popup().session().answer(), QString("Next"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(is_idle(), 10000);
        QCOMPARE(result_area()->toPlainText(), QString("Next"));
    }

    // A long streamed answer with auto-copy: the clipboard ends up with the whole answer after a
    // few writes, not one per piece (each write is an entry in clipboard-history tools).
    void autoCopyWritesRarely() {
        start(true, true, true);
        HttpReply reply = HttpReply::make(200, {}, "application/x-ndjson");
        reply.framed(HttpReply::Framing::Chunked);
        QString answer;
        // 20 bursts of 100 pieces, the bursts 40 ms apart, so they arrive in separate reads.
        for (int i = 0; i < 2000; ++i) {
            const QString text = QString("w%1 ").arg(i);
            answer += text;
            reply.piece(fake::ollama_chat_line(text), i % 100 == 0 ? 40 : 0);
        }
        reply.piece(fake::ollama_chat_line("", true));
        server().enqueue(reply);

        click_action(0);
        int writes = 0;
        connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, [&] { ++writes; });
        QTRY_VERIFY_WITH_TIMEOUT(is_idle(), 20000);
        disconnect(QGuiApplication::clipboard(), nullptr, this, nullptr);
        QCOMPARE(popup().session().answer(), answer);
        QCOMPARE(QGuiApplication::clipboard()->text(), answer);
        QVERIFY2(writes >= 1 && writes < 10, qPrintable(QString::number(writes)));
    }

    // Each click has its own 1500 ms timer: a second click 1 s after the first does not hold the
    // label back.
    void copyResultLabel() {
        start(true, false);
        server().enqueue(fake::ollama_chat({"The answer"}, false));
        click_action(0);
        QTRY_VERIFY_WITH_TIMEOUT(copy_btn()->isVisible(), 10000);
        QGuiApplication::clipboard()->setText("something else");

        QElapsedTimer clock;
        clock.start();
        copy_btn()->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("The answer"));
        QCOMPARE(copy_btn()->text(), QString("Copied!"));
        QTest::qWait(1000);
        if (copy_btn()->text() != "Copied!")
            QSKIP("The event loop was too slow to place the second click in time");
        const qint64 second_click = clock.elapsed();
        copy_btn()->click();
        QCOMPARE(copy_btn()->text(), QString("Copied!"));
        QTRY_COMPARE_WITH_TIMEOUT(copy_btn()->text(), QString("Copy result"), 5000);
        QVERIFY2(clock.elapsed() - second_click < 1450,
                 "the label came back only after the second click's own delay");
    }
};

QTEST_MAIN(TestPopupRunAction)
#include "tst_popup_run_action.moc"
