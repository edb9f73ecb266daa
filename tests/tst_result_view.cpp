// Reviewing an answer in the result box: Markdown read through the box's document, rendering while
// streaming, the "Answer" / "Changes" toggle, what the two copy controls put on the clipboard, the
// "Thinking…" line, and the "Format answers" setting in the record.

#include "ai/model_catalog.h"
#include "core/scale.h"
#include "popup/answer_format.h"
#include "popup/main_view.h"
#include "popup/popup_controller.h"
#include "popup/popup_window.h"
#include "popup/settings_view.h"
#include "support/http_server.h"
#include "support/popup_fixture.h"
#include "support/test_env.h"
#include "widgets/action_row.h"
#include "widgets/spinner_widget.h"
#include "widgets/toggle_switch.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextTable>
#include <QThreadPool>
#include <QtTest>
#include <memory>

namespace {

const QString MARKDOWN = "# Title\n\nSome **bold** and a [link](https://example.com/x).\n\n"
                         "- one\n- two\n\nUse `code` here.";

QTextEdit* result_box(const MainView& view) {
    return view.findChild<QTextEdit*>("result_area");
}

QPushButton* button(const QWidget& parent, const char* name) {
    return parent.findChild<QPushButton*>(name);
}

// The format of the first character of `text` in the document; invalid when the text is absent.
QTextCharFormat format_at(const QTextDocument& document, const QString& text) {
    const QTextCursor found = document.find(text);
    if (found.isNull())
        return {};
    QTextCursor cursor(found);
    cursor.setPosition(found.selectionStart() + 1);
    return cursor.charFormat();
}

// A popup wired to a local cloud server answering every request with `chunks`.
struct Popup : PopupFixture {
    explicit Popup(const QStringList& chunks, int delay_ms = 0) {
        server.set_handler(fake::deepinfra_handler(chunks, {}, delay_ms));
        start();
    }
    QTextDocument& document() const { return *result_box(view())->document(); }
    // Copies `text` and clicks the action's row.
    void run(const QString& text, const QString& action = "Fix grammar") {
        QGuiApplication::clipboard()->setText(text);
        for (ActionRow* row : view().findChildren<ActionRow*>())
            if (row->label() == action)
                emit row->triggered();
    }
    void run_to_end(const QString& text, const QString& action = "Fix grammar") {
        run(text, action);
        QTRY_VERIFY_WITH_TIMEOUT(!controller->session().is_running() && !view().is_waiting(),
                                 10000);
    }
};

} // namespace

class TestResultView : public QObject {
    Q_OBJECT

private slots:
    void markdownIsRendered();
    void markdownIsStyledForTheBox();
    void plainWhenFormattingIsOff();
    void streamedAnswerIsRenderedAtTheEnd();
    void hostileMarkdownIsShownPlainAndStopWorks();
    void changesOfAGrammarFix();
    void noChangesForATranslation();
    void copyGivesTheRawAnswerOrThePlainText();
    void formatSettingFollowsAtOnce();
    void thinkingShowsOnlyAQuietLine();
    void formatSettingIsTheLastKey();
};

// The result box's document, not its pixels: a heading is a heading, **x** is bold, a link is an
// anchor that a click does not follow, a list is a list.
void TestResultView::markdownIsRendered() {
    MainView view;
    view.show_waiting();
    view.append_answer(MARKDOWN);
    view.show_request_ended();
    QTextEdit* box = result_box(view);
    const QTextDocument& document = *box->document();

    QCOMPARE(document.begin().text(), QString("Title"));
    QCOMPARE(document.begin().blockFormat().headingLevel(), 1);
    QCOMPARE(format_at(document, "bold").fontWeight(), int(QFont::Bold));
    QCOMPARE(format_at(document, "Some").fontWeight(), int(QFont::Normal));
    const QTextCharFormat link = format_at(document, "link");
    QVERIFY(link.isAnchor());
    QCOMPARE(link.anchorHref(), QString("https://example.com/x"));
    QVERIFY(!(box->textInteractionFlags() & Qt::LinksAccessibleByMouse));
    QVERIFY(document.find("one").block().textList());
    QVERIFY(format_at(document, "code").fontFixedPitch());
    QVERIFY(!document.toPlainText().contains("**"));
    QVERIFY(!document.toPlainText().contains("https://"));
}

// For a small dark box: code wraps on a darker ground, a table has padded cells on a dark grid, a
// quote is indented for the bar the box paints, a heading is sized for the box.
void TestResultView::markdownIsStyledForTheBox() {
    QTextDocument document;
    render_markdown(document, "# Big\n\nText\n\n```\n" + QString("x").repeated(300) +
                                  "\n```\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n> quoted\n");
    const QTextBlock code = document.find("xxx").block();
    QVERIFY(!code.blockFormat().nonBreakableLines());
    QCOMPARE(code.blockFormat().background().color(), QColor("#111114"));
    QTextCursor in_table = document.find("1");
    QVERIFY(in_table.currentTable());
    const QTextTableFormat table = in_table.currentTable()->format();
    QCOMPARE(table.border(), 1.0);
    QVERIFY(table.cellPadding() > 0);
    QCOMPARE(table.borderBrush().color(), QColor("#2e2e34"));
    const QTextBlock quote = document.find("quoted").block();
    QCOMPARE(quote.blockFormat().intProperty(QTextFormat::BlockQuoteLevel), 1);
    QCOMPARE(quote.blockFormat().leftMargin(), double(S(QUOTE_INDENT)));
    QCOMPARE(format_at(document, "Big").intProperty(QTextFormat::FontPixelSize), S(17));
    QVERIFY(document.find("Text").block().blockFormat().bottomMargin() > 0);
}

void TestResultView::plainWhenFormattingIsOff() {
    MainView view;
    view.set_format_answers(false);
    view.show_waiting();
    view.append_answer(MARKDOWN);
    view.show_request_ended();
    const QTextDocument& document = *result_box(view)->document();
    QCOMPARE(document.toPlainText(), MARKDOWN);
    QCOMPARE(document.begin().blockFormat().headingLevel(), 0);
    QVERIFY(button(view, "plain_copy_btn")->isHidden());
}

// While an answer streams, a piece does not re-render the box at once; the end renders it whole.
void TestResultView::streamedAnswerIsRenderedAtTheEnd() {
    MainView view;
    view.show_waiting();
    view.append_answer("# Head");
    QCOMPARE(result_box(view)->document()->toPlainText(), QString("Head"));
    view.append_answer("ing\n\n**more**");
    QCOMPARE(result_box(view)->document()->toPlainText(), QString("Head"));
    view.show_request_ended();
    const QTextDocument& document = *result_box(view)->document();
    QCOMPARE(document.toPlainText(), QString("Heading\nmore"));
    QCOMPARE(format_at(document, "more").fontWeight(), int(QFont::Bold));
    // Rendering catches up while streaming too, without waiting for the end.
    view.append_answer(" tail");
    QTRY_VERIFY(result_box(view)->document()->toPlainText().endsWith("tail"));
}

// An emphasis mark every other character would hold the GUI thread for a minute as Markdown: it
// streams in as plain text with its marks, and Stop ends the request while it streams.
void TestResultView::hostileMarkdownIsShownPlainAndStopWorks() {
    const QString flood = QString("*a*a").repeated(250);
    const QStringList chunks(40, flood);
    Popup popup({});
    popup.server.set_handler([chunks](const HttpRequest&) {
        // No finish event and no "[DONE]": the answer goes on until Stop.
        HttpReply reply = fake::deepinfra_chat(chunks, true, 20);
        reply.pieces.resize(reply.pieces.size() - 2);
        return reply.end_with(HttpReply::Ending::Hang);
    });
    popup.run("Some text");
    QTRY_VERIFY_WITH_TIMEOUT(result_box(popup.view()) &&
                                 popup.document().toPlainText().size() > 3 * flood.size(),
                             10000);
    QVERIFY(popup.document().toPlainText().startsWith("*a*a*a"));
    QVERIFY(popup.controller->session().is_running());
    button(popup.view(), "stop_btn")->click();
    QVERIFY(!popup.controller->session().is_running());
    QTRY_VERIFY(popup.document().toPlainText().remove('\n') ==
                popup.controller->session().answer());
    QVERIFY(popup.controller->session().answer().size() < chunks.size() * flood.size());
}

void TestResultView::changesOfAGrammarFix() {
    Popup popup({"I have ", "a cat and ", "two dogs."});
    QWidget* toggle = popup.view().findChild<QWidget*>("view_toggle");
    popup.run("I has a cat and two dog.");
    QVERIFY(toggle->isHidden());
    QTRY_VERIFY_WITH_TIMEOUT(!popup.controller->session().is_running(), 10000);
    // The changes are worked out on a pool thread.
    QTRY_VERIFY(!toggle->isHidden());

    button(popup.view(), "changes_tab")->click();
    const QTextDocument& document = popup.document();
    QCOMPARE(document.toPlainText(), QString("I hashave a cat and two dogdogs."));
    const QTextCharFormat removed = format_at(document, "has");
    QVERIFY(removed.fontStrikeOut());
    QCOMPARE(removed.background().color(), QColor("#5a1d22"));
    const QTextCharFormat inserted = format_at(document, "have");
    QVERIFY(!inserted.fontStrikeOut());
    QCOMPARE(inserted.background().color(), QColor("#1d4a2a"));
    QCOMPARE(format_at(document, "cat").background().style(), Qt::NoBrush);

    // Copying copies the answer, never the changes.
    button(popup.view(), "copy_btn")->click();
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("I have a cat and two dogs."));

    button(popup.view(), "answer_tab")->click();
    QCOMPARE(document.toPlainText(), QString("I have a cat and two dogs."));

    // The next request hides the toggle and shows its answer, not the changes.
    button(popup.view(), "changes_tab")->click();
    popup.run("I has a cat and two dog.");
    QVERIFY(toggle->isHidden());
    QTRY_VERIFY_WITH_TIMEOUT(!popup.controller->session().is_running(), 10000);
    QCOMPARE(document.toPlainText(), QString("I have a cat and two dogs."));
}

void TestResultView::noChangesForATranslation() {
    Popup popup({"Das Wetter ist heute schön."});
    popup.run_to_end("The weather is nice today.", "Translate English");
    // Wait for the changes to be worked out, and for their result to arrive.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    QCOMPARE(popup.document().toPlainText(), QString("Das Wetter ist heute schön."));
    QVERIFY(popup.view().findChild<QWidget*>("view_toggle")->isHidden());
}

// "Copy result" and auto-copy put the raw answer on the clipboard; "Copy as plain text" the text
// a reader sees, lists keeping their marks.
void TestResultView::copyGivesTheRawAnswerOrThePlainText() {
    Popup popup({"# Title\n\nSome **bold** and a [link](https://example.com).\n\n", "- one\n",
                 "- two\n\n1. first\n2. second\n\n```\nx = 1\ny = 2\n```"});
    popup.store->set_auto_copy(true);
    popup.run_to_end("Make it a list");
    const QString raw = "# Title\n\nSome **bold** and a [link](https://example.com).\n\n- one\n"
                        "- two\n\n1. first\n2. second\n\n```\nx = 1\ny = 2\n```";
    QCOMPARE(QGuiApplication::clipboard()->text(), raw);

    QPushButton* plain = button(popup.view(), "plain_copy_btn");
    QVERIFY(!plain->isHidden());
    plain->click();
    QCOMPARE(QGuiApplication::clipboard()->text(),
             QString("Title\n\nSome bold and a link.\n\n• one\n• two\n\n1. first\n2. second\n\nx = "
                     "1\ny = 2"));
    QCOMPARE(plain->text(), QString("Copied!"));

    button(popup.view(), "copy_btn")->click();
    QCOMPARE(QGuiApplication::clipboard()->text(), raw);
}

// Turning formatting off or on shows the answer that way at once.
void TestResultView::formatSettingFollowsAtOnce() {
    Popup popup({"Some **bold** text"});
    popup.run_to_end("Some bold text");
    QCOMPARE(popup.document().toPlainText(), QString("Some bold text"));
    popup.store->set_format_answers(false);
    QCOMPARE(popup.document().toPlainText(), QString("Some **bold** text"));
    popup.store->set_format_answers(true);
    QCOMPARE(popup.document().toPlainText(), QString("Some bold text"));
}

// While only thinking has arrived the spinner turns over a quiet "Thinking…"; the thinking never
// shows nor reaches the clipboard.
void TestResultView::thinkingShowsOnlyAQuietLine() {
    Popup popup({"<think>The user wants", " a fix.</think>\n\n", "Fixed text."}, 400);
    popup.store->set_auto_copy(true);
    QLabel* status = popup.view().findChild<QLabel*>("status_line");
    popup.run("fixd text");
    QTRY_VERIFY_WITH_TIMEOUT(!status->isHidden(), 10000);
    QCOMPARE(status->text(), QString("Thinking…"));
    QVERIFY(popup.view().findChild<SpinnerWidget*>("spinner")->is_spinning());
    const QTextEdit* box = result_box(popup.view()); // none until the first answer
    QVERIFY(!box || box->isHidden());
    QTRY_VERIFY_WITH_TIMEOUT(!popup.controller->session().is_running(), 10000);
    QVERIFY(status->isHidden());
    QCOMPARE(popup.document().toPlainText(), QString("Fixed text."));
    QCOMPARE(popup.controller->session().answer(), QString("Fixed text."));
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("Fixed text."));
}

// A file without the key reads as on; writing it keeps the record's order with the key last.
void TestResultView::formatSettingIsTheLastKey() {
    TempDataDir data;
    data.write("software_settings.json", R"({"auto_copy": true, "ollama_url": "http://h:1"})");
    SettingsStore store;
    QVERIFY(store.format_answers());
    store.set_format_answers(false);
    const Settings written = Settings::parse(data.read("software_settings.json").toStdString());
    QCOMPARE(QString::fromStdString(std::prev(written.end()).key()), QString("format_answers"));
    QCOMPARE(written["format_answers"], Settings(false));
    QCOMPARE(written["auto_copy"], Settings(true));
    QVERIFY(!SettingsStore().format_answers());

    // The settings view's switch shows the stored value and writes the user's change.
    ModelCatalog catalog(store);
    SettingsView view(store, catalog);
    auto* toggle = view.findChild<ToggleSwitch*>("format_answers");
    QVERIFY(!toggle->is_checked());
    QTest::mouseClick(toggle, Qt::LeftButton);
    QVERIFY(store.format_answers());
    QCOMPARE(Settings::parse(data.read("software_settings.json").toStdString())["format_answers"],
             Settings(true));
}

QTEST_MAIN(TestResultView)
#include "tst_result_view.moc"
