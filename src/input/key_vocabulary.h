#pragma once
// How the program names keys and key combinations, in the settings file and on screen.

#include <QString>
#include <QStringList>

// The name of a Qt key, or an empty string for a key without a name.
QString key_name(int qt_key);
bool is_modifier_name(const QString& name);
QString combo_string(const QStringList& keys);  // "ctrl+shift+space"
QString combo_display(const QStringList& keys); // "CTRL + SHIFT + SPACE" or "Click to set"
