// The note under the shortcut row in Wayland sessions: shown only there, naming the desktop's own
// keyboard settings, and its button copies the toggle command.

#include "popup/desktop_shortcut_hint.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QTest>

class TestDesktopShortcutHint : public QObject {
    Q_OBJECT
private slots:
    // Only WAYLAND_DISPLAY and XDG_CURRENT_DESKTOP are set per row. Clearing these two keeps
    // values inherited from the running session from changing a row's outcome.
    void init() {
        qunsetenv("SWAYSOCK");
        qunsetenv("HYPRLAND_INSTANCE_SIGNATURE");
    }

    void names_the_desktop_s_own_settings_data() {
        QTest::addColumn<QByteArray>("wayland");
        QTest::addColumn<QByteArray>("desktop");
        QTest::addColumn<bool>("needed");
        QTest::addColumn<QString>("mentions");
        // An empty wayland value unsets WAYLAND_DISPLAY, and this row expects no hint, whatever
        // the desktop.
        QTest::newRow("X11 session") << QByteArray() << QByteArray("GNOME") << false << QString();
        // XDG_CURRENT_DESKTOP may hold a colon-separated list. "ubuntu:GNOME" must still be
        // recognised as GNOME.
        QTest::newRow("GNOME") << QByteArray("wayland-0") << QByteArray("ubuntu:GNOME") << true
                               << "Keyboard → View and Customize Shortcuts";
        QTest::newRow("KDE") << QByteArray("wayland-0") << QByteArray("KDE") << true
                             << "System Settings → Shortcuts";
        QTest::newRow("sway") << QByteArray("wayland-1") << QByteArray("sway") << true << "bindsym";
        // An unknown desktop still needs the hint but gets the general wording.
        QTest::newRow("other") << QByteArray("wayland-0") << QByteArray("Weird") << true
                               << "desktop's keyboard settings";
    }
    void names_the_desktop_s_own_settings() {
        QFETCH(QByteArray, wayland);
        QFETCH(QByteArray, desktop);
        QFETCH(bool, needed);
        QFETCH(QString, mentions);
        if (wayland.isEmpty())
            qunsetenv("WAYLAND_DISPLAY");
        else
            qputenv("WAYLAND_DISPLAY", wayland);
        qputenv("XDG_CURRENT_DESKTOP", desktop);
        QCOMPARE(DesktopShortcutHint::needed(), needed);
        if (needed)
            QVERIFY2(DesktopShortcutHint::explanation().contains(mentions),
                     qPrintable(DesktopShortcutHint::explanation()));
    }

    // Not on the PATH (a build directory), the command names the program by its full path.
    void copy_button_copies_the_command() {
        qputenv("WAYLAND_DISPLAY", "wayland-0");
        qputenv("XDG_CURRENT_DESKTOP", "KDE");
        // With PATH pointing nowhere, the program cannot be found by name. The command must
        // therefore be its full path in single quotes followed by --toggle.
        qputenv("PATH", "/nonexistent");
        const QString command = DesktopShortcutHint::toggle_command();
        QCOMPARE(command, "'" + QCoreApplication::applicationFilePath() + "' --toggle");
        DesktopShortcutHint hint;
        // The button is looked up by its object name, so renaming it breaks this test.
        auto* button = hint.findChild<QPushButton*>("copy_toggle_command");
        QVERIFY(button);
        QVERIFY(button->text().contains(command));
        // The clipboard is filled with other text first, so the comparison proves the click wrote
        // the command.
        QGuiApplication::clipboard()->setText("something else");
        button->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), command);
        QVERIFY(button->text().startsWith("✓ Copied"));
    }
};

QTEST_MAIN(TestDesktopShortcutHint)
#include "tst_desktop_shortcut_hint.moc"
