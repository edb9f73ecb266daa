/*
 * Reads and writes provider-profile API keys in the credential store and caches each key read or
 * set in _keys by profile name.
 */
#include "state/profile_keys.h"

#include "core/error_log.h"
#include "state/credentials.h"

#include <QElapsedTimer>

void ProfileKeys::load(const QStringList& profile_names, int budget_ms) {
    QElapsedTimer clock;
    clock.start();
    for (const QString& name : profile_names) {
        // All profiles share one time budget, and each read gets only what remains: 10000 ms with
        // 7000 used leaves 3000 for the next read. Once it runs out, the remaining profiles are
        // not read.
        const int left = budget_ms - int(clock.elapsed());
        if (left <= 0) {
            log_error("profile_keys", KIND_KEYRING_ERROR,
                      "The credential store did not answer in time; keys not read");
            return;
        }
        // A failed read is logged, and that profile stays out of the cache.
        const CredentialResult read = read_secret(profile_key_account(name), left);
        if (read.ok)
            _keys.insert(name, read.value);
        else
            log_error("profile_keys", KIND_KEYRING_ERROR, read.error);
    }
}

QString ProfileKeys::set_key(const QString& profile_name, const QString& key) {
    const QString account = profile_key_account(profile_name);
    // An empty key deletes the entry instead of storing an empty secret; the cache changes only
    // after the store succeeds.
    const CredentialResult result =
        key.isEmpty() ? delete_secret(account) : store_secret(account, key);
    if (!result.ok) {
        log_error("profile_keys", KIND_KEYRING_ERROR, result.error);
        return result.error;
    }
    _keys.insert(profile_name, key);
    return {};
}
