#include "config/userdefaults.h"

#include "config/privatefiles.h"
#include "platform/compactjson.h"

#include <QFile>
#include <QJsonDocument>

UserDefaults::UserDefaults(const QString& filePath)
    : m_filePath(filePath)
{
    QFile file(m_filePath);
    if (file.open(QIODevice::ReadOnly))
        m_values = QJsonDocument::fromJson(file.readAll()).object();
}

QString UserDefaults::stringForKey(const QString& key) const
{
    return m_values.value(key).toString();
}

bool UserDefaults::setString(const QString& key, const QString& value)
{
    return setValue(key, value);
}

bool UserDefaults::setValue(const QString& key, const QJsonValue& value)
{
    m_values.insert(key, value);
    return PrivateFiles::writeFile(m_filePath, compactJson(m_values));
}
