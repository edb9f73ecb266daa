#pragma once
// Lists the models a service offers, asynchronously on the calling thread: the models installed on
// an Ollama server, or those a provider profile's service lists at its models address (with the
// profile's key). A listing can be aborted at once; a new one replaces a running one.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <memory>

#include "ai/provider.h"

class QNetworkReply;
namespace net {
class Client;
}

class OllamaModelLister : public QObject {
    Q_OBJECT
public:
    explicit OllamaModelLister(QObject* parent = nullptr);
    ~OllamaModelLister() override; // aborts

    void list(const QString& ollama_url); // aborts a running listing and starts a new one
    // The same for any kind of service; `listed` names the provider's base URL.
    void list(std::unique_ptr<Provider> provider, const QString& key);
    void abort(); // no signal for the aborted listing
    bool is_running() const { return _reply != nullptr; }
    void set_timeout_ms(int ms) { _timeout_ms = ms; } // whole-exchange bound, 5000 by default

signals:
    // Sorted by code point; empty on any failure, which is logged.
    void listed(const QString& ollama_url, const QStringList& models);

private:
    void on_finished();
    void on_deadline();
    void on_bytes();
    void end(const QStringList& models);
    void release_reply();

    net::Client* _network;
    QNetworkReply* _reply = nullptr;
    QString _url;
    std::unique_ptr<Provider> _provider;
    QByteArray _body;
    QTimer _deadline;
    int _timeout_ms = 5000;
    quint64 _serial = 0; // changes on every abort: a queued answer of an old listing is dropped
};
