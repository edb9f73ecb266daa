#pragma once
// The popup as the program builds it, for tests: a data directory of its own, a local server for
// its requests, the settings store and the controller. The store is made when the popup starts,
// so a test writes its settings file first.

#include "popup/main_view.h"
#include "popup/popup_controller.h"
#include "popup/popup_window.h"
#include "support/http_server.h"
#include "support/test_env.h"

#include <QByteArray>
#include <memory>

class PopupFixture {
public:
    // Frees the popup, the store, the server and the data directory, in that order.
    ~PopupFixture();

    // `options` with cloud requests sent to the fixture's server.
    PopupOptions cloud_options(PopupOptions options = {}) const;
    // Writes `settings` as the settings file (none: the file is left as it is), then makes the
    // store and the popup with `api_key` and cloud_options(`options`).
    void start(const QByteArray& settings = {}, const QString& api_key = "key",
               const PopupOptions& options = {});
    // Writes `settings` as the settings file (none: the file is left as it is) and makes the store.
    void make_store(const QByteArray& settings = {});
    // A store switched to Ollama with "llama3" at the server.
    void make_ollama_store();
    // That store, and the popup without a key.
    void start_ollama();

    PopupWindow& window() const { return controller->window(); }
    MainView& view() const { return *window().main_view(); }
    template <typename T = QWidget> T* child(const char* name) const {
        return window().findChild<T*>(name);
    }

    TempDataDir data;
    HttpServer server;
    std::unique_ptr<SettingsStore> store;
    std::unique_ptr<PopupController> controller;
};

template <typename T = QWidget> T* child(const QWidget& parent, const char* name) {
    return parent.findChild<T*>(name);
}
template <typename T = QWidget> T* child(const PopupController& popup, const char* name) {
    return popup.window().findChild<T*>(name);
}

// The key the popup sends with a cloud request now: the Authorization header `server` receives
// when the first action runs on copied text ("no request", "still running" when none does).
QByteArray key_sent(PopupController& popup, const HttpServer& server);
