// Folders that cannot be written and settings files that cannot be read: said once, plainly, instead of settings
// and the device id quietly changing.
#include "app/model/mainviewmodel.h"
#include "config/appconfig.h"
#include "config/privatefiles.h"
#include "diagnostics/log.h"

// Gathers both kinds of problem first and then sets one title and one warning, so that a folder
// problem and a settings problem can show together.
void MainViewModel::checkStorageFolders()
{
    QStringList unwritable;
    for (const QString& folder : m_services.storageFolders) {
        // A folder that several purposes share is named once.
        if (!unwritable.contains(folder) && !PrivateFiles::isWritableFolder(folder))
            unwritable.append(folder);
    }
    QStringList sentences;
    if (!unwritable.isEmpty()) {
        Log(QStringLiteral("[App] 无法写入文件夹 %1 · 设置和设备标识只在本次运行中有效，送达记录无法保存")
                .arg(unwritable.join(QStringLiteral(", "))));
        sentences.append(QStringLiteral("无法写入 %1：设置和设备标识只在本次运行中有效，送达记录无法保存。")
                             .arg(unwritable.join(QStringLiteral("、"))));
    }
    const QStringList unreadable = m_config.fileProblems();
    if (!unreadable.isEmpty()) {
        Log(QStringLiteral("[App] 无法读取设置文件 %1 · 本次使用默认设置，原文件会保留在旁边")
                .arg(unreadable.join(QStringLiteral(", "))));
        sentences.append(QStringLiteral("无法读取 %1：本次使用默认设置；设置改动时，原文件会改名保留在旁边。")
                             .arg(unreadable.join(QStringLiteral("、"))));
    }
    // There is one title for both kinds, and the folder problem wins when both exist. With no
    // problem at all it still gets the settings wording, so an empty warning, not the title, tells
    // that nothing is wrong.
    assign(m_storageWarningTitle,
        unwritable.isEmpty() ? QStringLiteral("设置文件无法读取") : QStringLiteral("文件夹无法写入"),
        &MainViewModel::storageWarningChanged);
    assign(m_storageWarning, sentences.join(u'\n'), &MainViewModel::storageWarningChanged);
}
