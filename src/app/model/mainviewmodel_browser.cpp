// The browser page: its address follows the pairing code's first address; its token can be replaced.
#include "app/model/browseraccess.h"
#include "app/model/mainviewmodel.h"
#include "diagnostics/log.h"

void MainViewModel::updateBrowserPageAddress(const QStringList& addresses)
{
    m_browserPageIp = addresses.isEmpty() ? QString() : addresses.first();
    const QString address = m_browserPageIp.isEmpty() ? QString() : m_browser->address(m_browserPageIp, m_port);
    assign(m_browserPageAddress, address, &MainViewModel::browserPageAddressChanged);
}

void MainViewModel::regenerateBrowserToken()
{
    m_browser->regenerate();
    m_localServer->setBrowserToken(m_browser->token());
    Log(QStringLiteral("[浏览器] 网页密钥已重新生成，旧地址失效"));
    updateBrowserPageAddress(m_browserPageIp.isEmpty() ? QStringList() : QStringList { m_browserPageIp });
}
