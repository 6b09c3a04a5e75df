/*
 * Follows the browser token through the places it ends up: the file, the LAN server's record and
 * the page address. Each test sets a starting condition, runs the model and compares these, with
 * storedToken as the reference read back from disk. Calling model() after TearDownModel acts as a
 * new start of the program on the same folder.
 */
#include "modelfixture.h"

#include "net/browsertoken.h"

#include <QFile>

#include <sys/stat.h>

namespace {

// The browser page's token: made once and kept privately, handed to the LAN server, carried by the address the
// windows show; a new one replaces it everywhere.
class ModelBrowserPage : public ModelFixture {
protected:
    void SetUp() override
    {
        ModelFixture::SetUp();
        browserTokenFile = dir.filePath(QStringLiteral("Tessory/browser-token"));
    }

    // Trimming drops a line end in the file, so the value compares equal to the bare token.
    QString storedToken() const { return QString::fromLatin1(TestSupport::readFile(browserTokenFile)).trimmed(); }
};

TEST_F(ModelBrowserPage, TheTokenIsMadeOnceKeptPrivatelyAndNeverLogged)
{
    markLog();
    model().startServices();
    const QString token = storedToken();
    EXPECT_TRUE(BrowserToken::isWellFormed(token)) << token.toStdString();
    struct stat info { };
    ASSERT_EQ(::stat(QFile::encodeName(browserTokenFile).constData(), &info), 0);
    // The mask leaves out the file type bits; 0600 lets the owner read and write and gives nobody
    // else access.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(lan->browserTokens, QStringList { token });
    // The address follows the code's first address and the port.
    EXPECT_EQ(model().browserPageAddress(), QStringLiteral("http://192.168.1.5:8888/#") + token);
    EXPECT_FALSE(logSinceMark().contains(token));

    // The next start keeps it, so a page left open on a phone still works.
    TearDownModel();
    model();
    // The token is handed over as the model is made, before startServices is called in this second
    // run.
    EXPECT_EQ(lan->browserTokens, QStringList { token });
}

TEST_F(ModelBrowserPage, ANewTokenReachesTheServerTheFileAndTheAddress)
{
    model().startServices();
    const QString old = storedToken();
    markLog();
    QStringList addresses;
    // Records the address at the moment of each signal. One entry holding the new token shows that
    // the signal comes once, and after the address has changed.
    QObject::connect(
        &model(), &MainViewModel::browserPageAddressChanged, [&] { addresses << model().browserPageAddress(); });
    model().regenerateBrowserToken();
    const QString token = storedToken();
    EXPECT_NE(token, old);
    EXPECT_EQ(lan->browserTokens, (QStringList { old, token }));
    EXPECT_EQ(addresses, QStringList { QStringLiteral("http://192.168.1.5:8888/#") + token });
    EXPECT_EQ(logCount(QStringLiteral("[浏览器] 网页密钥已重新生成，旧地址失效")), 1);
    EXPECT_FALSE(logSinceMark().contains(token));
}

TEST_F(ModelBrowserPage, AFileThatIsNoTokenIsReplaced)
{
    // One value is too short, one too long, and one is not ASCII text.
    for (const QByteArray& contents : { QByteArray("short\n"), QByteArray(4096, 'a'), QByteArray("\xff\xfe") }) {
        SCOPED_TRACE(contents.left(8).toHex().constData());
        // The old model goes first, so the file is in place before the next one reads it.
        TearDownModel();
        ASSERT_TRUE(TestSupport::writeFile(browserTokenFile, contents));
        markLog();
        model();
        EXPECT_TRUE(BrowserToken::isWellFormed(storedToken()));
        EXPECT_EQ(lan->browserTokens, QStringList { storedToken() });
        EXPECT_EQ(logCount(QStringLiteral("[浏览器] 网页密钥文件格式无效，改用新的密钥")), 1);
    }
}

TEST_F(ModelBrowserPage, NoCodeNoAddress)
{
    model();
    // Two separate causes are tried in turn: first the port is taken, then the port is free but
    // there is no network address to show.
    lan->portTaken = true;
    model().startServices();
    EXPECT_TRUE(model().browserPageAddress().isEmpty());

    interfaces.setEntries(QList<NetworkInterfaceEntry>());
    lan->portTaken = false;
    // Plays the server's report that it is listening; settle then lets the model deal with it.
    lan->callbacks.onListeningChange(true, QStringLiteral("✓"));
    settle();
    EXPECT_TRUE(model().browserPageAddress().isEmpty());
    interfaces.add(QStringLiteral("wlan0"), QStringLiteral("10.9.8.7"));
    // Rebuilding the code is enough to bring the address back, now with the new interface's IP and
    // without another start.
    model().rebuildPairingCode();
    EXPECT_TRUE(model().browserPageAddress().startsWith(QStringLiteral("http://10.9.8.7:8888/#")));
}

} // namespace
