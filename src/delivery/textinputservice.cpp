/*
 * Queues texts, delivers them one at a time by typing, pasting or copying, and reports outcomes
 * through completions. A text with an id first gets a journal receipt in deliver(), then goes
 * through enqueue() like the rest, which fills m_queue and m_completionQueue and starts
 * runConsumer() if no run is active. Those two lists pair up by position, so they must grow,
 * shrink and empty together. m_consumerGeneration names the run that may act: cancelAll() replaces
 * it, and an outdated run leaves the queue alone.
 */
#include "delivery/textinputservice.h"

#include "config/appconfig.h"
#include "config/paths.h"
#include "delivery/graphemeclusters.h"
#include "delivery/keystroketyper.h"
#include "delivery/pasteboarddelivery.h"
#include "delivery/permissionstatus.h"
#include "delivery/receiptjournal.h"
#include "diagnostics/log.h"
#include "platform/cancellablewait.h"
#include "platform/clock.h"

#include <QUuid>

#include <algorithm>

namespace {

constexpr qsizetype maximumMessageIdCharacters = 128;

QString newGeneration()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Once per process, whichever service instance notices first.
bool missingPermissionLogged = false;

} // namespace

// With empty Dependencies the permission object is the shared one, so a probe the backend brings
// is set on that shared object.
TextInputService::TextInputService(InputBackend backend, QObject* parent)
    : TextInputService(std::move(backend), Dependencies {}, parent)
{
    if (m_backend.permission)
        m_permission->setProbe(m_backend.permission);
}

TextInputService::TextInputService(InputBackend backend, Dependencies dependencies, QObject* parent)
    : QObject(parent)
    , m_backend(std::move(backend))
    , m_clock(dependencies.clock ? *dependencies.clock : Clock::system())
    , m_permission(dependencies.permission ? dependencies.permission : &PermissionStatus::shared())
    , m_typeKeysSetting(dependencies.typeKeysSetting)
    , m_journal(std::make_unique<ReceiptJournal>(
          dependencies.journalPath.isEmpty() ? Paths::receiptsFile() : dependencies.journalPath))
    , m_typer(std::make_unique<KeystrokeTyper>(m_backend, m_clock))
    , m_pasteboard(std::make_unique<PasteboardDelivery>(m_backend, *m_typer))
    , m_consumerGeneration(newGeneration())
{
    if (!m_typeKeysSetting)
        m_typeKeysSetting = [] { return AppConfig::shared().typeKeys(); };
}

TextInputService::~TextInputService()
{
    // Cancelling comes first, while the members still exist: completions of texts with an id run
    // completeReceipt(), which writes to the journal.
    cancelAll();
    if (m_backend.keyboard)
        m_backend.keyboard->release();
}

bool TextInputService::typesKeysInsteadOfPasting() const
{
    return m_typeKeysOverride || m_typeKeysSetting();
}

bool TextInputService::isJournalReady() const
{
    return m_journal->isReady();
}

// Returns whether the text was taken on or, for an id that has already finished, the recorded
// outcome. One id stands for one text: the same signature joins the waiting delivery or gets the
// recorded answer, a different one is refused. With an id, completion must be callable.
bool TextInputService::deliver(const QString& text, const std::optional<QString>& modeName,
    const std::optional<TextOptions>& options, const QString& messageId, DeliveryCompletion completion)
{
    if (messageId.isEmpty())
        return enqueue(text, modeName, options, std::move(completion));

    // A journal that cannot be written right now tries again with this text (in store() below).
    // Counted only when its length leaves room for doubt: a character takes at least one UTF-16 unit.
    const bool idTooLong = messageId.size() > maximumMessageIdCharacters
        && graphemeClusters(messageId).size() > maximumMessageIdCharacters;
    if (!m_journal->acceptsRecords() || idTooLong) {
        completion(false);
        return false;
    }
    const QString signature = ReceiptJournal::signature(text, modeName, options);
    if (const std::optional<ReceiptJournal::Receipt> receipt = m_journal->find(messageId)) {
        if (receipt->signature != signature) {
            completion(false);
            return false;
        }
        const auto waiting = m_receiptCallbacks.find(messageId);
        if (waiting != m_receiptCallbacks.end()) {
            waiting->append(std::move(completion));
            return true;
        }
        const bool delivered = receipt->delivered;
        completion(delivered);
        return delivered;
    }
    // Checked after the lookup, so a known id still gets its recorded answer, and before store(),
    // so a refused text leaves no receipt and can be sent again under its id.
    if (permissionRefused()) {
        reportMissingPermission();
        completion(false);
        return false;
    }
    // A trial on a copy finds a refusal before the receipt is written; a receipt left behind would
    // answer resends with false. The copy is dropped, so its arrival time of 0 is never used.
    TextInputQueue trial = m_queue;
    TextInputQueue::Refused refused;
    if (!trial.tryAppend(text, modeName, options, 0, &refused)) {
        logRefusal(trial, refused);
        completion(false);
        return false;
    }
    // Written as undelivered before typing starts: if the process ends half way, a resend that
    // finds this receipt is answered false instead of being typed twice.
    if (!m_journal->store(messageId, ReceiptJournal::Receipt { signature, false })) {
        completion(false);
        return false;
    }
    // Must be in place before enqueue(), which can run the completion before it returns.
    m_receiptCallbacks.insert(messageId, { std::move(completion) });
    QPointer<TextInputService> self(this);
    return enqueue(text, modeName, options, [self, messageId](bool delivered) {
        if (self)
            self->completeReceipt(messageId, delivered);
    });
}

// A delivery whose flag could not be written is reported as failed. The list is taken out of the
// map first, so a completion that calls deliver() with the same id finds the finished receipt
// instead of joining a list already being answered.
void TextInputService::completeReceipt(const QString& messageId, bool delivered)
{
    const bool written = m_journal->setDelivered(messageId, delivered);
    const QList<DeliveryCompletion> waiting = m_receiptCallbacks.take(messageId);
    for (const DeliveryCompletion& completion : waiting)
        completion(delivered && written);
}

bool TextInputService::enqueue(const QString& text, const std::optional<QString>& modeName,
    const std::optional<TextOptions>& options, DeliveryCompletion completion)
{
    const bool pressEnter = TextOptions::isOn(options, &TextOptions::pressEnter);
    if (text.isEmpty() && !pressEnter) {
        if (completion)
            completion(false);
        return false;
    }
    // Before the first check has answered, texts wait in the queue for it (see awaitPermission).
    if (permissionRefused()) {
        cancelAll();
        reportMissingPermission();
        if (completion)
            completion(false);
        return false;
    }
    TextInputQueue::Refused refused;
    if (!m_queue.tryAppend(text, modeName, options, m_clock.uptimeMs(), &refused)) {
        logRefusal(m_queue, refused);
        if (completion)
            completion(false);
        return false;
    }
    // An empty completion is appended too, or later ones would answer for the wrong text. This
    // comes before startConsumer(), whose run may already take it.
    m_completionQueue.append(std::move(completion));
    startConsumer();
    return true;
}

void TextInputService::logRefusal(const TextInputQueue& queue, const TextInputQueue::Refused& refused)
{
    QString limit;
    switch (refused.reason) {
    case TextInputQueue::Refusal::None:
    case TextInputQueue::Refusal::Empty:
        return;
    case TextInputQueue::Refusal::TooManyMessages:
        limit = QStringLiteral("队列已有 %1 条").arg(queue.requests.size());
        break;
    case TextInputQueue::Refusal::TextTooLarge:
        limit = QStringLiteral("本条 %1 字节，超过单条上限").arg(refused.bytes);
        break;
    case TextInputQueue::Refusal::NotEnoughRoom:
        limit = QStringLiteral("本条 %1 字节，队列只剩 %2 字节")
                    .arg(refused.bytes)
                    .arg(queue.maximumBytes - queue.queuedBytes);
        break;
    case TextInputQueue::Refusal::ClipboardWithEnter:
        limit = QStringLiteral("剪贴板模式的文字不能按回车");
        break;
    }
    Log(QStringLiteral("[TextInput] 队列已满或消息过长，已拒绝本条输入（最多 ") + QString::number(queue.maximumMessages)
        + QStringLiteral(" 条 / ") + QString::number(queue.maximumBytes) + QStringLiteral(" 字节，含正在输入的消息）：")
        + limit);
}

bool TextInputService::permissionRefused() const
{
    return m_permission->hasAnswered() && !m_permission->canPostEvents();
}

QString TextInputService::whyStopped(const QString& generation) const
{
    if (m_consumerGeneration != generation)
        return QStringLiteral("输入已取消");
    if (!m_permission->canPostEvents())
        return QStringLiteral("事件发送权限已失去");
    return {};
}

// True means that an answer exists, not that posting is allowed; runConsumer() checks that next
// with shouldContinue().
QCoro::Task<bool> TextInputService::awaitPermission(CancellableWait& wait)
{
    // Each text waits for a fresh answer, unless the answer cannot change: then the wait would be two thread hops
    // on every text's way for nothing.
    if (m_permission->isAnswerFinal())
        co_return true;
    if (m_permission->hasAnswered()) {
        co_await m_permission->refreshPermissionStatus();
        co_return true;
    }
    // The first answer: a slow one (a loaded machine, a display that is slow to answer) holds the texts that came
    // early for a while, never for good.
    QPointer<TextInputService> self(this);
    bool answered = false;
    // Connected before the check is started, so an answer given during the call is caught and the
    // wait below is skipped.
    const QMetaObject::Connection connection
        = connect(m_permission, &PermissionStatus::checkFinished, &wait, [&answered, &wait] {
              answered = true;
              wait.wake();
          });
    if (!m_permission->isCheckUnderWay())
        m_permission->refreshPermissionStatus();
    if (!answered)
        co_await wait.wait(firstPermissionAnswerMs);
    // The lambda refers to the local variable answered, so it must be cut off before this frame
    // ends.
    QObject::disconnect(connection);
    co_return answered || (self && m_permission->hasAnswered());
}

void TextInputService::startConsumer()
{
    if (m_consumerRunning || m_queue.requests.isEmpty())
        return;
    const QString generation = newGeneration();
    m_consumerGeneration = generation;
    m_consumerRunning = true;
    // The task runs detached; its generation, not a handle, decides whether it may still act.
    runConsumer(generation);
}

bool TextInputService::shouldContinue(const QString& generation) const
{
    return m_consumerGeneration == generation && m_permission->canPostEvents();
}

// Works through the queue until it is empty or the run is replaced. The generation is taken by
// value because the coroutine can outlive the caller's string. After a co_await the service may be
// gone or a new run may own the queue, so current() comes before members are touched.
QCoro::Task<void> TextInputService::runConsumer(QString generation)
{
    QPointer<TextInputService> self(this);
    // The run owns its wait, so a cancellation can wake it but never pull it from under a suspended step.
    CancellableWait wait(m_clock);
    m_consumerWait = &wait;
    const DeliveryRun run { [self, generation] { return self && self->shouldContinue(generation); }, &wait, this,
        [self, generation] { return self ? self->whyStopped(generation) : QStringLiteral("输入已取消"); } };
    const auto current = [&] { return self && m_consumerGeneration == generation; };

    bool typedAnything = false;
    while (current()) {
        while (current() && !m_queue.requests.isEmpty()) {
            // A copy, since cancelAll() may empty the queue while this run is suspended.
            const TextInputQueue::Request request = m_queue.requests.first();
            const bool answered = co_await awaitPermission(wait);
            if (!current())
                co_return;
            if (!answered) {
                Log(QStringLiteral("[TextInput] %1 毫秒内仍未确认能否模拟键盘，已拒绝等待中的 %2 条输入")
                        .arg(firstPermissionAnswerMs)
                        .arg(m_queue.requests.size()));
                failRun(generation);
                finishRun(generation);
                co_return;
            }
            if (!shouldContinue(generation)) {
                failRun(generation);
                finishRun(generation);
                co_return;
            }
            // Noted before the text goes out: the Return after it is given this application, not
            // whichever is in front by then.
            const std::optional<FrontmostApp> noted = m_backend.frontmost->current();
            bool outcome = false;
            if (tooLateForUnknownFocus(request, noted)) {
                const qint64 waited = m_clock.uptimeMs() - request.arrivedMs;
                if (request.text.isEmpty()) {
                    Log(QStringLiteral("[TextInput] 无法确认当前窗口，回车已等待 %1 毫秒，未按下").arg(waited));
                } else {
                    // Copied, it is where the user can paste it, so it counts as delivered and a resend never
                    // types it later.
                    outcome = co_await m_pasteboard->deliverViaPasteboard(request.text, run, false);
                    if (outcome && current()) {
                        Log(QStringLiteral("[TextInput] 无法确认当前窗口，本条已等待 %1 毫秒，只复制到剪贴板")
                                .arg(waited));
                        Q_EMIT textLeftOnClipboard();
                    }
                }
            } else if (request.text.isEmpty()) {
                outcome = m_typer->pressReturn(noted, run);
            } else {
                bool delivered = false;
                const bool typed
                    = request.mode == Mode::Keyboard || (request.mode == Mode::Paste && typesKeysInsteadOfPasting());
                // A backend that reaches only the keys of the current layout pastes what it cannot type, and so does
                // a window that drops characters its keys would carry.
                if (typed && m_backend.keyboard->canTypeAll(graphemeClusters(request.text))
                    && keysCarryEverything(request.text, noted)) {
                    typedAnything = true;
                    delivered = co_await m_typer->typeText(request.text, run);
                } else {
                    // Typing that was wanted but not possible becomes a paste here; a Clipboard
                    // text meets neither condition, so it is only copied.
                    const bool paste = typed || request.mode == Mode::Paste;
                    typedAnything = typedAnything || paste;
                    delivered = co_await m_pasteboard->deliverViaPasteboard(request.text, run, paste);
                }
                outcome = delivered && request.pressEnter && current() ? m_typer->pressReturn(noted, run) : delivered;
            }
            if (!current()) {
                if (self)
                    finishRun(generation);
                co_return;
            }
            if (!outcome) {
                // One failure fails everything waiting. The loop is left rather than the run, so
                // borrowed keys are still given back and texts that a completion has just queued
                // are picked up.
                failRun(generation);
                break;
            }
            // Text and completion leave the lists before the call, because a completion may queue
            // a new text or cancel everything.
            m_queue.removeHead();
            const DeliveryCompletion completion = m_completionQueue.takeFirst();
            if (completion)
                completion(true);
        }
        if (!current())
            co_return;
        // Whatever the typing borrowed from the keymap goes back once the target has caught up.
        if (typedAnything) {
            typedAnything = false;
            co_await m_backend.keyboard->releaseWhenIdle(wait);
            if (!current())
                co_return;
        }
        // Texts that came while the keys were being released found a run active and started none,
        // so the outer loop takes them.
        if (m_queue.requests.isEmpty())
            break;
    }
    if (self)
        finishRun(generation);
}

// Without a known target the keys are tried. One surrogate is enough to ask: U+1F600 is stored as
// the pair D83D DE00, while U+00E9 is a single unit and passes.
bool TextInputService::keysCarryEverything(const QString& text, const std::optional<FrontmostApp>& target)
{
    const bool beyondBmp = std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSurrogate(); });
    if (!beyondBmp || !target || m_backend.frontmost->takesKeysBeyondBmp(*target))
        return true;
    Log(QStringLiteral("[TextInput] 当前应用不接受 BMP 以外字符（如表情）的按键，本条改为粘贴（PID %1）")
            .arg(target->pid));
    return false;
}

// Keeps a late text from being typed where the focus is unconfirmed. A wait of exactly
// unknownFocusStartMs is still in time. The limit does not apply when no application was noted,
// when it is marked isOwn, or in Clipboard mode.
bool TextInputService::tooLateForUnknownFocus(
    const TextInputQueue::Request& request, const std::optional<FrontmostApp>& noted) const
{
    return noted && !noted->focusKnown && !noted->isOwn && request.mode != Mode::Clipboard
        && m_clock.uptimeMs() - request.arrivedMs > unknownFocusStartMs;
}

// Both lists are emptied before the first completion runs, so a text queued by a completion
// survives. An outdated run returns at once and leaves a newer run's texts alone.
void TextInputService::failRun(const QString& generation)
{
    if (m_consumerGeneration != generation)
        return;
    const QList<DeliveryCompletion> completions = std::exchange(m_completionQueue, {});
    m_queue.clear();
    for (const DeliveryCompletion& completion : completions) {
        if (completion)
            completion(false);
    }
    if (permissionRefused())
        reportMissingPermission();
}

// runConsumer() owns the wait that m_consumerWait points to, so the pointer is cleared before that
// frame ends. A replaced run must not do this, as the fields then belong to its successor.
void TextInputService::finishRun(const QString& generation)
{
    if (m_consumerGeneration != generation)
        return;
    m_consumerRunning = false;
    m_consumerWait = nullptr;
}

// The new generation comes first, so a run woken here already sees that it is outdated. Clearing
// m_consumerRunning lets a new run start while the old one winds down. Completions come last, from
// a local list, because they may queue new texts.
void TextInputService::cancelAll()
{
    m_consumerGeneration = newGeneration();
    m_consumerRunning = false;
    const QPointer<CancellableWait> wait = std::exchange(m_consumerWait, nullptr);
    const QList<DeliveryCompletion> completions = std::exchange(m_completionQueue, {});
    m_queue.clear();
    if (wait)
        wait->wake();
    for (const DeliveryCompletion& completion : completions) {
        if (completion)
            completion(false);
    }
}

void TextInputService::reportMissingPermission()
{
    if (!missingPermissionLogged) {
        missingPermissionLogged = true;
        Log(QStringLiteral("[TextInput] 无合成按键权限（事件发送权限未授权），已停止并清空输入。当前程序: ")
            + PermissionStatus::applicationPath());
    }
    // Outside the block above: the log line comes once, the refresh is requested at each call.
    m_permission->startPermissionRefresh();
}
