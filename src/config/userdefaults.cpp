/*
 * Holds one JSON object in memory, loaded by the constructor and written out whole by setValue.
 * Lookups use the memory copy and do not touch the file again. A file that was found but could not
 * be used sets m_keepAside, which makes the next write move it away first.
 */
#include "config/userdefaults.h"

#include "config/privatefiles.h"
#include "config/settingsfile.h"
#include "config/systemlog.h"
#include "platform/compactjson.h"

#include <QJsonDocument>

UserDefaults::UserDefaults(const QString& filePath)
    : m_filePath(filePath)
{
    const SettingsFile::Contents contents = SettingsFile::read(m_filePath);
    if (contents.status == SettingsFile::Contents::Status::Missing)
        return;
    if (contents.status == SettingsFile::Contents::Status::Read) {
        const QJsonDocument document = QJsonDocument::fromJson(contents.bytes);
        if (document.isObject()) {
            m_values = document.object();
            return;
        }
        m_problem = QStringLiteral("不是 JSON 对象");
    } else {
        m_problem = contents.problem;
    }
    // What could not be read is kept, not replaced by the first value written.
    m_keepAside = true;
    configSystemLog(QStringLiteral("[AppConfig] 读取失败: ") + m_filePath + QStringLiteral(" · ") + m_problem);
}

QString UserDefaults::stringForKey(const QString& key) const
{
    // A missing key and a value that is not a string both give an empty string.
    return m_values.value(key).toString();
}

bool UserDefaults::setString(const QString& key, const QString& value)
{
    return setValue(key, value);
}

bool UserDefaults::setValue(const QString& key, const QJsonValue& value)
{
    // Memory changes before any file work, so the new value holds for this run even when false is
    // returned.
    m_values.insert(key, value);
    if (m_keepAside) {
        QString error;
        const QString kept = SettingsFile::moveAside(m_filePath, &error);
        if (!error.isEmpty()) {
            configSystemLog(QStringLiteral("[AppConfig] 写入失败: ") + m_filePath + QStringLiteral(" 无法移到一旁（")
                + error + QStringLiteral("），原文件保持不变"));
            // m_keepAside stays set, so the next write tries the move again before touching the
            // file.
            return false;
        }
        m_keepAside = false;
        if (!kept.isEmpty())
            configSystemLog(QStringLiteral("[AppConfig] 原文件已保留为 ") + kept);
    }
    return PrivateFiles::writeFile(m_filePath, compactJson(m_values));
}
