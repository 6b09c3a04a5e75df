#pragma once

#include <QWidget>

// A page of the settings window under its one rule: a control changes only what its page holds, 保存 applies every
// page and 取消 drops what they hold. A new control keeps its value in the page's pending state, shows it, and
// applies it in apply(); actions that are no setting (a button that checks or copies something) act at once.
class PendingSettingsPage : public QWidget {
public:
    using QWidget::QWidget;

    // Whether what the page holds can be saved; when not, the page says why beside the control. Applies nothing.
    virtual bool validate() { return true; }
    // Applies what the page holds, after every page validated; false when the desktop refused part of it (the page
    // says why, and the window stays open).
    virtual bool apply() { return true; }
};
