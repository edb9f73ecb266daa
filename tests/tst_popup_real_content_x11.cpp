// The popup with real content, on a real X server (1920x1080, 96 dpi, no panels), through the real
// window: many actions scroll inside a window that fits the screen, a long answer gets the room
// and keeps the answer tools on the screen, and what is under the pointer does not jump.

#include "core/scale.h"
#include "popup/main_view.h"
#include "popup/popup_controller.h"
#include "popup/popup_window.h"
#include "support/http_server.h"
#include "support/test_env.h"
#include "widgets/action_list.h"
#include "widgets/action_row.h"

#include <QClipboard>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QTextEdit>
#include <QtTest>

namespace {

const QRect SCREEN(0, 0, 1920, 1080);

// A settings file with the seven built-in actions and `count` - 7 of the user's.
QByteArray settings_with_actions(int count) {
    QStringList actions;
    for (int i = 7; i < count; ++i)
        actions << QString(R"("My action %1": "p")").arg(i);
    return (R"({"custom_actions": {)" + actions.join(',') + "}}").toUtf8();
}

QRect on_screen(const QWidget* w) {
    return QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
}

QString words(int count) {
    QString text;
    for (int i = 0; i < count; ++i)
        text += QString("word%1%2").arg(i).arg(i % 120 == 119 ? "\n\n" : " ");
    return text;
}

// The popup of a fresh settings file, its requests answered by a local cloud server.
struct Popup {
    explicit Popup(const QByteArray& settings = {}) {
        if (!settings.isEmpty())
            data.write("software_settings.json", settings);
        store = std::make_unique<SettingsStore>();
        controller = std::make_unique<PopupController>(*store, "key");
        controller->set_cloud_endpoint_for_tests(server.url("/v1/openai/chat/completions"));
    }
    PopupWindow& window() const { return controller->window(); }
    MainView& view() const { return *window().main_view(); }
    template <typename T = QWidget> T* child(const char* name) const {
        return window().findChild<T*>(name);
    }
    void slide_in() {
        window().slide_in();
        QTRY_VERIFY_WITH_TIMEOUT(!window().is_sliding_in(), 10000);
    }
    // Copies `text` and clicks the first action.
    void run(const QString& text) {
        QGuiApplication::clipboard()->setText(text);
        emit view().findChildren<ActionRow*>().first()->triggered();
    }

    TempDataDir data;
    HttpServer server;
    std::unique_ptr<SettingsStore> store;
    std::unique_ptr<PopupController> controller;
};

} // namespace

class TestPopupRealContent : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void manyActionsScrollInsideTheScreen();
    void aLongAnswerGetsTheRoom();
};

void TestPopupRealContent::initTestCase() {
    _SCALE = compute_scale();
    QCOMPARE(QGuiApplication::primaryScreen()->availableGeometry(), SCREEN);
}

// 25 actions: the window stays within the screen, rows keep their height without overlapping,
// and the list scrolls, by the wheel and to keep the row the arrows reach in view. With an answer
// the answer's tools are on the screen too.
void TestPopupRealContent::manyActionsScrollInsideTheScreen() {
    Popup popup(settings_with_actions(25));
    popup.slide_in();
    PopupWindow& window = popup.window();
    QVERIFY(SCREEN.contains(window.frameGeometry()));

    const QList<ActionRow*> rows = popup.view().findChildren<ActionRow*>();
    QCOMPARE(rows.size(), 25);
    // Every row as tall as it is alone (its button's height, at least the fixed one).
    const int full = rows[0]->findChild<QPushButton*>("action_btn")->minimumSizeHint().height();
    QVERIFY(full >= S(34));
    for (int i = 0; i < rows.size(); ++i) {
        QCOMPARE(rows[i]->findChild<QPushButton*>("action_btn")->height(), full);
        if (i > 0)
            QVERIFY(rows[i]->y() >= rows[i - 1]->y() + rows[i - 1]->height());
    }
    auto* list = popup.child<ActionList>("action_list");
    QScrollBar* bar = list->verticalScrollBar();
    QVERIFY(bar->isVisible());
    QVERIFY(bar->maximum() > 0);
    QVERIFY(SCREEN.contains(on_screen(list)));

    // The wheel over a row scrolls the list (the X server's own wheel events).
    const QPoint over_row = rows[2]->mapToGlobal(rows[2]->rect().center());
    QCOMPARE(QProcess::execute("xdotool", {"mousemove", QString::number(over_row.x()),
                                           QString::number(over_row.y()), "click", "5"}),
             0);
    QTRY_VERIFY(bar->value() > 0);

    // Up from no row reaches the last one, which scrolls into view.
    bar->setValue(0);
    popup.view().move_current_row(-1);
    QCOMPARE(popup.view().current_row(), 24);
    const QRect last(rows.last()->mapTo(list->viewport(), QPoint(0, 0)), rows.last()->size());
    QVERIFY(list->viewport()->rect().contains(last));

    // A long answer: the tools and the toggle are on the screen, and the window still fits it.
    popup.view().show_waiting();
    popup.view().append_answer(words(3000));
    popup.view().show_request_ended();
    popup.view().show_answer_tools(true, true);
    popup.view().offer_changes({{DiffPiece::Kind::Same, "x"}});
    popup.view().fold_actions(false); // the list given back as well
    QTRY_VERIFY(SCREEN.contains(window.frameGeometry()));
    for (const char* name : {"copy_btn", "replace_btn", "regenerate_btn", "plain_copy_btn",
                             "answer_tab", "changes_tab", "result_area"}) {
        QWidget* w = popup.child(name);
        QVERIFY2(w->isVisible(), name);
        QVERIFY2(window.frameGeometry().contains(on_screen(w)), name);
    }
    for (const ActionRow* row : rows)
        QCOMPARE(row->findChild<QPushButton*>("action_btn")->height(), full);
}

// A 3,000-word answer streams in: the window grows upward from the corner, the list folds to a
// strip, the box shows at least 20 lines with "Copy result" on the screen; Stop does not shrink the
// window; the strip gives the list back.
void TestPopupRealContent::aLongAnswerGetsTheRoom() {
    Popup popup;
    const QString answer = words(3000);
    QStringList chunks;
    for (qsizetype i = 0; i < answer.size(); i += 500)
        chunks << answer.mid(i, 500);
    popup.server.set_handler([chunks](const HttpRequest&) {
        // No finish event and no "[DONE]": the answer goes on until Stop.
        HttpReply reply = fake::deepinfra_chat(chunks, true, 5);
        reply.pieces.resize(reply.pieces.size() - 2);
        return reply.end_with(HttpReply::Ending::Hang);
    });
    popup.slide_in();
    PopupWindow& window = popup.window();
    const QPoint corner = window.frameGeometry().bottomRight();
    popup.run("Some text");
    QTRY_VERIFY_WITH_TIMEOUT(popup.controller->answer() == answer, 10000);
    QTRY_VERIFY(!window.is_sliding_in());

    auto* box = popup.child<QTextEdit>("result_area");
    QTRY_VERIFY(box->viewport()->height() >= 20 * box->fontMetrics().lineSpacing());
    QVERIFY(popup.view().are_actions_folded());
    QVERIFY(popup.child("action_list")->isHidden());
    QVERIFY(popup.child("actions_toggle")->isVisible());
    QVERIFY(SCREEN.contains(window.frameGeometry()));
    QCOMPARE(window.frameGeometry().bottomRight(), corner);
    QVERIFY(SCREEN.contains(on_screen(popup.child("copy_btn"))));

    const QRect streaming = window.frameGeometry();
    popup.child<QPushButton>("stop_btn")->click();
    QVERIFY(!popup.controller->is_request_running());
    QApplication::processEvents();
    QCOMPARE(window.frameGeometry(), streaming);

    popup.child<QPushButton>("actions_toggle")->click();
    QVERIFY(!popup.view().are_actions_folded());
    QVERIFY(popup.child("action_list")->isVisible());
    QVERIFY(SCREEN.contains(window.frameGeometry()));
    QCOMPARE(window.frameGeometry().bottomRight(), corner);
    QVERIFY(SCREEN.contains(on_screen(popup.child("copy_btn"))));
}

QTEST_MAIN(TestPopupRealContent)
#include "tst_popup_real_content_x11.moc"
