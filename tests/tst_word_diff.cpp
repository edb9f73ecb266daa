// Word changes between the copied text and an answer: tokens, the rule that hides the changes of
// a text that shares little with the answer, and the diff pieces.

#include "popup/word_diff.h"

#include <QtTest>

using Kind = DiffPiece::Kind;

// The slots are declared here and defined below; each _data slot feeds rows to its partner slot.
class TestWordDiff : public QObject {
    Q_OBJECT

private slots:
    void tokens_data();
    void tokens();
    void shareRule_data();
    void shareRule();
    void pieces_data();
    void pieces();
    void changesShortAndLong();
};

// Words, runs of spaces, punctuation marks and line breaks are expected as separate tokens.
void TestWordDiff::tokens_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("tokens");

    // The two spaces stay together as one token, while the comma and the "!" each stand alone.
    QTest::newRow("words and spaces")
        << "Hello,  world!" << QStringList{"Hello", ",", "  ", "world", "!"};
    QTest::newRow("accents") << "Déjà vu, naïve"
                             << QStringList{"Déjà", " ", "vu", ",", " ", "naïve"};
    // Decomposed: the combining accent stays with its letter.
    QTest::newRow("combining mark")
        << QString("cafe\u0301 ok") << QStringList{QString("cafe\u0301"), " ", "ok"};
    // "\r\n" is one token, and a lone "\n" is also a token of its own.
    QTest::newRow("CR LF is one break")
        << "one\r\ntwo\nthree" << QStringList{"one", "\r\n", "two", "\n", "three"};
    // Each CJK ideograph is its own token, whereas the kana run "カタカナ" stays one token.
    QTest::newRow("CJK characters") << "我爱你" << QStringList{"我", "爱", "你"};
    QTest::newRow("kana") << "カタカナ と" << QStringList{"カタカナ", " ", "と"};
    // The joined emoji sequence stays a single token, separate from the "!".
    QTest::newRow("emoji sequence")
        << "hi 👩‍💻!" << QStringList{"hi", " ", "👩‍💻", "!"};
    // Neither the apostrophe inside a word nor the decimal point inside a number splits the token.
    QTest::newRow("contraction and number")
        << "don't pay 3.50" << QStringList{"don't", " ", "pay", " ", "3.50"};
    QTest::newRow("empty") << "" << QStringList{};
}

// Tokens rebuild the text exactly.
void TestWordDiff::tokens() {
    QFETCH(QString, text);
    QFETCH(QStringList, tokens);
    QCOMPARE(word_tokens(text), tokens);
    // Joining the tokens with nothing between them must give back the text, so no character is
    // lost or added.
    QCOMPARE(word_tokens(text).join(""), text);
}

void TestWordDiff::shareRule_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<bool>("shown");

    // The two sentences share most of their words, so their changes are shown.
    const QString para = "I has went to the store yesterday and buyed three apple for my mother.";
    const QString fixed = "I went to the store yesterday and bought three apples for my mother.";
    QTest::newRow("grammar fix") << para << fixed << true;
    QTest::newRow("same text") << para << para << true;
    QTest::newRow("letter case ignored") << "HELLO WORLD"
                                         << "hello world" << true;
    // A translation shares almost no words with its source, so its changes are hidden.
    QTest::newRow("translation") << "The weather is very nice today, let us go for a walk."
                                 << "Das Wetter ist heute sehr schön, lass uns spazieren gehen."
                                 << false;
    // Only "," and "." are common to both texts, and punctuation does not count as shared words.
    QTest::newRow("punctuation is not shared words") << "Hello, world."
                                                     << "Hallo, Welt." << false;
    // The short summary shares only a few of the long text's many words.
    QTest::newRow("summary")
        << "The meeting covered budgets, hiring plans, the office move, the new laptop policy, "
           "holiday schedules and the quarterly targets for every team in the company."
        << "A meeting about company plans." << false;
    // CJK is compared character by character, so the reordered sentence shares most of its
    // characters with the first.
    QTest::newRow("CJK fix") << "我今天去了商店买东西"
                             << "我今天去商店买了东西" << true;
    QTest::newRow("CJK to English") << "我今天去了商店"
                                    << "I went to the store today" << false;
    // Emoji count as words: both are shared, and the answer has three words.
    QTest::newRow("emoji count as words") << "👍 🎉"
                                          << "👍 🎉 ok" << true;
    // A text without any words is hidden even when both sides are identical.
    QTest::newRow("no words") << "..."
                              << "..." << false;
    QTest::newRow("empty answer") << "text"
                                  << "" << false;
    // A third in common is enough: two of six words.
    QTest::newRow("a third") << "a b c d e f"
                             << "a b x y z w" << true;
    // Two of seven words are shared, which is under a third, so the changes are hidden.
    QTest::newRow("under a third") << "a b c d e f g"
                                   << "a b x y z w v" << false;

    QString big;
    // The loop runs MAX_DIFF_WORDS + 1 times, giving one word more than the limit, so even
    // identical texts are hidden.
    for (int i = 0; i <= MAX_DIFF_WORDS; ++i)
        big += "w ";
    QTest::newRow("over the word limit") << big << big << false;
    // chop(4) removes the last two "w " pairs and leaves MAX_DIFF_WORDS - 1 words, which are
    // shown.
    big.chop(4);
    QTest::newRow("at the word limit") << big << big << true;
}

void TestWordDiff::shareRule() {
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(bool, shown);
    QCOMPARE(worth_showing_changes(before, after), shown);
}

void TestWordDiff::pieces_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<std::vector<DiffPiece>>("pieces");

    // The changed word becomes a Removed piece followed by an Inserted piece, and the spaces
    // around it stay in the Same pieces.
    QTest::newRow("one word") << "I has a cat."
                              << "I have a cat."
                              << std::vector<DiffPiece>{{Kind::Same, "I "},
                                                        {Kind::Removed, "has"},
                                                        {Kind::Inserted, "have"},
                                                        {Kind::Same, " a cat."}};
    // The removed and the inserted word sit at different places, and each carries its trailing
    // space.
    QTest::newRow("inserted and removed") << "a big red dog"
                                          << "a red fast dog"
                                          << std::vector<DiffPiece>{{Kind::Same, "a "},
                                                                    {Kind::Removed, "big "},
                                                                    {Kind::Same, "red "},
                                                                    {Kind::Inserted, "fast "},
                                                                    {Kind::Same, "dog"}};
    // The extra blank line is a single inserted "\n" token.
    QTest::newRow("line breaks kept")
        << "one\ntwo"
        << "one\n\ntwo"
        << std::vector<DiffPiece>{
               {Kind::Same, "one\n"}, {Kind::Inserted, "\n"}, {Kind::Same, "two"}};
    // CJK text is diffed one character at a time.
    QTest::newRow("CJK character") << "我去了"
                                   << "我来了"
                                   << std::vector<DiffPiece>{{Kind::Same, "我"},
                                                             {Kind::Removed, "去"},
                                                             {Kind::Inserted, "来"},
                                                             {Kind::Same, "了"}};
    // Identical texts give a single Same piece.
    QTest::newRow("same") << "same"
                          << "same" << std::vector<DiffPiece>{{Kind::Same, "same"}};
}

// Removed pieces rebuild the copied text and inserted ones the answer.
void TestWordDiff::pieces() {
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(std::vector<DiffPiece>, pieces);
    const std::vector<DiffPiece> diff = word_diff(before, after);
    QString old_text, new_text;
    // Pieces that are not Inserted rebuild the copied text, and pieces that are not Removed
    // rebuild the answer.
    for (const DiffPiece& piece : diff) {
        if (piece.kind != Kind::Inserted)
            old_text += piece.text;
        if (piece.kind != Kind::Removed)
            new_text += piece.text;
    }
    QCOMPARE(old_text, before);
    QCOMPARE(new_text, after);
    QVERIFY(diff == pieces);
}

// Short texts are diffed at once, long ones on a pool thread; both give word_diff's pieces of the
// trimmed texts, or none when they are not worth showing.
void TestWordDiff::changesShortAndLong() {
    // The spaces around the sentence check that both sides are trimmed before diffing.
    const QString sentence = "  I has a cat and two dog.  ";
    const QString fixed = "I have a cat and two dogs.";
    QString long_text;
    QString long_fixed;
    // Every seventh line, where i % 7 == 0, changes "dog" to "cat", giving 215 changed lines out
    // of 1500.
    for (int i = 0; i < 1500; ++i) {
        long_text += QString("Line %1 has a dog.\n").arg(i);
        long_fixed += QString("Line %1 has a %2.\n").arg(i).arg(i % 7 ? "dog" : "cat");
    }
    const struct {
        QString before, after;
        bool offered;
    } cases[] = {
        {sentence, fixed, true},
        {long_text, long_fixed, true},
        {sentence, "Das Wetter ist heute schön.", false},
        {long_text, QString("Völlig anderer Text. ").repeated(1500), false},
    };
    for (const auto& c : cases) {
        QFuture<std::vector<DiffPiece>> future = changes_in_background(c.before, c.after);
        // This blocks until the result is ready, whether it was computed at once or on a pool
        // thread.
        future.waitForFinished();
        // Exactly one result is expected even when nothing is offered; that result is an empty
        // vector, not a missing one.
        QCOMPARE(future.resultCount(), 1);
        const std::vector<DiffPiece> expected =
            c.offered ? word_diff(c.before.trimmed(), c.after.trimmed()) : std::vector<DiffPiece>{};
        // An offered case must have pieces; otherwise the comparison with an empty vector would
        // prove nothing.
        QVERIFY(!c.offered || !expected.empty());
        QVERIFY(future.result() == expected);
    }
}

// Supplies main and runs every slot of TestWordDiff.
QTEST_MAIN(TestWordDiff)
#include "tst_word_diff.moc"
