// The preview of a copied text: first line, cut by code points.

#include "input/preview.h"

#include <QtTest>

class TestPreview : public QObject {
    Q_OBJECT

private slots:
    // Each row is a text, a limit in code points and the expected preview: the ellipsis is added
    // only past the limit, so at 5 "abcde" stays whole while "abcdef" becomes "abcde…", and a
    // limit of 0 on "abc" leaves the ellipsis alone.
    void cuts_the_first_line_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("max");
        QTest::addColumn<QString>("preview");
        QTest::newRow("empty") << "" << 5 << "";
        QTest::newRow("short") << "abc" << 5 << "abc";
        QTest::newRow("exactly the limit") << "abcde" << 5 << "abcde";
        QTest::newRow("one over") << "abcdef" << 5 << "abcde…";
        QTest::newRow("first line only") << "ab\ncdefgh" << 5 << "ab";
        QTest::newRow("limit then line feed") << "abcde\nf" << 5 << "abcde";
        QTest::newRow("long first line") << "abcdefgh\nij" << 5 << "abcde…";
        QTest::newRow("starts with a line feed") << "\nabc" << 5 << "";
        // Only the line feed ends the line, so the carriage return before it stays in the preview
        // and counts toward the limit.
        QTest::newRow("carriage return kept") << "ab\r\ncd" << 5 << "ab\r";
        QTest::newRow("emoji count once") << "😀😀😀" << 3 << "😀😀😀";
        QTest::newRow("emoji never split") << "😀😀😀😀" << 3 << "😀😀😀…";
        QTest::newRow("mixed") << "Grüße 👋 aus Köln" << 7 << "Grüße 👋…";
        QTest::newRow("zero") << "abc" << 0 << "…";
    }
    void cuts_the_first_line() {
        QFETCH(QString, text);
        QFETCH(int, max);
        QFETCH(QString, preview);
        QCOMPARE(first_line_preview(text, max), preview);
    }

    // A 10 MB line: the result is the same as for its first characters.
    void huge_single_line() {
        QString line(10 * 1024 * 1024, QChar('x'));
        line.prepend("😀 ");
        // The emoji and the space are 2 code points, so 22 of the x's fill the limit of 24 before
        // the ellipsis is added.
        QCOMPARE(first_line_preview(line, 24), "😀 " + QString(22, QChar('x')) + "…");
    }
};

QTEST_GUILESS_MAIN(TestPreview)
#include "tst_preview.moc"
