#pragma once
// A scripted HTTP/1.1 server on 127.0.0.1 (a free port) for tests and benchmarks.
//
// It records every request it receives (method, path, headers, body) and answers each with an
// HttpReply: a status, headers and a body sent as pieces, each after an optional delay, framed
// with Content-Length, chunked or delimited by closing the connection. A reply can also stay
// silent, drop the connection in the middle of the body, or hang after its last piece. Every
// reply closes its connection afterwards.
//
// The sockets run on threads of the server's own (one listener, one per connection), so the
// server keeps answering while the test's thread blocks, for example in QThread::wait(). Handlers
// are therefore called on those threads.
//
//   HttpServer server;
//   server.enqueue(HttpReply::make(503, R"({"detail":"busy"})"));   // answers the next request
//   server.set_handler(ollama_handler({"llama3"}, {"Hel", "lo"}));  // answers when queue is empty
//   worker.set_endpoint_for_tests(server.url("/v1/openai/chat/completions"));
//   server.requests().at(0).body;                                   // what the client sent
//
// Replies come from the queue first, then from the handler; with neither, the answer is a 404.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

struct HttpRequest {
    QByteArray method;
    QByteArray path; // as on the request line, query included
    HttpHeaders headers;
    QByteArray body;

    // Value of the first header with this name (case-insensitive); empty when absent.
    QByteArray header(const QByteArray& name) const;
};

struct HttpReply {
    enum class Framing { ContentLength, Chunked, Close };
    enum class Ending {
        Complete, // finish the body and close
        Drop,     // close right after the last piece; the body is visibly incomplete (a
                  // Content-Length one byte larger than sent, or no final chunk)
        Hang      // send nothing more and keep the connection open until the server stops
    };
    struct Piece {
        QByteArray bytes;
        int delay_ms = 0; // waited before this piece is sent
    };

    int status = 200;
    HttpHeaders headers; // Content-Length / Transfer-Encoding / Connection are added by framing
    QList<Piece> pieces;
    Framing framing = Framing::ContentLength;
    Ending ending = Ending::Complete;
    bool silent = false; // send nothing at all, not even the status line; keep the connection

    // A reply whose body is one piece.
    static HttpReply make(int status, const QByteArray& body,
                          const QByteArray& content_type = "application/json");
    // A server that accepts the request and never answers.
    static HttpReply silence();

    HttpReply& header(const QByteArray& name, const QByteArray& value);
    HttpReply& piece(const QByteArray& bytes, int delay_ms = 0);
    HttpReply& framed(Framing how);
    HttpReply& end_with(Ending how);
    // Cuts the whole body into pieces at these byte offsets (ascending), each piece after
    // `delay_ms`, so the client reads them separately.
    HttpReply& split_at(const QList<int>& offsets, int delay_ms);

    QByteArray body() const; // all pieces joined
};

class HttpServer {
public:
    using Handler = std::function<HttpReply(const HttpRequest&)>;

    HttpServer();
    ~HttpServer(); // closes every connection, hanging ones included, and joins the threads
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    int port() const { return _port; }
    QString url(const QString& path = QString()) const; // "http://127.0.0.1:PORT" + path

    void enqueue(const HttpReply& reply);
    void set_handler(Handler handler);

    QList<HttpRequest> requests() const;
    // Steady-clock times (std::chrono::steady_clock, ns) at which body pieces were handed to the
    // socket, all replies in order; for latency measurements.
    QList<qint64> piece_times_ns() const;
    // Waits until at least `count` requests were received; false after `timeout_ms`.
    bool wait_for_requests(int count, int timeout_ms = 10000) const;
    // Waits until the client closed the connection of request `request_index` (0-based) while its
    // reply was still being sent or withheld; false after `timeout_ms`. Closes are noticed while
    // the server waits (a delay, a silent or hanging reply) or when a write fails.
    bool wait_for_peer_close(int request_index, int timeout_ms = 10000) const;
    // Steady-clock time (ns) at which that close was noticed; 0 when it was not.
    qint64 peer_close_ns(int request_index) const;

private:
    struct Connection {
        int fd = -1;
        std::thread thread;
        std::atomic<bool> done{false};
    };

    void accept_loop();
    void serve(Connection* connection);
    bool read_request(int fd, HttpRequest& request);
    void send_reply(int fd, int index, const HttpReply& reply);
    bool send_or_note_close(int fd, int index, const QByteArray& bytes);
    HttpReply reply_for(const HttpRequest& request);
    // Waits up to `ms` (-1: until the server stops) while watching the connection; false when the
    // server is stopping or the client closed the connection.
    bool pause(int fd, int index, int ms);
    void note_peer_close(int index);
    void reap_finished();

    int _listen_fd = -1;
    int _wake_pipe[2] = {-1, -1};
    int _port = 0;
    std::thread _acceptor;

    mutable std::mutex _mutex;
    mutable std::condition_variable _changed;
    bool _stopping = false;
    std::deque<HttpReply> _queue;
    Handler _handler;
    QList<HttpRequest> _requests;
    QList<qint64> _piece_times;
    QMap<int, qint64> _peer_closes; // request index -> steady-clock ns
    std::list<std::unique_ptr<Connection>> _connections;
};

// Answers in the formats of the real servers.
namespace fake {

// One NDJSON line of an Ollama chat stream, line feed included.
QByteArray ollama_chat_line(const QString& content, bool done = false);
// GET /api/tags with these model names.
HttpReply ollama_tags(const QStringList& models);
// POST /api/chat: streamed, one line per chunk (each after `delay_ms`) and a final "done" line;
// not streamed, one object holding the whole answer.
HttpReply ollama_chat(const QStringList& chunks, bool stream, int delay_ms = 0);
// One "data: " event of a chat-completions stream, blank line included.
QByteArray sse_event(const QByteArray& json);
// A chat-completions answer. Streamed: a role-only first event, one event per chunk (each after
// `delay_ms`), a finish event and "[DONE]". Not streamed: one JSON object.
HttpReply deepinfra_chat(const QStringList& chunks, bool stream, int delay_ms = 0);

// Handlers that answer like a whole server; "stream" is read from the request body.
// Ollama: GET /api/tags lists `models`, POST /api/chat answers with `chunks`, anything else 404.
HttpServer::Handler ollama_handler(const QStringList& models, const QStringList& chunks,
                                   int delay_ms = 0);
// DeepInfra: every POST answers with `chunks`; a wrong "Authorization" header gives 401 when
// `api_key` is not empty.
HttpServer::Handler deepinfra_handler(const QStringList& chunks, const QString& api_key = {},
                                      int delay_ms = 0);

} // namespace fake
