#pragma once
// What every request of the program shares: the network manager, made by the first request; the
// one rule that joins a base address and a path; a reply whose reading is bounded from its first
// byte; and the classes of failure.

#include <QByteArray>
#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

namespace net {

// What Qt Network may hold for a reply before it is read: with the reply read as data arrives,
// memory stays within this much of the callers' caps whatever the server sends.
inline constexpr qint64 READ_BUFFER_BYTES = 1024 * 1024;

// The base address with one trailing slash removed, then the path exactly as given: nothing else
// is added or guessed. "http://h:1/" + "/api/chat" gives "http://h:1/api/chat".
QString join(const QString& base, const QString& path);
// The joined address when it is an http or https URL with a host; an invalid URL otherwise.
QUrl http_address(const QString& base, const QString& path);

enum class Failure {
    None,    // a 200 answer arrived whole
    Connect, // the server could not be reached at all
    Timeout, // no data for the transfer time-out
    Status,  // an answer with a status other than 200
    Size,    // more data than the caller's cap
    Other,   // the connection broke, TLS failed, …
};

// The HTTP status of a reply; 0 before (or without) a status line.
int status_of(const QNetworkReply& reply);
// What became of a finished reply. A deliberate abort is no failure to classify: callers
// disconnect an aborted reply first, so a cancelled one here timed out.
Failure classify(const QNetworkReply& reply);
// Appends what the reply holds to `body`; Failure::Size once it is longer than
// chat::MAX_BODY_BYTES (the rest is left unread), else Failure::None.
Failure read_bounded(QNetworkReply& reply, QByteArray& body);

// A request that reports a redirect instead of following it (it would resend the body, the key
// included, somewhere else) and, with `timeout_ms` > 0, times out after that long without data.
QNetworkRequest request(const QUrl& url, int timeout_ms = 0);

// Sends requests through one manager, made by the first request: until then no network back end
// is loaded. Every reply it gives is read-bounded from its first byte. Requests go through the
// system's proxy settings, read for each request; servers on this computer are reached directly.
class Client : public QObject {
public:
    explicit Client(QObject* parent = nullptr);

    QNetworkReply* get(const QNetworkRequest& request);
    QNetworkReply* post(const QNetworkRequest& request, const QByteArray& body);

private:
    QNetworkReply* bounded(QNetworkReply* reply);
    QNetworkAccessManager* manager();

    QNetworkAccessManager* _manager = nullptr;
};

} // namespace net
