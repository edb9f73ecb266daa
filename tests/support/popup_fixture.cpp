/*
 * Builds the popup for tests on the fixture's data directory and local server, and finds which key
 * a cloud request carried. The store is always made before the controller, which is built from it.
 */
#include "support/popup_fixture.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPushButton>
#include <QTest>

// The controller is built from *store, so it goes first; the server and data directory then fall
// as members, in reverse declaration order.
PopupFixture::~PopupFixture() {
    controller.reset();
    store.reset();
}

PopupOptions PopupFixture::cloud_options(PopupOptions options) const {
    options.cloud_endpoint = server.url("/v1/openai/chat/completions");
    return options;
}

void PopupFixture::make_store(const QByteArray& settings) {
    // An empty array leaves the existing file alone, so a settings file written earlier still
    // reaches the new store.
    if (!settings.isEmpty())
        data.write("software_settings.json", settings);
    store = std::make_unique<SettingsStore>();
}

void PopupFixture::make_ollama_store() {
    store = std::make_unique<SettingsStore>();
    store->set_provider(true, "llama3");
    store->set_ollama_url(server.url());
}

void PopupFixture::start(const QByteArray& settings, const QString& api_key,
                         const PopupOptions& options) {
    make_store(settings);
    controller = std::make_unique<PopupController>(*store, api_key, cloud_options(options));
}

void PopupFixture::start_ollama() {
    make_ollama_store();
    controller = std::make_unique<PopupController>(*store, QString());
}

QByteArray key_sent(PopupController& popup, const HttpServer& server) {
    // Counting first tells a run that sends nothing apart from requests that earlier actions
    // already made.
    const qsizetype before = server.requests().size();
    QGuiApplication::clipboard()->setText("some text");
    popup.window().main_view()->findChild<QPushButton*>("action_btn")->click();
    // The request goes out from this thread's event loop: wait without blocking it.
    if (!QTest::qWaitFor([&popup] { return !popup.session().is_running(); }, 10000))
        return "still running";
    if (server.requests().size() == before)
        return "no request";
    return server.requests().last().header("Authorization");
}
