#pragma once
// Asks an Ollama server to load a model before the user needs it: a chat request without messages
// loads the model and generates nothing. Its answer and failures never reach the user; a failure
// is logged once per address. The exchange ends when the head of the answer arrives: its body is
// never read.

#include <QElapsedTimer>
#include <QObject>
#include <QSet>
#include <QString>

class QNetworkReply;
namespace net {
class Client;
enum class Failure;
} // namespace net

class OllamaWarmup : public QObject {
    Q_OBJECT
public:
    explicit OllamaWarmup(QObject* parent = nullptr);
    ~OllamaWarmup() override; // aborts

    // Sends the request unless one was sent less than the interval ago (or still runs).
    void warm(const QString& ollama_url, const QString& model);
    void abort();
    bool is_running() const { return _reply != nullptr; }

    // Test seam: the least time between two requests (one minute in the program).
    void set_interval_ms(int ms) { _interval_ms = ms; }

signals:
    // The exchange ended, whatever its outcome (for tests).
    void done();

private:
    void on_head();
    void end(net::Failure failure);

    net::Client* _network;
    QNetworkReply* _reply = nullptr;
    QElapsedTimer _since_last;
    int _interval_ms = 60 * 1000;
    QString _url;
    QSet<QString> _logged_addresses;
};
