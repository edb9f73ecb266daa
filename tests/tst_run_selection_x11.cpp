// A right click on an action runs it on the selection of the focused application. The focused
// application is a second process (this executable started with --selection-helper) showing a
// line edit whose text is selected; the popup copies it with a synthetic Ctrl+C on the real X
// server and sends exactly that text to a scripted server that answers like Ollama. The helper
// can keep the popup's requests for its copy waiting, and mark the copy as a secret.
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QtTest>
#include <iostream>
#include <nlohmann/json.hpp>

#include "input/preview.h"
#include "popup/popup_controller.h"
#include "popup/popup_window.h"
#include "state/settings_store.h"
#include "support/http_server.h"
#include "support/test_env.h"
#include "widgets/action_row.h"
#include "widgets/elided_label.h"

namespace {

const char* HELPER_FLAG = "--selection-helper";

// The application's copy: with `hold_ms`, its event loop is busy that long right after Ctrl+C, so
// requests for the copied text wait; with `secret`, the copy is marked as a password manager's.
class CopyingEdit : public QLineEdit {
public:
    CopyingEdit(int hold_ms, bool secret) : _hold_ms(hold_ms), _secret(secret) {}

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (!event->matches(QKeySequence::Copy) || (_hold_ms == 0 && !_secret)) {
            QLineEdit::keyPressEvent(event);
            return;
        }
        auto* data = new QMimeData;
        data->setText(selectedText());
        if (_secret)
            data->setData("x-kde-passwordManagerHint", "secret");
        QGuiApplication::clipboard()->setMimeData(data);
        const int hold = _hold_ms;
        QTimer::singleShot(0, [hold] { QThread::msleep(static_cast<unsigned long>(hold)); });
    }

private:
    int _hold_ms;
    bool _secret;
};

// The helper process: a focused window whose line edit holds `text`, all of it selected when
// the third argument is "select"; the fourth is the copy's hold in ms, the fifth "secret" or not.
int run_selection_helper(int argc, char** argv) {
    QApplication app(argc, argv);
    CopyingEdit edit(QByteArray(argv[4]).toInt(), qstrcmp(argv[5], "secret") == 0);
    edit.setText(QString::fromUtf8(argv[2]));
    edit.resize(400, 40);
    edit.move(200, 200);
    edit.show();
    edit.activateWindow();
    edit.setFocus();
    if (qstrcmp(argv[3], "select") == 0)
        edit.selectAll();
    else
        edit.deselect();
    if (!QTest::qWaitForWindowActive(&edit, 10000)) {
        std::cerr << "selection helper: the window did not become active" << std::endl;
        return 1;
    }
    std::cout << "ready" << std::endl;
    return app.exec();
}

// The longest time between two turns of this thread's event loop while it lives.
class StallMeter {
public:
    StallMeter() {
        _clock.start();
        _timer.setInterval(10);
        QObject::connect(&_timer, &QTimer::timeout,
                         [this] { _longest = std::max(_longest, _clock.restart()); });
        _timer.start();
    }
    qint64 longest_ms() const { return _longest; }

private:
    QTimer _timer;
    QElapsedTimer _clock;
    qint64 _longest = 0;
};

} // namespace

class TestRunSelection : public QObject {
    Q_OBJECT

private slots:
    void rightClickRunsOnSelection_data() {
        QTest::addColumn<QString>("selection"); // copied by the helper's Ctrl+C; empty: none
        QTest::addColumn<int>("hold_ms");       // how long the helper keeps requests waiting
        QTest::addColumn<bool>("secret");       // the helper marks its copy as a secret
        QTest::addColumn<QString>("sent");      // empty: nothing is sent
        QTest::addColumn<QString>("error");
        const QString words = "Selected words 😀 in another application, all of them";
        QTest::newRow("selection copied") << "select" << 0 << false << words << "";
        // Nothing is copied: the clipboard still holds this process's own earlier text.
        QTest::newRow("nothing selected") << "none" << 0 << false << "older clipboard text"
                                          << "";
        QTest::newRow("owner answers late") << "select" << 500 << false << words << "";
        // A read that fails sends nothing, a secret least of all.
        QTest::newRow("secret owner answers too late") << "select" << 2000 << true << ""
                                                       << "⚠  Could not read the selection.";
    }

    // The popup keeps running while the application answers, and the clipboard ends as it was.
    void rightClickRunsOnSelection() {
        QFETCH(QString, selection);
        QFETCH(int, hold_ms);
        QFETCH(bool, secret);
        QFETCH(QString, sent);
        QFETCH(QString, error);
        const QString helper_text = "Selected words 😀 in another application, all of them";
        TempDataDir data;
        HttpServer server;
        server.set_handler(fake::ollama_handler({"llama3"}, {"Done."}));

        Settings record = default_settings();
        record["use_ollama"] = true;
        record["selected_model"] = "llama3";
        record["ollama_url"] = server.url().toStdString();
        data.write("software_settings.json", QByteArray::fromStdString(dump_settings(record)));
        SettingsStore store;
        PopupController popup(store, QString());
        PopupWindow& window = popup.window();
        QGuiApplication::clipboard()->setText("older clipboard text");
        window.move(1300, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QProcess helper;
        helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        helper.start(QCoreApplication::applicationFilePath(),
                     {HELPER_FLAG, helper_text, selection, QString::number(hold_ms),
                      secret ? "secret" : "plain"});
        QVERIFY(helper.waitForStarted(10000));
        QByteArray helper_output;
        QTRY_VERIFY_WITH_TIMEOUT(
            (helper_output += helper.readAllStandardOutput()).contains("ready"), 15000);

        const auto [label, prompt] = default_action_definitions().at(0);
        QPushButton* button = nullptr;
        for (ActionRow* row : window.findChildren<ActionRow*>())
            if (row->label() == label)
                button = row->findChild<QPushButton*>("action_btn");
        QVERIFY(button);
        StallMeter stalls;
        // The right click goes through the popup's window as a click from the X server would, but
        // without the X server's own focus change: without a window manager nothing would hand
        // the focus back to the helper once the popup hides.
        QTest::mouseClick(window.windowHandle(), Qt::RightButton, {},
                          button->mapTo(&window, button->rect().center()));
        QTRY_VERIFY_WITH_TIMEOUT(!popup.bridge().is_busy(), 10000);
        QVERIFY2(stalls.longest_ms() < 400, qPrintable(QString::number(stalls.longest_ms())));
        QVERIFY(window.isVisible());
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("older clipboard text"));

        auto* error_line = window.findChild<QLabel*>("error_msg");
        if (sent.isEmpty()) {
            QTest::qWait(300);
            QCOMPARE(server.requests().size(), 0);
            QCOMPARE(error_line->text(), error);
            QVERIFY(error_line->isVisible());
        } else {
            // The whole preview; the label cuts it to its width.
            auto* preview = window.findChild<ElidedLabel*>("preview");
            QTRY_COMPARE_WITH_TIMEOUT(preview->full_text(), first_line_preview(sent, 30), 10000);
            // The request is sent from this thread's event loop.
            QTRY_COMPARE_WITH_TIMEOUT(server.requests().size(), 1, 15000);
            const auto body = nlohmann::json::parse(server.requests().at(0).body.toStdString());
            QCOMPARE(QString::fromStdString(body["messages"][0]["content"].get<std::string>()),
                     prompt);
            QCOMPARE(QString::fromStdString(body["messages"][1]["content"].get<std::string>()),
                     sent);
            QTRY_COMPARE_WITH_TIMEOUT(popup.session().answer(), QString("Done."), 10000);
            QCOMPARE(popup.session().source_text(), sent);
            QVERIFY(!error_line->isVisible());
        }

        helper.kill();
        helper.waitForFinished(5000);
    }
};

int main(int argc, char** argv) {
    if (argc == 6 && qstrcmp(argv[1], HELPER_FLAG) == 0)
        return run_selection_helper(argc, argv);
    QApplication app(argc, argv);
    TestRunSelection test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_run_selection_x11.moc"
