/*
 * Resolves an action's route, falling back to the active profile and its model, or to the stored
 * model when no profile exists.
 */
#include "state/action_route.h"

#include "state/settings_store.h"

ActionRoute resolve_route(const SettingsStore& store, const QString& action_label) {
    const ActionOptions options = store.action_options(action_label);
    ActionRoute route;
    route.profile = options.provider ? store.profile(*options.provider) : std::nullopt;
    if (!route.profile)
        route.profile = store.active_profile();
    route.model = route.profile ? route.profile->model : store.selected_model();
    // An empty model override counts as unset, so the profile's model stays.
    if (options.model && !options.model->isEmpty())
        route.model = *options.model;
    route.temperature = options.temperature.value_or(DEFAULT_TEMPERATURE);
    return route;
}
