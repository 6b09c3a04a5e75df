// Folders that cannot be written: said once, plainly, instead of settings and the device id quietly changing.
#include "app/model/mainviewmodel.h"
#include "config/privatefiles.h"
#include "diagnostics/log.h"

void MainViewModel::checkStorageFolders()
{
    QStringList unwritable;
    for (const QString& folder : m_services.storageFolders) {
        if (!unwritable.contains(folder) && !PrivateFiles::isWritableFolder(folder))
            unwritable.append(folder);
    }
    if (unwritable.isEmpty()) {
        assign(m_storageWarning, QString(), &MainViewModel::storageWarningChanged);
        return;
    }
    Log(QStringLiteral("[App] 无法写入文件夹 %1 · 设置和设备标识只在本次运行中有效，送达记录无法保存")
            .arg(unwritable.join(QStringLiteral(", "))));
    assign(m_storageWarning,
        QStringLiteral("无法写入 %1：设置和设备标识只在本次运行中有效，送达记录无法保存。")
            .arg(unwritable.join(QStringLiteral("、"))),
        &MainViewModel::storageWarningChanged);
}
