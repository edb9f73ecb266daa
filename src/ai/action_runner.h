#pragma once
// Runs one AI request at a time on the calling thread with Qt Network, asynchronously, through the
// Provider of the request's service (OpenAI-compatible, Anthropic, Gemini or Ollama). A request can
// be stopped at once; the server then sees its connection closed.
//
// Per request: `started`, zero or more `chunk`, then exactly one of `finished`, `failed` or
// `stopped`, and nothing after that. A reasoning model's thinking never comes as a chunk; while
// only thinking has arrived, `thinking` says so once.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>
#include <optional>

#include "ai/chat_protocol.h"
#include "ai/provider.h"
#include "ai/think_filter.h"

class QNetworkReply;
namespace net {
class Client;
enum class Failure;
} // namespace net

// Everything one request needs, read by the caller from the settings.
struct ChatRequest {
    QString text;   // the user's text
    QString prompt; // the action's instruction (system message)
    QString action_name;
    QString model;
    bool streaming = true;
    bool use_ollama = false;
    QString ollama_url;
    QString api_key; // never logged
    // A profile's service; unset, the built-in one `use_ollama` chooses: the cloud at the runner's
    // cloud endpoint, or Ollama at `ollama_url`.
    std::optional<ProviderKind> kind = std::nullopt;
    QString base_url = {};
    double temperature = 0.7;
};

class ActionRunner : public QObject {
    Q_OBJECT
public:
    explicit ActionRunner(QObject* parent = nullptr);
    ~ActionRunner() override; // aborts a running request, emits nothing

    void start(const ChatRequest& request); // stops a running one first (that one emits `stopped`)
    void stop();                            // aborts the HTTP exchange at once; no-op when idle
    bool is_running() const { return _reply != nullptr; }
    // The HTTP status of the last request's reply (0 when none came).
    int http_status() const { return _status; }

    // Test and benchmark seams: the program uses the real endpoint and 30 s.
    void set_cloud_endpoint(const QString& url) { _cloud_endpoint = url; }
    void set_timeout_ms(int ms) { _timeout_ms = ms; }

signals:
    void started();
    void chunk(const QString& text); // chunks that arrive in one event-loop turn come as one
    void finished();                 // ended normally after at least one chunk
    void failed(const QString& message);
    void stopped();  // after stop(); text not yet delivered comes as a chunk before it
    void thinking(); // the model is reasoning and has not answered yet; at most once per request

private:
    void send();
    // Ends a request that is not sent: `started`, then `failed`.
    void refuse(const QString& message);
    std::unique_ptr<Provider> make_provider() const;
    void on_head();
    void on_bytes();
    void on_finished();
    void on_line(const QByteArray& line);
    void read_stream(QByteArrayView bytes);
    void finish_stream();
    void finish_whole();
    void finish_status();
    QString transport_message(net::Failure failure) const;
    bool retry_without_think();

    void queue_text(const QString& text); // a parsed piece of the answer, thinking included
    void queue_visible(const QString& text);
    // Emits the text gathered so far; false when a receiver ended or replaced the request.
    bool flush();
    // Closes the exchange without a signal; the reply is aborted, so the server sees the close.
    void release_reply();
    void end_with_text();
    void fail(const QString& message);

    net::Client* _network;
    QNetworkReply* _reply = nullptr;
    ChatRequest _request;
    std::unique_ptr<Provider> _provider; // of the current request
    ChatCall _call;
    quint64 _serial = 0; // changes whenever a request ends: callers of emit check it
    QString _cloud_endpoint = chat::CLOUD_API_URL;
    int _timeout_ms = 30000;

    // Per request:
    int _status = 0;
    bool _request_sent = false;
    bool _streaming_body = false; // a 200 answer read line by line
    bool _think_member = true;
    QByteArray _body; // a body read whole
    chat::LineSplitter _lines;
    QString _pending_text; // parsed, not yet emitted
    bool _any_text = false;
    qsizetype _answer_bytes = 0; // UTF-8 of the answer read so far, thinking included
    ThinkFilter _think;
    bool _tell_thinking = false; // `thinking` is due with the next flush
    bool _told_thinking = false;
    QTimer _flush_timer; // delivers the text of one event-loop turn as one chunk
    // A stream is read a slice per event-loop turn, so a burst never holds the GUI thread long;
    // this timer reads the next slice, and the end of the reply waits for the last one.
    QTimer _read_timer;
    bool _finish_after_reading = false;

    // A local address that refused the "think" member: later requests there go without it.
    QString _no_think_address;
};
