#include "state/credentials.h"

#ifdef _WIN32

// Windows: the Credential Manager through the OS layer. It answers from this computer at once, so
// there is no job to wait for and `timeout_ms` has nothing to bound.
#include "platform/credential_store.h"

namespace {

CredentialResult failure(const platform::CredentialError& error) {
    return {false, {}, QString::fromStdString(error.what())};
}

} // namespace

CredentialResult read_secret(const QString& account, int /*timeout_ms*/) {
    try {
        const auto key = platform::read_credential(KEYRING_SERVICE, account.toStdString());
        return {true, key ? QString::fromStdString(*key) : QString(), {}};
    } catch (const platform::CredentialError& error) {
        return failure(error);
    }
}

CredentialResult store_secret(const QString& account, const QString& key, int /*timeout_ms*/) {
    try {
        platform::store_credential(KEYRING_SERVICE, account.toStdString(), key.toStdString());
        return {true, {}, {}};
    } catch (const platform::CredentialError& error) {
        return failure(error);
    }
}

CredentialResult delete_secret(const QString& account, int /*timeout_ms*/) {
    try {
        platform::delete_credential(KEYRING_SERVICE, account.toStdString());
        return {true, {}, {}};
    } catch (const platform::CredentialError& error) {
        return failure(error);
    }
}

#else

// Elsewhere: QtKeychain (the Secret Service on Linux), whose jobs answer asynchronously.
#include <QEventLoop>
#include <QTimer>
#include <qt6keychain/keychain.h>

namespace {

// Runs `job` in a local event loop until it finishes or `timeout_ms` passes. Returns true when it
// finished in time. A job that is still running is never destroyed (the store's reply would reach
// freed memory); it deletes itself once it finishes, if it ever does.
bool run_job(QKeychain::Job* job, const QString& account, int timeout_ms) {
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(account);

    QEventLoop loop;
    bool finished = false;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);

    job->start();
    timer.start(timeout_ms);
    if (!finished)
        loop.exec();

    if (finished)
        job->deleteLater();
    else
        QObject::connect(job, &QKeychain::Job::finished, job, &QObject::deleteLater);
    return finished;
}

QString timeout_message(int timeout_ms) {
    return QString("The credential store did not answer within %1 ms").arg(timeout_ms);
}

CredentialResult failure(const QString& message) {
    return {false, {}, message};
}

QString service() {
    return QString::fromLatin1(KEYRING_SERVICE);
}

} // namespace

CredentialResult read_secret(const QString& account, int timeout_ms) {
    auto* job = new QKeychain::ReadPasswordJob(service());
    if (!run_job(job, account, timeout_ms))
        return failure(timeout_message(timeout_ms));
    switch (job->error()) {
    case QKeychain::NoError:
        return {true, job->textData(), {}};
    case QKeychain::EntryNotFound:
        return {true, {}, {}};
    default:
        return failure(job->errorString());
    }
}

CredentialResult store_secret(const QString& account, const QString& key, int timeout_ms) {
    auto* job = new QKeychain::WritePasswordJob(service());
    job->setTextData(key);
    if (!run_job(job, account, timeout_ms))
        return failure(timeout_message(timeout_ms));
    if (job->error() != QKeychain::NoError)
        return failure(job->errorString());
    return {true, {}, {}};
}

CredentialResult delete_secret(const QString& account, int timeout_ms) {
    auto* job = new QKeychain::DeletePasswordJob(service());
    if (!run_job(job, account, timeout_ms))
        return failure(timeout_message(timeout_ms));
    // Nothing stored is the state a delete asks for.
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        return failure(job->errorString());
    return {true, {}, {}};
}

#endif

QString profile_key_account(const QString& profile_name) {
    return "provider:" + profile_name;
}

CredentialResult read_api_key(int timeout_ms) {
    return read_secret(KEYRING_ACCOUNT, timeout_ms);
}

CredentialResult store_api_key(const QString& key, int timeout_ms) {
    return store_secret(KEYRING_ACCOUNT, key, timeout_ms);
}

CredentialResult delete_api_key(int timeout_ms) {
    return delete_secret(KEYRING_ACCOUNT, timeout_ms);
}
