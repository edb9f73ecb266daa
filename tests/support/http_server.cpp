/*
 * A loopback HTTP/1.1 server that tests script reply by reply, plus builders for replies in two
 * streaming chat shapes. The constructor binds an ephemeral port and starts an acceptor thread.
 * Each accepted connection gets its own thread, which reads one request, records it, picks a reply
 * (the queue first, then the handler, else 404) and writes it piece by piece with the reply's
 * delays, framing and ending. All shared lists live under _mutex; _changed wakes the wait_for_
 * callers. A byte on the wake pipe makes every poll in the acceptor and in pause return, so the
 * destructor can unblock all threads at once.
 */
#include "support/http_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

using ordered_json = nlohmann::ordered_json;

namespace {

// Statuses not listed, such as the 405 the handler below returns, go out with the phrase "Status".
QByteArray reason_phrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// Loops because send may write only part of the buffer. MSG_NOSIGNAL turns a write to a closed
// peer into EPIPE instead of a SIGPIPE that would kill the test process. errno is left for
// send_or_note_close to read.
bool send_all(int fd, const QByteArray& bytes) {
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n =
            ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

// The size is hex: a 26-byte piece becomes "1a\r\n", the bytes, then "\r\n".
QByteArray chunk_frame(const QByteArray& bytes) {
    return QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n";
}

QByteArray to_bytes(const ordered_json& value) {
    return QByteArray::fromStdString(value.dump());
}

// Piece send times and peer close times share this steady clock, so tests can subtract one from
// the other.
qint64 steady_now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Parsing is done without exceptions, so a body that is not JSON, or has no "stream" key, counts
// as streaming. A "stream" that is not a boolean counts as not streaming.
bool request_streams(const HttpRequest& request) {
    const auto body = ordered_json::parse(request.body.toStdString(), nullptr, false);
    if (!body.is_object() || !body.contains("stream"))
        return true; // both servers stream unless told otherwise
    return body["stream"].is_boolean() && body["stream"].get<bool>();
}

} // namespace

// ---- HttpRequest / HttpReply ---------------------------------------------------------------

QByteArray HttpRequest::header(const QByteArray& name) const {
    // Names match case-insensitively and the first match wins; a missing header yields an empty
    // array.
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

// An empty body adds no piece and an empty type adds no header.
HttpReply HttpReply::make(int status, const QByteArray& body, const QByteArray& content_type) {
    HttpReply reply;
    reply.status = status;
    if (!content_type.isEmpty())
        reply.header("Content-Type", content_type);
    if (!body.isEmpty())
        reply.piece(body);
    return reply;
}

// send_reply writes nothing for this and holds the connection until the client closes or the
// server stops.
HttpReply HttpReply::silence() {
    HttpReply reply;
    reply.silent = true;
    return reply;
}

HttpReply& HttpReply::header(const QByteArray& name, const QByteArray& value) {
    headers.append({name, value});
    return *this;
}

HttpReply& HttpReply::piece(const QByteArray& bytes, int delay_ms) {
    pieces.append({bytes, delay_ms});
    return *this;
}

HttpReply& HttpReply::framed(Framing how) {
    framing = how;
    return *this;
}

HttpReply& HttpReply::end_with(Ending how) {
    ending = how;
    return *this;
}

// Rebuilds pieces from the joined body and drops their old delays. Example: a 10-byte body with
// offsets {3, 3, 7, 12} gives pieces of 3, 4 and 3 bytes. The repeated 3 and the out-of-range 12
// are skipped, as is any offset not above the last cut. The first piece never waits.
HttpReply& HttpReply::split_at(const QList<int>& offsets, int delay_ms) {
    const QByteArray whole = body();
    pieces.clear();
    int start = 0;
    for (int offset : offsets) {
        if (offset <= start || offset >= whole.size())
            continue;
        pieces.append({whole.mid(start, offset - start), start == 0 ? 0 : delay_ms});
        start = offset;
    }
    pieces.append({whole.mid(start), start == 0 ? 0 : delay_ms});
    return *this;
}

QByteArray HttpReply::body() const {
    QByteArray all;
    for (const Piece& p : pieces)
        all += p.bytes;
    return all;
}

// ---- HttpServer ----------------------------------------------------------------------------

HttpServer::HttpServer() {
    // Port 0 lets the kernel choose; getsockname then reads back the chosen port.
    _listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (_listen_fd < 0 || ::pipe2(_wake_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("HttpServer: cannot create sockets");
    const int yes = 1;
    ::setsockopt(_listen_fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(_listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(_listen_fd, 64) != 0 ||
        ::getsockname(_listen_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("HttpServer: cannot listen on 127.0.0.1");
    _port = ntohs(address.sin_port);
    // Started last, once _port is set and the socket listens.
    _acceptor = std::thread([this] { accept_loop(); });
}

// _stopping is set and sockets shut down under the lock. That makes accept_loop close any late
// accept and every pause return false, and it wakes threads blocked in recv. The acceptor is
// joined before the connections because it is the only thread adding to _connections. After that
// join, the list can be walked without the lock.
HttpServer::~HttpServer() {
    {
        std::lock_guard lock(_mutex);
        _stopping = true;
        for (auto& connection : _connections)
            if (connection->fd >= 0)
                ::shutdown(connection->fd, SHUT_RDWR); // wakes a connection blocked in recv
    }
    _changed.notify_all();
    const char wake = 'x';
    [[maybe_unused]] const auto ignored = ::write(_wake_pipe[1], &wake, 1);
    _acceptor.join();
    for (auto& connection : _connections)
        connection->thread.join();
    ::close(_listen_fd);
    ::close(_wake_pipe[0]);
    ::close(_wake_pipe[1]);
}

QString HttpServer::url(const QString& path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(_port).arg(path);
}

// Queued replies answer requests in arrival order, one each, ahead of the handler.
void HttpServer::enqueue(const HttpReply& reply) {
    std::lock_guard lock(_mutex);
    _queue.push_back(reply);
}

void HttpServer::set_handler(Handler handler) {
    std::lock_guard lock(_mutex);
    _handler = std::move(handler);
}

QList<HttpRequest> HttpServer::requests() const {
    std::lock_guard lock(_mutex);
    return _requests;
}

QList<qint64> HttpServer::piece_times_ns() const {
    std::lock_guard lock(_mutex);
    return _piece_times;
}

// True as soon as at least count requests are recorded; false on timeout.
bool HttpServer::wait_for_requests(int count, int timeout_ms) const {
    std::unique_lock lock(_mutex);
    return _changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                             [&] { return _requests.size() >= count; });
}

bool HttpServer::wait_for_peer_close(int request_index, int timeout_ms) const {
    std::unique_lock lock(_mutex);
    return _changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                             [&] { return _peer_closes.contains(request_index); });
}

// 0 when no close was noted for that request.
qint64 HttpServer::peer_close_ns(int request_index) const {
    std::lock_guard lock(_mutex);
    return _peer_closes.value(request_index, 0);
}

// Only the first close time is kept, so a failed send after a poll hangup does not move it later.
void HttpServer::note_peer_close(int index) {
    {
        std::lock_guard lock(_mutex);
        if (!_peer_closes.contains(index))
            _peer_closes.insert(index, steady_now_ns());
    }
    _changed.notify_all();
}

void HttpServer::accept_loop() {
    for (;;) {
        pollfd fds[2] = {{_listen_fd, POLLIN, 0}, {_wake_pipe[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            return;
        if (fds[1].revents != 0)
            return;
        if ((fds[0].revents & POLLIN) == 0)
            continue;
        // A failed accept is ignored and the loop goes on polling.
        const int fd = ::accept4(_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // Disabling Nagle sends small pieces at once, so client arrival times follow the scripted
        // delays.
        const int yes = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        std::lock_guard lock(_mutex);
        // Checked under the lock: a connection accepted after the destructor began would never be
        // shut down and could block its thread in recv forever.
        if (_stopping) {
            ::close(fd);
            return;
        }
        // Joining here cannot deadlock. A thread marked done set the flag while holding this lock,
        // and it released the lock before this thread could take it.
        reap_finished();
        auto connection = std::make_unique<Connection>();
        connection->fd = fd;
        // The thread is assigned while the lock is held, and serve sets done only under it, so
        // reap_finished never joins an unassigned thread.
        Connection* raw = connection.get();
        _connections.push_back(std::move(connection));
        raw->thread = std::thread([this, raw] { serve(raw); });
    }
}

void HttpServer::reap_finished() {
    for (auto it = _connections.begin(); it != _connections.end();) {
        if ((*it)->done) {
            (*it)->thread.join();
            it = _connections.erase(it);
        } else {
            ++it;
        }
    }
}

// A request cut off before it is complete is never recorded. A recorded request's index is its
// position in requests() and keys its peer close.
void HttpServer::serve(Connection* connection) {
    HttpRequest request;
    if (read_request(connection->fd, request)) {
        int index = 0;
        {
            std::lock_guard lock(_mutex);
            index = int(_requests.size());
            _requests.append(request);
        }
        _changed.notify_all();
        send_reply(connection->fd, index, reply_for(request));
    }
    // Closing under the lock and setting fd to -1 keeps the destructor's shutdown away from a
    // closed or reused descriptor.
    std::lock_guard lock(_mutex);
    ::close(connection->fd);
    connection->fd = -1;
    connection->done = true;
}

// The head is parsed once, when the blank line first appears. Lines split on '\n' and trimming
// drops the '\r'. "POST /api/chat HTTP/1.1" gives method "POST" and path "/api/chat". The body is
// taken by Content-Length alone, and bytes past it are ignored.
bool HttpServer::read_request(int fd, HttpRequest& request) {
    QByteArray data;
    char buffer[16384];
    qsizetype head_end = -1;
    qsizetype body_length = 0;
    for (;;) {
        if (head_end < 0) {
            head_end = data.indexOf("\r\n\r\n");
            if (head_end >= 0) {
                const QList<QByteArray> lines = data.left(head_end).split('\n');
                const QList<QByteArray> words = lines.value(0).trimmed().split(' ');
                request.method = words.value(0);
                request.path = words.value(1);
                for (qsizetype i = 1; i < lines.size(); ++i) {
                    const qsizetype colon = lines[i].indexOf(':');
                    if (colon > 0)
                        request.headers.append(
                            {lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
                }
                // A missing or non-numeric Content-Length parses as 0, so the request ends at the
                // head.
                body_length = request.header("Content-Length").toLongLong();
            }
        }
        // With the head ending at 100 and a length of 20, the request is complete once 124 bytes
        // have arrived.
        if (head_end >= 0 && data.size() - (head_end + 4) >= body_length) {
            request.body = data.mid(head_end + 4, body_length);
            return true;
        }
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data.append(buffer, n);
    }
}

// The handler is copied under the lock and called outside it, so a slow handler blocks neither
// other connections nor set_handler.
HttpReply HttpServer::reply_for(const HttpRequest& request) {
    Handler handler;
    {
        std::lock_guard lock(_mutex);
        if (!_queue.empty()) {
            HttpReply reply = _queue.front();
            _queue.pop_front();
            return reply;
        }
        handler = _handler;
    }
    if (handler)
        return handler(request);
    return HttpReply::make(404, "no reply scripted", "text/plain");
}

// Only EPIPE and ECONNRESET count as the client having gone.
bool HttpServer::send_or_note_close(int fd, int index, const QByteArray& bytes) {
    if (send_all(fd, bytes))
        return true;
    if (errno == EPIPE || errno == ECONNRESET)
        note_peer_close(index);
    return false;
}

void HttpServer::send_reply(int fd, int index, const HttpReply& reply) {
    if (reply.silent) {
        pause(fd, index, -1);
        return;
    }
    QByteArray head =
        "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reason_phrase(reply.status) + "\r\n";
    for (const auto& [name, value] : reply.headers)
        head += name + ": " + value + "\r\n";
    // Drop declares one byte more than is sent, so a 10-byte body is announced as 11 and the
    // client sees it cut short.
    if (reply.framing == HttpReply::Framing::ContentLength) {
        const qsizetype declared =
            reply.body().size() + (reply.ending == HttpReply::Ending::Drop ? 1 : 0);
        head += "Content-Length: " + QByteArray::number(declared) + "\r\n";
    } else if (reply.framing == HttpReply::Framing::Chunked) {
        head += "Transfer-Encoding: chunked\r\n";
    }
    // Every reply closes its connection, so each connection carries exactly one request.
    head += "Connection: close\r\n\r\n";
    if (!send_or_note_close(fd, index, head))
        return;

    // Each piece first waits out its delay; a false from pause means the peer closed or the server
    // is stopping.
    for (const HttpReply::Piece& piece : reply.pieces) {
        if (!pause(fd, index, piece.delay_ms))
            return;
        const bool chunked = reply.framing == HttpReply::Framing::Chunked;
        if (piece.bytes.isEmpty() && chunked)
            continue; // an empty chunk would end the body
        // The time is taken just before sending but recorded only if the send succeeds.
        const qint64 now = steady_now_ns();
        if (!send_or_note_close(fd, index, chunked ? chunk_frame(piece.bytes) : piece.bytes))
            return;
        std::lock_guard lock(_mutex);
        _piece_times.append(now);
    }
    // Complete writes the last chunk, if any, then half-closes so the client reads the end of
    // stream. Drop returns at once and serve closes the socket. Hang holds it open until the
    // client closes or the server stops.
    switch (reply.ending) {
    case HttpReply::Ending::Complete:
        if (reply.framing == HttpReply::Framing::Chunked)
            send_or_note_close(fd, index, "0\r\n\r\n");
        ::shutdown(fd, SHUT_WR);
        // Let the client see the end before the socket goes away.
        pause(fd, index, 20);
        break;
    case HttpReply::Ending::Drop:
        break;
    case HttpReply::Ending::Hang:
        pause(fd, index, -1);
        break;
    }
}

// A negative ms waits with no deadline. Returns true only when the time runs out; returns false on
// stop, the wake byte, a peer close or a poll error. Even ms 0 checks _stopping before returning.
bool HttpServer::pause(int fd, int index, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        {
            std::lock_guard lock(_mutex);
            if (_stopping)
                return false;
        }
        int wait_ms = -1;
        if (ms >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return true;
            wait_ms = int(left.count());
        }
        // The wake pipe stays readable once the server stops; the client's close shows as RDHUP.
        pollfd fds[2] = {{fd, POLLRDHUP, 0}, {_wake_pipe[0], POLLIN, 0}};
        if (::poll(fds, 2, wait_ms) < 0 && errno != EINTR)
            return false;
        if (fds[1].revents != 0)
            return false;
        if (fds[0].revents & (POLLRDHUP | POLLHUP | POLLERR)) {
            note_peer_close(index);
            return false;
        }
    }
}

// ---- Answers like the real servers -----------------------------------------------------------

namespace fake {

// One JSON object per line; the closing line also carries done_reason "stop".
QByteArray ollama_chat_line(const QString& content, bool done) {
    ordered_json line = {{"model", "llama3"},
                         {"created_at", "2024-05-01T12:00:00Z"},
                         {"message", {{"role", "assistant"}, {"content", content.toStdString()}}},
                         {"done", done}};
    if (done)
        line["done_reason"] = "stop";
    return to_bytes(line) + '\n';
}

// Every model gets the same size and family.
HttpReply ollama_tags(const QStringList& models) {
    ordered_json list = ordered_json::array();
    for (const QString& name : models)
        list.push_back({{"name", name.toStdString()},
                        {"model", name.toStdString()},
                        {"size", 4661224676},
                        {"details", {{"family", "llama"}}}});
    return HttpReply::make(200, to_bytes(ordered_json{{"models", list}}));
}

// Without streaming, the chunks are joined into one JSON object and the headers are replaced, so
// Content-Type becomes application/json. With streaming, chunks {"He","llo"} make three chunked
// lines: one per chunk, then an empty done line.
HttpReply ollama_chat(const QStringList& chunks, bool stream, int delay_ms) {
    HttpReply reply = HttpReply::make(200, {}, "application/x-ndjson");
    if (!stream) {
        ordered_json whole = {
            {"model", "llama3"},
            {"message", {{"role", "assistant"}, {"content", chunks.join("").toStdString()}}},
            {"done", true}};
        reply.headers = {{"Content-Type", "application/json"}};
        return reply.piece(to_bytes(whole));
    }
    reply.framed(HttpReply::Framing::Chunked);
    for (const QString& chunk : chunks)
        reply.piece(ollama_chat_line(chunk), delay_ms);
    return reply.piece(ollama_chat_line("", true), delay_ms);
}

// The blank line ends the event.
QByteArray sse_event(const QByteArray& json) {
    return "data: " + json + "\n\n";
}

// The streamed reply opens with an undelayed role event with empty content. Each chunk then
// follows with the delay, then a stop event with an empty delta, and finally an undelayed "[DONE]"
// marker.
HttpReply deepinfra_chat(const QStringList& chunks, bool stream, int delay_ms) {
    const auto event = [](const ordered_json& delta, const ordered_json& finish) {
        return sse_event(
            to_bytes({{"id", "chatcmpl-1"},
                      {"object", "chat.completion.chunk"},
                      {"model", "meta-llama/Llama-2-7b-chat-hf"},
                      {"choices", {{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}}}}));
    };
    if (!stream) {
        ordered_json whole = {
            {"id", "chatcmpl-1"},
            {"object", "chat.completion"},
            {"choices",
             {{{"index", 0},
               {"message", {{"role", "assistant"}, {"content", chunks.join("").toStdString()}}},
               {"finish_reason", "stop"}}}}};
        return HttpReply::make(200, to_bytes(whole));
    }
    HttpReply reply = HttpReply::make(200, {}, "text/event-stream");
    reply.framed(HttpReply::Framing::Chunked);
    reply.piece(event({{"role", "assistant"}, {"content", ""}}, nullptr));
    for (const QString& chunk : chunks)
        reply.piece(event({{"content", chunk.toStdString()}}, nullptr), delay_ms);
    reply.piece(event(ordered_json::object(), "stop"), delay_ms);
    return reply.piece("data: [DONE]\n\n");
}

// Only these two routes answer; everything else gets 404.
HttpServer::Handler ollama_handler(const QStringList& models, const QStringList& chunks,
                                   int delay_ms) {
    return [=](const HttpRequest& request) {
        if (request.method == "GET" && request.path == "/api/tags")
            return ollama_tags(models);
        if (request.method == "POST" && request.path == "/api/chat")
            return ollama_chat(chunks, request_streams(request), delay_ms);
        return HttpReply::make(404, "404 page not found", "text/plain");
    };
}

// Any non-POST gets 405. An empty api_key turns the check off. Otherwise the Authorization value
// must equal "Bearer " plus the key exactly.
HttpServer::Handler deepinfra_handler(const QStringList& chunks, const QString& api_key,
                                      int delay_ms) {
    return [=](const HttpRequest& request) {
        if (request.method != "POST")
            return HttpReply::make(405, R"({"detail":"Method Not Allowed"})");
        if (!api_key.isEmpty() && request.header("Authorization") != "Bearer " + api_key.toUtf8())
            return HttpReply::make(401, R"({"detail":"Invalid API key"})");
        return deepinfra_chat(chunks, request_streams(request), delay_ms);
    };
}

} // namespace fake
