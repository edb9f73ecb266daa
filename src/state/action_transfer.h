#pragma once
// The user's own actions as one JSON file, to move them to another computer or share them:
//
//   {"velto_actions": 1,
//    "actions": [{"name": "Pirate", "instruction": "Talk like a pirate.", "replace": false,
//                 "provider": "Claude", "model": "…", "temperature": 0.2}, …]}
//
// "replace", "provider", "model" and "temperature" are optional. A file is read whole and
// checked before anything changes: one that is too large, too deep, malformed or holds an
// unusable entry changes nothing and says why.

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "state/settings_store.h"

inline constexpr qint64 MAX_ACTION_FILE_BYTES = 8 * 1024 * 1024;
inline constexpr int MAX_ACTION_FILE_DEPTH = 8;
inline constexpr int MAX_IMPORTED_ACTIONS = 10000;
inline constexpr int MAX_ACTION_LABEL_CHARS = 200;
inline constexpr int MAX_INSTRUCTION_CHARS = 100000;

// The file text for these actions.
std::string actions_file_text(const std::vector<CustomAction>& actions);
// Writes the custom actions of the store to `path`; the error message, or empty.
QString export_actions(const SettingsStore& store, const QString& path);

struct ActionFile {
    std::vector<CustomAction> actions;
    QString error; // empty when the file can be used
};
ActionFile parse_actions_file(const QByteArray& bytes);
ActionFile read_actions_file(const QString& path);
