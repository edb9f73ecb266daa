// Rendering a Markdown answer while it streams: which part of the text is settled, and that the
// document shown after every piece is the one a whole render of the text so far gives.

#include "popup/answer_format.h"

#include <QRandomGenerator>
#include <QTextBlock>
#include <QTextDocument>
#include <QtTest>

namespace {

// Answers the way models write them: headings, emphasis, links, lists of both kinds with empty
// lines between items, fenced code with empty lines inside, quotes, rules, hard breaks.
const QStringList ANSWERS = {
    "# Title\n\nSome **bold** text and a [link](https://example.com/a).\n\n## Next\n\n"
    "More *text* here,\nover two lines.\n\nLast `code` paragraph.\n",
    "Steps:\n\n1. First\n\n2. Second\n   continued\n\nBetween the lists.\n\n3. Third\n\n"
    "- a\n- b\n\n  inside b\n\n- c\n\nAfter.\n",
    "Here is code:\n\n```cpp\nint main() {\n\n    return 0;\n}\n```\n\nAnd more:\n\n~~~\n```\n\n"
    "not a fence end\n~~~\n\nDone.\n",
    "Intro\n\n> quoted\n> lines\n\n---\n\nAfter the rule.\n\n***\n\nLine with a hard  \nbreak.\n\n"
    "    indented code\n\n    more code\n\nEnd.\n",
    "Text\n\n```\ncode\n\n```\n\nAfter an empty code line.\n\n# Heading\nRight after.\n",
    "Compare:\n\n| Name | Size |\n|------|-----:|\n| a | 1 |\n| **b** | 2 |\n\nAfter the table.\n\n"
    "| x |\n|---|\n| y |\n",
};

QString html_of(const QString& markdown) {
    QTextDocument document;
    render_markdown(document, markdown);
    return document.toHtml();
}

} // namespace

class TestStreamingMarkdown : public QObject {
    Q_OBJECT

private slots:
    void settledEnd_data();
    void settledEnd();
    void everyPieceRendersAsTheWholeText();
    void aBurstIsRenderedInSlices();
    void hostileAnswersArePlainAndSliced_data();
    void hostileAnswersArePlainAndSliced();
    void aTextThatDoesNotContinueIsRenderedAnew();
};

void TestStreamingMarkdown::settledEnd_data() {
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<QString>("settled");

    QTest::newRow("one paragraph") << "Hello\nworld\n"
                                   << "";
    QTest::newRow("after an empty line") << "One\n\nTwo\n"
                                         << "One\n\n";
    QTest::newRow("last line unfinished") << "One\n\nTw"
                                          << "";
    QTest::newRow("several") << "A\n\nB\n\nC\nD\n"
                             << "A\n\nB\n\n";
    QTest::newRow("list item continues") << "A\n\n- x\n\n- y\n"
                                         << "";
    QTest::newRow("ordered item continues") << "A\n\n1. x\n\n2) y\n"
                                            << "";
    QTest::newRow("number starting a sentence") << "A\n\n1999 was a year.\n"
                                                << "A\n\n";
    QTest::newRow("indented continuation") << "- x\n\n  more\n"
                                           << "";
    QTest::newRow("inside a fence") << "A\n\n```\nx\n\ny\n"
                                    << "A\n\n";
    QTest::newRow("after a fence") << "```\nx\n\ny\n```\n\nB\n"
                                   << "```\nx\n\ny\n```\n\n";
    QTest::newRow("longer fence closes") << "~~~\n\nz\n````\n~~~~\n\nB\n"
                                         << "~~~\n\nz\n````\n~~~~\n\n";
    QTest::newRow("after a rule") << "A\n\n---\n\nB\n"
                                  << "A\n\n";
    QTest::newRow("reference definition") << "A\n\nB [x]\n\n[x]: https://e.com\n"
                                          << "";
    QTest::newRow("HTML block") << "A\n\n<!--\n\nB\n\n-->\n\nC\n"
                                << "A\n\n";
    QTest::newRow("CR LF") << "A\r\n\r\nB\r\n"
                           << "A\r\n\r\n";
}

void TestStreamingMarkdown::settledEnd() {
    QFETCH(QString, markdown);
    QFETCH(QString, settled);
    QCOMPARE(markdown.left(settled_markdown_end(markdown)), settled);
}

// Pieces of random sizes, as a stream delivers them; after each one the box must show what a
// render of the whole text so far shows.
void TestStreamingMarkdown::everyPieceRendersAsTheWholeText() {
    QRandomGenerator random(17);
    for (const QString& answer : ANSWERS) {
        for (int run = 0; run < 8; ++run) {
            QTextDocument document;
            StreamingMarkdown streaming(document);
            for (qsizetype end = 0; end < answer.size();) {
                end = std::min(answer.size(), end + 1 + random.bounded(run < 4 ? 3 : 40));
                streaming.render(answer.left(end));
                if (document.toHtml() != html_of(answer.left(end)))
                    QFAIL(qPrintable(
                        QString("differs after %1 characters of:\n%2").arg(end).arg(answer)));
            }
        }
    }
}

// A burst of many paragraphs is rendered a slice per call, each call ending at a settled point;
// the last one shows the whole text.
void TestStreamingMarkdown::aBurstIsRenderedInSlices() {
    QString burst = "# Long answer\n\n";
    for (int i = 0; burst.size() < 5 * StreamingMarkdown::MAX_SETTLED_PER_RENDER; ++i)
        burst += QString("Paragraph %1 with **some** words in it.\n\n").arg(i);
    burst += "The end, still growing";
    QTextDocument document;
    StreamingMarkdown streaming(document);
    streaming.render("# Long");
    int calls = 1;
    qsizetype shown = 0;
    while (!streaming.render(burst)) {
        ++calls;
        const QString text = document.toPlainText();
        QVERIFY(text.size() > shown);
        shown = text.size();
        QVERIFY(text.endsWith("words in it."));
        QVERIFY(calls < 100);
    }
    QVERIFY(calls >= 5);
    QCOMPARE(document.toHtml(), html_of(burst));
    QVERIFY(!streaming.is_plain());
}

// Answers whose Markdown would hold the GUI thread for seconds (Qt lays out a block again at each
// of its spans): from the first part that is not light they are shown as plain text, a slice per
// call, in blocks no longer than PLAIN_BLOCK; the text before stays formatted.
void TestStreamingMarkdown::hostileAnswersArePlainAndSliced_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("hostile");

    QString paragraph;
    for (int i = 0; paragraph.size() < 15000; ++i)
        paragraph += QString(i % 9 == 0    ? "**word%1** "
                             : i % 13 == 0 ? "`w%1` "
                                           : "word%1 ")
                         .arg(i);
    QString list;
    for (int i = 0; list.size() < 20000; ++i)
        list += QString("- item *%1*\n").arg(i);
    QTest::newRow("15 KB paragraph") << "# Intro\n\nSome **bold**.\n\n" << paragraph;
    QTest::newRow("emphasis flood") << "" << QString("*a*a").repeated(5000);
    QTest::newRow("one endless word") << "Start.\n\n" << QString("x").repeated(100000);
    QTest::newRow("list that never settles") << "" << list;
}

void TestStreamingMarkdown::hostileAnswersArePlainAndSliced() {
    QFETCH(QString, before);
    QFETCH(QString, hostile);
    const QString answer = before + hostile;
    QTextDocument document;
    StreamingMarkdown streaming(document);
    int calls = 1;
    while (!streaming.render(answer)) {
        QVERIFY(++calls < 1000);
    }
    QVERIFY(streaming.is_plain());
    QVERIFY(calls >= hostile.size() / StreamingMarkdown::MAX_PLAIN_PER_RENDER);
    QString shown;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        QVERIFY(block.length() <= StreamingMarkdown::PLAIN_BLOCK + 1);
        shown += block.text();
    }
    QString expected = hostile;
    expected.remove('\n');
    QVERIFY(shown.endsWith(expected)); // every mark is shown as written
    if (!before.isEmpty())
        QCOMPARE(document.begin().text(), QString(before).section('\n', 0, 0).remove("# "));
    // A streamed answer ends the same way.
    QTextDocument streamed;
    StreamingMarkdown pieces(streamed);
    for (qsizetype end = 0; end < answer.size();) {
        end = std::min(answer.size(), end + 3000);
        while (!pieces.render(answer.left(end))) {
        }
    }
    QCOMPARE(streamed.toPlainText(), document.toPlainText());
}

void TestStreamingMarkdown::aTextThatDoesNotContinueIsRenderedAnew() {
    QTextDocument document;
    StreamingMarkdown streaming(document);
    streaming.render("# First\n\nanswer\n\nmore");
    streaming.render("Second\n\n**answer**\n");
    QCOMPARE(document.toHtml(), html_of("Second\n\n**answer**\n"));
    streaming.reset();
    QVERIFY(document.isEmpty());
    streaming.render("- item\n");
    QCOMPARE(document.toHtml(), html_of("- item\n"));
}

QTEST_MAIN(TestStreamingMarkdown)
#include "tst_streaming_markdown.moc"
