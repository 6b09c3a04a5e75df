#pragma once

#include "app/update/updatecheckresult.h"

#include <QDialog>

// What an update check found: a newer version with its notes and a way to its download page, "已是最新版本", or
// why the check failed.
class UpdateResultDialog : public QDialog {
    Q_OBJECT
public:
    explicit UpdateResultDialog(const UpdateCheckResult& result, QWidget* parent = nullptr);

    // Shows the result of a check the user asked for, and any newer version an automatic check found.
    static void present(const UpdateCheckResult& result, QWidget* parent = nullptr);
};
