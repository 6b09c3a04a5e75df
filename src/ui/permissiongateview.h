#pragma once

#include "ui/permissiongatetexts.h"

#include <QWidget>

#include <functional>

class MainViewModel;
class PermissionStatus;
class QLabel;
class QPushButton;

// The face shown while typing is not possible: what this desktop lacks, what to do, and a way to check again,
// restart, or quit.
class PermissionGateView : public QWidget {
    Q_OBJECT
public:
    PermissionGateView(MainViewModel& model, PermissionStatus& permission, QWidget* parent = nullptr);

    // Tests describe the desktop instead of probing it.
    void setFactsSource(std::function<DesktopInputFacts()> source);

    QString titleText() const;
    QString explanationText() const;
    QString errorText() const;
    QPushButton* primaryButton() const { return m_primary; }
    QPushButton* quitButton() const { return m_quit; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void follow();
    void restyle();
    void primaryPressed();

    MainViewModel& m_model;
    PermissionStatus& m_permission;
    std::function<DesktopInputFacts()> m_factsSource;
    QLabel* m_icon;
    QLabel* m_step;
    QLabel* m_title;
    QLabel* m_explanation;
    QPushButton* m_primary;
    QLabel* m_error;
    QPushButton* m_quit;
    PermissionFacts::Consent m_consent = PermissionFacts::Consent::NotNeeded;
};
