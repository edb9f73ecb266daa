// The provider controls of the settings view: the "Add provider" form (presets, the request
// address as typed, "Test" against a local server, the key kept in the real credential store and
// never shown back) and the provider section (active provider, per-action options, export and
// import that asks before replacing the user's own actions).

#include "popup/provider_form.h"
#include "popup/provider_section.h"
#include "state/action_transfer.h"
#include "state/credentials.h"
#include "state/profile_keys.h"
#include "state/settings_store.h"
#include "support/http_server.h"
#include "support/test_env.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// findChild searches all descendants by object name; a missing widget stops the run with qFatal,
// so a renamed widget fails loudly rather than through a null pointer.
template <typename T> T* part(QWidget& parent, const char* name) {
    T* widget = parent.findChild<T*>(name);
    if (!widget)
        qFatal("no %s", name);
    return widget;
}

// A distinctive value, so the searches at the end of the key test find any trace of it in the
// settings file, the output or the log.
const QString FORM_KEY = "sk-form-test-93e1c4";

} // namespace

class TestProviderForm : public QObject {
    Q_OBJECT

private slots:
    // The key test stores a key for the profile "Local" in the real credential store; it is
    // removed once all tests have run.
    void cleanupTestCase() { delete_secret(profile_key_account("Local")); }

    // Each preset sets the request kind and the address shown; the Gemini address keeps the MODEL
    // text as the label shows it.
    void presets_fill_kind_and_address_data() {
        QTest::addColumn<QString>("preset");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("address");
        QTest::newRow("OpenRouter") << "OpenRouter"
                                    << "openai"
                                    << "https://openrouter.ai/api/v1/chat/completions";
        QTest::newRow("DeepSeek") << "DeepSeek"
                                  << "openai"
                                  << "https://api.deepseek.com/chat/completions";
        QTest::newRow("Anthropic") << "Anthropic"
                                   << "anthropic"
                                   << "https://api.anthropic.com/v1/messages";
        QTest::newRow("Gemini") << "Gemini"
                                << "gemini"
                                << "https://generativelanguage.googleapis.com/v1beta/models/"
                                   "MODEL:streamGenerateContent?alt=sse";
        QTest::newRow("LM Studio") << "LM Studio (local)"
                                   << "openai"
                                   << "http://localhost:1234/v1/chat/completions";
    }

    void presets_fill_kind_and_address() {
        QFETCH(QString, preset);
        QFETCH(QString, kind);
        QFETCH(QString, address);
        TempDataDir data;
        SettingsStore store;
        ProfileKeys keys;
        // std::nullopt opens the form for a new profile rather than an existing one.
        ProviderForm form(store, keys, std::nullopt);
        part<QComboBox>(form, "preset")->setCurrentText(preset);
        QCOMPARE(part<QComboBox>(form, "kind")->currentText(), kind);
        QCOMPARE(part<QLabel>(form, "address")->text(), "Requests go to " + address);
        // A preset also gives the profile its name; the custom preset leaves the name empty.
        QCOMPARE(form.profile().name, preset);
    }

    // The address follows the field as typed: one trailing slash goes, nothing is added.
    void address_shows_the_base_url_as_typed() {
        TempDataDir data;
        SettingsStore store;
        ProfileKeys keys;
        ProviderForm form(store, keys, std::nullopt);
        part<QComboBox>(form, "preset")->setCurrentText("Custom (OpenAI-compatible)");
        QCOMPARE(form.profile().name, QString());
        auto* base = part<QLineEdit>(form, "base_url");
        base->setText("https://my.host/openai/");
        QCOMPARE(part<QLabel>(form, "address")->text(),
                 QString("Requests go to https://my.host/openai/chat/completions"));
        // Without an http or https scheme no address is shown, only the error text.
        base->setText("my.host");
        QCOMPARE(part<QLabel>(form, "address")->text(), QString("Not an http(s) address"));
    }

    void test_button_and_save_keep_the_key_secret() {
        TempDataDir data;
        HttpServer server;
        SettingsStore store;
        ProfileKeys keys;
        CoutCapture out;
        ProviderForm form(store, keys, std::nullopt);
        part<QComboBox>(form, "preset")->setCurrentText("Custom (OpenAI-compatible)");
        part<QLineEdit>(form, "name_field")->setText("Local");
        part<QLineEdit>(form, "base_url")->setText(server.url("/v1"));
        part<QLineEdit>(form, "model_field")->setText("tiny");
        part<QLineEdit>(form, "key_field")->setText(FORM_KEY);

        // The first test gets an OK answer; the label shows the elapsed milliseconds, the path is
        // the base "/v1" plus "/chat/completions" and the typed key goes as a bearer token.
        server.enqueue(fake::deepinfra_chat({"OK"}, false));
        auto* result = part<QLabel>(form, "test_result");
        part<QPushButton>(form, "test_btn")->click();
        QTRY_VERIFY_WITH_TIMEOUT(result->text().startsWith("OK — "), 10000);
        QVERIFY(QRegularExpression("^OK — \\d+ ms$").match(result->text()).hasMatch());
        const HttpRequest sent = server.requests().at(0);
        QCOMPARE(sent.path, QByteArray("/v1/chat/completions"));
        QCOMPARE(sent.header("authorization"), ("Bearer " + FORM_KEY).toUtf8());

        // A 401 answer: the wait ends once the label shows neither success nor the in-progress
        // "Testing" text, and some error text must be there.
        server.enqueue(HttpReply::make(401, R"({"error": {"message": "bad key"}})"));
        part<QPushButton>(form, "test_btn")->click();
        QTRY_VERIFY_WITH_TIMEOUT(
            !result->text().startsWith("OK") && !result->text().startsWith("Testing"), 10000);
        QVERIFY(!result->text().isEmpty());

        // Saving accepts the dialog: the profile holds name, kind, base URL and model, and the key
        // goes to the credential store under the profile's account.
        part<QPushButton>(form, "save_btn")->click();
        QCOMPARE(form.result(), int(QDialog::Accepted));
        QCOMPARE(*store.profile("Local"),
                 (ProviderProfile{"Local", "openai", server.url("/v1"), "tiny"}));
        QCOMPARE(read_secret(profile_key_account("Local")).value, FORM_KEY);

        // Opened again, the form never shows the key; a test uses the stored one.
        ProviderForm again(store, keys, store.profile("Local"));
        QCOMPARE(part<QLineEdit>(again, "key_field")->text(), QString());
        QVERIFY(part<QLineEdit>(again, "key_field")->placeholderText().contains("stored"));
        server.enqueue(fake::deepinfra_chat({"OK"}, false));
        part<QPushButton>(again, "test_btn")->click();
        QTRY_VERIFY_WITH_TIMEOUT(part<QLabel>(again, "test_result")->text().startsWith("OK"),
                                 10000);
        QCOMPARE(server.requests().last().header("authorization"), ("Bearer " + FORM_KEY).toUtf8());

        // The key must appear nowhere: not in the settings file, the printed output or the log.
        QVERIFY(!data.read("software_settings.json").contains(FORM_KEY.toUtf8()));
        QVERIFY(!QString::fromStdString(out.text()).contains(FORM_KEY));
        QVERIFY(!data.logEntries().join("\n").contains(FORM_KEY));
    }

    void section_sets_active_provider_and_action_options() {
        TempDataDir data;
        SettingsStore store;
        QVERIFY(store.save_profile({"Claude", "anthropic", "https://api.anthropic.com/v1", "c"}));
        ProfileKeys keys;
        ProviderSection section(store, keys);
        auto* active = part<QComboBox>(section, "active_provider");
        // Two entries for one saved profile: index 0 stands for no provider, since choosing it
        // removes the "provider" key.
        QCOMPARE(active->count(), 2);
        QCOMPARE(part<QListWidget>(section, "profiles")->count(), 1);

        active->setCurrentIndex(1);
        // setCurrentIndex does not emit activated, which Qt sends only for user choices, so the
        // signal is sent by hand to reach the section.
        emit active->activated(1);
        QCOMPARE(store.active_profile()->name, QString("Claude"));
        active->setCurrentIndex(0);
        emit active->activated(0);
        QVERIFY(!store.snapshot().contains("provider"));

        part<QComboBox>(section, "option_action")->setCurrentText("Summarize");
        part<QComboBox>(section, "option_provider")->setCurrentText("Claude");
        part<QDoubleSpinBox>(section, "option_temperature")->setValue(0.2);
        part<QPushButton>(section, "option_save_btn")->click();
        const ActionOptions saved = store.action_options("Summarize");
        QCOMPARE(saved.provider, std::optional<QString>("Claude"));
        // No model was entered, so only the provider and temperature are saved for the action.
        QVERIFY(!saved.model);
        QCOMPARE(saved.temperature, std::optional<double>(0.2));
    }

    void section_import_asks_before_replacing() {
        TempDataDir data;
        QTemporaryDir files;
        const QString path = files.filePath("a.json");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(
            actions_file_text({{"Mine", "Theirs.", false, {}}, {"New", "Fresh.", false, {}}})));
        file.close();

        SettingsStore store;
        QVERIFY(store.add_custom_action("Mine", "Ours."));
        ProfileKeys keys;
        ProviderSection section(store, keys);
        QStringList asked;
        bool answer = false;
        ProviderSection::Prompts prompts;
        // The prompts replace the file chooser and the question dialogs, so the import runs
        // without any modal window.
        prompts.choose_file = [&](bool) { return path; };
        prompts.overwrite = [&](const QStringList& names) {
            asked = names;
            return answer;
        };
        prompts.edit_profile = [](const QString&) {};
        section.set_prompts(prompts);

        part<QPushButton>(section, "import_btn")->click();
        // Only clashing names are asked about; refusing keeps "Ours." but still adds "New", giving
        // two actions.
        QCOMPARE(asked, QStringList{"Mine"});
        QCOMPARE(store.custom_actions().at(0).prompt, QString("Ours."));
        QCOMPARE(store.custom_actions().size(), size_t(2));
        QVERIFY(part<QLabel>(section, "provider_message")->text().contains("kept your own: Mine"));

        answer = true;
        // Accepting the same question replaces the user's action with the file's prompt.
        part<QPushButton>(section, "import_btn")->click();
        QCOMPARE(store.custom_actions().at(0).prompt, QString("Theirs."));

        file.open(QIODevice::WriteOnly);
        file.write("{broken");
        file.close();
        // A file that is not valid JSON changes nothing and the message says so.
        part<QPushButton>(section, "import_btn")->click();
        QVERIFY(part<QLabel>(section, "provider_message")->text().contains("nothing changed"));
    }
};

QTEST_MAIN(TestProviderForm)
#include "tst_provider_form.moc"
