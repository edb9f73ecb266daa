// The popup driven from the keyboard: it takes the focus only when the shortcut opened it; then
// digits run the visible actions, the arrows and Enter pick one, Escape stops or leaves, and
// after an answer Enter / Ctrl+C copy it and Ctrl+R asks again. Requests go to a scripted server
// that answers like Ollama.
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>
#include <nlohmann/json.hpp>

#include "popup/main_view.h"
#include "popup/popup_controller.h"
#include "popup/popup_window.h"
#include "support/http_server.h"
#include "support/popup_fixture.h"
#include "support/test_env.h"
#include "widgets/action_row.h"

namespace {

const QString COPIED = "words on the clipboard";

struct Chat {
    QString prompt;
    QString text;
};

// The action requests the server received (model warm-ups carry no text and are left out).
QList<Chat> chats(const HttpServer& server) {
    QList<Chat> found;
    for (const HttpRequest& request : server.requests()) {
        const auto body = nlohmann::json::parse(request.body.toStdString(), nullptr, false);
        if (!body.is_object() || !body.contains("messages") || body["messages"].size() != 2)
            continue;
        found.push_back(
            {QString::fromStdString(body["messages"][0]["content"].get<std::string>()),
             QString::fromStdString(body["messages"][1]["content"].get<std::string>())});
    }
    return found;
}

QString prompt_of(int index) {
    return default_action_definitions().at(static_cast<size_t>(index)).second;
}

QStringList key_hints(PopupWindow& window) {
    QStringList hints;
    for (ActionRow* row : window.main_view()->findChildren<ActionRow*>())
        hints << row->key_hint();
    return hints;
}

} // namespace

class TestPopupKeyboard : public QObject {
    Q_OBJECT

    std::unique_ptr<PopupFixture> fx;
    PopupController* popup = nullptr;
    SettingsStore* store = nullptr;
    HttpServer* server = nullptr;

    PopupWindow& window() { return popup->window(); }
    void key(int key, Qt::KeyboardModifiers modifiers = {}) {
        QTest::keyClick(&window(), static_cast<Qt::Key>(key), modifiers);
    }
    // Opens the popup as the shortcut does and waits until it has the focus.
    void open_by_shortcut() {
        popup->toggle();
        QVERIFY(QTest::qWaitForWindowActive(&window(), 10000));
        QTRY_VERIFY(!window().is_sliding_in());
    }

private slots:
    void init() {
        fx = std::make_unique<PopupFixture>();
        fx->server.set_handler(fake::ollama_handler({"llama3"}, {"An ", "answer."}));
        fx->start_ollama();
        popup = fx->controller.get();
        store = fx->store.get();
        server = &fx->server;
        QGuiApplication::clipboard()->setText(COPIED);
    }
    void cleanup() { fx.reset(); }

    // Only the shortcut gives the popup the keyboard, and the digits show while it has it.
    void focusOnlyWhenOpenedByTheShortcut() {
        popup->show_copied_text("a new copy");
        QTRY_VERIFY(window().isVisible());
        QTRY_VERIFY(!window().is_sliding_in());
        QTest::qWait(200);
        QVERIFY(!window().isActiveWindow());
        QVERIFY(key_hints(window()).join("").isEmpty());

        window().slide_out();
        QTRY_VERIFY(!window().isVisible());
        open_by_shortcut();
        QStringList expected;
        for (int i = 1; i <= 7; ++i)
            expected << QString::number(i);
        QTRY_COMPARE(key_hints(window()), expected);
    }

    // A digit runs that visible action on the copied text; a hidden built-in moves the rest up.
    void digitRunsTheVisibleAction() {
        store->remove_action({default_action_definitions().at(0).first, prompt_of(0), true});
        open_by_shortcut();
        key(Qt::Key_2);
        QTRY_COMPARE(popup->session().answer(), QString("An answer."));
        QCOMPARE(chats(*server).size(), 1);
        QCOMPARE(chats(*server).at(0).prompt, prompt_of(2));
        QCOMPARE(chats(*server).at(0).text, COPIED);
    }

    // Arrows pick a row and Enter runs it; after the answer Enter copies it and Ctrl+R asks
    // again with the same text.
    void arrowsEnterCopyRegenerate() {
        open_by_shortcut();
        key(Qt::Key_Down);
        key(Qt::Key_Down);
        key(Qt::Key_Down);
        key(Qt::Key_Up);
        key(Qt::Key_Enter);
        QTRY_COMPARE(popup->session().answer(), QString("An answer."));
        QTRY_VERIFY(!popup->session().is_running());
        QCOMPARE(chats(*server).at(0).prompt, prompt_of(1));

        QGuiApplication::clipboard()->setText("something else");
        key(Qt::Key_Return);
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("An answer."));
        QGuiApplication::clipboard()->setText("something else");
        key(Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("An answer."));
        // The clipboard watcher reports the copied answer: that is no new text to run on.
        popup->show_copied_text("An answer.");
        QCOMPARE(popup->session().answer(), QString("An answer."));

        key(Qt::Key_R, Qt::ControlModifier);
        QVERIFY(server->wait_for_requests(chats(*server).size() + 1, 10000));
        QTRY_COMPARE(chats(*server).size(), 2);
        QCOMPARE(chats(*server).at(1).prompt, prompt_of(1));
        QCOMPARE(chats(*server).at(1).text, COPIED);
    }

    // A new copy from another application takes the answer away, with its tools; Ctrl+R then has
    // nothing to ask again.
    void newCopyClearsTheAnswer() {
        open_by_shortcut();
        key(Qt::Key_1);
        QTRY_COMPARE(popup->session().answer(), QString("An answer."));
        QTRY_VERIFY(!popup->session().is_running());
        auto* copy = window().findChild<QWidget*>("copy_btn");
        QVERIFY(copy->isVisible());

        popup->show_copied_text("another application's text");
        QCOMPARE(popup->session().answer(), QString());
        QVERIFY(!copy->isVisible());
        QVERIFY(!window().findChild<QWidget*>("result_area")->isVisible());
        QVERIFY(!window().findChild<QWidget*>("regenerate_btn")->isVisible());
        key(Qt::Key_R, Qt::ControlModifier);
        QTest::qWait(300);
        QCOMPARE(chats(*server).size(), 1);
    }

    // Action keys act only in the main view and leave a text field its own keys: Enter in the
    // address field neither copies the answer nor runs a row, and digits run nothing behind the
    // settings view.
    void actionKeysOnlyInTheMainView() {
        open_by_shortcut();
        key(Qt::Key_1);
        QTRY_COMPARE(popup->session().answer(), QString("An answer."));
        QTRY_VERIFY(!popup->session().is_running());
        QGuiApplication::clipboard()->setText("something else");

        window().show_settings_view();
        auto* address = window().findChild<QLineEdit*>("ollama_url");
        QVERIFY(address && address->isVisible());
        address->setFocus();
        QTest::keyClick(address, Qt::Key_Return);
        key(Qt::Key_Down);
        key(Qt::Key_Return);
        key(Qt::Key_2);
        QTest::qWait(300);
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("something else"));
        QCOMPARE(chats(*server).size(), 1);
    }

    // The window in front when the shortcut opened the popup is where an answer may go back to,
    // but only while the popup keeps the focus: once another window is active it is forgotten.
    void shortcutWindowForgottenOnFocusLoss() {
        QWidget other;
        other.resize(300, 100);
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other, 10000));
        open_by_shortcut();
        key(Qt::Key_1);
        QTRY_COMPARE(popup->session().answer(), QString("An answer."));
        QCOMPARE(popup->bridge().target().id, platform::WindowId(other.winId()));

        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other, 10000));
        QTRY_VERIFY(!window().isActiveWindow());
        window().main_view()->findChild<QPushButton*>("action_btn")->click();
        QTRY_COMPARE(chats(*server).size(), 2);
        QCOMPARE(popup->bridge().target().id, platform::WindowId(0));
    }

    // Escape stops a request, waiting or streaming, and keeps the popup; with nothing running it
    // slides the popup out.
    void escapeStopsElseLeaves_data() {
        QTest::addColumn<bool>("streaming");
        QTest::newRow("waiting for the first words") << false;
        QTest::newRow("streaming") << true;
    }
    void escapeStopsElseLeaves() {
        QFETCH(bool, streaming);
        server->set_handler([streaming](const HttpRequest&) {
            if (!streaming)
                return HttpReply::silence();
            HttpReply reply;
            reply.header("Content-Type", "application/x-ndjson")
                .framed(HttpReply::Framing::Chunked)
                .piece(fake::ollama_chat_line("First "))
                .piece(fake::ollama_chat_line("never"), 30000);
            return reply;
        });
        open_by_shortcut();
        key(Qt::Key_1);
        QTRY_VERIFY(popup->session().is_running());
        if (streaming)
            QTRY_COMPARE_WITH_TIMEOUT(popup->session().answer(), QString("First "), 10000);
        key(Qt::Key_Escape);
        QTRY_VERIFY(!popup->session().is_running());
        QTest::qWait(200);
        QVERIFY(window().isVisible());
        QCOMPARE(popup->session().answer(), streaming ? QString("First ") : QString());

        key(Qt::Key_Escape);
        QTRY_VERIFY(!window().isVisible());
    }
};

QTEST_MAIN(TestPopupKeyboard)
#include "tst_popup_keyboard_x11.moc"
