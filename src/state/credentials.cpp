#include "state/credentials.h"

#include <QEventLoop>
#include <QTimer>
#include <qt6keychain/keychain.h>

namespace {

// Runs `job` in a local event loop until it finishes or `timeout_ms` passes. Returns true when it
// finished in time. A job that is still running is never destroyed (the store's reply would reach
// freed memory); it deletes itself once it finishes, if it ever does.
bool run_job(QKeychain::Job* job, int timeout_ms) {
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(QString::fromLatin1(KEYRING_ACCOUNT));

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

CredentialResult read_api_key(int timeout_ms) {
    auto* job = new QKeychain::ReadPasswordJob(service());
    if (!run_job(job, timeout_ms))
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

CredentialResult store_api_key(const QString& key, int timeout_ms) {
    auto* job = new QKeychain::WritePasswordJob(service());
    job->setTextData(key);
    if (!run_job(job, timeout_ms))
        return failure(timeout_message(timeout_ms));
    if (job->error() != QKeychain::NoError)
        return failure(job->errorString());
    return {true, {}, {}};
}

CredentialResult delete_api_key(int timeout_ms) {
    auto* job = new QKeychain::DeletePasswordJob(service());
    if (!run_job(job, timeout_ms))
        return failure(timeout_message(timeout_ms));
    // Nothing stored is the state a delete asks for.
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        return failure(job->errorString());
    return {true, {}, {}};
}
