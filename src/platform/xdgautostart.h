#pragma once

#include "platform/loginitem.h"

// The login item as an XDG autostart entry, $XDG_CONFIG_HOME/autostart/tessory.desktop, whose Exec passes
// --autostart so that the instance knows it was started at login.
class XdgAutostart final : public LoginItem {
public:
    // executablePath: the program the entry starts; autostartDirectory: $XDG_CONFIG_HOME/autostart.
    XdgAutostart(QString executablePath, QString autostartDirectory);

    QString entryPath() const;

    bool isEnabled() const override;
    std::optional<QString> setEnabled(bool enabled) override;
    // An entry written before entries named their program in TryExec is written anew; any other is left as it is.
    void addMissingTryExec();

private:
    QString m_executablePath;
    QString m_autostartDirectory;
};
