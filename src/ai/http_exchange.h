#pragma once
// One blocking HTTP exchange for the AI worker threads: a QNetworkAccessManager and a local event
// loop on the calling thread, failures told apart as time-out, cannot connect or other, and the
// body either read whole or handed over piece by piece as it arrives.

#include <QByteArray>
#include <QByteArrayView>
#include <QNetworkRequest>
#include <functional>
#include <stdexcept>
#include <string>

namespace http {

// Nothing arrived for the transfer time-out, or the whole exchange outlasted its deadline.
class Timeout : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// The time-out struck before the request could even be sent: the server was never reached.
class ConnectTimeout : public Timeout {
public:
    using Timeout::Timeout;
};
// The server cannot be reached: refused, unknown host, no route.
class ConnectionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// Any other failure of the exchange (broken connection, TLS, bad address, oversized data).
class RequestError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Longest line of a streamed body, and longest body read whole, that the program accepts.
inline constexpr qsizetype MAX_LINE_BYTES = 8 * 1024 * 1024;
inline constexpr qsizetype MAX_BODY_BYTES = 8 * 1024 * 1024;

struct Exchange {
    QNetworkRequest request;
    bool post = true;
    QByteArray body;             // sent with a POST
    int transfer_timeout_ms = 0; // longest silence, connecting included; 0: none
    int deadline_ms = 0;         // longest whole exchange; 0: none
    // Called once the status is known. false: the body is not needed, the exchange ends there.
    std::function<bool(int status)> wants_body;
    // When set, the body of a 200 answer is handed over here as it arrives instead of being
    // collected. false: stop reading; the exchange ends there.
    std::function<bool(QByteArrayView bytes)> on_bytes;
};

struct Response {
    int status = 0;
    QByteArray body;      // the collected body (not for a streamed 200 answer)
    bool stopped = false; // ended early on purpose (wants_body or on_bytes said so)
};

// Runs the exchange on the calling thread, which must not be the GUI thread. Throws Timeout,
// ConnectTimeout, ConnectionError or RequestError; an exception thrown by on_bytes ends the
// exchange and is rethrown as it is.
Response perform(const Exchange& exchange);

// Cuts a byte stream into lines at LF, CR or CR LF and hands over every non-empty line, still as
// bytes (decode afterwards: a multi-byte character may be split between two pieces).
class LineSplitter {
public:
    using Sink = std::function<bool(const QByteArray& line)>; // false: stop

    // Hands over the complete lines in `bytes`; false when the sink asked to stop.
    // Throws RequestError when a line grows beyond MAX_LINE_BYTES.
    bool feed(QByteArrayView bytes, const Sink& sink);
    // Hands over the unterminated last line, if any, at the end of the body.
    bool finish(const Sink& sink);

private:
    QByteArray _pending;
};

} // namespace http
