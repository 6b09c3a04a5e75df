// What asking who may type costs per text: a trusted phone's text through PhoneTrust::admitText, on the LAN and
// through the relay, beside handing the same text on without asking (as before there was a question).
#include "app/model/phonetrust.h"
#include "config/appconfig.h"
#include "platform/fake/fakeclock.h"
#include "platform/fake/recordingnotificationcenter.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// Brings one LAN phone and one relay phone to the approved state, so that the benchmarks time only
// the check itself.
struct Trusted {
    Trusted()
        : config(dir.filePath(QStringLiteral("config.json")), dir.filePath(QStringLiteral("defaults.json")))
        , trust(PhoneTrust::Services { &clock, &config, &notifications, nullptr, QString() })
    {
        trust.releaseText = [](const PhoneSource&, PhoneText text) { text.completion(true); };
        trust.lanSessionStarted(1, QStringLiteral("192.168.1.20"));
        trust.lanIdentityReported(1, PhoneIdentity::reported(QStringLiteral("Pixel"), QStringLiteral("G"), {}));
        // The first text from an unapproved phone raises the request whose id approve() needs, so
        // the order is text first, then approval.
        trust.admitText(PhoneSource::lan(1, QStringLiteral("192.168.1.20")), text());
        trust.approve(trust.pendingRequest().id);
        trust.relayPeerChanged(QStringLiteral("phone-1"), QStringLiteral("Pixel"));
        // The fake clock moves on by a full request interval before the second phone asks.
        clock.advance(PhoneTrust::requestIntervalMs);
        trust.admitText(PhoneSource::relay(QStringLiteral("phone-1")), text());
        trust.approve(trust.pendingRequest().id);
    }
    // Each benchmark builds this same text in every iteration, so its cost is in all three figures
    // alike.
    static PhoneText text()
    {
        return PhoneText { QStringLiteral("基准测试文本 benchmark text"), std::nullopt, std::nullopt,
            QStringLiteral("ID"), [](bool delivered) { benchmark::DoNotOptimize(delivered); } };
    }

    // The order matters: trust holds pointers to the members above it, so it is built last and
    // destroyed first.
    QTemporaryDir dir;
    FakeClock clock;
    AppConfig config;
    RecordingNotificationCenter notifications;
    PhoneTrust trust;
};

// The baseline: what the other two benchmarks take beyond it is the cost of asking.
void withoutAsking(benchmark::State& state)
{
    for (auto _ : state) {
        std::optional<PhoneText> text = Trusted::text();
        benchmark::DoNotOptimize(text);
    }
}

void trustedLanPhone(benchmark::State& state)
{
    Trusted trusted;
    // Session number and address must match those approved in Trusted. Setup stands before the
    // loop and is not timed.
    const PhoneSource source = PhoneSource::lan(1, QStringLiteral("192.168.1.20"));
    for (auto _ : state) {
        std::optional<PhoneText> text = trusted.trust.admitText(source, Trusted::text());
        // An empty result means the text was held back, so the run is reported as an error and not
        // as a time.
        if (!text)
            state.SkipWithError("the trusted phone had to wait");
        benchmark::DoNotOptimize(text);
    }
}

void trustedRelayPhone(benchmark::State& state)
{
    Trusted trusted;
    const PhoneSource source = PhoneSource::relay(QStringLiteral("phone-1"));
    for (auto _ : state) {
        std::optional<PhoneText> text = trusted.trust.admitText(source, Trusted::text());
        if (!text)
            state.SkipWithError("the trusted phone had to wait");
        benchmark::DoNotOptimize(text);
    }
}

BENCHMARK(withoutAsking);
BENCHMARK(trustedLanPhone);
BENCHMARK(trustedRelayPhone);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
