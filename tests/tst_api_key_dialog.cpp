// The API key dialog and the start-up decision, against the real credential store (the test
// environment's gnome-keyring). Modal dialogs are driven from a timer that finds the active modal
// widget.

#include "core/paths.h"
#include "core/scale.h"
#include "popup/api_key_dialog.h"
#include "popup/provider_setup.h"
#include "state/credentials.h"
#include "state/settings.h"
#include "state/settings_store.h"
#include "support/test_env.h"

#include <QApplication>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QtTest>
#include <functional>
#include <iostream>

namespace {

QLineEdit* key_field(const APIKeyDialog& dialog) {
    return dialog.findChild<QLineEdit*>("key_field");
}

const char* CHILD_ARG = "--store-fails-child";
const QString CHILD_KEY = "child-key-0123";

QPushButton* button(QWidget* dialog, const QString& text) {
    for (auto* b : dialog->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

QPushButton* close_button(QWidget* dialog) {
    for (auto* b : dialog->findChildren<QPushButton*>())
        if (b->accessibleName() == "Close")
            return b;
    return nullptr;
}

// Waits for the API key dialog to run modally, then does `action` with it once. A dialog that is
// still open after the action, or long after, is rejected so that a failing test cannot hang.
class ModalDriver {
public:
    explicit ModalDriver(std::function<void(APIKeyDialog&)> action) : _action(std::move(action)) {
        _clock.start();
        _timer.setInterval(50);
        QObject::connect(&_timer, &QTimer::timeout, [this] { poll(); });
        _timer.start();
    }
    bool seen() const { return _seen; }
    // True when the action left the dialog open and the driver had to reject it.
    bool forced() const { return _forced; }

private:
    void poll() {
        auto* dialog = qobject_cast<APIKeyDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            return;
        }
        if (!_seen) {
            _seen = true;
            _action(*dialog);
            _acted_at = _clock.elapsed();
        } else if (_clock.elapsed() - _acted_at > 2000) {
            _forced = true;
            dialog->reject();
        }
    }

    std::function<void(APIKeyDialog&)> _action;
    QTimer _timer;
    QElapsedTimer _clock;
    qint64 _acted_at = 0;
    bool _seen = false;
    bool _forced = false;
};

void type_and_click(APIKeyDialog& dialog, const QString& text, const QString& button_text) {
    QTest::keyClicks(key_field(dialog), text);
    QTest::mouseClick(button(&dialog, button_text), Qt::LeftButton);
}

void send_mouse(QWidget* w, QEvent::Type type, QPoint global, Qt::MouseButton button,
                Qt::MouseButtons buttons) {
    QMouseEvent event(type, QPointF(w->mapFromGlobal(global)), QPointF(global), button, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

// The start-up decision on the settings file as it is: the key, "(Ollama mode)" when the store is
// in Ollama mode afterwards, or "(none)" when the user gave neither.
QString start_up() {
    SettingsStore store;
    const std::optional<QString> key = startup_api_key(store);
    if (!key)
        return "(none)";
    return store.use_ollama() ? "(Ollama mode)" : *key;
}

// Child mode: a session bus without a credential store. Removes the key (fails), then enters a
// padded key and activates; reports only whether the trimmed key came back.
int run_child(int argc, char** argv) {
    QApplication app(argc, argv);
    set_appdata_dir_for_tests(QString::fromLocal8Bit(argv[2]));
    ModalDriver driver([](APIKeyDialog& dialog) {
        QTest::keyClicks(key_field(dialog), "to be removed");
        QTest::mouseClick(button(&dialog, "Remove Saved Key"), Qt::LeftButton);
        const bool cleared = key_field(dialog)->text().isEmpty() && dialog.isVisible();
        std::cout << "cleared=" << cleared << std::endl;
        type_and_click(dialog, "  " + CHILD_KEY + "  ", "Activate");
    });
    SettingsStore store;
    const QString result = startup_api_key(store).value_or(QString());
    std::cout << "dialog=" << driver.seen() << " trimmed_key_returned=" << (result == CHILD_KEY)
              << std::endl;
    return 0;
}

} // namespace

class TestAPIKeyDialog : public QObject {
    Q_OBJECT

private slots:
    void init() { QVERIFY(delete_api_key().ok); }
    void cleanup() { delete_api_key(); }

    void layoutAndMasking() {
        APIKeyDialog dialog;
        QCOMPARE(dialog.size(), QSize(S(420), S(300)));
        QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
        QVERIFY(dialog.windowFlags().testFlag(Qt::FramelessWindowHint));
        QVERIFY(dialog.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(dialog.testAttribute(Qt::WA_TranslucentBackground));
        QCOMPARE(dialog.findChild<QFrame*>("outer")->geometry(), QRect(0, 0, S(420), S(300)));
        QCOMPARE(key_field(dialog)->echoMode(), QLineEdit::Password);
        QVERIFY(key_field(dialog)->placeholderText().endsWith("..."));
        for (const char* text : {"Activate", "Continue with Ollama", "Remove Saved Key"})
            QVERIFY2(button(&dialog, text), text);
        QVERIFY(close_button(&dialog));
        QVERIFY(!dialog.chose_ollama());
    }

    void ollamaSettingSkipsStoreAndDialog() {
        TempDataDir data;
        data.write("software_settings.json", R"({"use_ollama": true})");
        QVERIFY(store_api_key("stored-key").ok);
        ModalDriver driver([](APIKeyDialog& d) { d.reject(); });
        QCOMPARE(start_up(), QString("(Ollama mode)"));
        QVERIFY(!driver.seen());
    }

    void storedKeyReturnedAsStored() {
        TempDataDir data;
        QVERIFY(store_api_key(" stored key ").ok);
        ModalDriver driver([](APIKeyDialog& d) { d.reject(); });
        QCOMPARE(start_up(), QString(" stored key "));
        QVERIFY(!driver.seen());
    }

    void activateStoresTrimmedKey() {
        TempDataDir data;
        CoutCapture out;
        ModalDriver driver(
            [](APIKeyDialog& d) { type_and_click(d, "  typed-key-42 \t", "Activate"); });
        QCOMPARE(start_up(), QString("typed-key-42"));
        QVERIFY(driver.seen() && !driver.forced());
        QCOMPARE(read_api_key().value, QString("typed-key-42"));
        QVERIFY(!QFile::exists(data.settingsFile()));
        QVERIFY(!QString::fromStdString(out.text()).contains("typed-key-42"));
    }

    // Enter in the field activates the key; it must not close the dialog through the close button.
    void enterInFieldActivates() {
        TempDataDir data;
        ModalDriver driver([](APIKeyDialog& d) {
            QTest::keyClicks(key_field(d), " entered-key ");
            QTest::keyClick(key_field(d), Qt::Key_Return);
        });
        QCOMPARE(start_up(), QString("entered-key"));
        QVERIFY(!driver.forced());
        QCOMPARE(read_api_key().value, QString("entered-key"));
    }

    void continueWithOllamaStoresNothing() {
        TempDataDir data;
        data.write("software_settings.json", R"({"selected_model": "my-model"})");
        ModalDriver driver(
            [](APIKeyDialog& d) { type_and_click(d, "ignored-key", "Continue with Ollama"); });
        QCOMPARE(start_up(), QString("(Ollama mode)"));
        const CredentialResult stored = read_api_key();
        QVERIFY(stored.ok);
        QCOMPARE(stored.value, QString());
        const Settings saved = Settings::parse(data.read("software_settings.json").toStdString());
        QCOMPARE(saved["use_ollama"].get<bool>(), true);
        QCOMPARE(saved["selected_model"].get<std::string>(), std::string("my-model"));
        QVERIFY(!data.read("software_settings.json").contains("ignored-key"));
    }

    // The record of defaults that replaces an unusable file is saved only after the file was
    // kept aside.
    void continueWithOllamaKeepsAnUnusableFile() {
        TempDataDir data;
        const QByteArray broken = R"({"custom_actions": {"Mine": "m"}, "ollama_url": "x",})";
        data.write("software_settings.json", broken);
        ModalDriver driver([](APIKeyDialog& d) { type_and_click(d, "", "Continue with Ollama"); });
        QCOMPARE(start_up(), QString("(Ollama mode)"));
        QCOMPARE(data.read("software_settings.json.broken"), broken);
        const Settings saved = Settings::parse(data.read("software_settings.json").toStdString());
        QCOMPARE(saved["use_ollama"].get<bool>(), true);
    }

    // Every way out without a key gives an empty answer, stores nothing and writes no settings.
    void noKeyGivesEmptyAnswer_data() {
        QTest::addColumn<QString>("way");
        QTest::newRow("escape") << "escape";
        QTest::newRow("close button") << "close";
        QTest::newRow("blank field activated") << "blank";
    }
    void noKeyGivesEmptyAnswer() {
        QFETCH(QString, way);
        TempDataDir data;
        ModalDriver driver([way](APIKeyDialog& d) {
            if (way == "escape") {
                QTest::keyClicks(key_field(d), "typed");
                QTest::keyClick(key_field(d), Qt::Key_Escape);
            } else if (way == "close") {
                QTest::keyClicks(key_field(d), "typed");
                QTest::mouseClick(close_button(&d), Qt::LeftButton);
            } else {
                type_and_click(d, "   ", "Activate");
            }
        });
        QCOMPARE(start_up(), QString("(none)"));
        QVERIFY(driver.seen());
        QVERIFY(!driver.forced());
        QCOMPARE(read_api_key().value, QString());
        QVERIFY(!QFile::exists(data.settingsFile()));
    }

    void removeSavedKeyDeletesAndKeepsDialogOpen() {
        TempDataDir data;
        QVERIFY(store_api_key("old-key").ok);
        APIKeyDialog dialog;
        dialog.show();
        dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QTest::keyClicks(key_field(dialog), "abc");
        QTest::mouseClick(button(&dialog, "Remove Saved Key"), Qt::LeftButton);
        QCOMPARE(read_api_key().value, QString());
        QCOMPARE(key_field(dialog)->text(), QString());
        QVERIFY(key_field(dialog)->hasFocus());
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected)); // not decided
        QVERIFY(data.logEntries().isEmpty());
    }

    // Without a credential store: a failed read shows the dialog, a failed delete and a failed
    // store are logged, and the entered key is still used. The key shows up nowhere.
    void storeFailuresAreLoggedAndKeyStillUsed() {
        TempDataDir data;
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + data.path() + "/no-bus");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {CHILD_ARG, data.path()});
        QVERIFY(child.waitForFinished(120000));
        const QString out = QString::fromUtf8(child.readAllStandardOutput());
        QVERIFY2(out.contains("cleared=1"), qPrintable(out));
        QVERIFY2(out.contains("dialog=1 trimmed_key_returned=1"), qPrintable(out));
        QVERIFY2(out.contains("[settings] ✗ Could not store the API key: "), qPrintable(out));

        const QStringList log = data.logEntries();
        QCOMPARE(log.size(), 3);
        QVERIFY2(log[0].startsWith("[read_api_key] KeyringError: "), qPrintable(log[0]));
        QVERIFY2(log[1].startsWith("[delete_saved_key] KeyringError: "), qPrintable(log[1]));
        QVERIFY2(log[2].startsWith("[store_api_key] KeyringError: "), qPrintable(log[2]));
        QVERIFY(!out.contains(CHILD_KEY));
        QVERIFY(!data.read("logs/velto.log").contains(CHILD_KEY.toUtf8()));
        QVERIFY(!QFile::exists(data.settingsFile()));
    }

    // A drag follows the pointer but never leaves the primary screen's available area.
    void dragIsClampedToPrimaryScreen() {
        APIKeyDialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        dialog.move(area.topLeft() + QPoint(50, 40));
        QTRY_COMPARE(dialog.pos(), area.topLeft() + QPoint(50, 40));

        const QPoint grab = dialog.pos(); // the panel's very first pixel
        send_mouse(&dialog, QEvent::MouseButtonPress, grab, Qt::LeftButton, Qt::LeftButton);

        send_mouse(&dialog, QEvent::MouseMove, grab + QPoint(30, 20), Qt::NoButton, Qt::LeftButton);
        QCOMPARE(dialog.pos(), grab + QPoint(30, 20));

        send_mouse(&dialog, QEvent::MouseMove, QPoint(100000, 100000), Qt::NoButton,
                   Qt::LeftButton);
        QCOMPARE(dialog.pos(), QPoint(area.x() + area.width() - dialog.width(),
                                      area.y() + area.height() - dialog.height()));

        send_mouse(&dialog, QEvent::MouseMove, QPoint(-100000, -100000), Qt::NoButton,
                   Qt::LeftButton);
        QCOMPARE(dialog.pos(), area.topLeft());

        // Another button held as well: no drag step.
        send_mouse(&dialog, QEvent::MouseMove, area.topLeft() + QPoint(10, 10), Qt::NoButton,
                   Qt::LeftButton | Qt::RightButton);
        QCOMPARE(dialog.pos(), area.topLeft());

        send_mouse(&dialog, QEvent::MouseButtonRelease, area.topLeft(), Qt::LeftButton,
                   Qt::NoButton);
        send_mouse(&dialog, QEvent::MouseMove, area.topLeft() + QPoint(60, 60), Qt::NoButton,
                   Qt::LeftButton);
        QCOMPARE(dialog.pos(), area.topLeft());
    }
};

int main(int argc, char** argv) {
    if (argc > 2 && qstrcmp(argv[1], CHILD_ARG) == 0)
        return run_child(argc, argv);
    QApplication app(argc, argv);
    TestAPIKeyDialog test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_api_key_dialog.moc"
