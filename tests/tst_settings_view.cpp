// The settings view: the option list, the switches and their saves, the shortcut, and opening and
// closing the view over the main view.

#include "ai/model_catalog.h"
#include "input/shortcut_button.h"
#include "popup/api_key_dialog.h"
#include "popup/main_view.h"
#include "popup/popup_controller.h"
#include "popup/popup_window.h"
#include "support/http_server.h"
#include "support/modal.h"
#include "support/popup_fixture.h"
#include "support/test_env.h"
#include "widgets/toggle_switch.h"

#include <QApplication>
#include <QClipboard>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <functional>

namespace {

// The default record with `overrides` applied, as written to the settings file.
Settings record_with(const QByteArray& overrides) {
    Settings record = default_settings();
    record["selected_model"] = DEFAULT_DEEPINFRA_MODEL;
    // Rows pass `QByteArray()` or `{}` to mean no overrides, and this check skips parsing empty
    // text.
    if (!overrides.isEmpty())
        record.update(Settings::parse(overrides.toStdString()));
    return record;
}

// Seeds the settings file before a SettingsStore is built, because every test here creates its
// store after the file is in place.
void write_record(const TempDataDir& dir, const Settings& record) {
    dir.write("software_settings.json", QByteArray::fromStdString(dump_settings(record)));
}

// Parses what is actually on disk, so the checks see the saved file rather than the store's
// memory.
Settings read_file(const TempDataDir& dir) {
    return Settings::parse(dir.read("software_settings.json").toStdString());
}

// QCOMPARE cannot print a JSON value.
#define COMPARE_JSON(actual, expected) QVERIFY2((actual) == (expected), (actual).dump().c_str())

// Sends only a button press at the widget's centre, with no release. The switches must act on the
// press alone, and switch_saves_once then expects exactly one save from it.
void press(QWidget* w) {
    const QPointF at(w->width() / 2.0, w->height() / 2.0);
    QMouseEvent event(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

// Counts a widget as ghosted only when it has an opacity effect at exactly 0. If there is no
// effect, or the effect is of another type, it returns false.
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
    void recorded_shortcut_is_saved_before_anyone_is_told();
    void shortcut_error_shows_under_the_shortcut();
    void opening_and_closing();
    void refused_key_shows_error_and_changes_nothing();
};

// initTestCase runs once before the first slot, so the variable holds for every test below.
void TestSettingsView::initTestCase() {
    // No credential store in this process: the session bus points nowhere, so every store
    // refuses (used by the refusal test; nothing else here touches the store).
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velto-test-bus");
}

// Writes a full record and opens the settings view. Every control must show the stored value, and
// nothing may be written while loading or building the view.
void TestSettingsView::list_shows_stored_values_without_saving() {
    TempDataDir dir;
    const QByteArray text = QByteArray::fromStdString(dump_settings(record_with(
        R"({"autostart":true,"shortcut":["Alt","f5"],"auto_open":false,"floating_mode":true,
            "free_position":true,"auto_copy":true,"follow_cursor":true,"enable_streaming":false,
            "ollama_url":"http://127.0.0.1:9"})")));
    dir.write("software_settings.json", text);
    // The capture starts before the store and the popup exist, so a save during loading or view
    // building would be counted.
    CoutCapture capture;
    SettingsStore store;
    PopupController popup(store, "key");
    popup.window().show_settings_view();

    QCOMPARE(saves(capture), 0);
    // A byte comparison also catches a rewrite with identical content, which comparing parsed
    // records would miss.
    QCOMPARE(dir.read("software_settings.json"), text);
    for (const char* name :
         {"autostart", "floating_mode", "free_position", "auto_copy", "follow_cursor"})
        QVERIFY2(child<ToggleSwitch>(popup, name)->is_checked(), name);
    QVERIFY(!child<ToggleSwitch>(popup, "auto_open")->is_checked());
    QVERIFY(!child<ToggleSwitch>(popup, "enable_streaming")->is_checked());
    // The stored ["Alt","f5"] is shown upper-cased and joined with " + ".
    QCOMPARE(child<QPushButton>(popup, "shortcut_btn")->text(), QString("ALT + F5"));
    QCOMPARE(child<QLineEdit>(popup, "ollama_url")->text(), QString("http://127.0.0.1:9"));

    QStringList labels;
    // isHidden reflects only the label's own flag. Labels inside the hidden local-model section
    // therefore still appear (Ollama URL), while a label hidden by itself, such as the empty
    // shortcut error line, drops out.
    for (QLabel* label : child(popup, "settings_view")->findChildren<QLabel*>())
        if (!label->isHidden())
            labels << label->text();
    // QStringList comparison is order-sensitive, so a label that is added, removed or moved fails
    // here. The built-in action labels sit between the option texts and the local-model ones.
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
                               "Format answers",
                               "Show headings, lists and emphasis (on)\nor the plain text (off)",
                               "Replace without asking",
                               "A right-click run puts the answer in place of the selection as "
                               "soon as it is complete",
                               "Fix grammar",
                               "Make formal",
                               "Make casual",
                               "Summarize",
                               "Translate English",
                               "Make shorter",
                               "Explain Text",
                               "Ollama URL",
                               "Local Ollama instance URL",
                               "Provider",
                               "Action options",
                               "Your actions"};
    QCOMPARE(labels, expected);
    // The provider area shows the cloud state: the mode button offers the local model, the API key
    // button is shown and the local-model section is hidden.
    QCOMPARE(child<QPushButton>(popup, "mode_switch_btn")->text(),
             QString("Switch to Local Model"));
    QVERIFY(!child(popup, "api_key_btn")->isHidden());
    QVERIFY(child(popup, "ollama_section")->isHidden());
}

// Each row names a switch, the record before the press, and only the members expected to change.
// `silenced` and `moves` cover the side effects on the other switch and on the window position.
void TestSettingsView::switch_saves_once_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QByteArray>("initial");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QString>("silenced"); // switch that must jump to off without animation
    QTest::addColumn<bool>("moves");       // whether the popup goes back to its corner

    QTest::newRow("autostart on") << "autostart" << QByteArray()
                                  << QByteArray(R"({"autostart":true})") << "" << false;
    // Auto-open and floating mode exclude each other: turning one on saves the other as off in the
    // same write.
    QTest::newRow("auto-open on turns floating off")
        << "auto_open" << QByteArray(R"({"auto_open":false,"floating_mode":true})")
        << QByteArray(R"({"auto_open":true,"floating_mode":false})") << "floating_mode" << false;
    QTest::newRow("floating on turns auto-open off")
        << "floating_mode" << QByteArray()
        << QByteArray(R"({"auto_open":false,"floating_mode":true})") << "auto_open" << false;
    QTest::newRow("auto-open off changes nothing else")
        << "auto_open" << QByteArray() << QByteArray(R"({"auto_open":false})") << "" << false;
    QTest::newRow("floating off changes nothing else")
        << "floating_mode" << QByteArray(R"({"auto_open":false,"floating_mode":true})")
        << QByteArray(R"({"auto_open":false,"floating_mode":false})") << "" << false;
    // Turning free position off clears saved_position to null and sends the window back to its
    // corner. This is the only row where `moves` is true.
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
    QTest::newRow("streaming off") << "enable_streaming" << QByteArray()
                                   << QByteArray(R"({"enable_streaming":false})") << "" << false;
}

// Presses one switch after opening the view. It checks a single save, the file and the store
// snapshot, the other switch's state, and whether the window left the spot it was moved to.
void TestSettingsView::switch_saves_once() {
    QFETCH(QString, control);
    QFETCH(QByteArray, initial);
    QFETCH(QByteArray, expected);
    QFETCH(QString, silenced);
    QFETCH(bool, moves);

    TempDataDir dir;
    Settings record = record_with(initial);
    write_record(dir, record);
    SettingsStore store;
    PopupController popup(store, "key");
    PopupWindow& window = popup.window();
    window.show_settings_view();
    // The window is moved to an arbitrary spot so a jump back to the corner can be detected.
    // Without such a jump it must stay exactly here.
    const QPoint away(3, 3);
    window.move(away);

    // The capture starts only now, so setup saves are not counted and only the press's saves are.
    CoutCapture capture;
    press(child(popup, control.toUtf8().constData()));

    // Only one save is allowed, even when the press changes two members, as in the auto-open and
    // floating rows.
    QCOMPARE(saves(capture), 1);
    // Merging `expected` into the starting record means every member not named in the row must be
    // unchanged in both the file and the store.
    record.update(Settings::parse(expected.toStdString()));
    COMPARE_JSON(read_file(dir), record);
    COMPARE_JSON(store.snapshot(), record);
    // The other switch must be off at its resting position (anim 0), not running a transition.
    if (!silenced.isEmpty()) {
        auto* other = child<ToggleSwitch>(popup, silenced.toUtf8().constData());
        QVERIFY(!other->is_checked());
        QVERIFY(!other->is_animating());
        QCOMPARE(other->anim(), 0.0);
    }
    if (moves) {
        QVERIFY(window.pos() != away);
        // A refit after the jump leaves the window where it is, so the corner it went to is the
        // fitted position.
        const QPoint corner = window.pos();
        window.refit();
        QCOMPARE(window.pos(), corner);
    } else {
        QCOMPARE(window.pos(), away);
    }
}

// Whoever registers the shortcut on the store's word finds the new keys saved already.
void TestSettingsView::recorded_shortcut_is_saved_before_anyone_is_told() {
    TempDataDir dir;
    SettingsStore store;
    PopupController popup(store, "key");
    popup.window().show_settings_view();
    Settings saved_when_told;
    // The slot reads the file at the moment the store reports the change. This test passes only if
    // the store writes before emitting changed.
    connect(&store, &SettingsStore::changed, this, [&](SettingKey key) {
        if (key == SettingKey::shortcut)
            saved_when_told = read_file(dir)["shortcut"];
    });
    CoutCapture capture;
    auto* button = child<ShortcutButton>(popup, "shortcut_btn");
    button->click();
    // Three named keys end a recording, so the third press finishes it without any release.
    for (Qt::Key key : {Qt::Key_Control, Qt::Key_Alt, Qt::Key_K}) {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(button, &event);
    }
    // Saved key names are lower-case tokens, whatever the key events were.
    const Settings keys = Settings::parse(R"(["ctrl","alt","k"])");
    COMPARE_JSON(read_file(dir)["shortcut"], keys);
    COMPARE_JSON(saved_when_told, keys);
    // The whole recording causes one save, not one per key.
    QCOMPARE(saves(capture), 1);
    QCOMPARE(store.shortcut(), (QStringList{"ctrl", "alt", "k"}));
}

// Why the shortcut does not work shows under it, also when told before the view was built.
void TestSettingsView::shortcut_error_shows_under_the_shortcut() {
    TempDataDir dir;
    SettingsStore store;
    PopupController popup(store, "key");
    // The error is set before the settings view is built, so the view must take over a message it
    // was not present to receive.
    popup.set_shortcut_error("The shortcut does not work: <taken>");
    popup.window().show_settings_view();
    auto* error = child<QLabel>(popup, "shortcut_error");
    QVERIFY(!error->isHidden());
    QCOMPARE(error->text(), QString("The shortcut does not work: <taken>"));
    // Plain text shows the angle brackets literally instead of reading them as rich-text markup.
    QCOMPARE(error->textFormat(), Qt::PlainText);

    popup.set_shortcut_error("");
    QVERIFY(error->isHidden());
}

void TestSettingsView::opening_and_closing() {
    TempDataDir dir;
    write_record(dir, record_with({}));
    SettingsStore store;
    PopupController popup(store, "key");
    PopupWindow& window = popup.window();
    window.show();
    // Refitting first makes the measured height the fitted one, so the later comparisons measure
    // only what opening or closing the view changes.
    window.refit();
    const int height = window.height();
    auto* settings_btn = child<QPushButton>(popup, "settings_btn");
    auto* back_btn = child<QPushButton>(popup, "back_btn");
    MainView* view = window.main_view();

    settings_btn->click();
    QVERIFY(window.is_settings_view_shown());
    QCOMPARE(window.height(), height);
    QCOMPARE(child<QLabel>(popup, "title")->text(), QString("Settings"));
    QVERIFY(back_btn->isVisible());
    QVERIFY(!child(popup, "test_label")->isVisible());
    // The main view and gear are faded to zero opacity but stay enabled. Covering them does not
    // disable them.
    QVERIFY(ghosted(view));
    QVERIFY(ghosted(settings_btn));
    QVERIFY(settings_btn->isEnabled() && view->isEnabled());
    // The view covers the main view from its top edge to the bottom margin.
    QWidget* outer = child(popup, "outer");
    const QMargins margins = outer->layout()->contentsMargins();
    QWidget* settings = child(popup, "settings_view");
    const QRect area = settings->geometry();
    QVERIFY(settings->isVisible());
    QCOMPARE(area.top(), view->y());
    QCOMPARE(area.left(), margins.left());
    QCOMPARE(area.width(), outer->width() - margins.left() - margins.right());
    // QRect::bottom is top + height - 1, hence the +1. For example, a height of 400, a bottom
    // margin of 10 and a main view at y 50 give max(390, 110) = 390.
    QCOMPARE(area.bottom() + 1, std::max(height - margins.bottom(), view->y() + 60));

    // Clicking the ghosted gear again leaves the same view.
    settings_btn->click();
    QCOMPARE(window.height(), height);
    QVERIFY(settings->isVisible());

    back_btn->click();
    QVERIFY(!window.is_settings_view_shown());
    QCOMPARE(window.height(), height);
    QVERIFY(!settings->isVisible());
    QCOMPARE(child<QLabel>(popup, "title")->text(), QString("Velto"));
    QVERIFY(!back_btn->isVisible());
    QVERIFY(child(popup, "test_label")->isVisible());
    // Closing removes the effects entirely rather than setting the opacity back.
    QVERIFY(!view->graphicsEffect());
    QVERIFY(!settings_btn->graphicsEffect());

    // An error arriving while the view is open does not resize the window; back in the main
    // view the window makes room for it.
    settings_btn->click();
    view->show_error("The request failed");
    QCOMPARE(window.height(), height);
    back_btn->click();
    // The error that arrived while the view was open is laid out only on return, and the window
    // grows then.
    QVERIFY(window.height() > height);
    QVERIFY(child(popup, "error_msg")->isVisible());

    // While a request is under way the gear cannot be used.
    window.set_busy(true);
    QVERIFY(!settings_btn->isEnabled());
    window.set_busy(false);
    QVERIFY(settings_btn->isEnabled());
}

void TestSettingsView::refused_key_shows_error_and_changes_nothing() {
    TempDataDir dir;
    const QByteArray text = QByteArray::fromStdString(dump_settings(record_with({})));
    dir.write("software_settings.json", text);
    SettingsStore store;
    // A local HTTP server answers chat requests, so the key the popup actually sends can be
    // checked afterwards.
    HttpServer server;
    server.set_handler(fake::deepinfra_handler({"ok"}));
    PopupOptions options;
    options.cloud_endpoint = server.url("/v1/openai/chat/completions");
    PopupController popup(store, "old-key", options);
    PopupWindow& window = popup.window();
    window.slide_in();
    window.show_settings_view();

    CoutCapture capture;
    // The handler runs when the key dialog opens modally, and it fills in and accepts the dialog.
    // The button click then returns with the save already attempted against the refusing
    // credential store.
    when_modal([](QWidget* modal) {
        auto* dialog = qobject_cast<APIKeyDialog*>(modal);
        QVERIFY(dialog);
        dialog->findChild<QLineEdit*>("key_field")->setText("new-key");
        dialog->accept();
    });
    child<QPushButton>(popup, "api_key_btn")->click();

    // The settings view gives way to the main view, where the error line can be seen.
    QVERIFY(!window.is_settings_view_shown());
    QVERIFY(!child(popup, "settings_view")->isVisible());
    auto* error = child<QLabel>(popup, "error_msg");
    QVERIFY(error->isVisible());
    QVERIFY(!window.main_view()->graphicsEffect());
    // Waits until layout gives the error line a height, since visibility alone does not mean it
    // has room yet.
    QTRY_VERIFY(error->height() > 0);

    // Only the prefix is fixed. The reason after it is not checked word for word, just required to
    // be non-empty.
    const QString prefix = "⚠  Could not save the API key: ";
    QVERIFY2(error->text().startsWith(prefix), qPrintable(error->text()));
    QVERIFY(error->text().size() > prefix.size());
    // A refused key leaves every trace unchanged: the file is byte-identical, there is no success
    // message, the new key is not printed, and requests still use the old key.
    QCOMPARE(dir.read("software_settings.json"), text);
    QVERIFY(!capture.lines().join("\n").contains("API key updated"));
    QVERIFY(!capture.lines().join("\n").contains("new-key"));
    QCOMPARE(key_sent(popup, server), QByteArray("Bearer old-key"));
}

QTEST_MAIN(TestSettingsView)
#include "tst_settings_view.moc"
