// Provider and model selection: the catalogue list, the custom model, the Ollama model listing
// against a local server answering like Ollama, the address field, and the provider switches
// and key changes with the real credential store.

#include "ai/model_catalog.h"
#include "popup/api_key_dialog.h"
#include "popup/main_view.h"
#include "popup/popup_controller.h"
#include "popup/popup_window.h"
#include "state/credentials.h"
#include "support/http_server.h"
#include "support/modal.h"
#include "support/popup_fixture.h"
#include "support/test_env.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QInputDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QWheelEvent>
#include <functional>
#include <memory>

namespace {

// Compares two Settings values with ==; on a mismatch the message is the actual value's dump, so a
// failure shows the whole JSON that was found.
#define COMPARE_JSON(actual, expected) QVERIFY2((actual) == (expected), (actual).dump().c_str())

// A listing against this address fails; the tests expect that failure to show the same "No models
// installed" as a server with no models.
const QString CLOSED_URL = "http://127.0.0.1:1"; // nothing listens there

// Starts from the default record and merges the given JSON object over it, so a test names only
// the keys it cares about; empty overrides give the defaults as written.
QByteArray settings_text(const QByteArray& overrides) {
    Settings record = default_settings();
    if (!overrides.isEmpty())
        record.update(Settings::parse(overrides.toStdString()));
    return QByteArray::fromStdString(dump_settings(record));
}

// The address and model are inserted into the JSON text as they are, unescaped, so neither may
// hold a quote or backslash.
QByteArray ollama_settings(const QString& url, const QString& model = DEFAULT_OLLAMA_MODEL) {
    return settings_text(QString(R"({"use_ollama":true,"ollama_url":"%1","selected_model":"%2"})")
                             .arg(url, model)
                             .toUtf8());
}

// Parses the file as the app last wrote it, so checks compare against what is on disk rather than
// what the store holds in memory.
Settings read_file(const TempDataDir& dir) {
    return Settings::parse(dir.read("software_settings.json").toStdString());
}

// Collects every entry's text in order, the empty separator row included, so a whole-list
// comparison also checks the order and where the separator sits.
QStringList item_texts(const QComboBox* combo) {
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i)
        texts << combo->itemText(i);
    return texts;
}

// Opens the settings view (built on first opening) and gives its model box.
QComboBox* open_settings(PopupController& popup) {
    // The box is looked up only after the view is shown, because before its first opening the view
    // has not been built.
    popup.window().show_settings_view();
    return child<QComboBox>(popup, "model_combo");
}

// Answers the next key dialog: "accept" with `key` typed, "cancel", or "ollama" (Continue with
// Ollama, with `key` typed).
void answer_key_dialog(const QString& how, const QString& key = {}) {
    // Must be set up before the click that opens the dialog, since the modal dialog keeps that
    // click from returning until it is answered.
    when_modal([how, key](QWidget* modal) {
        auto* dialog = qobject_cast<APIKeyDialog*>(modal);
        QVERIFY(dialog);
        // The key is typed even for "cancel" and "ollama", so those rows show that a typed key is
        // not stored unless the dialog is accepted.
        dialog->findChild<QLineEdit*>("key_field")->setText(key);
        if (how == "cancel") {
            dialog->reject();
        } else if (how == "ollama") {
            // The button is found by its text, so if that text changes this branch clicks nothing
            // and the row fails on the expected mode.
            for (QPushButton* button : dialog->findChildren<QPushButton*>())
                if (button->text() == "Continue with Ollama")
                    button->click();
        } else {
            dialog->accept();
        }
    });
}

// A local server answering like DeepInfra, and the popup's options that send requests there.
struct CloudServer {
    // Every request gets the same single "ok" answer; the options send the popup's cloud requests
    // here, so the tests can see the key the popup sends.
    CloudServer() { server.set_handler(fake::deepinfra_handler({"ok"})); }
    PopupOptions options() const {
        PopupOptions options;
        options.cloud_endpoint = server.url("/v1/openai/chat/completions");
        return options;
    }
    HttpServer server;
};

// Only the first piece of the reply is delayed, so the request arrives at once but its answer
// comes delay_ms later, leaving time to act while a listing runs.
HttpReply delayed_tags(const QStringList& models, int delay_ms) {
    HttpReply reply = fake::ollama_tags(models);
    reply.pieces.first().delay_ms = delay_ms;
    return reply;
}

// The catalogue as shown: a two-space indent and the short name after the slash of the stored id,
// e.g. "THUDM/GLM-5.2" shows as "  GLM-5.2"; the order is checked too.
const QStringList CATALOGUE_ITEMS{"  Qwen3-30B-A3B",   "  gemma-4-26B-A4B-it",
                                  "  Qwen3.6-35B-A3B", "  DeepSeek-V4-Flash",
                                  "  GLM-5.3-Flash",   "  GLM-5.2",
                                  "  DeepSeek-V4-Pro", "  Kimi-K3",
                                  "  Nemotron-3-Ultra"};

} // namespace

class TestProvider : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void first_start_settles_the_stored_model_data();
    void first_start_settles_the_stored_model();
    void catalogue_choice_is_saved();
    void custom_model_data();
    void custom_model();
    void wheel_reaches_the_box_only_with_focus();
    void ollama_listing_data();
    void ollama_listing();
    void address_edit_during_listing();
    void every_settings_opening_in_ollama_mode_lists_again();
    void switch_to_ollama_needs_no_key();
    void switch_to_deepinfra_data();
    void switch_to_deepinfra();
    void listing_result_after_switching_to_deepinfra_is_ignored();
    void change_api_key_data();
    void change_api_key();
    void closing_does_not_wait_for_a_running_listing();
    void cleanupTestCase();
};

void TestProvider::initTestCase() {
    // Later tests read and replace the key in the real store, so without a working one the whole
    // case stops here; cleanupTestCase deletes the key.
    QVERIFY2(store_api_key("stored-key").ok, "the test needs a working credential store");
}

void TestProvider::cleanupTestCase() {
    delete_api_key();
}

// At start the cloud catalogue keeps a model the user chose or typed; a value that is no choice
// (the record's placeholder, empty, not text) becomes the default and is saved once.
void TestProvider::first_start_settles_the_stored_model_data() {
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QStringList>("own_entry"); // shown under the custom entry
    QTest::addColumn<QString>("current");

    const QString fallback = DEFAULT_DEEPINFRA_MODEL;
    // An empty stored value means no settings file is written at all, so the store starts from its
    // defaults and their placeholder model.
    QTest::newRow("placeholder") << QByteArray() << fallback << QStringList{}
                                 << "  DeepSeek-V4-Flash";
    QTest::newRow("empty") << QByteArray(R"("")") << fallback << QStringList{}
                           << "  DeepSeek-V4-Flash";
    QTest::newRow("not text") << QByteArray("42") << fallback << QStringList{}
                              << "  DeepSeek-V4-Flash";
    QTest::newRow("catalogue model")
        << QByteArray(R"("THUDM/GLM-5.2")") << "THUDM/GLM-5.2" << QStringList{} << "  GLM-5.2";
    QTest::newRow("typed model") << QByteArray(R"("my-org/My-Model")") << "my-org/My-Model"
                                 << QStringList{"  my-org/My-Model"} << "  my-org/My-Model";
}

void TestProvider::first_start_settles_the_stored_model() {
    QFETCH(QByteArray, stored);
    QFETCH(QString, model);
    QFETCH(QStringList, own_entry);
    QFETCH(QString, current);

    TempDataDir dir;
    const QByteArray text =
        stored.isEmpty() ? QByteArray() : settings_text(R"({"selected_model":)" + stored + "}");
    if (!text.isEmpty())
        dir.write("software_settings.json", text);
    CoutCapture capture;
    // A save is expected exactly when the model ends as the default: the catalogue and typed rows
    // keep their model and write nothing.
    const bool replaced = model == DEFAULT_DEEPINFRA_MODEL;
    {
        SettingsStore store;
        PopupController popup(store, "key");
        QCOMPARE(saves(capture), replaced ? 1 : 0);
        if (replaced) {
            // Only selected_model may differ from what was there: every other key of the written
            // record is expected unchanged.
            Settings expected =
                text.isEmpty() ? default_settings() : Settings::parse(text.toStdString());
            expected["selected_model"] = model.toStdString();
            COMPARE_JSON(read_file(dir), expected);
        } else {
            QCOMPARE(dir.read("software_settings.json"), text);
        }

        QComboBox* combo = open_settings(popup);
        QVERIFY(combo);
        // Layout: the custom entry, a typed model not in the catalogue, the empty separator, then
        // the catalogue; for the typed row the separator is at 1 + 1 = 2.
        const QStringList items =
            QStringList{"🔧 Custom Model..."} + own_entry + QStringList{""} + CATALOGUE_ITEMS;
        QCOMPARE(item_texts(combo), items);
        QCOMPARE(combo->itemData(0).toString(), QString("custom"));
        const int separator = int(own_entry.size()) + 1;
        QCOMPARE(combo->itemData(separator, Qt::AccessibleDescriptionRole).toString(),
                 QString("separator"));
        // Item data holds the full id while the text holds the short name, so the last entry's
        // data is the full Nemotron id.
        QCOMPARE(combo->itemData(combo->count() - 1).toString(),
                 QString("nvidia/Nemotron-3-Ultra"));
        QCOMPARE(combo->currentText(), current);
        QCOMPARE(combo->currentData().toString(), model);
        QVERIFY(combo->isEnabled());
        QCOMPARE(saves(capture), replaced ? 1 : 0); // building the list writes nothing
    }
    // The next start finds a model and writes nothing.
    SettingsStore store;
    PopupController again(store, "key");
    // The capture counts from its creation, so the same total as before shows that the second
    // start wrote nothing.
    QCOMPARE(saves(capture), replaced ? 1 : 0);
}

void TestProvider::catalogue_choice_is_saved() {
    TempDataDir dir;
    dir.write("software_settings.json", settings_text(R"({"selected_model":"THUDM/GLM-5.2"})"));
    SettingsStore store;
    PopupController popup(store, "key");
    QComboBox* combo = open_settings(popup);
    QCOMPARE(combo->currentText(), QString("  GLM-5.2"));
    CoutCapture capture;
    // Choosing by the stored id saves once and shows the short name.
    combo->setCurrentIndex(combo->findData("Moonshot/Kimi-K3"));
    QCOMPARE(saves(capture), 1);
    COMPARE_JSON(read_file(dir)["selected_model"], Settings("Moonshot/Kimi-K3"));
    QCOMPARE(combo->currentText(), QString("  Kimi-K3"));
}

void TestProvider::custom_model_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<QString>("stored");
    // Names are stored as typed: trailing and blank-only text are kept, only the empty string is
    // refused.
    QTest::newRow("confirmed name") << "my-org/My-Model " << true << "my-org/My-Model ";
    QTest::newRow("blanks count as a name") << "   " << true << "   ";
    QTest::newRow("empty name changes nothing") << "" << true << "THUDM/GLM-5.2";
    QTest::newRow("cancel changes nothing") << "other/Model" << false << "THUDM/GLM-5.2";
}

void TestProvider::custom_model() {
    QFETCH(QString, typed);
    QFETCH(bool, confirm);
    QFETCH(QString, stored);

    TempDataDir dir;
    dir.write("software_settings.json", settings_text(R"({"selected_model":"THUDM/GLM-5.2"})"));
    SettingsStore store;
    PopupController popup(store, "key");
    QComboBox* combo = open_settings(popup);
    CoutCapture capture;
    QString title;
    QString label;
    when_modal([&](QWidget* modal) {
        auto* dialog = qobject_cast<QInputDialog*>(modal);
        QVERIFY(dialog);
        title = dialog->windowTitle();
        label = dialog->labelText();
        dialog->setTextValue(typed);
        confirm ? dialog->accept() : dialog->reject();
    });
    // Index 0 is the custom entry; choosing it opens the name dialog, which the handler above
    // answers before the checks below run.
    combo->setCurrentIndex(0);

    QCOMPARE(title, QString("Custom Model"));
    QCOMPARE(label, QString("Enter model name:"));
    QCOMPARE(store.selected_model(), stored);
    COMPARE_JSON(read_file(dir)["selected_model"], Settings(stored.toStdString()));
    // A refused or cancelled name writes nothing; an accepted one writes once.
    QCOMPARE(saves(capture), stored == "THUDM/GLM-5.2" ? 0 : 1);
    // The box shows the stored model as current: a typed one under the custom entry.
    QCOMPARE(combo->currentData().toString(), stored);
    // A stored typed name is inserted as an entry at index 1, under the custom entry; otherwise
    // the box returns to the catalogue entry it showed.
    QCOMPARE(combo->currentIndex(), stored == "THUDM/GLM-5.2" ? combo->findData(stored) : 1);
    QCOMPARE(combo->itemText(1) == "  " + stored, stored != "THUDM/GLM-5.2");
}

// In the scrolled settings list a wheel turn over the model box is left to the list unless the
// box has the keyboard focus; with the focus it changes the model.
void TestProvider::wheel_reaches_the_box_only_with_focus() {
    TempDataDir dir;
    dir.write("software_settings.json", settings_text(R"({"selected_model":"THUDM/GLM-5.2"})"));
    SettingsStore store;
    PopupController popup(store, "key");
    PopupWindow& window = popup.window();
    window.show();
    QComboBox* combo = open_settings(popup);
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // Whether the box took the turn.
    auto wheel_down = [combo] {
        // One notch down (-120) at the box's centre; the event starts accepted, so a cleared flag
        // after sending means the box ignored it and left it to the scrolled list.
        const QPointF at(combo->width() / 2.0, combo->height() / 2.0);
        QWheelEvent event(at, combo->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        event.setAccepted(true);
        QApplication::sendEvent(combo, &event);
        return event.isAccepted();
    };
    QVERIFY(!combo->hasFocus());
    QVERIFY(!wheel_down());
    QCOMPARE(store.selected_model(), QString("THUDM/GLM-5.2"));

    combo->setFocus();
    QTRY_VERIFY(combo->hasFocus());
    QVERIFY(wheel_down());
    // One notch down moves from "  GLM-5.2" to the next catalogue entry, "  DeepSeek-V4-Pro", and
    // the choice is saved.
    QCOMPARE(store.selected_model(), QString("deepseek-ai/DeepSeek-V4-Pro"));
}

void TestProvider::ollama_listing_data() {
    QTest::addColumn<bool>("reachable");
    QTest::addColumn<QStringList>("installed");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QString>("model"); // stored model afterwards
    QTest::addColumn<int>("saves");

    // Entries are sorted by name, not kept in the server's order: "qwen3:8b", "llama3:latest"
    // shows "llama3:latest" first.
    QTest::newRow("names, stored model installed")
        << true << QStringList{"qwen3:8b", "llama3:latest"}
        << QStringList{"llama3:latest", "qwen3:8b"} << "qwen3:8b" << 0;
    // The stored model is not installed, so the first name in sorted order, "gemma3:4b", is taken
    // and saved once.
    QTest::newRow("stored model missing: first name taken")
        << true << QStringList{"mistral:7b", "gemma3:4b"} << QStringList{"gemma3:4b", "mistral:7b"}
        << "gemma3:4b" << 1;
    // An empty list and an unreachable server show the same single entry, leave the box disabled
    // and keep the stored model unsaved.
    QTest::newRow("no models") << true << QStringList{} << QStringList{"No models installed"}
                               << "qwen3:8b" << 0;
    QTest::newRow("unreachable") << false << QStringList{} << QStringList{"No models installed"}
                                 << "qwen3:8b" << 0;
}

void TestProvider::ollama_listing() {
    QFETCH(bool, reachable);
    QFETCH(QStringList, installed);
    QFETCH(QStringList, items);
    QFETCH(QString, model);
    QFETCH(int, saves);

    HttpServer server;
    server.set_handler(fake::ollama_handler(installed, {}));
    TempDataDir dir;
    dir.write("software_settings.json", ollama_settings(reachable ? server.url() : CLOSED_URL));
    CoutCapture capture;
    SettingsStore store;
    // No key is given: local mode runs without one.
    PopupController popup(store, QString());
    QComboBox* combo = open_settings(popup);

    // Right after opening the listing is still running: one placeholder entry and a disabled box;
    // the wait below allows up to 10 s.
    QCOMPARE(item_texts(combo), QStringList{"Loading models…"});
    QVERIFY(!combo->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(item_texts(combo), items, 10000);
    const bool names = !installed.isEmpty();
    QCOMPARE(combo->isEnabled(), names);
    if (names) {
        QCOMPARE(combo->currentText(), model);
        QCOMPARE(combo->currentData().toString(), model);
    }
    COMPARE_JSON(read_file(dir)["selected_model"], Settings(model.toStdString()));
    // The local int named saves hides the helper function, so the global qualifier is needed to
    // call it.
    QCOMPARE(::saves(capture), saves);
    if (reachable)
        QCOMPARE(server.requests().first().path, QByteArray("/api/tags"));
}

// Every keystroke in the address field saves; a listing of an address that is no longer the
// stored one never shows: the current address is listed.
void TestProvider::address_edit_during_listing() {
    HttpServer first;
    // The first server answers only after 800 ms, leaving time to retype the address while its
    // listing is still running.
    first.enqueue(delayed_tags({"first-model"}, 800));
    HttpServer second;
    second.set_handler(fake::ollama_handler({"second-model"}, {}));
    TempDataDir dir;
    dir.write("software_settings.json", ollama_settings(first.url()));
    SettingsStore store;
    PopupController popup(store, QString());
    QComboBox* combo = open_settings(popup);
    // Waiting for the request makes sure the address changes while the first listing is in flight,
    // not before it starts.
    QTRY_VERIFY(first.requests().size() >= 1);

    CoutCapture capture;
    QStringList shown;
    // Sampling the box's text every 5 ms catches the first server's model even if it were shown
    // only briefly before being replaced.
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
        if (!shown.contains(combo->currentText()))
            shown << combo->currentText();
    });
    watch.start(5);
    auto* field = child<QLineEdit>(popup, "ollama_url");
    field->clear();
    QTest::keyClicks(field, second.url());
    // Clearing saves once and each typed character saves once more: a 22-character address gives
    // 23 saves.
    QCOMPARE(saves(capture), 1 + int(second.url().size()));
    COMPARE_JSON(read_file(dir)["ollama_url"], Settings(second.url().toStdString()));

    QTRY_COMPARE_WITH_TIMEOUT(item_texts(combo), QStringList{"second-model"}, 10000);
    // Past the moment the first server answers: its models never showed.
    QTest::qWait(1000);
    QCOMPARE(item_texts(combo), QStringList{"second-model"});
    QVERIFY2(!shown.contains("first-model"), qPrintable(shown.join(", ")));
    // The old address is never listed again after the edit.
    QCOMPARE(first.requests().size(), 1);
    QVERIFY(second.requests().size() >= 1);
}

void TestProvider::every_settings_opening_in_ollama_mode_lists_again() {
    HttpServer server;
    server.set_handler(fake::ollama_handler({"qwen3:8b"}, {}));
    TempDataDir dir;
    dir.write("software_settings.json", ollama_settings(server.url()));
    SettingsStore store;
    PopupController popup(store, QString());
    QComboBox* combo = open_settings(popup);
    QTRY_COMPARE(combo->currentText(), QString("qwen3:8b"));
    // Exactly one request so far: opening the view once lists once.
    QCOMPARE(server.requests().size(), 1);
    popup.window().show_main_view();

    popup.window().show_settings_view();
    // Reopening puts the loading placeholder back at once, before the new answer arrives.
    QCOMPARE(item_texts(combo), QStringList{"Loading models…"});
    QTRY_VERIFY(server.requests().size() >= 2);
    QTRY_COMPARE(combo->currentText(), QString("qwen3:8b"));
    // The gear clicked again while the view is open lists again too.
    const qsizetype listed = server.requests().size();
    child<QPushButton>(popup, "settings_btn")->click();
    QTRY_VERIFY(server.requests().size() > listed);
    QTRY_COMPARE(combo->currentText(), QString("qwen3:8b"));

    // In DeepInfra mode opening the view lists nothing.
    TempDataDir other;
    other.write("software_settings.json",
                settings_text(QString(R"({"ollama_url":"%1"})").arg(server.url()).toUtf8()));
    SettingsStore cloud_store;
    PopupController cloud(cloud_store, "key");
    const qsizetype before_cloud = server.requests().size();
    QComboBox* cloud_combo = open_settings(cloud);
    QTest::qWait(300);
    QCOMPARE(server.requests().size(), before_cloud);
    QCOMPARE(cloud_combo->count(), 11);
}

void TestProvider::switch_to_ollama_needs_no_key() {
    TempDataDir dir;
    dir.write("software_settings.json",
              settings_text(QString(R"({"selected_model":"THUDM/GLM-5.2","ollama_url":"%1"})")
                                .arg(CLOSED_URL)
                                .toUtf8()));
    SettingsStore store;
    PopupController popup(store, "stored-key");
    QComboBox* combo = open_settings(popup);
    auto* mode_switch = child<QPushButton>(popup, "mode_switch_btn");
    QCOMPARE(mode_switch->text(), QString("Switch to Local Model"));
    CoutCapture capture;
    mode_switch->click(); // opens no dialog: a modal one would block here

    // The switch saves once, setting the mode flag and the default local model, and leaves the
    // stored key as it was.
    QCOMPARE(saves(capture), 1);
    QVERIFY(capture.lines().contains("[settings] ✓ Switched to Ollama"));
    COMPARE_JSON(read_file(dir)["use_ollama"], Settings(true));
    COMPARE_JSON(read_file(dir)["selected_model"], Settings("qwen3:8b"));
    QCOMPARE(item_texts(combo), QStringList{"Loading models…"});
    QCOMPARE(read_api_key().value, QString("stored-key"));
    QCOMPARE(mode_switch->text(), QString("Switch to DeepInfra"));
    QVERIFY(!child(popup, "ollama_section")->isHidden());
    QVERIFY(child(popup, "api_key_btn")->isHidden());
    QCOMPARE(child<QLineEdit>(popup, "ollama_url")->text(), CLOSED_URL);

    // Nothing installed: the stored model stays.
    QTRY_COMPARE_WITH_TIMEOUT(item_texts(combo), QStringList{"No models installed"}, 10000);
    COMPARE_JSON(read_file(dir)["selected_model"], Settings("qwen3:8b"));
}

void TestProvider::switch_to_deepinfra_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("switches");
    // The typed key is trimmed before it is stored: "  new-key-1  " becomes "new-key-1", while
    // blank-only text counts as empty and switches nothing.
    QTest::newRow("new key") << "accept"
                             << "  new-key-1  " << true;
    QTest::newRow("cancel") << "cancel"
                            << "ignored-key" << false;
    QTest::newRow("empty key") << "accept"
                               << "   " << false;
    QTest::newRow("continue with ollama") << "ollama"
                                          << "ignored-key" << false;
}

void TestProvider::switch_to_deepinfra() {
    QFETCH(QString, answer);
    QFETCH(QString, typed);
    QFETCH(bool, switches);

    // Each row stores the key again, since an earlier row may have replaced it.
    QVERIFY(store_api_key("stored-key").ok);
    TempDataDir dir;
    const QByteArray text = ollama_settings(CLOSED_URL, "llama3:latest");
    dir.write("software_settings.json", text);
    SettingsStore store;
    CloudServer cloud;
    PopupController popup(store, QString(), cloud.options());
    QComboBox* combo = open_settings(popup);
    // Waiting for the failed listing to finish keeps a late result from changing the box during
    // the checks below.
    QTRY_COMPARE(item_texts(combo), QStringList{"No models installed"});
    auto* mode_switch = child<QPushButton>(popup, "mode_switch_btn");

    CoutCapture capture;
    answer_key_dialog(answer, typed);
    mode_switch->click();

    if (!switches) {
        // Nothing happened: the file is byte for byte the same, the key is unchanged and there was
        // no save.
        QCOMPARE(dir.read("software_settings.json"), text);
        QCOMPARE(read_api_key().value, QString("stored-key"));
        QCOMPARE(item_texts(combo), QStringList{"No models installed"});
        QCOMPARE(mode_switch->text(), QString("Switch to DeepInfra"));
        QCOMPARE(saves(capture), 0);
        return;
    }
    QCOMPARE(read_api_key().value, QString("new-key-1"));
    QCOMPARE(saves(capture), 1);
    COMPARE_JSON(read_file(dir)["use_ollama"], Settings(false));
    // Switching to the cloud picks the default catalogue model, not the local model that was
    // stored.
    COMPARE_JSON(read_file(dir)["selected_model"], Settings("deepseek-ai/DeepSeek-V4-Flash"));
    QCOMPARE(combo->count(), 11);
    QCOMPARE(combo->currentText(), QString("  DeepSeek-V4-Flash"));
    QCOMPARE(mode_switch->text(), QString("Switch to Local Model"));
    QVERIFY(child(popup, "ollama_section")->isHidden());
    QVERIFY(!child(popup, "api_key_btn")->isHidden());
    QVERIFY(capture.lines().contains("[settings] ✓ Switched to DeepInfra"));
    // The output must hold some text, so that the key's absence from it means something.
    QVERIFY(!capture.text().empty() && capture.text().find("new-key-1") == std::string::npos);
    // Requests now carry the new key.
    QCOMPARE(key_sent(popup, cloud.server), QByteArray("Bearer new-key-1"));
}

void TestProvider::listing_result_after_switching_to_deepinfra_is_ignored() {
    HttpServer server;
    // The answer comes 500 ms after the request; the switch happens before it, and the 800 ms wait
    // below lets it arrive against the cloud catalogue.
    server.enqueue(delayed_tags({"late-model"}, 500));
    TempDataDir dir;
    dir.write("software_settings.json", ollama_settings(server.url()));
    SettingsStore store;
    PopupController popup(store, QString());
    QComboBox* combo = open_settings(popup);
    QTRY_VERIFY(server.requests().size() >= 1);

    answer_key_dialog("accept", "cloud-key");
    child<QPushButton>(popup, "mode_switch_btn")->click();
    // The switch rebuilds the box before the click returns: the 11 catalogue entries are there at
    // once.
    QCOMPARE(combo->count(), 11);

    QTest::qWait(800); // past the moment the server answers
    QCOMPARE(combo->count(), 11);
    QCOMPARE(combo->currentText(), QString("  DeepSeek-V4-Flash"));
    QVERIFY(combo->isEnabled());
    COMPARE_JSON(read_file(dir)["selected_model"], Settings("deepseek-ai/DeepSeek-V4-Flash"));
}

void TestProvider::change_api_key_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("key"); // key in use and stored afterwards
    QTest::addColumn<bool>("ollama"); // whether the popup is in Ollama mode afterwards
    // clang-format off
    QTest::newRow("new key") << "accept" << "changed-key" << "changed-key" << false;
    QTest::newRow("cancel") << "cancel" << "changed-key" << "stored-key" << false;
    QTest::newRow("empty key") << "accept" << "" << "stored-key" << false;
    QTest::newRow("continue with ollama") << "ollama" << "changed-key" << "stored-key" << true;
    // clang-format on
}

void TestProvider::change_api_key() {
    QFETCH(QString, answer);
    QFETCH(QString, typed);
    QFETCH(QString, key);
    QFETCH(bool, ollama);

    QVERIFY(store_api_key("stored-key").ok);
    TempDataDir dir;
    const QByteArray text =
        settings_text(QString(R"({"selected_model":"THUDM/GLM-5.2","ollama_url":"%1"})")
                          .arg(CLOSED_URL)
                          .toUtf8());
    dir.write("software_settings.json", text);
    SettingsStore store;
    CloudServer cloud;
    // The popup starts in cloud mode with the stored key, and sends to the local server so the key
    // in use can be checked.
    PopupController popup(store, "stored-key", cloud.options());
    open_settings(popup);
    CoutCapture capture;
    answer_key_dialog(answer, typed);
    child<QPushButton>(popup, "api_key_btn")->click();

    QCOMPARE(read_api_key().value, key);
    // The update message is printed only when the key actually changed.
    QCOMPARE(capture.lines().contains("[settings] ✓ API key updated"), key != "stored-key");
    if (!ollama) {
        // A key change in cloud mode leaves the settings file byte for byte the same.
        QCOMPARE(dir.read("software_settings.json"), text);
        QCOMPARE(key_sent(popup, cloud.server), "Bearer " + key.toUtf8());
        return;
    }
    // From the key change, choosing Ollama switches to Ollama mode.
    QVERIFY(capture.lines().contains("[settings] ✓ Switched to Ollama"));
    COMPARE_JSON(read_file(dir)["use_ollama"], Settings(true));
    COMPARE_JSON(read_file(dir)["selected_model"], Settings("qwen3:8b"));
    QCOMPARE(child<QPushButton>(popup, "mode_switch_btn")->text(), QString("Switch to DeepInfra"));
}

// A listing still running when the popup goes (at quit) is aborted, not waited for: against a
// server that never answers, waiting would take the listing's whole 5 s time bound.
void TestProvider::closing_does_not_wait_for_a_running_listing() {
    HttpServer server;
    // The server takes the request and never answers, so the listing stays running.
    server.enqueue(HttpReply::silence());
    TempDataDir dir;
    dir.write("software_settings.json", ollama_settings(server.url()));
    auto store = std::make_unique<SettingsStore>();
    auto popup = std::make_unique<PopupController>(*store, QString());
    QComboBox* combo = open_settings(*popup);
    QTRY_VERIFY(server.requests().size() >= 1);
    QCOMPARE(item_texts(combo), QStringList{"Loading models…"});

    QElapsedTimer clock;
    clock.start();
    // The popup goes first, then the store it was built with; 2.5 s is half the listing's 5 s
    // bound, so waiting for it would fail the check.
    popup.reset();
    store.reset();
    QTest::qWait(100); // anything the listing left queued runs now, on nothing
    QVERIFY2(clock.elapsed() < 2500, qPrintable(QString::number(clock.elapsed())));
    // The aborted listing leaves nothing in the data directory's log.
    QVERIFY(dir.logEntries().isEmpty());
}

QTEST_MAIN(TestProvider)
#include "tst_provider.moc"
