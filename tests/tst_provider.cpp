// Provider and model selection: the catalogue list, the custom model, the Ollama model listing
// against a local server answering like Ollama, the address field, and the provider switches
// and key changes with the real credential store.

#include "popup/clipboard_popup.h"

#include "ai/ollama_models.h"
#include "state/api_key_dialog.h"
#include "state/credentials.h"
#include "support/http_server.h"
#include "support/modal.h"
#include "support/test_env.h"

#include <QApplication>
#include <QInputDialog>
#include <QTest>
#include <functional>

namespace {

#define COMPARE_JSON(actual, expected) QVERIFY2((actual) == (expected), (actual).dump().c_str())

const QString CLOSED_URL = "http://127.0.0.1:1"; // nothing listens there

QByteArray settings_text(const QByteArray& overrides) {
    Settings record = DEFAULT_SETTINGS();
    record["shortcut"] = Settings::array(); // no global hook in these tests
    if (!overrides.isEmpty())
        record.update(Settings::parse(overrides.toStdString()));
    return QByteArray::fromStdString(dump_settings(record));
}

QByteArray ollama_settings(const QString& url, const QString& model = DEFAULT_OLLAMA_MODEL) {
    return settings_text(QString(R"({"use_ollama":true,"ollama_url":"%1","selected_model":"%2"})")
                             .arg(url, model)
                             .toUtf8());
}

Settings read_file(const TempDataDir& dir) {
    return Settings::parse(dir.read("software_settings.json").toStdString());
}

int saves(const CoutCapture& capture) {
    return int(capture.lines().filter("[settings] ✓ Saved successfully").size());
}

QStringList item_texts(const QComboBox* combo) {
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i)
        texts << combo->itemText(i);
    return texts;
}

// Answers the next key dialog: "accept" with `key` typed, "cancel", or "ollama" (Continue with
// Ollama, with `key` typed).
void answer_key_dialog(const QString& how, const QString& key = {}) {
    when_modal([how, key](QWidget* modal) {
        auto* dialog = qobject_cast<APIKeyDialog*>(modal);
        QVERIFY(dialog);
        dialog->field->setText(key);
        if (how == "cancel") {
            dialog->reject();
        } else if (how == "ollama") {
            for (QPushButton* button : dialog->findChildren<QPushButton*>())
                if (button->text() == "Continue with Ollama")
                    button->click();
        } else {
            dialog->accept();
        }
    });
}

HttpReply delayed_tags(const QStringList& models, int delay_ms) {
    HttpReply reply = fake::ollama_tags(models);
    reply.pieces.first().delay_ms = delay_ms;
    return reply;
}

} // namespace

class TestProvider : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void first_start_replaces_the_stored_model();
    void catalogue_choice_is_saved();
    void custom_model_data();
    void custom_model();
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
    void quit_waits_for_a_running_listing();
    void cleanupTestCase();
};

void TestProvider::initTestCase() {
    QVERIFY2(store_api_key("stored-key").ok, "the test needs a working credential store");
}

void TestProvider::cleanupTestCase() {
    delete_api_key();
    platform::stop_listener(); // started by the first start's default shortcut
}

void TestProvider::first_start_replaces_the_stored_model() {
    TempDataDir dir;
    CoutCapture capture;
    {
        ClipboardPopup popup("key");
        QCOMPARE(saves(capture), 1);
        Settings expected = DEFAULT_SETTINGS();
        expected["selected_model"] = "deepseek-ai/DeepSeek-V4-Flash";
        COMPARE_JSON(read_file(dir), expected);

        const QStringList items{"🔧 Custom Model...", "",
                                "  Qwen3-30B-A3B",   "  gemma-4-26B-A4B-it",
                                "  Qwen3.6-35B-A3B", "  DeepSeek-V4-Flash",
                                "  GLM-5.3-Flash",   "  GLM-5.2",
                                "  DeepSeek-V4-Pro", "  Kimi-K3",
                                "  Nemotron-3-Ultra"};
        QCOMPARE(item_texts(popup._model_combo), items);
        QCOMPARE(popup._model_combo->itemData(0).toString(), QString("custom"));
        QCOMPARE(popup._model_combo->itemData(1, Qt::AccessibleDescriptionRole).toString(),
                 QString("separator"));
        QCOMPARE(popup._model_combo->itemData(10).toString(), QString("nvidia/Nemotron-3-Ultra"));
        QCOMPARE(popup._model_combo->currentText(), QString("  DeepSeek-V4-Flash"));
        QVERIFY(popup._model_combo->isEnabled());
    }
    // The next start finds a valid model and writes nothing.
    ClipboardPopup again("key");
    QCOMPARE(saves(capture), 1);
}

void TestProvider::catalogue_choice_is_saved() {
    TempDataDir dir;
    dir.write("software_settings.json", settings_text(R"({"selected_model":"THUDM/GLM-5.2"})"));
    ClipboardPopup popup("key");
    QCOMPARE(popup._model_combo->currentText(), QString("  GLM-5.2"));
    CoutCapture capture;
    popup._model_combo->setCurrentIndex(popup._model_combo->findData("Moonshot/Kimi-K3"));
    QCOMPARE(saves(capture), 1);
    COMPARE_JSON(read_file(dir)["selected_model"], Settings("Moonshot/Kimi-K3"));
}

void TestProvider::custom_model_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<QString>("stored");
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
    ClipboardPopup popup("key");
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
    popup._model_combo->setCurrentIndex(0);

    QCOMPARE(title, QString("Custom Model"));
    QCOMPARE(label, QString("Enter model name:"));
    COMPARE_JSON(popup.settings["selected_model"], Settings(stored.toStdString()));
    COMPARE_JSON(read_file(dir)["selected_model"], Settings(stored.toStdString()));
    QCOMPARE(saves(capture), stored == "THUDM/GLM-5.2" ? 0 : 1);
    QCOMPARE(popup._model_combo->currentIndex(), 0);

    // Choosing the custom entry while it is current opens no dialog.
    bool opened = false;
    QTimer* watch = when_modal([&](QWidget* modal) {
        opened = true;
        qobject_cast<QDialog*>(modal)->reject();
    });
    popup._model_combo->setCurrentIndex(0);
    QTest::qWait(100);
    delete watch;
    QVERIFY(!opened);
}

void TestProvider::ollama_listing_data() {
    QTest::addColumn<bool>("reachable");
    QTest::addColumn<QStringList>("installed");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QString>("model"); // stored model afterwards
    QTest::addColumn<int>("saves");

    QTest::newRow("names, stored model installed")
        << true << QStringList{"qwen3:8b", "llama3:latest"}
        << QStringList{"llama3:latest", "qwen3:8b"} << "qwen3:8b" << 0;
    QTest::newRow("stored model missing: first name taken")
        << true << QStringList{"mistral:7b", "gemma3:4b"} << QStringList{"gemma3:4b", "mistral:7b"}
        << "gemma3:4b" << 1;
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
    ClipboardPopup popup("ollama");

    QCOMPARE(item_texts(popup._model_combo), QStringList{"Loading models…"});
    QVERIFY(!popup._model_combo->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(item_texts(popup._model_combo), items, 10000);
    const bool names = !installed.isEmpty();
    QCOMPARE(popup._model_combo->isEnabled(), names);
    if (names) {
        QCOMPARE(popup._model_combo->currentText(), model);
        QCOMPARE(popup._model_combo->currentData().toString(), model);
    }
    COMPARE_JSON(read_file(dir)["selected_model"], Settings(model.toStdString()));
    QCOMPARE(::saves(capture), saves);
    if (reachable)
        QCOMPARE(server.requests().first().path, QByteArray("/api/tags"));
}

void TestProvider::address_edit_during_listing() {
    HttpServer first;
    first.enqueue(delayed_tags({"first-model"}, 1500));
    HttpServer second;
    second.set_handler(fake::ollama_handler({"second-model"}, {}));
    TempDataDir dir;
    dir.write("software_settings.json", ollama_settings(first.url()));
    ClipboardPopup popup("ollama");
    QVERIFY(first.wait_for_requests(1));

    // Every keystroke saves; none starts a second listing while the first runs.
    CoutCapture capture;
    popup._ollama_url_field->clear();
    QTest::keyClicks(popup._ollama_url_field, second.url());
    QCOMPARE(saves(capture), 1 + int(second.url().size()));
    COMPARE_JSON(read_file(dir)["ollama_url"], Settings(second.url().toStdString()));
    QCOMPARE(item_texts(popup._model_combo), QStringList{"Loading models…"});

    // The running listing reports for the address it was started with.
    QTRY_COMPARE_WITH_TIMEOUT(item_texts(popup._model_combo), QStringList{"first-model"}, 10000);
    QCOMPARE(first.requests().size(), 1);
    QCOMPARE(second.requests().size(), 0);

    // The next rebuild lists the new address.
    QTRY_VERIFY(!popup._ollama_fetch_worker); // the finished worker released itself
    QTest::keyClick(popup._ollama_url_field, Qt::Key_Slash);
    QTRY_COMPARE_WITH_TIMEOUT(item_texts(popup._model_combo), QStringList{"second-model"}, 10000);
}

void TestProvider::every_settings_opening_in_ollama_mode_lists_again() {
    HttpServer server;
    server.set_handler(fake::ollama_handler({"qwen3:8b"}, {}));
    TempDataDir dir;
    dir.write("software_settings.json", ollama_settings(server.url()));
    ClipboardPopup popup("ollama");
    QTRY_COMPARE(popup._model_combo->currentText(), QString("qwen3:8b"));
    QTRY_VERIFY(!popup._ollama_fetch_worker);

    popup._show_settings_view();
    QCOMPARE(item_texts(popup._model_combo), QStringList{"Loading models…"});
    QVERIFY(server.wait_for_requests(2));
    QTRY_COMPARE(popup._model_combo->currentText(), QString("qwen3:8b"));
    popup._show_main_view();

    // In DeepInfra mode opening the view lists nothing.
    TempDataDir other;
    other.write("software_settings.json",
                settings_text(QString(R"({"ollama_url":"%1"})").arg(server.url()).toUtf8()));
    ClipboardPopup cloud("key");
    cloud._show_settings_view();
    QTest::qWait(300);
    QCOMPARE(server.requests().size(), 2);
    QCOMPARE(cloud._model_combo->count(), 11);
}

void TestProvider::switch_to_ollama_needs_no_key() {
    TempDataDir dir;
    dir.write("software_settings.json",
              settings_text(QString(R"({"selected_model":"THUDM/GLM-5.2","ollama_url":"%1"})")
                                .arg(CLOSED_URL)
                                .toUtf8()));
    ClipboardPopup popup("stored-key");
    QCOMPARE(popup._mode_switch_btn->text(), QString("Switch to Local Model"));
    CoutCapture capture;
    popup._mode_switch_btn->click(); // opens no dialog: a modal one would block here

    QCOMPARE(saves(capture), 1);
    QVERIFY(capture.lines().contains("[settings] ✓ Switched to Ollama"));
    COMPARE_JSON(read_file(dir)["use_ollama"], Settings(true));
    COMPARE_JSON(read_file(dir)["selected_model"], Settings("qwen3:8b"));
    QCOMPARE(item_texts(popup._model_combo), QStringList{"Loading models…"});
    QCOMPARE(popup.api_key, QString("stored-key"));
    QCOMPARE(read_api_key().value, QString("stored-key"));
    QCOMPARE(popup._mode_switch_btn->text(), QString("Switch to DeepInfra"));
    QVERIFY(!popup._ollama_section->isHidden());
    QVERIFY(popup._api_key_btn->isHidden());
    QCOMPARE(popup._ollama_url_field->text(), CLOSED_URL);

    // Nothing installed: the stored model stays.
    QTRY_COMPARE_WITH_TIMEOUT(item_texts(popup._model_combo), QStringList{"No models installed"},
                              10000);
    COMPARE_JSON(read_file(dir)["selected_model"], Settings("qwen3:8b"));
}

void TestProvider::switch_to_deepinfra_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("switches");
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

    QVERIFY(store_api_key("stored-key").ok);
    TempDataDir dir;
    const QByteArray text = ollama_settings(CLOSED_URL, "llama3:latest");
    dir.write("software_settings.json", text);
    ClipboardPopup popup("ollama");
    QTRY_VERIFY(!popup._ollama_fetch_worker);
    const QStringList ollama_items = item_texts(popup._model_combo);

    CoutCapture capture;
    answer_key_dialog(answer, typed);
    popup._mode_switch_btn->click();

    if (!switches) {
        QCOMPARE(dir.read("software_settings.json"), text);
        QCOMPARE(popup.api_key, QString("ollama"));
        QCOMPARE(read_api_key().value, QString("stored-key"));
        QCOMPARE(item_texts(popup._model_combo), ollama_items);
        QCOMPARE(popup._mode_switch_btn->text(), QString("Switch to DeepInfra"));
        QCOMPARE(saves(capture), 0);
        return;
    }
    QCOMPARE(read_api_key().value, QString("new-key-1"));
    QCOMPARE(popup.api_key, QString("new-key-1"));
    QCOMPARE(saves(capture), 1);
    COMPARE_JSON(read_file(dir)["use_ollama"], Settings(false));
    COMPARE_JSON(read_file(dir)["selected_model"], Settings("deepseek-ai/DeepSeek-V4-Flash"));
    QCOMPARE(popup._model_combo->count(), 11);
    QCOMPARE(popup._model_combo->currentText(), QString("  DeepSeek-V4-Flash"));
    QCOMPARE(popup._mode_switch_btn->text(), QString("Switch to Local Model"));
    QVERIFY(popup._ollama_section->isHidden());
    QVERIFY(!popup._api_key_btn->isHidden());
    QVERIFY(capture.lines().contains("[settings] ✓ Switched to DeepInfra"));
    QVERIFY(!capture.text().empty() && capture.text().find("new-key-1") == std::string::npos);
}

void TestProvider::listing_result_after_switching_to_deepinfra_is_ignored() {
    HttpServer server;
    server.enqueue(delayed_tags({"late-model"}, 1000));
    TempDataDir dir;
    dir.write("software_settings.json", ollama_settings(server.url()));
    ClipboardPopup popup("ollama");
    QVERIFY(server.wait_for_requests(1));

    answer_key_dialog("accept", "cloud-key");
    popup._mode_switch_btn->click();
    QCOMPARE(popup._model_combo->count(), 11);

    QTRY_VERIFY_WITH_TIMEOUT(!popup._ollama_fetch_worker, 10000); // reported and released
    QCOMPARE(popup._model_combo->count(), 11);
    QCOMPARE(popup._model_combo->currentText(), QString("  DeepSeek-V4-Flash"));
    QVERIFY(popup._model_combo->isEnabled());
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
    ClipboardPopup popup("stored-key");
    CoutCapture capture;
    answer_key_dialog(answer, typed);
    popup._api_key_btn->click();

    QCOMPARE(popup.api_key, key);
    QCOMPARE(read_api_key().value, key);
    QCOMPARE(capture.lines().contains("[settings] ✓ API key updated"), key != "stored-key");
    if (!ollama) {
        QCOMPARE(dir.read("software_settings.json"), text);
        return;
    }
    // From the key change, choosing Ollama switches to Ollama mode.
    QVERIFY(capture.lines().contains("[settings] ✓ Switched to Ollama"));
    COMPARE_JSON(read_file(dir)["use_ollama"], Settings(true));
    COMPARE_JSON(read_file(dir)["selected_model"], Settings("qwen3:8b"));
    QCOMPARE(popup._mode_switch_btn->text(), QString("Switch to DeepInfra"));
}

void TestProvider::quit_waits_for_a_running_listing() {
    HttpServer server;
    server.enqueue(delayed_tags({"slow-model"}, 800));
    TempDataDir dir;
    dir.write("software_settings.json", ollama_settings(server.url()));
    ClipboardPopup popup("ollama");
    QPointer<OllamaModelsFetchWorker> worker = popup._ollama_fetch_worker;
    QVERIFY(worker && worker->isRunning());

    popup.wait_for_model_listing();
    QVERIFY(worker);
    QVERIFY(worker->isFinished());
    QTRY_VERIFY(!worker); // released once finished
}

QTEST_MAIN(TestProvider)
#include "tst_provider.moc"
