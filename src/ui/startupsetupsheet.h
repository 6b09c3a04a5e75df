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
    // The application's icon at the head of the sheet.
    QPixmap icon() const;
    QLabel* iconLabel() const { return m_icon; }

    void accept() override;
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    static constexpr int iconSize = 48;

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
