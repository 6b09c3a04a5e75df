/*
 * Reduces several status texts and two switches to one face, then supplies that face's title,
 * subtitle and symbol. It keeps no state: the checks in from run in order and the first match
 * decides, so moving one changes what users see.
 */
#include "ui/connectionface.h"

ConnectionFace::Face ConnectionFace::from(const QString& phoneStatusText, const QString& qrOverlayText,
    const QString& listenLine, bool paused, bool awaitingApproval)
{
    if (paused)
        return Paused;
    if (awaitingApproval)
        return AwaitingApproval;
    // A prefix is enough here, so the status may go on after this word, whereas the connecting
    // status below must match exactly. Both depend on the wording of the incoming text: a reworded
    // status would fall through to a later face.
    if (phoneStatusText.startsWith(QStringLiteral("已连接")))
        return Connected;
    // The listener's line matters only while the overlay has text. With an overlay, a line
    // starting with "✗" gives LanUnavailable and any other line gives NoNetwork; without one, the
    // same "✗" is ignored.
    if (!qrOverlayText.isEmpty())
        return listenLine.startsWith(QStringLiteral("✗")) ? LanUnavailable : NoNetwork;
    if (phoneStatusText == QStringLiteral("连接中"))
        return Connecting;
    return Waiting;
}

QString ConnectionFace::title(Face face)
{
    // Having no default lets a compiler warn when a new face lacks a title; a value outside the
    // enum ends in a null string.
    switch (face) {
    case Waiting:
        return QStringLiteral("等待手机连接");
    case Connecting:
        return QStringLiteral("正在连接手机");
    case Connected:
        return QStringLiteral("手机已连接");
    case NoNetwork:
        return QStringLiteral("等待网络连接");
    case LanUnavailable:
        return QStringLiteral("局域网端口不可用");
    case Paused:
        return QStringLiteral("输入已暂停");
    case AwaitingApproval:
        return QStringLiteral("新手机等待你允许");
    }
    return {};
}

QString ConnectionFace::subtitle(Face face)
{
    switch (face) {
    case Waiting:
        return QStringLiteral("用手机端扫一扫");
    case Connecting:
        return QStringLiteral("正在与手机建立连接");
    case Connected:
        return QStringLiteral("文字将输入到当前光标处");
    case NoNetwork:
        return QStringLiteral("联网后，点击二维码刷新");
    case LanUnavailable:
        return QStringLiteral("稍后自动重试，或换用其他端口");
    case Paused:
        return QStringLiteral("手机发来的文字不会输入");
    case AwaitingApproval:
        return QStringLiteral("允许之前，它的文字不会输入");
    }
    return {};
}

QString ConnectionFace::symbol(Face face)
{
    switch (face) {
    case Waiting:
    case AwaitingApproval:
        return QStringLiteral("iphone");
    case Connecting:
        return QStringLiteral("arrow.triangle.2.circlepath");
    case Connected:
        return QStringLiteral("checkmark");
    case NoNetwork:
    case LanUnavailable:
        return QStringLiteral("exclamationmark");
    case Paused:
        return QStringLiteral("pause");
    }
    return {};
}
