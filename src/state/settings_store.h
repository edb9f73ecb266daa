#pragma once
// The one settings record of a running program and its file.
//
// The store owns the ordered record (software_settings.json member for member), gives typed access
// to its keys and to the action catalogue, saves the whole record once per change and tells
// listeners which key changed. Nothing outside holds a reference into the record.

#include <QObject>
#include <QPoint>
#include <QSet>
#include <QString>
#include <QStringList>
#include <initializer_list>
#include <optional>
#include <vector>

#include "state/action_catalogue.h"
#include "state/provider_profiles.h"
#include "state/settings.h"

// The keys of the record a listener can be told about; each names the file member of the same
// name (`actions` stands for the list of actions: "custom_actions" and "default_actions_state").
enum class SettingKey {
    autostart,
    shortcut,
    auto_open,
    floating_mode,
    free_position,
    saved_position,
    auto_copy,
    follow_cursor,
    selected_model,
    enable_streaming,
    use_ollama,
    ollama_url,
    format_answers,
    actions,
    replace_actions,
    providers,      // the list of provider profiles
    provider,       // the active profile
    action_options, // per-action provider, model and temperature
};

// The key's name in the file ("actions" and "replace_actions" for the catalogue), for diagnostics.
QString setting_key_name(SettingKey key);

// A custom action with everything the program keeps about it, as export and import move it.
struct CustomAction {
    QString label;
    QString prompt;
    bool replace = false;
    ActionOptions options;
};

class SettingsStore : public QObject {
    Q_OBJECT
public:
    // Reads the settings file (the defaults when it is missing or cannot be loaded).
    explicit SettingsStore(QObject* parent = nullptr);

    bool autostart() const;
    QStringList shortcut() const;
    bool auto_open() const;
    bool floating_mode() const;
    bool free_position() const;
    // The remembered free position: two numbers a window position can hold, or none.
    std::optional<QPoint> saved_position() const;
    bool auto_copy() const;
    bool follow_cursor() const;
    // The model to request; empty when none is stored (a null value).
    QString selected_model() const;
    bool enable_streaming() const;
    bool use_ollama() const;
    QString ollama_url() const;
    // Whether answers are shown with their Markdown rendered; on when the file lacks the key.
    bool format_answers() const;
    // Whether the stored model is the record's built-in placeholder default, empty or not text:
    // such a value is no choice of the user's.
    bool selected_model_is_unset() const;

    // Each setter writes the key and saves the whole record once, then emits `changed`.
    void set_autostart(bool on);
    void set_shortcut(const QStringList& keys);
    // Auto-open and the floating picture exclude each other: turning one on turns the other off
    // in the same save.
    void set_auto_open(bool on);
    void set_floating_mode(bool on);
    // Turning free position off forgets the remembered place.
    void set_free_position(bool on);
    void set_saved_position(const QPoint& place);
    void set_auto_copy(bool on);
    void set_follow_cursor(bool on);
    void set_selected_model(const QString& model);
    void set_enable_streaming(bool on);
    // Ollama mode on or off (a built-in provider: a profile stops being the active one); the
    // stored model stays as it is.
    void set_use_ollama(bool on);
    void set_ollama_url(const QString& url);
    void set_format_answers(bool on);
    // A built-in provider and its model in one save; a profile stops being the active one.
    void set_provider(bool use_ollama, const QString& model);

    // The actions shown, in order: visible built-ins in catalogue order, then the custom actions
    // in file order. A custom label equal to one already listed is skipped (a hand-edited file).
    std::vector<Action> visible_actions() const;
    bool has_visible_action(const QString& label) const;
    // Adds a custom action at the end; false (nothing saved) for an empty or taken label.
    bool add_custom_action(const QString& label, const QString& prompt, bool replace = false);
    // The custom actions in file order, with their options.
    std::vector<CustomAction> custom_actions() const;
    // Adds these custom actions in one save. An action whose label a custom action has replaces
    // it when `overwrite` holds the label; it is skipped otherwise, as is an action with an empty
    // label or the label of a shown built-in one. The labels skipped, in order.
    QStringList add_custom_actions(const std::vector<CustomAction>& actions,
                                   const QSet<QString>& overwrite);
    // Hides a built-in action or deletes a custom one (and forgets its "replace" option). Returns
    // the custom action's place among the custom actions (-1 for a built-in one), for an undo.
    int remove_action(const Action& action);
    // Undoes remove_action: shows the built-in action again, or puts the custom one back at
    // `index`, with its "replace" option. False (nothing saved) when its label is taken meanwhile.
    bool restore_action(const Action& action, int index);
    // The "Replace without asking" option of the action with this label. Kept in the record's
    // own "replace_actions" map (label -> true), which exists only once an option was set: the
    // action maps keep their shape, so older versions read the file as before.
    void set_replace_without_asking(const QString& label, bool on);

    // The provider profiles of "providers", in file order (unusable entries left out).
    const std::vector<ProviderProfile>& profiles() const { return _profiles; }
    std::optional<ProviderProfile> profile(const QString& name) const;
    // The profile "provider" names; none when it is absent or names no profile: then the
    // built-in service `use_ollama` chooses is the active one.
    std::optional<ProviderProfile> active_profile() const;
    // Adds a profile, or replaces the one of the same name; false (nothing saved) for one that
    // cannot be used or past the limit of profiles.
    bool save_profile(const ProviderProfile& profile);
    // Forgets the profile; when it was the active one, the built-in service is active again.
    void remove_profile(const QString& name);
    // Makes the profile active; an empty or unknown name chooses the built-in service.
    void set_active_profile(const QString& name);
    // The action's own provider, model and temperature (all unset by default).
    ActionOptions action_options(const QString& label) const;
    // Empty options remove the action's entry (and the member with its last entry).
    void set_action_options(const QString& label, const ActionOptions& options);

    // The whole record as it would be written, for tests and diagnostics.
    Settings snapshot() const { return _record; }

signals:
    // After each save that wrote the file, then one `changed` per key the change touched (also
    // when the file could not be written: the change holds for this run).
    void saved();
    void changed(SettingKey key);

private:
    void save_and_notify(std::initializer_list<SettingKey> keys);
    void save_and_notify(const std::vector<SettingKey>& keys);
    void forget_action_options(const QString& label);
    // Drops "provider" without saving; whether there was one.
    bool forget_active_profile();
    void write_profiles();
    // Keeps "providers", "provider" and "action_options" after every other member, in that order.
    void order_profile_members();
    void read_profile_members();
    // Whether the file was written.
    bool save();

    Settings _record;
    // The file existed but could not be used as it was: it is kept aside before the first save
    // replaces it, and no save replaces it while it could not be kept.
    bool _keep_broken_file = false;
    // The actions, over the record's action members.
    ActionCatalogue _actions{_record};
    std::vector<ProviderProfile> _profiles;
    QHash<QString, ActionOptions> _action_options;
    // The options of removed actions, put back by an undo.
    QHash<QString, ActionOptions> _removed_options;
};
