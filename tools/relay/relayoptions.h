#pragma once

#include "relayserver.h"

#include <QString>
#include <QStringList>

#include <optional>

// What tessory-relay's command line asked for.
struct RelayOptions {
    RelayServer::Options server;
    // Defaults that depend on the machine: the device limit follows the file-descriptor limit.
    bool maxDevicesGiven = false;
    QString statePath;
    QString redisUrl;
    int redisTtlMs = 10'000;
    int keepKeysDays = 90;
    int maxDesktopKeys = 100'000;
    QString metricsHost = QStringLiteral("127.0.0.1");
    std::optional<quint16> metricsPort;
    bool help = false;

    // Parses arguments (program name first); on failure returns nothing and sets error.
    static std::optional<RelayOptions> parse(const QStringList& arguments, QString* error);
    static QString usage();
    // The device limit for a process allowed this many open files: a tenth (at least 64) kept for handshakes,
    // the shared store and the metrics server.
    static int maxDevicesFor(quint64 fileLimit);
};
