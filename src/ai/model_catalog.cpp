/*
 * Keeps the list of models offered for the current provider in step with the settings, along with
 * the stored model choice. With no active profile and Ollama off it uses the fixed cloud
 * catalogue. Otherwise an OllamaModelLister lists the profile's or the Ollama server's address in
 * the background, and on_listed takes its answer. Changes to the provider settings call refresh,
 * and each change of state emits `changed`.
 */
#include "ai/model_catalog.h"

#include "ai/ollama_model_lister.h"
#include "ai/provider.h"
#include "state/settings_store.h"

// A function-local static, built on the first call and shared afterwards.
const std::vector<std::pair<QString, QStringList>>& model_list() {
    static const std::vector<std::pair<QString, QStringList>> list = {
        {"custom", {}},
        {"small", {"Qwen/Qwen3-30B-A3B", "google/gemma-4-26B-A4B-it", "Qwen/Qwen3.6-35B-A3B"}},
        {"medium", {"deepseek-ai/DeepSeek-V4-Flash", "THUDM/GLM-5.3-Flash", "THUDM/GLM-5.2"}},
        {"strong", {"deepseek-ai/DeepSeek-V4-Pro", "Moonshot/Kimi-K3", "nvidia/Nemotron-3-Ultra"}},
    };
    return list;
}

QStringList cloud_models() {
    QStringList ids;
    // "custom" has no ids and is skipped; categories and the models within them keep their order.
    for (const auto& [category, models] : model_list())
        if (category != "custom")
            ids << models;
    return ids;
}

ModelCatalog::ModelCatalog(SettingsStore& store, QObject* parent)
    : QObject(parent), _store(store), _lister(new OllamaModelLister(this)) {
    connect(_lister, &OllamaModelLister::listed, this, &ModelCatalog::on_listed);
    connect(&_store, &SettingsStore::changed, this, [this](SettingKey key) {
        // Other settings leave the list as it is.
        if (key == SettingKey::use_ollama || key == SettingKey::ollama_url ||
            key == SettingKey::provider || key == SettingKey::providers)
            refresh();
    });
}

ModelCatalog::~ModelCatalog() = default;

QString ModelCatalog::listing_address() const {
    // An active profile takes precedence over the Ollama switch.
    if (const auto profile = _store.active_profile())
        return profile->base_url;
    return _store.use_ollama() ? _store.ollama_url() : QString();
}

void ModelCatalog::refresh() {
    const auto profile = _store.active_profile();
    if (!profile && !_store.use_ollama()) {
        _lister->abort();
        _listing_url.clear();
        // A model outside the catalogue is kept: the user typed it. Only a value that is no
        // choice at all (the placeholder, empty, not text) becomes the default.
        if (_store.selected_model_is_unset())
            _store.set_selected_model(DEFAULT_DEEPINFRA_MODEL);
        _state = State::Ready;
        _models = cloud_models();
        emit changed();
        return;
    }
    const QString url = listing_address();
    // The same address still being listed is not started again.
    if (_lister->is_running() && url == _listing_url)
        return;
    _listing_url = url;
    _state = State::Loading;
    _models.clear();
    emit changed();
    if (profile)
        _lister->list(Provider::make(*provider_kind(profile->kind), url),
                      _keys ? _keys(profile->name) : QString());
    else
        _lister->list(url);
}

void ModelCatalog::abort() {
    _lister->abort();
    _listing_url.clear();
}

void ModelCatalog::set_listing_timeout_ms(int ms) {
    _lister->set_timeout_ms(ms);
}

void ModelCatalog::on_listed(const QString& url, const QStringList& models) {
    // Cleared first, so the refresh below is not skipped as a listing of the same address.
    _listing_url.clear();
    const bool profile = _store.active_profile().has_value();
    // The user switched to the cloud while the listing ran; refresh has already set the catalogue.
    if (!profile && !_store.use_ollama())
        return;
    // The address changed while the listing ran: its answer is for a server no longer chosen.
    if (url != listing_address()) {
        refresh();
        return;
    }
    _models = models;
    // Empty tells a reachable server with no models apart from a finished listing.
    _state = models.isEmpty() ? State::Empty : State::Ready;
    // A profile keeps its own model; the listing only offers others.
    if (!profile && !models.isEmpty() && !models.contains(_store.selected_model()))
        _store.set_selected_model(models.first());
    emit changed();
}
