// The one rule for request addresses: the base as typed, one trailing slash removed, the path
// appended exactly; only http and https addresses with a host are used.

#include "ai/network.h"

#include <QTest>

// Checks net::join and net::http_address against exact expected strings, so any change to
// trimming, encoding or scheme checks fails a named row.
class TestNetwork : public QObject {
    Q_OBJECT
private slots:
    void join_data() {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("address");
        QTest::newRow("plain") << "http://localhost:11434"
                               << "/api/chat"
                               << "http://localhost:11434/api/chat";
        QTest::newRow("one trailing slash") << "http://localhost:11434/"
                                            << "/api/tags"
                                            << "http://localhost:11434/api/tags";
        QTest::newRow("only one slash removed") << "http://h//"
                                                << "/api/chat"
                                                << "http://h//api/chat";
        QTest::newRow("base with a path") << "https://openrouter.ai/api/v1/"
                                          << "/chat/completions"
                                          << "https://openrouter.ai/api/v1/chat/completions";
        QTest::newRow("nothing guessed") << "https://api.example.com"
                                         << "/chat/completions"
                                         << "https://api.example.com/chat/completions";
        // The colon and the query string are appended unchanged, with no percent-encoding or
        // splitting of the path.
        QTest::newRow("path with a colon and query")
            << "https://g.example/v1beta"
            << "/models/m-1:streamGenerateContent?alt=sse"
            << "https://g.example/v1beta/models/m-1:streamGenerateContent?alt=sse";
    }
    void join() {
        QFETCH(QString, base);
        QFETCH(QString, path);
        QFETCH(QString, address);
        QCOMPARE(net::join(base, path), address);
    }

    void http_address() {
        QCOMPARE(net::http_address("http://127.0.0.1:8080/", "/api/chat").toString(),
                 QString("http://127.0.0.1:8080/api/chat"));
        // Each of these must give an invalid address: no scheme, a scheme other than http or
        // https, an empty base, and a file address with no host. The failing base is printed when
        // a check fails.
        for (const QString& unusable :
             {QString("localhost:11434"), QString("ftp://h"), QString(), QString("file:///tmp")})
            QVERIFY2(!net::http_address(unusable, "/api/chat").isValid(), qPrintable(unusable));
    }
};

QTEST_GUILESS_MAIN(TestNetwork)
#include "tst_network.moc"
