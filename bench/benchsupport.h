#pragma once

// What the benchmark programs that drive a real process share: waiting on the event loop, percentiles of their
// samples, and the trusted phone a measured phone must be.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QString>

#include <algorithm>
#include <functional>
#include <vector>

namespace BenchSupport {

// Runs the event loop until predicate holds; false when timeoutMs passed first.
inline bool waitUntil(const std::function<bool()>& predicate, int timeoutMs = 20000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!predicate()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

// The sample at fraction p (0 to 1) of the sorted values, nearest rank; 0 without samples.
inline double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

// Writes the trusted-phones file of a data folder (XDG_DATA_HOME/Tessory) with one LAN phone named name, as after
// the user allowed it once: what a benchmark measures is a trusted phone's text.
inline bool trustLanPhone(const QString& dataFolder, const QString& name)
{
    QFile file(dataFolder + QStringLiteral("/trusted-phones.json"));
    const QByteArray content = QStringLiteral(R"({"version":1,"phones":[{"transport":"lan","name":"%1","trustedAt":)"
                                              R"("2026-01-01T00:00:00.000Z","lastSeen":"2026-01-01T00:00:00.000Z"}]})")
                                   .arg(name)
                                   .toUtf8();
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace BenchSupport
