#pragma once
// Provider profiles and per-action options as the settings file holds them: "providers" (the
// user's services), "provider" (the active one) and "action_options" (label -> provider, model,
// temperature). Reading them checks every member and skips what cannot be used, with a console
// line, so a hand-edited file never stops the program.

#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "state/settings.h"

// Bounds for a hand-edited file: entries beyond them are skipped.
inline constexpr int MAX_PROFILES = 100;
inline constexpr int MAX_ACTION_OPTIONS = 10000;
inline constexpr int MAX_PROFILE_NAME_CHARS = 100;
inline constexpr int MAX_MODEL_CHARS = 300;
inline constexpr int MAX_BASE_URL_CHARS = 2000;
inline constexpr double MAX_TEMPERATURE = 2.0;
inline constexpr double DEFAULT_TEMPERATURE = 0.7;

// The kinds a profile may have, as the file names them.
const QStringList& PROFILE_KINDS();

struct ProviderProfile {
    QString name;
    QString kind; // one of PROFILE_KINDS()
    QString base_url;
    QString model;

    bool operator==(const ProviderProfile&) const = default;
};

// An action's own choices; each unset member means the active provider, its model and 0.7.
struct ActionOptions {
    std::optional<QString> provider;
    std::optional<QString> model;
    std::optional<double> temperature;

    bool empty() const { return !provider && !model && !temperature; }
    bool operator==(const ActionOptions&) const = default;
};

// Why a profile cannot be used; empty when it can.
QString profile_problem(const ProviderProfile& profile);

// The usable profiles of a "providers" member, in file order; the first of a name wins.
// `skipped` collects one line per entry left out.
std::vector<ProviderProfile> read_profiles(const Settings& member, QStringList& skipped);
Settings profile_json(const ProviderProfile& profile);

// The usable options of an "action_options" member; members of the wrong type are left out of
// an entry (the rest of it holds), entries that are no object are skipped.
QHash<QString, ActionOptions> read_action_options(const Settings& member, QStringList& skipped);
// Reads one entry; none when it is no object or a member is unusable.
std::optional<ActionOptions> action_options_from(const Settings& entry, QString* problem = nullptr);
Settings action_options_json(const ActionOptions& options);
