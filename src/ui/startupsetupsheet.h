#pragma once

#include <QDialog>

class MainViewModel;
class QCheckBox;
class QLabel;
class QPushButton;

// The first-run sheet: start at login and automatic update checks. It cannot be dismissed; it goes away only when
// the model has taken the choice (or the application quits).
class StartupSetupSheet : public QDialog {
    Q_OBJECT
public:
    explicit StartupSetupSheet(MainViewModel& model, QWidget* parent = nullptr);

    QCheckBox* autoStartToggle() const { return m_autoStart; }
    QCheckBox* automaticChecksToggle() const { return m_automaticChecks; }
    QPushButton* doneButton() const { return m_done; }
    QString errorText() const;

    void accept() override;
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Only the model's answer, or quitting, takes the sheet away.
    bool mayLeave() const;
    void fitHeight();
    void restyle();

    MainViewModel& m_model;
    QLabel* m_icon;
    QCheckBox* m_autoStart;
    QCheckBox* m_automaticChecks;
    QLabel* m_error;
    QPushButton* m_done;
};
