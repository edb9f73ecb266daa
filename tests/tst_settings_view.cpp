// The settings view: the option list, the switches and their saves, the shortcut, and opening and
// closing the view over the main view.

#include "input/shortcut_button.h"
#include "popup/clipboard_popup.h"
#include "state/api_key_dialog.h"
#include "support/modal.h"
#include "support/test_env.h"
#include "widgets/hover_button.h"
#include "widgets/toggle_switch.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QTest>
#include <functional>

namespace {

// The default record with `overrides` applied, as written to the settings file.
Settings record_with(const QByteArray& overrides) {
    Settings record = DEFAULT_SETTINGS();
    record["shortcut"] = Settings::array(); // no global hook unless a test wants one
    record["selected_model"] = DEFAULT_DEEPINFRA_MODEL;
    if (!overrides.isEmpty())
        record.update(Settings::parse(overrides.toStdString()));
    return record;
}

Settings read_file(const TempDataDir& dir) {
    return Settings::parse(dir.read("software_settings.json").toStdString());
}

// QCOMPARE cannot print a JSON value.
#define COMPARE_JSON(actual, expected) QVERIFY2((actual) == (expected), (actual).dump().c_str())

int saves(const CoutCapture& capture) {
    return int(capture.lines().filter("[settings] ✓ Saved successfully").size());
}

void press(QWidget* w) {
    const QPointF at(w->width() / 2.0, w->height() / 2.0);
    QMouseEvent event(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

ToggleSwitch* switch_named(ClipboardPopup& popup, const QString& name) {
    const QHash<QString, ToggleSwitch*> switches{
        {"autostart", popup._tog_autostart}, {"auto_open", popup._tog_auto_open},
        {"floating", popup._tog_floating},   {"free_position", popup._tog_free_pos},
        {"auto_copy", popup._tog_auto_copy}, {"follow_cursor", popup._tog_follow_cursor},
        {"streaming", popup._tog_streaming}};
    return switches.value(name);
}

bool ghosted(QWidget* w) {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(w->graphicsEffect());
    return effect && effect->opacity() == 0.0;
}

} // namespace

class TestSettingsView : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void list_shows_stored_values_without_saving();
    void switch_saves_once_data();
    void switch_saves_once();
    void recorded_shortcut_is_saved_then_registered();
    void opening_and_closing_keep_the_height();
    void refused_key_shows_error_and_changes_nothing();
    void cleanupTestCase();
};

void TestSettingsView::initTestCase() {
    // No credential store in this process: the session bus points nowhere, so every store
    // refuses (used by the refusal test; nothing else here touches the store).
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velto-test-bus");
}

void TestSettingsView::list_shows_stored_values_without_saving() {
    TempDataDir dir;
    const QByteArray text = QByteArray::fromStdString(dump_settings(record_with(
        R"({"autostart":true,"shortcut":["Alt","f5"],"auto_open":false,"floating_mode":true,
            "free_position":true,"auto_copy":true,"follow_cursor":true,"enable_streaming":false,
            "ollama_url":"http://127.0.0.1:9"})")));
    dir.write("software_settings.json", text);
    CoutCapture capture;
    ClipboardPopup popup("key");

    QCOMPARE(saves(capture), 0);
    QCOMPARE(dir.read("software_settings.json"), text);
    for (const char* name :
         {"autostart", "floating", "free_position", "auto_copy", "follow_cursor"})
        QVERIFY2(switch_named(popup, name)->isChecked(), name);
    QVERIFY(!popup._tog_auto_open->isChecked());
    QVERIFY(!popup._tog_streaming->isChecked());
    QCOMPARE(popup._shortcut_btn->text(), QString("ALT + F5"));
    QCOMPARE(popup._ollama_url_field->text(), QString("http://127.0.0.1:9"));

    QStringList labels;
    for (QLabel* label : popup.settings_panel->findChildren<QLabel*>())
        labels << label->text();
    const QStringList expected{"Auto start when PC on",
                               "Shortcut",
                               "Click button then press your keys",
                               "Auto open on Ctrl+C",
                               "Floating picture on copy",
                               "Shows Velto Icon for 5s,\nclick it to open the window",
                               "Free position",
                               "Drag the window anywhere;\nturn off to snap back to corner",
                               "Auto-copy AI result",
                               "Automatically copies the result\nto clipboard when AI finishes",
                               "Follow cursor's monitor",
                               "Opens in the corner of whichever\nmonitor your mouse cursor is on",
                               "AI Model",
                               "Choose AI model for faster/better responses",
                               "Stream AI response",
                               "Stream text as it generates (on)\nor dump all at once (off)",
                               "Ollama URL",
                               "Local Ollama instance URL"};
    QCOMPARE(labels, expected);
    QCOMPARE(popup._mode_switch_btn->text(), QString("Switch to Local Model"));
    QVERIFY(!popup._api_key_btn->isHidden());
    QVERIFY(popup._ollama_section->isHidden());
}

void TestSettingsView::switch_saves_once_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QByteArray>("initial");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QString>("silenced"); // switch that must jump to off without animation
    QTest::addColumn<bool>("moves");       // whether the popup goes back to its corner

    QTest::newRow("autostart on") << "autostart" << QByteArray()
                                  << QByteArray(R"({"autostart":true})") << "" << false;
    QTest::newRow("auto-open on turns floating off")
        << "auto_open" << QByteArray(R"({"auto_open":false,"floating_mode":true})")
        << QByteArray(R"({"auto_open":true,"floating_mode":false})") << "floating" << false;
    QTest::newRow("floating on turns auto-open off")
        << "floating" << QByteArray() << QByteArray(R"({"auto_open":false,"floating_mode":true})")
        << "auto_open" << false;
    QTest::newRow("auto-open off changes nothing else")
        << "auto_open" << QByteArray() << QByteArray(R"({"auto_open":false})") << "" << false;
    QTest::newRow("floating off changes nothing else")
        << "floating" << QByteArray(R"({"auto_open":false,"floating_mode":true})")
        << QByteArray(R"({"auto_open":false,"floating_mode":false})") << "" << false;
    QTest::newRow("free position off forgets the place")
        << "free_position" << QByteArray(R"({"free_position":true,"saved_position":[10,20]})")
        << QByteArray(R"({"free_position":false,"saved_position":null})") << "" << true;
    QTest::newRow("free position on keeps the place")
        << "free_position" << QByteArray(R"({"saved_position":[10,20]})")
        << QByteArray(R"({"free_position":true,"saved_position":[10,20]})") << "" << false;
    QTest::newRow("auto-copy on") << "auto_copy" << QByteArray()
                                  << QByteArray(R"({"auto_copy":true})") << "" << false;
    QTest::newRow("follow cursor on does not move")
        << "follow_cursor" << QByteArray() << QByteArray(R"({"follow_cursor":true})") << ""
        << false;
    QTest::newRow("streaming off") << "streaming" << QByteArray()
                                   << QByteArray(R"({"enable_streaming":false})") << "" << false;
}

void TestSettingsView::switch_saves_once() {
    QFETCH(QString, control);
    QFETCH(QByteArray, initial);
    QFETCH(QByteArray, expected);
    QFETCH(QString, silenced);
    QFETCH(bool, moves);

    TempDataDir dir;
    Settings record = record_with(initial);
    dir.write("software_settings.json", QByteArray::fromStdString(dump_settings(record)));
    ClipboardPopup popup("key");
    const QPoint away(3, 3);
    popup.move(away);

    CoutCapture capture;
    press(switch_named(popup, control));

    QCOMPARE(saves(capture), 1);
    record.update(Settings::parse(expected.toStdString()));
    COMPARE_JSON(read_file(dir), record);
    COMPARE_JSON(popup.settings, record);
    if (!silenced.isEmpty()) {
        ToggleSwitch* other = switch_named(popup, silenced);
        QVERIFY(!other->isChecked());
        QVERIFY(!other->isAnimating());
        QCOMPARE(other->anim(), 0.0);
    }
    if (moves) {
        QVERIFY(popup.pos() != away);
        const QPoint corner = popup.pos();
        popup._reposition();
        QCOMPARE(popup.pos(), corner);
    } else {
        QCOMPARE(popup.pos(), away);
    }
}

void TestSettingsView::recorded_shortcut_is_saved_then_registered() {
    TempDataDir dir;
    ClipboardPopup popup("key");
    CoutCapture capture;
    popup._shortcut_btn->click();
    for (Qt::Key key : {Qt::Key_Control, Qt::Key_Alt, Qt::Key_K}) {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(popup._shortcut_btn, &event);
    }
    COMPARE_JSON(read_file(dir)["shortcut"], Settings::parse(R"(["ctrl","alt","k"])"));
    QCOMPARE(saves(capture), 1);
    const QStringList lines = capture.lines();
    const qsizetype saved = lines.indexOf("[settings] ✓ Saved successfully");
    const qsizetype attempt = lines.indexOf("[shortcut] Attempting to register: ctrl+alt+k");
    QVERIFY2(saved >= 0 && attempt > saved, qPrintable(lines.join('\n')));
    QVERIFY(popup._hotkey_handle.has_value());
    platform::remove_hotkey(*popup._hotkey_handle);
    popup._hotkey_handle.reset();
}

void TestSettingsView::opening_and_closing_keep_the_height() {
    TempDataDir dir;
    dir.write("software_settings.json", QByteArray::fromStdString(dump_settings(record_with({}))));
    ClipboardPopup popup("key");
    popup.show();
    popup._snap_free();
    const int height = popup.height();

    popup.settings_btn->click();
    QCOMPARE(popup.height(), height);
    QCOMPARE(popup._frozen_h, std::optional<int>(popup.outer->height()));
    QCOMPARE(popup._title_label->text(), QString("Settings"));
    QVERIFY(popup.back_btn->isVisible());
    QVERIFY(!popup._test_label->isVisible());
    for (QWidget* w : popup._main_widgets())
        QVERIFY(ghosted(w));
    QVERIFY(ghosted(popup.settings_btn));
    QVERIFY(popup.settings_btn->isEnabled() && popup.preview->isEnabled());
    // The container covers the view from the preview's top edge to the bottom margin.
    const QMargins margins = popup.main_layout->contentsMargins();
    const QRect area = popup._settings_container->geometry();
    QVERIFY(popup._settings_container->isVisible());
    QCOMPARE(area.top(), popup.preview->y());
    QCOMPARE(area.left(), margins.left());
    QCOMPARE(area.width(), popup.outer->width() - margins.left() - margins.right());
    QCOMPARE(area.bottom() + 1, std::max(height - margins.bottom(), popup.preview->y() + 60));

    // Clicking the ghosted gear again leaves the same view.
    popup.settings_btn->click();
    QCOMPARE(popup.height(), height);
    QVERIFY(popup._settings_container->isVisible());
    // An error arriving while the view is open does not resize the window, and returning
    // restores the height taken on opening.
    popup.on_error("The request failed");
    QCOMPARE(popup.height(), height);

    popup.back_btn->click();
    QCOMPARE(popup.height(), height);
    QVERIFY(!popup._frozen_h);
    QVERIFY(!popup._settings_container->isVisible());
    QCOMPARE(popup._title_label->text(), QString("Velto"));
    QVERIFY(!popup.back_btn->isVisible());
    QVERIFY(popup._test_label->isVisible());
    for (QWidget* w : popup._main_widgets())
        QVERIFY(!w->graphicsEffect());
    QVERIFY(!popup.settings_btn->graphicsEffect());
}

void TestSettingsView::refused_key_shows_error_and_changes_nothing() {
    TempDataDir dir;
    const QByteArray text = QByteArray::fromStdString(dump_settings(record_with({})));
    dir.write("software_settings.json", text);
    ClipboardPopup popup("old-key");
    popup._do_slide_in();
    popup._show_settings_view();

    CoutCapture capture;
    when_modal([](QWidget* modal) {
        auto* dialog = qobject_cast<APIKeyDialog*>(modal);
        QVERIFY(dialog);
        dialog->field->setText("new-key");
        dialog->accept();
    });
    popup._api_key_btn->click();

    // The settings view gives way to the main view, where the error line can be seen.
    QVERIFY(!popup._frozen_h);
    QVERIFY(!popup._settings_container->isVisible());
    QVERIFY(popup.error_label->isVisible());
    QVERIFY(!popup.error_label->graphicsEffect());
    QTRY_VERIFY(popup.error_label->height() > 0);

    QVERIFY2(popup.error_label->text().startsWith("⚠  Could not save the API key: "),
             qPrintable(popup.error_label->text()));
    QVERIFY(popup.error_label->text().size() > QString("⚠  Could not save the API key: ").size());
    QVERIFY(!popup.error_label->isHidden());
    QCOMPARE(popup.api_key, QString("old-key"));
    QCOMPARE(dir.read("software_settings.json"), text);
    QVERIFY(!capture.lines().join("\n").contains("API key updated"));
    QVERIFY(!capture.lines().join("\n").contains("new-key"));
}

void TestSettingsView::cleanupTestCase() {
    platform::stop_listener(); // started by the shortcut registration
}

QTEST_MAIN(TestSettingsView)
#include "tst_settings_view.moc"
