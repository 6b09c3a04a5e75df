/*
 * Keeps the browser page's token and builds the address from it. The constructor takes the token
 * from load(), or generates and stores one, so a token is in place once construction ends even if
 * the file can be neither read nor written.
 */
#include "app/model/browseraccess.h"

#include "config/privatefiles.h"
#include "diagnostics/log.h"
#include "net/browsertoken.h"

#include <QFile>

BrowserAccess::BrowserAccess(QString tokenFile)
    : m_file(std::move(tokenFile))
{
    if (load())
        return;
    m_token = BrowserToken::generate();
    store();
}

bool BrowserAccess::load()
{
    if (m_file.isEmpty() || !QFile::exists(m_file))
        return false;
    PrivateFiles::restrictExisting(m_file);
    QFile file(m_file);
    if (!file.open(QIODevice::ReadOnly)) {
        Log(QStringLiteral("[浏览器] 网页密钥文件无法读取，改用新的密钥 · ") + file.errorString());
        return false;
    }
    // The two extra bytes cover the newline store() writes and one more, so a longer line is not
    // cut to the right length and taken for a token.
    const QString token = QString::fromLatin1(file.read(BrowserToken::length + 2)).trimmed();
    if (!BrowserToken::isWellFormed(token)) {
        Log(QStringLiteral("[浏览器] 网页密钥文件格式无效，改用新的密钥"));
        return false;
    }
    m_token = token;
    return true;
}

void BrowserAccess::store()
{
    if (m_file.isEmpty())
        return;
    QString error;
    if (PrivateFiles::writeFile(m_file, m_token.toLatin1() + '\n', &error))
        Log(QStringLiteral("[浏览器] 已生成新的网页密钥（密钥未记录）"));
    else
        Log(QStringLiteral("[浏览器] 网页密钥无法保存，本次运行内有效 · ") + error);
}

void BrowserAccess::regenerate()
{
    m_token = BrowserToken::generate();
    store();
}

QString BrowserAccess::address(const QString& ip, quint16 port) const
{
    const QString host = ip.contains(u':') ? u'[' + ip + u']' : ip;
    return QStringLiteral("http://%1:%2/#%3").arg(host).arg(port).arg(m_token);
}
