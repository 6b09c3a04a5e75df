#pragma once

#include <QImage>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QProcess>
#include <QString>

#include <memory>
#include <optional>

class QWebSocket;

// Debian's Chromium, headless, with a fresh profile and no outside network, driven through its DevTools protocol:
// one tab at a time, shown at a phone's size and touch. Stops Chromium and every process it started when destroyed.
class HeadlessChromium {
public:
    // The phone's viewport in CSS pixels and its pixel ratio.
    static constexpr int phoneWidth = 390;
    static constexpr int phoneHeight = 844;
    static constexpr int phoneScale = 3;

    explicit HeadlessChromium(QString profileDirectory);
    ~HeadlessChromium();

    bool start();
    // A new tab at phone size (closing the one before) whose user agent is userAgent, showing url.
    bool open(const QString& url, const QString& userAgent = {});

    // One protocol call on the tab; its result, or nothing on an error or timeout.
    std::optional<QJsonObject> call(const QString& method, const QJsonObject& params = {}, int timeoutMs = 10000);
    // The value of a JavaScript expression in the tab (promises awaited).
    QJsonValue evaluate(const QString& expression);
    // Waits until the expression is truthy.
    bool waitFor(const QString& expression, int timeoutMs = 10000);

    // What a phone's keyboard does: commit text, press Enter (with Shift: a new line), compose with an input method.
    void insertText(const QString& text);
    void pressEnter(bool shift = false);
    void compose(const QString& text);
    void setDarkScheme(bool dark);
    QImage screenshot();

private:
    std::optional<QJsonObject> send(
        const QString& method, const QJsonObject& params, const QString& session, int timeoutMs);

    QString m_profile;
    QProcess m_process;
    std::unique_ptr<QWebSocket> m_socket;
    int m_nextId = 0;
    QMap<int, QJsonObject> m_replies;
    QString m_target;
    QString m_session;
};
