#pragma once

#include "app/model/trustedphone.h"

#include <QWidget>

class ElidedLabel;
class QPushButton;

// One phone the user has allowed: how it describes itself, how it comes, when it was allowed and last seen, and
// 移除, which only marks it until the window saves (撤销移除 takes the mark back).
class TrustedPhoneRow : public QWidget {
    Q_OBJECT
public:
    explicit TrustedPhoneRow(const TrustedPhone& phone, bool marked, QWidget* parent = nullptr);

    QString key() const { return m_key; }
    bool isMarked() const { return m_marked; }
    ElidedLabel* phoneLabel() const { return m_phone; }
    QString detailText() const;
    QPushButton* removeButton() const { return m_remove; }

    // "2026-12-18 07:46" in local time; empty for no time.
    static QString timeText(qint64 msSinceEpoch);

Q_SIGNALS:
    void markChanged(const QString& key, bool marked);

protected:
    void changeEvent(QEvent* event) override;

private:
    void showMark(bool marked);
    void colourDetails();

    QString m_key;
    QString m_detail;
    bool m_marked = false;
    ElidedLabel* m_phone;
    ElidedLabel* m_details;
    QPushButton* m_remove;
};
