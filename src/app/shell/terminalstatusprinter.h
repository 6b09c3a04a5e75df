#pragma once

#include <QObject>
#include <QString>

#include <cstdio>

class MainViewModel;
class QrMatrix;

// The terminal face: prints the coordinator's status lines, the pairing detail and the pairing code (as a QR code
// of block characters, in explicit colours when the stream is a terminal) on standard error whenever they change,
// so that standard output stays free for text. The browser page's address carries its secret, so it is printed
// only to a terminal, never into a file or a journal.
class TerminalStatusPrinter : public QObject {
    Q_OBJECT
public:
    explicit TerminalStatusPrinter(MainViewModel& model, FILE* stream = stderr, QObject* parent = nullptr);

    // Prints everything once, as it stands now.
    void printAll();

    static QString codeText(const QrMatrix& matrix, bool colourTerminal);

private:
    void printListenLine();
    void printPhoneStatus();
    void printCloudStatus();
    void printStorageWarning();
    void printReceiptsStatus();
    void printPairing();
    void printPhoneRequest();
    void printPaused();
    void printBrowserPage();
    void write(const QString& text);

    MainViewModel& m_model;
    FILE* m_stream;
    bool m_colourTerminal;
    QString m_lastPairing;
    // The request last printed, so that a change of its waiting texts prints nothing new.
    quint64 m_lastRequest = 0;
    QString m_lastBrowserPage;
};
