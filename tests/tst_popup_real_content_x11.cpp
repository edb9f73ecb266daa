// The popup with real content, on a real X server (1920x1080, 96 dpi, no panels), through the real
// window: many actions scroll inside a window that fits the screen, a long answer gets the room
// and keeps the answer tools on the screen, and what is under the pointer does not jump.

#include "core/scale.h"
#include "popup/main_view.h"
#include "popup/popup_controller.h"
#include "popup/popup_window.h"
#include "support/http_server.h"
#include "support/popup_fixture.h"
#include "support/test_env.h"
#include "widgets/action_list.h"
#include "widgets/action_row.h"

#include <QClipboard>
#include <QComboBox>
#include <QLabel>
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
struct Popup : PopupFixture {
    explicit Popup(const QByteArray& settings = {}) { start(settings); }
    void slide_in() {
        window().slide_in();
        QTRY_VERIFY_WITH_TIMEOUT(!window().is_sliding_in(), 10000);
    }
    // Copies `text` and clicks the first action.
    void run(const QString& text) {
        QGuiApplication::clipboard()->setText(text);
        emit view().findChildren<ActionRow*>().first()->triggered();
    }
};

} // namespace

class TestPopupRealContent : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void manyActionsScrollInsideTheScreen();
    void thousandsOfActionsAreMadeAsTheyAreReached();
    void aLongAnswerGetsTheRoom();
    void aRemovedActionComesBack();
    void previewIsOneLine_data();
    void previewIsOneLine();
    void errorsSayWhatToDo();
};

void TestPopupRealContent::initTestCase() {
    ui_scale = compute_scale();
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

// 10,000 actions from a hand-edited file: the popup makes rows a batch at a time, the next batch
// when the list is scrolled to its end or the arrows go past the last row made.
void TestPopupRealContent::thousandsOfActionsAreMadeAsTheyAreReached() {
    Popup popup(settings_with_actions(10000));
    popup.slide_in();
    QVERIFY(SCREEN.contains(popup.window().frameGeometry()));
    const auto made = [&popup] { return popup.view().findChildren<ActionRow*>().size(); };
    const qsizetype first = made();
    QVERIFY2(first >= 9 && first <= 200, qPrintable(QString::number(first)));

    QScrollBar* bar = popup.child<ActionList>("action_list")->verticalScrollBar();
    bar->setValue(bar->maximum());
    QTRY_VERIFY(made() > first);

    const qsizetype scrolled = made();
    popup.view().move_current_row(-1); // the last row made so far
    QCOMPARE(popup.view().current_row(), static_cast<int>(scrolled) - 1);
    popup.view().move_current_row(1);
    QCOMPARE(popup.view().current_row(), static_cast<int>(scrolled));
    QVERIFY(made() > scrolled);
    QVERIFY(made() < 10000);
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
    QTRY_VERIFY_WITH_TIMEOUT(popup.controller->session().answer() == answer, 10000);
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
    QVERIFY(!popup.controller->session().is_running());
    QApplication::processEvents();
    QCOMPARE(window.frameGeometry(), streaming);

    popup.child<QPushButton>("actions_toggle")->click();
    QVERIFY(!popup.view().are_actions_folded());
    QVERIFY(popup.child("action_list")->isVisible());
    QVERIFY(SCREEN.contains(window.frameGeometry()));
    QCOMPARE(window.frameGeometry().bottomRight(), corner);
    QVERIFY(SCREEN.contains(on_screen(popup.child("copy_btn"))));
}

// × removes the action at once; "Removed “B” — Undo" puts it back in its place, in the popup and
// in the file, with its "Replace without asking" option.
void TestPopupRealContent::aRemovedActionComesBack() {
    Popup popup(R"({"custom_actions": {"A": "a", "B": "b", "C": "c"},)"
                R"( "replace_actions": {"B": true}})");
    popup.slide_in();
    const auto labels = [&popup] {
        QStringList shown;
        for (const Action& action : popup.store->visible_actions())
            shown << action.label;
        return shown.mid(7);
    };
    const auto saved = [&popup] {
        return Settings::parse(popup.data.read("software_settings.json").toStdString());
    };
    ActionRow* row = nullptr;
    for (ActionRow* candidate : popup.view().findChildren<ActionRow*>())
        if (candidate->label() == "B")
            row = candidate;
    QVERIFY(row);
    row->findChild<QPushButton*>("del_btn")->click();
    QCOMPARE(labels(), (QStringList{"A", "C"}));
    QVERIFY(!saved()["custom_actions"].contains("B"));

    QWidget* bar = popup.child("undo_bar");
    QTRY_VERIFY(bar->isVisible());
    QVERIFY(SCREEN.contains(on_screen(bar)));
    QCOMPARE(popup.child<QLabel>("undo_label")->text(), QString("Removed “B” —"));
    auto* undo = popup.child<QPushButton>("undo_btn");
    QCOMPARE(undo->accessibleName(), QString("Undo"));
    undo->click();
    QVERIFY(bar->isHidden());
    QCOMPARE(labels(), (QStringList{"A", "B", "C"}));
    const Settings file = saved();
    QStringList in_file;
    for (const auto& [label, prompt] : file["custom_actions"].items())
        in_file << QString::fromStdString(label);
    QCOMPARE(in_file, (QStringList{"A", "B", "C"}));
    QCOMPARE(file["custom_actions"]["B"], Settings("b"));
    QCOMPARE(file["replace_actions"]["B"], Settings(true));
    QStringList rows;
    for (ActionRow* shown : popup.view().findChildren<ActionRow*>())
        if (shown->isVisible())
            rows << shown->label();
    QVERIFY(rows.join(',').endsWith("A,B,C"));
}

void TestPopupRealContent::previewIsOneLine_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("Chinese") << QString(
        "这是一段很长的中文文本，用来检查预览是否只占一行并以省略号结尾。");
    QTest::newRow("Arabic") << QString(
        "هذا نص عربي طويل للتحقق من أن المعاينة تبقى في سطر واحد فقط");
    QTest::newRow("Latin") << QString(
        "The quick brown fox jumps over the lazy dog again and again");
}

// The preview is one line ending in "…", whatever the script.
void TestPopupRealContent::previewIsOneLine() {
    QFETCH(QString, text);
    Popup popup;
    popup.controller->show_copied_text(text);
    popup.slide_in();
    auto* preview = popup.child<QLabel>("preview");
    QVERIFY(preview->text().endsWith("…"));
    QVERIFY(text.startsWith(preview->text().chopped(1)));
    QVERIFY(preview->fontMetrics().horizontalAdvance(preview->text()) <=
            preview->contentsRect().width());
    QVERIFY(preview->contentsRect().height() < 2 * preview->fontMetrics().lineSpacing());
}

// A server that cannot be reached is named; a model it does not have (404) offers the list of
// models in one click; ↻ next to an error reads "Try again".
void TestPopupRealContent::errorsSayWhatToDo() {
    Popup popup(R"({"use_ollama": true, "selected_model": "gone:1b"})");
    popup.slide_in();
    auto* error = popup.child<QLabel>("error_msg");
    auto* choose = popup.child<QPushButton>("choose_model_btn");
    auto* again = popup.child<QPushButton>("regenerate_btn");

    popup.store->set_ollama_url("http://127.0.0.1:9");
    popup.run("Some text");
    QTRY_VERIFY_WITH_TIMEOUT(error->isVisible(), 10000);
    QVERIFY(error->text().contains("http://127.0.0.1:9"));
    QVERIFY(choose->isHidden());
    QVERIFY(again->isVisible());
    QCOMPARE(again->text(), QString("Try again"));
    QCOMPARE(again->accessibleName(), QString("Try again"));
    QVERIFY(again->width() >= again->sizeHint().width());

    popup.server.set_handler([](const HttpRequest&) {
        return HttpReply::make(404, R"({"error":"model 'gone:1b' not found"})");
    });
    popup.store->set_ollama_url(popup.server.url(""));
    again->click();
    QTRY_VERIFY_WITH_TIMEOUT(error->isVisible() && !popup.controller->session().is_running(),
                             10000);
    QVERIFY(error->text().contains("not found"));
    QVERIFY(choose->isVisible());
    choose->click();
    QVERIFY(popup.window().is_settings_view_shown());
    auto* picker = popup.child<QComboBox>("model_combo");
    QVERIFY(picker->hasFocus() || !picker->isEnabled());
    QVERIFY(picker->visibleRegion().isEmpty() == false);
    popup.window().show_main_view();

    popup.server.set_handler(fake::ollama_handler({"gone:1b"}, {"fine"}));
    again->click();
    QTRY_COMPARE_WITH_TIMEOUT(popup.controller->session().answer(), QString("fine"), 10000);
    QVERIFY(choose->isHidden());
    QCOMPARE(again->text(), QString("↻"));
}

QTEST_MAIN(TestPopupRealContent)
#include "tst_popup_real_content_x11.moc"
