#pragma once

#include <QObject>
#include <QString>

#include <cstdio>

class MainViewModel;

// The terminal face: prints the coordinator's status lines, the pairing detail and the pairing code (as a QR code
// of block characters) on standard error whenever they change, so that standard output stays free for text.
class TerminalStatusPrinter : public QObject {
    Q_OBJECT
public:
    explicit TerminalStatusPrinter(MainViewModel& model, FILE* stream = stderr, QObject* parent = nullptr);

    // Prints everything once, as it stands now.
    void printAll();

private:
    void printListenLine();
    void printPhoneStatus();
    void printCloudStatus();
    void printPairing();
    void write(const QString& text);

    MainViewModel& m_model;
    FILE* m_stream;
    QString m_lastPairing;
};
