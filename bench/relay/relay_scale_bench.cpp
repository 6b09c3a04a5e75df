// The relay at scale: pairs of a desktop and a phone, each with one text in flight (the phone sends, the desktop
// answers, the phone sends the next), against one tessory-relay, four sharing a Redis and one port, and a Node
// ws forwarder, side by side in one run. Prints messages forwarded a second and the round trip's percentiles.
// Run: tessory_bench_relay_scale [options] [SECONDS] [PAIRS...]   (default 5 s; 10 100 1000 10000 pairs)
//   --runs N              measure each size N times, the setups taking turns; prints min / median / max (1)
//   --setups LIST         any of single,cluster,node (all three)
//   --relay-cpus CPUS     pin the relays (and Redis) to these cores, as taskset names them ("0-3", "0,2")
//   --load-cpus CPUS      pin the load's workers to these, so that relays and load do not share cores
//   --baseline PATH       also measure one instance of another tessory-relay build (setup "baseline")
// The load comes from worker processes of this same program (--worker), so that no one process holds every
// socket; the benchmark raises its own open-file limit, which needs root for more than the hard limit.
#include "../benchsupport.h"
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWebSocket>

#include <map>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <sched.h>
#include <sys/resource.h>
#include <vector>

namespace {

using BenchSupport::waitUntil;

// Cores as taskset names them ("0-3,6"); empty when none are named.
cpu_set_t parseCpus(const QString& text, bool* any)
{
    // Takes the list apart at commas, then each part at its dash. For "0-3,6" the first part gives
    // 0 to 3; "6" has no dash, so first() and last() are the same string and the loop runs once.
    cpu_set_t set;
    // A cpu_set_t on the stack starts with undefined bits, so it is cleared before cores are
    // added.
    CPU_ZERO(&set);
    *any = false;
    for (const QString& part : text.split(u',', Qt::SkipEmptyParts)) {
        const QStringList range = part.split(u'-');
        const int from = range.first().toInt();
        const int to = range.last().toInt();
        // The CPU_SETSIZE bound keeps CPU_SET from writing past the fixed-size set when a large
        // core number is given.
        for (int cpu = from; cpu <= to && cpu < CPU_SETSIZE; ++cpu) {
            CPU_SET(cpu, &set);
            *any = true;
        }
    }
    return set;
}

// Needs a started process, since it goes by the process id. Threads and children that the process
// creates afterwards inherit the cores, so callers pin straight after the start. An empty list
// leaves the process alone, and a refusal is only reported: the run goes on unpinned.
void pin(const QProcess& process, const QString& cpus)
{
    bool any = false;
    const cpu_set_t set = parseCpus(cpus, &any);
    if (any && sched_setaffinity(pid_t(process.processId()), sizeof set, &set) != 0)
        std::fprintf(stderr, "cannot pin process %lld to %s\n", process.processId(), qPrintable(cpus));
}

// Both are filled from the command line before any process starts; empty means no pinning.
QString relayCpus;
QString loadCpus;

// Latency histogram: 40 buckets per factor of ten from 1 µs, mergeable across workers.
constexpr int bucketsPerDecade = 40;
// Eight decades, 320 buckets, reach from 1 µs to 100 s. Each bucket's upper edge is about 6 %
// above its lower one, which is the resolution of the printed percentiles.
constexpr int bucketCount = 8 * bucketsPerDecade;

// Anything under 1 µs lands in bucket 0 and anything beyond 100 s in the last one, so the result
// is always a valid index. 2000 µs gives log10 = 3.301, times 40 = 132.04, hence bucket 132.
int bucketOf(double micros)
{
    return std::clamp(int(std::log10(std::max(micros, 1.0)) * bucketsPerDecade), 0, bucketCount - 1);
}

double percentile(const std::vector<qint64>& histogram, double fraction)
{
    qint64 total = 0;
    for (qint64 count : histogram)
        total += count;
    qint64 seen = 0;
    for (int i = 0; i < bucketCount; ++i) {
        seen += histogram[size_t(i)];
        if (total > 0 && double(seen) >= fraction * double(total))
            return std::pow(10.0, double(i + 1) / bucketsPerDecade) / 1000.0;
    }
    return 0;
}

// One worker: pairs first..first+count on the relay at url; reports after "go" and the measuring time.
int worker(const QString& url, int first, int count, bool pairing, double seconds)
{
    // Held through unique_ptr because the message handlers keep a raw pointer to it: its address
    // must not change when the vector grows. toPc and toPhone are built once, so that composing
    // JSON is no part of the measured loop. sentAt is in nanoseconds on the worker's clock.
    struct Pair {
        QWebSocket pc;
        QWebSocket phone;
        QString toPc;
        QString toPhone;
        qint64 sentAt = 0;
        bool pcReady = false;
        bool phoneReady = false;
    };
    std::vector<std::unique_ptr<Pair>> pairs;
    QElapsedTimer clock;
    clock.start();
    std::vector<qint64> histogram(bucketCount, 0);
    qint64 roundTrips = 0;
    bool measuring = false;
    qint64 measuredFrom = 0;
    int ready = 0;

    // In a raw string the backslashes stay as written, so this is JSON already escaped to sit
    // inside the quotes of the outer message's "data" member.
    const QString text
        = QStringLiteral(R"({\"type\":\"text\",\"messageId\":\"bench\",\"data\":{\"text\":\"你好 bench\"}})");
    for (int n = first; n < first + count; ++n) {
        auto pair = std::make_unique<Pair>();
        Pair* p = pair.get();
        const QString pcId = QStringLiteral("bench-pc-%1").arg(n);
        const QString phoneId = QStringLiteral("bench-phone-%1").arg(n);
        p->toPc = QStringLiteral(R"({"type":"message","targetDeviceId":"%1","data":"%2"})").arg(pcId, text);
        p->toPhone = QStringLiteral(R"({"type":"message","targetDeviceId":"%1","data":"%2"})").arg(phoneId, text);
        // The flag makes a repeated greeting harmless: a pair is counted once, when the second of
        // its two sockets becomes ready, whichever that is.
        const auto markReady = [&ready, p](bool& flag) {
            if (!flag) {
                flag = true;
                ready += int(p->pcReady && p->phoneReady);
            }
        };
        // The desktop's half of the loop: whatever was forwarded to it is answered at once with
        // the prepared text. Messages without a sender id belong to the connection phase.
        QObject::connect(&p->pc, &QWebSocket::textMessageReceived, [p, markReady, pairing](const QString& message) {
            if (message.contains(QLatin1String("\"fromDeviceId\""))) {
                p->pc.sendTextMessage(p->toPhone);
                return;
            }
            // What counts as ready depends on the server: with pairing a message containing
            // "device_, without it the connect_success greeting. measure() is told which one
            // applies by the setup that calls it.
            if (pairing ? message.contains(QLatin1String("\"device_"))
                        : message.contains(QLatin1String("connect_success")))
                markReady(p->pcReady);
        });
        // The phone's half closes one round trip and starts the next, so a pair never has more
        // than one text under way. Throughput therefore follows from latency: 100 pairs at 2 ms
        // each make about 50,000 round trips a second.
        QObject::connect(&p->phone, &QWebSocket::textMessageReceived, [&, p, markReady](const QString& message) {
            if (message.contains(QLatin1String("\"fromDeviceId\""))) {
                const qint64 now = clock.nsecsElapsed();
                // A text sent during the warm-up but answered after it is left out, as part of its
                // time lies before the measured period.
                if (measuring && p->sentAt >= measuredFrom) {
                    ++roundTrips;
                    ++histogram[size_t(bucketOf(double(now - p->sentAt) / 1000.0))];
                }
                // The clock is read again instead of reusing now, so that the bookkeeping above is
                // not charged to the next round trip.
                p->sentAt = clock.nsecsElapsed();
                p->phone.sendTextMessage(p->toPc);
                return;
            }
            if (pairing ? message.contains(QLatin1String("\"device_"))
                        : message.contains(QLatin1String("connect_success")))
                markReady(p->phoneReady);
        });
        pairs.push_back(std::move(pair));
    }
    // Desktops first, then their phones, a hundred at a time once the hundred before are through their
    // handshakes, as devices come to a relay rather than all in one instant.
    const auto openAll = [&](bool desktops) {
        // 250 pairs open as 0-99, 100-199 and 200-249.
        for (size_t i = 0; i < pairs.size(); i += 100) {
            const size_t end = std::min(pairs.size(), i + 100);
            for (size_t j = i; j < end; ++j) {
                // The same numbering as in the loop above: the ids in these URLs must equal the
                // targetDeviceId values in the prepared messages, or nothing would be delivered.
                const int n = first + int(j);
                QWebSocket& socket = desktops ? pairs[j]->pc : pairs[j]->phone;
                // Phone and desktop of a pair give the same sessionId, the desktop's id; only
                // deviceId and deviceType differ.
                socket.open(QUrl(desktops
                        ? QStringLiteral("%1/ws/relay?deviceId=bench-pc-%2&deviceType=pc&sessionId=bench-pc-%2")
                              .arg(url)
                              .arg(n)
                        : QStringLiteral("%1/ws/relay?deviceId=bench-phone-%2&deviceType=mobile&sessionId=bench-pc-%2")
                              .arg(url)
                              .arg(n)));
            }
            waitUntil(
                [&] {
                    for (size_t j = i; j < end; ++j) {
                        // A socket that has fallen back to unconnected also counts as settled, so
                        // one refused connection does not hold up its batch for the full 30
                        // seconds. The ready count below then comes up short.
                        const QWebSocket& socket = desktops ? pairs[j]->pc : pairs[j]->phone;
                        if (socket.state() != QAbstractSocket::ConnectedState
                            && socket.state() != QAbstractSocket::UnconnectedState)
                            return false;
                    }
                    return true;
                },
                30'000);
        }
    };
    openAll(true);
    openAll(false);
    // Being connected is not enough: both sides of every pair must have had their greeting. The
    // error goes out in place of the "ready" line, which is how measure() notices the failure.
    if (!waitUntil([&] { return ready == count; }, 60'000)) {
        std::printf("{\"error\":\"only %d of %d pairs ready\"}\n", ready, count);
        std::fflush(stdout);
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    // Wait for "go" on stdin, so that every worker starts together.
    char line[16];
    // Blocks without serving the sockets, which is fine while no text is under way. End of input
    // means that the parent has gone, and the worker ends too.
    if (!std::fgets(line, sizeof line, stdin))
        return 1;
    // One text per pair sets the loop going; from here on the handlers keep it running by
    // themselves.
    for (auto& pair : pairs) {
        pair->sentAt = clock.nsecsElapsed();
        pair->phone.sendTextMessage(pair->toPc);
    }
    // A second of warm-up, then the measured time.
    waitUntil([] { return false; }, 1000);
    measuring = true;
    measuredFrom = clock.nsecsElapsed();
    waitUntil([] { return false; }, int(seconds * 1000));
    // The time that really passed, since a busy worker may come back late from the wait; dividing
    // by the requested seconds would overstate the rate.
    const double elapsed = double(clock.nsecsElapsed() - measuredFrom) / 1e9;
    measuring = false;
    QJsonArray buckets;
    for (qint64 value : histogram)
        buckets.append(double(value));
    std::printf("%s\n",
        QJsonDocument(
            QJsonObject { { "roundTrips", double(roundTrips) }, { "seconds", elapsed }, { "histogram", buckets } })
            .toJson(QJsonDocument::Compact)
            .constData());
    std::fflush(stdout);
    return 0;
}

// The latencies are in milliseconds. When error is set, the numbers are still zero and mean
// nothing.
struct Result {
    double messagesPerSecond = 0;
    double p50 = 0;
    double p99 = 0;
    QString error;
};

// Starts a program and reads the port from its first line "listening on port N".
quint16 startServer(QProcess& process, const QString& program, const QStringList& arguments)
{
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start();
    // Port 0 stands for a failed start, here and when no line arrives within 15 seconds.
    if (!process.waitForStarted(5000))
        return 0;
    pin(process, relayCpus);
    if (!waitUntil([&] { return process.canReadLine(); }, 15000))
        return 0;
    // Takes what follows the last space: "listening on port 4567" gives 4567. The line break has
    // to be trimmed first.
    const QByteArray line = process.readLine().trimmed();
    return quint16(line.mid(line.lastIndexOf(' ') + 1).toUInt());
}

// Drives one measurement: start the workers, wait until all are ready, release them together, then
// merge their reports. The server at url must already be listening.
Result measure(const QString& url, int pairs, bool pairing, double seconds)
{
    // One worker per 25 pairs, at least one and at most four: 10 pairs get one, 50 get two, 100
    // and more get four.
    const int workers = std::clamp(pairs / 25, 1, 4);
    std::vector<std::unique_ptr<QProcess>> processes;
    for (int w = 0; w < workers; ++w) {
        // Both ends come from the same rounded division, so the shares join without gap or
        // overlap: 77 pairs over three workers start at 0, 25 and 51 and hold 25, 26 and 26.
        const int first = pairs * w / workers;
        const int count = pairs * (w + 1) / workers - first;
        auto process = std::make_unique<QProcess>();
        process->setStandardErrorFile(QProcess::nullDevice());
        // Qt's own loop: GLib's costs each worker O(its sockets) per message, and thousands of pairs would
        // measure the load rather than the relay.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_NO_GLIB"), QStringLiteral("1"));
        process->setProcessEnvironment(environment);
        // The order and number of these arguments must match the --worker branch in main().
        process->start(QCoreApplication::applicationFilePath(),
            { "--worker", url, QString::number(first), QString::number(count), pairing ? "1" : "0",
                QString::number(seconds) });
        process->waitForStarted();
        pin(*process, loadCpus);
        processes.push_back(std::move(process));
    }
    Result result;
    // Nobody is released before everyone is ready, or early workers would be measured against a
    // relay still busy with handshakes. Returning early destroys the QProcess objects, which kills
    // the workers still running.
    for (auto& process : processes) {
        if (!waitUntil([&] { return process->canReadLine() || process->state() == QProcess::NotRunning; }, 180'000)
            || process->readLine().trimmed() != "ready") {
            result.error = QStringLiteral("a worker did not get its pairs ready");
            return result;
        }
    }
    for (auto& process : processes)
        process->write("go\n");
    std::vector<qint64> histogram(bucketCount, 0);
    double total = 0;
    for (auto& process : processes) {
        process->waitForFinished(int(seconds * 1000) + 60'000);
        // The "ready" line has been read already, so what is left is the one line of JSON.
        const QJsonObject report = QJsonDocument::fromJson(process->readAllStandardOutput()).object();
        // Each worker timed its own period, so rates are added rather than counts. The lower bound
        // on the divisor avoids a division by zero: an empty report adds 0.
        total += report.value("roundTrips").toDouble() / std::max(report.value("seconds").toDouble(), 1e-9);
        const QJsonArray buckets = report.value("histogram").toArray();
        // Counts are added bucket by bucket because percentiles of separate workers cannot be
        // combined afterwards.
        for (int i = 0; i < bucketCount && i < buckets.size(); ++i)
            histogram[size_t(i)] += qint64(buckets[i].toDouble());
    }
    // Each round trip is two forwarded messages: the text and its answer.
    result.messagesPerSecond = 2 * total;
    result.p50 = percentile(histogram, 0.50);
    result.p99 = percentile(histogram, 0.99);
    return result;
}

// Raising the hard limit takes privileges; without them the soft limit goes up to the existing
// hard one. Has to run before any process is started, as relays, Redis and workers inherit the
// limit.
void raiseFileLimit()
{
    rlimit limit { 1'000'000, 1'000'000 };
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

void print(const char* setup, int pairs, const Result& result)
{
    if (!result.error.isEmpty()) {
        std::printf("%-28s %6d pairs: %s\n", setup, pairs, qPrintable(result.error));
    } else {
        std::printf("%-28s %6d pairs: %9.0f messages/s, round trip p50 %7.2f ms, p99 %7.2f ms\n", setup, pairs,
            result.messagesPerSecond, result.p50, result.p99);
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    raiseFileLimit();
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    // Worker mode comes before option parsing, which would take these arguments for sizes. Seven
    // counts the program's own name.
    if (arguments.size() == 7 && arguments[1] == QLatin1String("--worker"))
        return worker(arguments[2], arguments[3].toInt(), arguments[4].toInt(), arguments[5] == QLatin1String("1"),
            arguments[6].toDouble());

    int runs = 1;
    QStringList setups { "single", "cluster", "node" };
    QStringList positional;
    QString baseline;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // Looked up ahead for every argument, but only an option consumes it, through the extra
        // ++i at the end; positional arguments skip that step.
        const QString value = i + 1 < arguments.size() ? arguments[i + 1] : QString();
        if (argument == QLatin1String("--runs"))
            runs = std::max(1, value.toInt());
        else if (argument == QLatin1String("--setups"))
            setups = value.split(u',', Qt::SkipEmptyParts);
        else if (argument == QLatin1String("--relay-cpus"))
            relayCpus = value;
        else if (argument == QLatin1String("--load-cpus"))
            loadCpus = value;
        else if (argument == QLatin1String("--baseline"))
            baseline = value;
        else {
            positional << argument;
            continue;
        }
        ++i;
    }
    // The first positional argument is the duration; those left after takeFirst() are the sizes.
    const double seconds = !positional.isEmpty() ? positional.takeFirst().toDouble() : 5;
    QList<int> sizes;
    for (const QString& size : positional)
        sizes << size.toInt();
    if (sizes.isEmpty())
        sizes = { 10, 100, 1000, 10000 };
    const QString relay = QStringLiteral(TESSORY_RELAY_PATH);
    // The largest default size, 10,000 pairs, already means 20,000 devices on one relay.
    const QString limits = QStringLiteral("--max-devices=100000");

    const auto load = [] {
        QFile file(QStringLiteral("/proc/loadavg"));
        return file.open(QIODevice::ReadOnly) ? file.readAll().split(' ').first() : QByteArray("?");
    };
    std::printf("%d cores; load average %s at the start; relays on cores %s, load on %s; %d run(s) of %.0f s\n",
        QThread::idealThreadCount(), load().constData(), relayCpus.isEmpty() ? "any" : qPrintable(relayCpus),
        loadCpus.isEmpty() ? "any" : qPrintable(loadCpus), runs, seconds);
    const auto one = [&](const QString& program, int pairs) {
        QProcess process;
        // Port 0 lets the system choose a free port, which startServer() reads back from the
        // output.
        const quint16 port = startServer(process, program, { "--host", "127.0.0.1", "--port", "0", limits });
        const Result result = measure(QStringLiteral("ws://127.0.0.1:%1").arg(port), pairs, true, seconds);
        process.kill();
        // Waits for the process to be gone, so that the next setup does not share the cores with
        // it.
        process.waitForFinished();
        return result;
    };
    const auto cluster = [&](int pairs) {
        QTemporaryDir dir;
        QProcess redis;
        redis.setProgram(QStringLiteral("redis-server"));
        // Derived from the process id, so that benchmarks running side by side rarely meet: id
        // 123456 gives 20000 + 3456 = 23456.
        const QString redisPort = QString::number(20000 + QCoreApplication::applicationPid() % 20000);
        // Snapshots and the append-only file are both off, so disk writes do not enter the
        // figures.
        redis.setArguments({ "--port", redisPort, "--bind", "127.0.0.1", "--dir", dir.path(), "--save", "",
            "--appendonly", "no", "--logfile", dir.filePath("redis.log") });
        redis.start();
        redis.waitForStarted();
        pin(redis, relayCpus);
        // Redis is not asked whether it is up; it gets a fixed 300 ms before the relays connect.
        waitUntil([] { return false; }, 300);
        const QString redisUrl = QStringLiteral("redis://127.0.0.1:") + redisPort;
        std::vector<std::unique_ptr<QProcess>> instances;
        quint16 port = 0;
        for (int i = 0; i < 4; ++i) {
            auto instance = std::make_unique<QProcess>();
            // The first instance is given port 0 and picks one; the assignment hands that port to
            // the other three, which join it through --reuse-port. Connections are spread over the
            // instances by the kernel, so a pair's two devices may land on different ones.
            port = startServer(*instance, relay,
                { "--host", "127.0.0.1", "--port", QString::number(port), "--reuse-port", "--redis", redisUrl,
                    limits });
            instances.push_back(std::move(instance));
        }
        const Result result = measure(QStringLiteral("ws://127.0.0.1:%1").arg(port), pairs, true, seconds);
        for (auto& instance : instances) {
            instance->kill();
            instance->waitForFinished();
        }
        redis.kill();
        redis.waitForFinished();
        return result;
    };
    const auto node = [&](int pairs) {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Lets the forwarder script find its modules in the tests' node_modules directory.
        environment.insert(QStringLiteral("NODE_PATH"), QStringLiteral(TESSORY_SOURCE_DIR "/tests/node/node_modules"));
        process.setProcessEnvironment(environment);
        const quint16 port = startServer(
            process, QStringLiteral("node"), { QStringLiteral(TESSORY_SOURCE_DIR "/bench/relay/forwarder.js") });
        const Result result = measure(QStringLiteral("ws://127.0.0.1:%1").arg(port), pairs, false, seconds);
        process.kill();
        process.waitForFinished();
        return result;
    };
    // The order here is the order of measuring; a name in --setups that is not in this list has no
    // effect.
    std::vector<std::pair<QString, std::function<Result(int)>>> all {
        { "single", [&](int pairs) { return one(relay, pairs); } }, { "cluster", cluster }, { "node", node }
    };
    if (!baseline.isEmpty()) {
        // Placed right after "single", its counterpart, so the two run close together in time.
        // Adding it to setups means --baseline works even when --setups does not name it.
        all.insert(all.begin() + 1, { "baseline", [&](int pairs) { return one(baseline, pairs); } });
        setups << QStringLiteral("baseline");
    }
    const auto label = [](const QString& setup) {
        return setup == QLatin1String("single")  ? "tessory-relay, 1 instance"
            : setup == QLatin1String("baseline") ? "baseline relay, 1 instance"
            : setup == QLatin1String("cluster")  ? "tessory-relay, 4 instances"
                                                 : "Node ws forwarder";
    };
    for (int pairs : sizes) {
        std::map<QString, std::vector<Result>> results;
        // Runs are the outer loop, so a machine that slows down over time affects every setup
        // alike instead of only the last.
        for (int run = 0; run < runs; ++run) {
            for (const auto& [name, measureOne] : all) {
                if (!setups.contains(name))
                    continue;
                const Result result = measureOne(pairs);
                // With several runs a failure is still printed at once, because the summary below
                // leaves failed runs out.
                if (runs == 1 || !result.error.isEmpty())
                    print(label(name), pairs, result);
                results[name].push_back(result);
            }
        }
        if (runs > 1) {
            for (auto& [name, list] : results) {
                std::vector<double> rates;
                std::vector<double> p99s;
                for (const Result& result : list) {
                    if (!result.error.isEmpty())
                        continue;
                    rates.push_back(result.messagesPerSecond);
                    p99s.push_back(result.p99);
                }
                if (rates.empty())
                    continue;
                // Rates and p99s are sorted independently, so the median p99 need not come from
                // the run with the median rate. For an even count the upper middle is taken: index
                // 2 of four.
                std::sort(rates.begin(), rates.end());
                std::sort(p99s.begin(), p99s.end());
                std::printf("%-28s %6d pairs: %9.0f / %9.0f / %9.0f messages/s (min / median / max of %zu), "
                            "median p99 %7.2f ms\n",
                    label(name), pairs, rates.front(), rates[rates.size() / 2], rates.back(), rates.size(),
                    p99s[p99s.size() / 2]);
            }
            std::fflush(stdout);
        }
        // Printed after each size, so that other work on the machine shows up beside the figures
        // it may have disturbed.
        std::printf("(load average %s)\n", load().constData());
    }
    return 0;
}
