#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

class PhoneTrust;
class TrustedPhoneStore;

// The commands that answer a phone's request or change the trusted phones, as `tessory --approve-phone` and its
// kin send them to the running instance: one JSON line each way, over a socket only this user can reach.
struct PhoneCommand {
    enum class Kind { Approve, Reject, List, Forget };

    Kind kind = Kind::List;
    // Forget: the phone's name (or its relay device id, or the name as listed); empty with all set.
    QString name;
    bool all = false;

    // What the command did: 0 when it acted, 1 when there was nothing to act on. Output goes to standard output
    // when it acted, to standard error otherwise.
    struct Answer {
        int status = 1;
        QString output;
    };

    QByteArray encode() const;
    static std::optional<PhoneCommand> decode(const QByteArray& line);
    static QByteArray encode(const Answer& answer);
    static std::optional<Answer> decodeAnswer(const QByteArray& line);

    // Carried out by the running instance.
    Answer run(PhoneTrust& trust) const;
    // List and forget while no instance runs, on the file itself; approve and reject have nothing to answer then.
    Answer runOffline(TrustedPhoneStore& store) const;
};
