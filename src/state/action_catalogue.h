#pragma once
// The actions the popup lists, kept in three members of the settings record: the built-in
// actions ("default_actions_state" hides one by an explicit false), the user's own
// ("custom_actions", in file order) and their "Replace without asking" flags ("replace_actions",
// which exists only once a flag was set, so older versions read the action maps as before).
//
// It reads and changes those members of the record it is given and keeps the listed labels in a
// set, so that a label check never lists thousands of actions; saving is the store's job.

#include <QSet>
#include <QString>
#include <QStringList>
#include <vector>

#include "state/settings.h"

// One action of the popup: a built-in one or one of the user's own.
struct Action {
    QString label;
    QString prompt;
    bool builtin = false;
    // "Replace without asking": a run on a selection puts the answer back as soon as it is whole.
    bool replace = false;
};

class ActionCatalogue {
public:
    explicit ActionCatalogue(Settings& record) : _record(record) {}

    // Reads the members again; `skipped` collects the custom labels left out because an action
    // listed before has them (a hand-edited file).
    void reload(QStringList* skipped = nullptr);
    // The actions shown, in order: visible built-ins in catalogue order, then the custom actions
    // in file order. Linear in the number of actions.
    std::vector<Action> visible() const;
    // Labels are compared exactly, letter case included.
    bool contains(const QString& label) const { return _listed.contains(label); }
    size_t custom_count() const;

    // Adds a custom action at the end, or gives one of that label the new instruction in its
    // place; its flag is set as `replace` says. The label is not checked.
    void put_custom(const QString& label, const QString& prompt, bool replace);
    // Hides a built-in action or deletes a custom one, and forgets its flag. Returns the custom
    // action's place among the custom actions (-1 for a built-in one), for an undo.
    int remove(const Action& action);
    // Undoes remove(): shows the built-in action again, or puts the custom one back at `index`,
    // with its flag. False (nothing changed) when its label is taken meanwhile.
    bool restore(const Action& action, int index);

    bool replace_flag(const QString& label) const;
    void set_replace_flag(const QString& label, bool on);

private:
    Settings& _record;
    QSet<QString> _listed;
};
