#pragma once
// Where an action's request goes: its own provider, model and temperature where it has them,
// else the active provider, that provider's model and 0.7.

#include <QString>
#include <optional>

#include "state/provider_profiles.h"

class SettingsStore;

struct ActionRoute {
    // None: the built-in service that "use_ollama" chooses, with the stored model.
    std::optional<ProviderProfile> profile;
    QString model;
    double temperature = DEFAULT_TEMPERATURE;
};

// An action's provider that names no profile (removed since) counts as unset.
ActionRoute resolve_route(const SettingsStore& store, const QString& action_label);
