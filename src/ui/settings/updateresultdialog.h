#pragma once

#include "app/update/updatecheckresult.h"

#include <QDialog>

class QDialogButtonBox;
class QLabel;
class QVBoxLayout;

// What an update check found: a newer version with its notes and a way to its download page (whose host is shown),
// or, for a packaged install, a way to the software centre; "已是最新版本"; or why the check failed.
class UpdateResultDialog : public QDialog {
    Q_OBJECT
public:
    explicit UpdateResultDialog(const UpdateCheckResult& result, QWidget* parent = nullptr);

    // Shows the dialog in front, without blocking; it deletes itself when closed.
    static void present(const UpdateCheckResult& result, QWidget* parent = nullptr);

private:
    void offerDownloadPage(
        const UpdateCheckResult& result, QLabel* detail, QVBoxLayout* layout, QDialogButtonBox* buttons);
    void offerPackageUpdate(
        const UpdateCheckResult& result, QLabel* detail, QVBoxLayout* layout, QDialogButtonBox* buttons);
};
