#include "delivery/keystroketyper.h"

#include "delivery/graphemeclusters.h"
#include "delivery/heldmodifiers.h"
#include "diagnostics/log.h"
#include "platform/cancellablewait.h"
#include "platform/clock.h"

KeystrokeTyper::KeystrokeTyper(const InputBackend& backend, Clock& clock)
    : m_backend(backend)
    , m_clock(clock)
{
}

bool KeystrokeTyper::isTypingTarget(const std::optional<FrontmostApp>& target)
{
    if (target && !target->isOwn)
        return true;
    Log(target ? QStringLiteral("[TextInput] 当前窗口属于Tessory自己，未输入")
               : QStringLiteral("[TextInput] 找不到当前窗口，未输入"));
    return false;
}

bool KeystrokeTyper::stillFrontmost(const FrontmostApp& target)
{
    const std::optional<FrontmostApp> now = m_backend.frontmost->current();
    return now && now->isSameApplication(target);
}

QString KeystrokeTyper::focusLeft(const FrontmostApp& target)
{
    const std::optional<FrontmostApp> now = m_backend.frontmost->current();
    if (!now)
        return QStringLiteral("当前窗口已关闭或失去焦点");
    if (!now->isSameApplication(target))
        return now->isOwn ? QStringLiteral("焦点已移到Tessory自己的窗口")
                          : QStringLiteral("焦点已移到其他应用（PID %1）").arg(now->pid);
    return {};
}

QCoro::Task<bool> KeystrokeTyper::typeText(QString text, DeliveryRun run)
{
    const std::optional<FrontmostApp> target = m_backend.frontmost->current();
    if (!isTypingTarget(target) || !run.wait)
        co_return false;
    const QStringList clusters = graphemeClusters(text);
    if (!m_backend.keyboard->beginText()) {
        Log(QStringLiteral("[TextInput] 无法开始模拟按键（键盘不可用），未输入"));
        co_return false;
    }
    Progress progress;
    const bool typed = co_await typeClusters(clusters, target, run, progress);
    if (!run.alive())
        co_return false;
    m_backend.keyboard->endText();
    if (!typed)
        Log(QStringLiteral("[TextInput] 模拟按键已停止（已输入 %1/%2 字）：%3")
                .arg(progress.typed)
                .arg(clusters.size())
                .arg(progress.stopped.isEmpty() ? QStringLiteral("原因未知") : progress.stopped));
    co_return typed;
}

QCoro::Task<bool> KeystrokeTyper::keysFree(HeldModifiers& held, const DeliveryRun& run, Progress& progress)
{
    if (held.lift())
        co_return true;
    // A key held on a real keyboard cannot be let go from here: the user gets a moment to release it.
    const qint64 until = m_clock.uptimeMs() + modifierReleaseWaitMs;
    while (m_clock.uptimeMs() < until) {
        if (!run.wait || !co_await run.wait->wait(modifierPollMs) || !run.alive()) {
            progress.stopped = QStringLiteral("输入已取消");
            co_return false;
        }
        if (held.lift())
            co_return true;
    }
    progress.stopped = QStringLiteral("修饰键（Ctrl/Shift/Alt/Super）一直按着");
    co_return false;
}

QCoro::Task<bool> KeystrokeTyper::pauseUntil(const DeliveryRun& run, qint64 due)
{
    if (!run.wait)
        co_return false;
    co_return co_await run.wait->wait(qMax<qint64>(due - m_clock.uptimeMs(), 0));
}

QCoro::Task<bool> KeystrokeTyper::typeClusters(
    const QStringList& clusters, std::optional<FrontmostApp> target, DeliveryRun run, Progress& progress)
{
    // Whatever ended the run (a cancellation, the permission going) names itself; a wait cut short is that too.
    const auto stop = [&](const QString& otherwise) {
        const QString reason = run.alive() ? run.stopReason() : QString();
        progress.stopped = reason.isEmpty() ? otherwise : reason;
        return false;
    };
    const QString cancelled = QStringLiteral("输入已取消");
    // Every key event is checked against the focus right before it goes out, also between the code points of one
    // character, which some backends send as several keys.
    const KeyboardSynthesizer::ContinueCheck mayPost
        = [this, &run, &target] { return run.shouldContinue() && stillFrontmost(*target); };
    const auto notPosted = [&] {
        const QString left = run.alive() && run.stopReason().isEmpty() ? focusLeft(*target) : QString();
        return stop(left.isEmpty() ? QStringLiteral("按键未能发送") : left);
    };

    // Typed keys never carry the user's Ctrl or Shift; what was let go is pressed again when the text ends. They are
    // let go before any key is bound, so the target never sees its keymap change under a held modifier.
    HeldModifiers held(m_backend.keyboard);
    if (!co_await keysFree(held, run, progress) || !run.alive())
        co_return false;
    // Characters are paced on a schedule, so a late timer or a slow posting step is made up at the next pauses; the
    // gap between two characters never drops below minimumGapMs.
    qint64 due = m_clock.uptimeMs() + leadInMs;
    if (!clusters.isEmpty() && (!run.wait || !co_await m_backend.keyboard->prepareAhead(clusters, 0, *run.wait)))
        co_return stop(cancelled);
    if (!run.alive() || !co_await pauseUntil(run, due) || !run.alive())
        co_return stop(cancelled);
    if (!run.shouldContinue())
        co_return stop(cancelled);
    if (const QString left = focusLeft(*target); !left.isEmpty())
        co_return stop(left);
    Log(QStringLiteral("[TextInput] 开始注入 ") + QString::number(clusters.size()) + QStringLiteral(" 字（模拟按键）"));
    for (qsizetype i = 0; i < clusters.size(); ++i) {
        const QString& cluster = clusters.at(i);
        const bool isReturn = cluster == QLatin1String("\n");
        const bool isTab = cluster == QLatin1String("\t");
        // Binding keys may wait, so the focus is checked after it, right before the character.
        if (!isReturn && !isTab && (!run.wait || !co_await m_backend.keyboard->prepare(clusters, i, *run.wait)))
            co_return stop(QStringLiteral("无法为这个字符准备按键"));
        if (!run.alive() || !co_await keysFree(held, run, progress) || !run.alive())
            co_return false;
        if (const QString left = focusLeft(*target); !left.isEmpty())
            co_return stop(left);
        const qint64 posting = m_clock.uptimeMs();
        bool posted = false;
        if (isReturn)
            posted = m_backend.keyboard->postKey(KeyboardSynthesizer::Key::Return, mayPost);
        else if (isTab)
            posted = m_backend.keyboard->postKey(KeyboardSynthesizer::Key::Tab, mayPost);
        else
            posted = m_backend.keyboard->postCharacter(cluster, mayPost);
        if (!posted)
            co_return notPosted();
        progress.typed = i + 1;
        if (i + 1 < clusters.size()
            && (!run.wait || !co_await m_backend.keyboard->prepareAhead(clusters, i + 1, *run.wait)))
            co_return stop(cancelled);
        if (!run.alive())
            co_return false;
        // Up to scheduleSlackMs of lateness is made up over the next characters; a longer stall (a slow target)
        // moves the schedule instead of being repaid in a burst.
        due = qMax(due + characterPauseMs, posting + characterPauseMs - scheduleSlackMs);
        if (!co_await pauseUntil(run, qMax(due, posting + minimumGapMs)) || !run.alive())
            co_return stop(cancelled);
    }
    co_return true;
}

bool KeystrokeTyper::pressReturn(const std::optional<FrontmostApp>& noted, const DeliveryRun& run)
{
    if (!noted || noted->isOwn)
        return false;
    const auto refuse = [](const QString& reason) {
        Log(QStringLiteral("[TextInput] 未按回车：") + reason);
        return false;
    };
    if (const QString left = focusLeft(*noted); !left.isEmpty())
        return refuse(left);
    // Return with a modifier held is another shortcut.
    if (m_backend.keyboard->modifiersHeld())
        return refuse(QStringLiteral("有修饰键（Ctrl/Shift/Alt/Super）按着"));
    if (!m_backend.keyboard->postKey(
            KeyboardSynthesizer::Key::Return, [&] { return run.shouldContinue() && stillFrontmost(*noted); })) {
        const QString reason = run.stopReason();
        const QString left = reason.isEmpty() ? focusLeft(*noted) : QString();
        return refuse(!reason.isEmpty() ? reason : !left.isEmpty() ? left : QStringLiteral("按键未能发送"));
    }
    return true;
}
