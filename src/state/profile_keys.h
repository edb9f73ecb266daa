#pragma once
// The keys of the provider profiles, read from the credential store once at start and kept in
// memory, so that a request never waits for the store. A key is never printed, logged or written
// anywhere but the credential store.

#include <QHash>
#include <QString>
#include <QStringList>

class ProfileKeys {
public:
    // Reads the key of each profile; the reads share `budget_ms`, so a store that does not
    // answer delays the start by that much at most. Failures are logged without the key.
    void load(const QStringList& profile_names, int budget_ms = 10000);

    // The profile's key; empty when it has none (a local server).
    QString key(const QString& profile_name) const { return _keys.value(profile_name); }
    // Stores the key (an empty one removes the stored key); the message of a failure, or empty.
    QString set_key(const QString& profile_name, const QString& key);

private:
    QHash<QString, QString> _keys;
};
