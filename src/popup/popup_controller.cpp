#include "popup/popup_controller.h"

#include "ai/action_runner.h"
#include "ai/model_catalog.h"
#include "ai/ollama_warmup.h"
#include "input/preview.h"
#include "popup/answer_route.h"
#include "popup/answer_session.h"
#include "popup/create_action_dialog.h"
#include "popup/main_view.h"
#include "popup/popup_window.h"
#include "popup/provider_section.h"
#include "popup/provider_setup.h"
#include "popup/selection_bridge.h"
#include "popup/settings_view.h"
#include "state/action_route.h"
#include "widgets/action_row.h"
#include "widgets/floating_picture.h"

namespace {

constexpr int COPY_PREVIEW_CODE_POINTS = 24;
// While an answer streams, auto-copy writes it at most this often.
constexpr int AUTO_COPY_INTERVAL_MS = 300;

// Keys that change which model an action row uses.
bool is_route_key(SettingKey key) {
    switch (key) {
    case SettingKey::actions:
    case SettingKey::replace_actions:
    case SettingKey::selected_model:
    case SettingKey::use_ollama:
    case SettingKey::providers:
    case SettingKey::provider:
    case SettingKey::action_options:
        return true;
    default:
        return false;
    }
}

} // namespace

PopupController::PopupController(SettingsStore& store, const QString& api_key,
                                 const PopupOptions& options, QObject* parent)
    : QObject(parent), _store(store), _runner(new ActionRunner(this)),
      _catalog(new ModelCatalog(store, this)), _warmup(new OllamaWarmup(this)),
      _provider(new ProviderSetup(store, api_key, ask_for_key, this)),
      _session(new AnswerSession(
          store, *_runner,
          [this](const QString& profile) {
              return profile.isEmpty() ? _provider->api_key() : _keys.key(profile);
          },
          {options.loading_notice_ms, AUTO_COPY_INTERVAL_MS}, this)),
      _bridge(new SelectionBridge(this)), _window(new PopupWindow(store)),
      _view(*_window->main_view()), _route(new AnswerRoute(*_session, *_bridge, *_window, this)) {
    _runner->set_cloud_endpoint(options.cloud_endpoint);
    QStringList profiles;
    for (const ProviderProfile& profile : _store.profiles())
        profiles << profile.name;
    _keys.load(profiles);
    _catalog->set_key_source([this](const QString& profile) { return _keys.key(profile); });
    _runner->set_timeout_ms(options.request_timeout_ms);
    _warmup->set_interval_ms(options.warmup_interval_ms);

    _view.set_actions(_store.visible_actions());
    show_routes();
    _view.set_format_answers(_store.format_answers());
    connect(&_view, &MainView::action_triggered, _route, &AnswerRoute::run);
    connect(&_view, &MainView::create_requested, this, &PopupController::create_action);
    connect(&_view, &MainView::remove_requested, this, [this](const Action& action) {
        _view.show_removed(action, _store.remove_action(action));
    });
    connect(&_view, &MainView::undo_remove_requested, &_store, &SettingsStore::restore_action);
    connect(&_view, &MainView::choose_model_requested, this, [this] {
        _window->show_settings_view();
        if (_settings_view)
            _settings_view->show_model_list();
    });
    connect(&_view, &MainView::copy_requested, _session, &AnswerSession::copy_answer);
    connect(&_view, &MainView::copy_plain_requested, _session, &AnswerSession::copy_plain_text);
    connect(&_view, &MainView::stop_requested, _session, &AnswerSession::stop);
    connect(&_view, &MainView::replace_requested, _route, &AnswerRoute::replace_selection);
    connect(&_view, &MainView::regenerate_requested, this, [this] {
        if (!_bridge->is_busy())
            _session->regenerate();
    });
    connect(_window, &PopupWindow::escape_pressed, this, [this] {
        if (_session->is_running())
            _session->stop();
        else
            _window->slide_out();
    });
    // The shortcut's window stays the source only while the popup keeps the focus it took.
    connect(_window, &PopupWindow::focus_changed, this, [this](bool focused) {
        // A native window of a Wayland session is checked at the click instead: the popup
        // may not keep a focus the compositor hands back to that window.
        if (!focused && _bridge->source().id != platform::NATIVE_WINDOW)
            _bridge->forget_source();
    });
    connect(&_store, &SettingsStore::changed, this, [this](SettingKey key) {
        if (key == SettingKey::actions || key == SettingKey::replace_actions)
            _view.set_actions(_store.visible_actions());
        else if (key == SettingKey::format_answers)
            _view.set_format_answers(_store.format_answers());
        if (is_route_key(key))
            show_routes();
    });

    _window->set_settings_view_factory(
        [this](QWidget* parent) { return make_settings_view(parent); });
    connect(_window, &PopupWindow::settings_view_opened, this, [this] {
        if (_store.use_ollama() || _store.active_profile())
            _catalog->refresh();
    });
    // The error line is in the main view, so the settings view gives way to it.
    connect(_provider, &ProviderSetup::key_store_failed, this, [this](const QString& message) {
        _window->show_main_view();
        _view.show_error("Could not save the API key: " + message);
    });
    connect(_route, &AnswerRoute::show_requested, this, &PopupController::bring_to_front);
    connect_session();

    // The cloud catalogue settles the stored model now; a listing of a server waits for the
    // settings view.
    if (!_store.use_ollama() && !_store.active_profile())
        _catalog->refresh();
}

// The windows are top-level: they are not children of anything that would free them. A copy or
// paste under way ends within a few seconds; the bridge waits for it as it goes.
PopupController::~PopupController() {
    _runner->stop();
    delete _bridge;
    delete _floating;
    delete _window;
}

void PopupController::connect_session() {
    connect(_session, &AnswerSession::started, this, [this] {
        _view.clear_current_row();
        _view.show_waiting();
        _window->set_waiting(true);
        _window->show();
        _window->raise();
    });
    connect(_session, &AnswerSession::chunk, &_view, &MainView::append_answer);
    // Another action can be run while the answer streams; it replaces this request.
    connect(_session, &AnswerSession::answer_started, this,
            [this] { _window->set_waiting(false); });
    connect(_session, &AnswerSession::status, &_view, &MainView::set_status);
    connect(_session, &AnswerSession::ended, this, [this] {
        _view.show_request_ended();
        _window->set_waiting(false);
    });
    // A model the server does not have: the error offers the list of models.
    connect(_session, &AnswerSession::failed, this, [this](const QString& message) {
        _view.show_error(message, _runner->http_status() == 404);
    });
    connect(_session, &AnswerSession::changes_ready, &_view, &MainView::offer_changes);
    connect(_session, &AnswerSession::cleared, &_view, &MainView::clear_answer);
    connect(_session, &AnswerSession::copied, &_view, &MainView::show_copied);
    connect(_session, &AnswerSession::plain_copied, &_view, &MainView::show_plain_copied);
}

void PopupController::show_copied_text(const QString& text) {
    // The program's own clipboard writes are no new copy.
    if (_bridge->is_own_clipboard_change() || _session->is_own_write(text))
        return;
    // One answer per text: a new copy takes the previous answer away.
    _session->clear();
    _view.set_preview(first_line_preview(text.trimmed(), COPY_PREVIEW_CODE_POINTS));
    if (_window->isVisible()) {
        _window->raise();
        return;
    }
    if (_paused)
        return;
    if (_store.floating_mode()) {
        floating().fade_in();
        return;
    }
    if (_store.auto_open())
        slide_in();
}

// The picture opens the actions, even when the settings view was left open.
FloatingPicture& PopupController::floating() {
    if (!_floating) {
        _floating = new FloatingPicture();
        connect(_floating, &FloatingPicture::clicked, this, [this] {
            _window->show_main_view();
            slide_in();
        });
    }
    return *_floating;
}

void PopupController::toggle() {
    if (_window->isVisible()) {
        _window->slide_out();
        return;
    }
    // Asked before the popup takes the focus: the window the user works in.
    const platform::WindowRef source = _window->foreign_active_window();
    slide_in();
    _bridge->remember_source(source);
    _window->take_focus();
}

void PopupController::bring_to_front() {
    if (!_window->isVisible())
        slide_in();
    else
        _window->raise();
}

void PopupController::slide_in() {
    _bridge->forget_source();
    _window->slide_in();
    // Never while an action's request runs: that request loads the model itself.
    if (_store.use_ollama() && !_session->is_running())
        _warmup->warm(_store.ollama_url(), _store.selected_model());
}

void PopupController::set_auto_open_paused(bool paused) {
    _paused = paused;
}

void PopupController::set_shortcut_error(const QString& message) {
    _shortcut_error = message;
    if (_settings_view)
        _settings_view->set_shortcut_error(message);
}

void PopupController::set_desktop_binding(const std::optional<QString>& trigger) {
    _desktop_binding = trigger;
    if (_settings_view)
        _settings_view->set_desktop_binding(trigger);
}

void PopupController::create_action() {
    QStringList profiles;
    for (const ProviderProfile& profile : _store.profiles())
        profiles << profile.name;
    CreateActionDialog dialog(_window, profiles);
    dialog.move(_window->frameGeometry().center() - dialog.rect().center());
    if (dialog.exec() != QDialog::Accepted)
        return;
    const auto [name, prompt] = dialog.get_values();
    if (prompt.isEmpty())
        return;
    if (_store.add_custom_action(name, prompt, dialog.replace_without_asking()))
        _store.set_action_options(name, dialog.options());
}

SettingsView* PopupController::make_settings_view(QWidget* parent) {
    _settings_view = new SettingsView(_store, *_catalog, parent);
    _settings_view->set_shortcut_error(_shortcut_error);
    _settings_view->set_desktop_binding(_desktop_binding);
    connect(_settings_view, &SettingsView::change_api_key_requested, _provider,
            &ProviderSetup::change_api_key);
    connect(_settings_view, &SettingsView::switch_provider_requested, _provider,
            &ProviderSetup::switch_provider);
    _settings_view->add_section(new ProviderSection(_store, _keys));
    return _settings_view;
}

// Each row's tooltip names the model its action uses and where it goes. The button shows the
// whole label of an elided row itself; elsewhere its tooltip is empty, so the row's shows.
void PopupController::show_routes() {
    _view.set_row_tooltips([this](const QString& label) {
        const ActionRoute route = resolve_route(_store, label);
        const QString service = route.profile         ? route.profile->name
                                : _store.use_ollama() ? QString("Ollama")
                                                      : QString("DeepInfra");
        return QString("Model: %1 (%2)").arg(route.model, service);
    });
}
