#include "delivery/keystroketyper.h"

#include "delivery/graphemeclusters.h"
#include "diagnostics/log.h"
#include "platform/cancellablewait.h"

KeystrokeTyper::KeystrokeTyper(const InputBackend& backend)
    : m_backend(backend)
{
}

bool KeystrokeTyper::stillFrontmost(const FrontmostApp& target)
{
    const std::optional<FrontmostApp> now = m_backend.frontmost->current();
    return now && now->isSameApplication(target);
}

QCoro::Task<bool> KeystrokeTyper::typeText(QString text, DeliveryRun run)
{
    const std::optional<FrontmostApp> target = m_backend.frontmost->current();
    if (!target || target->isOwn || !run.wait)
        co_return false;
    const QStringList clusters = graphemeClusters(text);
    if (!m_backend.keyboard->beginText())
        co_return false;
    const bool typed = co_await typeClusters(clusters, target, run);
    m_backend.keyboard->endText();
    co_return typed;
}

QCoro::Task<bool> KeystrokeTyper::typeClusters(
    const QStringList& clusters, std::optional<FrontmostApp> target, DeliveryRun run)
{
    if (!run.wait || !co_await run.wait->wait(leadInMs))
        co_return false;
    if (!run.shouldContinue() || !stillFrontmost(*target))
        co_return false;
    Log(QStringLiteral("[TextInput] 开始注入 ") + QString::number(clusters.size())
        + QStringLiteral(" 字（hidSystemState + cghidEventTap）"));
    for (qsizetype i = 0; i < clusters.size(); ++i) {
        const QString& cluster = clusters.at(i);
        const bool isKey = cluster == QLatin1String("\n") || cluster == QLatin1String("\t");
        // Binding keys for what comes may wait, so the focus is checked after it, right before the character.
        if (!isKey && (!run.wait || !co_await m_backend.keyboard->prepare(clusters, i, *run.wait)))
            co_return false;
        if (!stillFrontmost(*target))
            co_return false;
        bool posted = false;
        if (cluster == QLatin1String("\n"))
            posted = m_backend.keyboard->postKey(KeyboardSynthesizer::Key::Return, run.shouldContinue);
        else if (cluster == QLatin1String("\t"))
            posted = m_backend.keyboard->postKey(KeyboardSynthesizer::Key::Tab, run.shouldContinue);
        else
            posted = m_backend.keyboard->postCharacter(cluster, run.shouldContinue);
        if (!posted)
            co_return false;
        if (!run.wait || !co_await run.wait->wait(characterPauseMs))
            co_return false;
    }
    co_return true;
}

bool KeystrokeTyper::pressReturn(const std::optional<FrontmostApp>& noted, const DeliveryRun& run)
{
    if (!noted || noted->isOwn)
        return false;
    if (!stillFrontmost(*noted))
        return false;
    if (m_backend.keyboard->modifiersHeld())
        return false;
    return m_backend.keyboard->postKey(KeyboardSynthesizer::Key::Return, run.shouldContinue);
}
