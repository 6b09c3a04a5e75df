/*
 * Builds complete HTTP/1.1 answers as byte arrays for the caller to send. The page's files are
 * read from Qt resources into one table on first use, and both the path check and the file answer
 * look paths up there. File answers carry security headers built for the request's host; answers
 * without a body carry only the caching ban. Both kinds announce that the connection closes.
 */
#include "net/lan/browserpage.h"

#include <QFile>
#include <QHash>

namespace {

struct File {
    QByteArray contentType;
    QByteArray body;
};

const QHash<QString, File>& files()
{
    static const QHash<QString, File> table = [] {
        const std::pair<const char*, const char*> routes[] = {
            { "/", "text/html; charset=utf-8" },
            { "/page.css", "text/css; charset=utf-8" },
            { "/page.js", "text/javascript; charset=utf-8" },
            { "/icon.svg", "image/svg+xml" },
        };
        QHash<QString, File> loaded;
        for (const auto& [path, type] : routes) {
            const QString name
                = QLatin1String(path) == QLatin1String("/") ? QStringLiteral("/index.html") : QString::fromLatin1(path);
            QFile file(QStringLiteral(":/browser") + name);
            // A resource that does not open gets no entry, so isFile then denies its path.
            if (file.open(QIODevice::ReadOnly))
                loaded.insert(QString::fromLatin1(path), { type, file.readAll() });
        }
        return loaded;
    }();
    return table;
}

// Colon and brackets admit ports and IPv6 literals. Spaces, semicolons and line breaks are left
// out because they would end the source, the directive or the header.
bool isHostCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'.' || u == u'-'
        || u == u':' || u == u'[' || u == u']';
}

const char* reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 403:
        return "Forbidden";
    case 429:
        return "Too Many Requests";
    default:
        return "Error";
    }
}

} // namespace

bool BrowserPage::isFile(QStringView path)
{
    return files().contains(path.toString());
}

QByteArray BrowserPage::securityHeaders(QStringView host)
{
    // Only a Host that passed the machine-name rule gets here; the character test keeps the header whole anyway.
    const bool plainHost = !host.isEmpty() && std::all_of(host.begin(), host.end(), isHostCharacter);
    const QByteArray socket = plainHost ? " ws://" + host.toLatin1() : QByteArray();
    return "Content-Security-Policy: default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
           "connect-src 'self'"
        + socket
        + "; manifest-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'\r\n"
          "Cache-Control: no-store\r\n"
          "X-Content-Type-Options: nosniff\r\n"
          "Referrer-Policy: no-referrer\r\n"
          "X-Frame-Options: DENY\r\n"
          "Cross-Origin-Opener-Policy: same-origin\r\n"
          "Cross-Origin-Resource-Policy: same-origin\r\n";
}

QByteArray BrowserPage::fileResponse(QStringView path, QStringView host)
{
    // isFile must have accepted the path: an unknown one yields a default File, and so a 200 with
    // an empty type and body.
    const File file = files().value(path.toString());
    return "HTTP/1.1 200 OK\r\nContent-Type: " + file.contentType
        + "\r\nContent-Length: " + QByteArray::number(file.body.size()) + "\r\n" + securityHeaders(host)
        + "Connection: close\r\n\r\n" + file.body;
}

QByteArray BrowserPage::emptyResponse(int status, int retryAfterSeconds)
{
    QByteArray response = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    // HTTP forbids Content-Length on a 204; the other statuses need the explicit zero to show that
    // no body follows.
    if (status != 204)
        response += "Content-Length: 0\r\n";
    if (retryAfterSeconds > 0)
        response += "Retry-After: " + QByteArray::number(retryAfterSeconds) + "\r\n";
    return response + "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
}
