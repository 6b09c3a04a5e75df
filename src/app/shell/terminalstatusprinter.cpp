/*
 * Turns the coordinator's change signals into lines on one stream. Each signal leads to a print
 * method that reads the current value from the model, so signals carry no text themselves. The
 * pairing, browser page and phone request printers also remember what they last printed and stay
 * silent when nothing new would appear. Pairing and browser page updates arrive through queued
 * connections, so they need a running event loop; printAll() prints directly and works before it
 * starts.
 */
#include "app/shell/terminalstatusprinter.h"

#include "app/model/mainviewmodel.h"
#include "app/model/phonetrust.h"
#include "pairing/qrmatrix.h"

#include <unistd.h>

TerminalStatusPrinter::TerminalStatusPrinter(MainViewModel& model, FILE* stream, QObject* parent)
    : QObject(parent)
    , m_model(model)
    , m_stream(stream)
    , m_colourTerminal(::isatty(::fileno(stream)) == 1)
{
    connect(&model, &MainViewModel::listenLineChanged, this, &TerminalStatusPrinter::printListenLine);
    connect(&model, &MainViewModel::phoneStatusTextChanged, this, &TerminalStatusPrinter::printPhoneStatus);
    connect(&model, &MainViewModel::cloudStatusTextChanged, this, &TerminalStatusPrinter::printCloudStatus);
    connect(&model, &MainViewModel::storageWarningChanged, this, &TerminalStatusPrinter::printStorageWarning);
    connect(&model, &MainViewModel::receiptsStatusTextChanged, this, &TerminalStatusPrinter::printReceiptsStatus);
    connect(&model.phoneTrust(), &PhoneTrust::pendingRequestChanged, this, &TerminalStatusPrinter::printPhoneRequest);
    connect(&model.phoneTrust(), &PhoneTrust::pausedChanged, this, &TerminalStatusPrinter::printPaused);
    // A rebuild touches several fields one after another; print the result once, after all of them changed.
    for (auto signal : { &MainViewModel::pairingDetailChanged, &MainViewModel::qrCodePayloadChanged,
             &MainViewModel::qrOverlayTextChanged, &MainViewModel::canShowPairingChanged,
             &MainViewModel::accessibilityWarningChanged })
        connect(&model, signal, this, &TerminalStatusPrinter::printPairing, Qt::QueuedConnection);
    connect(&model, &MainViewModel::browserPageAddressChanged, this, &TerminalStatusPrinter::printBrowserPage,
        Qt::QueuedConnection);
}

void TerminalStatusPrinter::printAll()
{
    printListenLine();
    printPhoneStatus();
    printCloudStatus();
    printStorageWarning();
    // At the start a healthy journal is not worth a line. After a change the signal calls the
    // printer without this test, so a recovery is reported as 正常.
    if (!m_model.receiptsStatusText().isEmpty())
        printReceiptsStatus();
    printPairing();
    printBrowserPage();
}

void TerminalStatusPrinter::printPhoneRequest()
{
    const PhoneTrust& trust = m_model.phoneTrust();
    // Zero stands for no request. When request 7 arrives, its line is printed; a later change of
    // its texts finds 7 again and prints nothing; once it is settled the value is 0 and the line
    // about no waiting phone appears.
    const quint64 shown = trust.hasPendingRequest() ? trust.pendingRequest().id : 0;
    if (shown == m_lastRequest)
        return;
    m_lastRequest = shown;
    write(shown ? PhoneTrust::terminalRequestLine(trust.pendingRequest())
                : QStringLiteral("[状态] 手机请求: 没有等待允许的手机"));
}

void TerminalStatusPrinter::printPaused()
{
    const QString text = m_model.phoneTrust().pausedStatusText();
    write(QStringLiteral("[状态] 输入: ") + (text.isEmpty() ? QStringLiteral("已恢复") : text));
}

void TerminalStatusPrinter::printStorageWarning()
{
    if (!m_model.storageWarning().isEmpty())
        write(QStringLiteral("[状态] 存储: ") + m_model.storageWarning());
}

void TerminalStatusPrinter::printListenLine()
{
    if (!m_model.listenLine().isEmpty())
        write(QStringLiteral("[状态] 监听: ") + m_model.listenLine());
}

void TerminalStatusPrinter::printPhoneStatus()
{
    write(QStringLiteral("[状态] 手机: ") + m_model.phoneStatusText());
}

void TerminalStatusPrinter::printCloudStatus()
{
    write(QStringLiteral("[状态] 云中继: ") + m_model.cloudStatusText());
}

void TerminalStatusPrinter::printReceiptsStatus()
{
    const QString text = m_model.receiptsStatusText();
    write(QStringLiteral("[状态] 送达记录: ") + (text.isEmpty() ? QStringLiteral("正常") : text));
}

void TerminalStatusPrinter::printPairing()
{
    QString text;
    if (!m_model.canShowPairing()) {
        // Pairing can be unavailable without a warning to explain it; nothing is printed then, and
        // the last text stays remembered.
        if (m_model.accessibilityWarning().isEmpty())
            return;
        text = QStringLiteral("[权限] ") + m_model.accessibilityWarning();
    } else {
        const QByteArray payload = m_model.qrCodePayload();
        // Between the permission and the first code there is nothing to show yet.
        if (payload.isEmpty() && m_model.qrOverlayText().isEmpty() && m_model.pairingDetail().isEmpty())
            return;
        text = QStringLiteral("[配对]\n");
        if (!payload.isEmpty()) {
            // If the payload cannot be encoded, the code is left out and the detail text below is
            // still printed.
            if (const auto matrix = QrMatrix::encode(payload))
                text += codeText(*matrix, m_colourTerminal);
        } else if (!m_model.qrOverlayText().isEmpty()) {
            text += m_model.qrOverlayText() + u'\n';
        }
        text += m_model.pairingDetail();
    }
    // One rebuild can queue several calls, one per changed field. If three are queued, the first
    // prints the finished state and the other two build the same text and stop here.
    if (text == m_lastPairing)
        return;
    m_lastPairing = text;
    write(text);
}

void TerminalStatusPrinter::printBrowserPage()
{
    const QString address = m_model.browserPageAddress();
    QString text;
    // Returning here keeps m_lastBrowserPage, so an address that goes away and comes back
    // unchanged is not printed twice.
    if (address.isEmpty())
        return;
    // The text for a file or pipe has to stay free of the address. Being constant, it is also
    // printed only once, however often the address changes.
    if (!m_colourTerminal) {
        text = QStringLiteral("[浏览器] 没有手机端时可用手机浏览器输入；它的地址含密钥，只在终端里显示");
    } else {
        text = QStringLiteral("[浏览器] 没有手机端？用手机相机扫码，在浏览器里输入：\n");
        if (const auto matrix = QrMatrix::encode(address.toUtf8()))
            text += codeText(*matrix, true);
        text += address;
    }
    if (text == m_lastBrowserPage)
        return;
    m_lastBrowserPage = text;
    write(text);
}

// Static and without access to the model, so a code can be drawn for any matrix; the caller
// decides whether the output is a terminal.
QString TerminalStatusPrinter::codeText(const QrMatrix& matrix, bool colourTerminal)
{
    // A terminal's own colours may be light on dark or dark on light; a scanner needs dark modules on a light
    // quiet zone, so on a terminal the colours are set. Redirected output stays plain text.
    if (colourTerminal)
        return matrix.terminalText(QrMatrix::TerminalColours::Ansi, 4);
    return matrix.terminalText(QrMatrix::TerminalColours::LightForeground);
}

void TerminalStatusPrinter::write(const QString& text)
{
    // Adds a line end only where one is missing: pairing text that closes with a QR code or
    // overlay line may already have it, and a second would leave a blank line.
    const QByteArray bytes = (text.endsWith(u'\n') ? text : text + u'\n').toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), m_stream);
    // A redirected stream may be buffered; flushing makes each status visible as soon as it is
    // written.
    std::fflush(m_stream);
}
