// A right click on an action runs it on the selection of the focused application. The focused
// application is a second process (this executable started with --selection-helper) showing a
// line edit whose text is selected; the popup copies it with a synthetic Ctrl+C on the real X
// server and sends exactly that text to a scripted server that answers like Ollama.
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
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

// The helper process: a focused window whose line edit holds `text`, all of it selected when
// the third argument is "select".
int run_selection_helper(int argc, char** argv) {
    QApplication app(argc, argv);
    QLineEdit edit;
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

} // namespace

class TestRunSelection : public QObject {
    Q_OBJECT

private slots:
    void rightClickRunsOnSelection_data() {
        QTest::addColumn<QString>("selection"); // copied by the helper's Ctrl+C; empty: none
        QTest::addColumn<QString>("sent");
        const QString words = "Selected words 😀 in another application, all of them";
        QTest::newRow("selection copied") << "select" << words;
        // Nothing is copied: the clipboard still holds this process's own earlier text.
        QTest::newRow("nothing selected") << "none"
                                          << "older clipboard text";
    }

    void rightClickRunsOnSelection() {
        QFETCH(QString, selection);
        QFETCH(QString, sent);
        const QString helper_text = "Selected words 😀 in another application, all of them";
        TempDataDir data;
        HttpServer server;
        server.set_handler(fake::ollama_handler({"llama3"}, {"Done."}));

        Settings record = DEFAULT_SETTINGS();
        record["use_ollama"] = true;
        record["selected_model"] = "llama3";
        record["ollama_url"] = server.url().toStdString();
        data.write("software_settings.json", QByteArray::fromStdString(dump_settings(record)));
        SettingsStore store;
        PopupController popup(store, "ollama");
        PopupWindow& window = popup.window();
        QGuiApplication::clipboard()->setText("older clipboard text");
        window.move(1300, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QProcess helper;
        helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        helper.start(QCoreApplication::applicationFilePath(),
                     {HELPER_FLAG, helper_text, selection});
        QVERIFY(helper.waitForStarted(10000));
        QByteArray helper_output;
        QTRY_VERIFY_WITH_TIMEOUT(
            (helper_output += helper.readAllStandardOutput()).contains("ready"), 15000);

        const auto [label, prompt] = DEFAULT_ACTIONS_DEFINITIONS().at(0);
        QPushButton* button = nullptr;
        for (ActionRow* row : window.findChildren<ActionRow*>())
            if (row->label() == label)
                button = row->findChild<QPushButton*>("action_btn");
        QVERIFY(button);
        // The right click goes through the popup's window as a click from the X server would, but
        // without the X server's own focus change: without a window manager nothing would hand
        // the focus back to the helper once the popup hides.
        QTest::mouseClick(window.windowHandle(), Qt::RightButton, {},
                          button->mapTo(&window, button->rect().center()));

        // The whole preview; the label cuts it to its width.
        auto* preview = window.findChild<ElidedLabel*>("preview");
        QTRY_COMPARE_WITH_TIMEOUT(preview->full_text(), first_line_preview(sent, 30), 10000);
        QVERIFY(window.isVisible());
        // The request is sent from this thread's event loop.
        QTRY_COMPARE_WITH_TIMEOUT(server.requests().size(), 1, 15000);
        const auto body = nlohmann::json::parse(server.requests().at(0).body.toStdString());
        QCOMPARE(QString::fromStdString(body["messages"][0]["content"].get<std::string>()), prompt);
        QCOMPARE(QString::fromStdString(body["messages"][1]["content"].get<std::string>()), sent);
        QTRY_COMPARE_WITH_TIMEOUT(popup.answer(), QString("Done."), 10000);
        QCOMPARE(popup.copied_text(), sent);

        helper.kill();
        helper.waitForFinished(5000);
    }
};

int main(int argc, char** argv) {
    if (argc == 4 && qstrcmp(argv[1], HELPER_FLAG) == 0)
        return run_selection_helper(argc, argv);
    QApplication app(argc, argv);
    TestRunSelection test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_run_selection_x11.moc"
