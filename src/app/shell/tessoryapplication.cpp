#include "app/shell/tessoryapplication.h"

#include "diagnostics/log.h"

#include <QCoreApplication>

TessoryApplication::TessoryApplication(const CommandLineOptions& options, CommandLineOptions::Input input,
    bool headless, QObject* parent)
    : QObject(parent)
    , m_options(options)
    , m_input(input)
    , m_headless(headless)
{
}

TessoryApplication::~TessoryApplication() = default;

void TessoryApplication::start() { }

void TessoryApplication::requestQuit()
{
    if (m_quitting)
        return;
    m_quitting = true;
    QCoreApplication::quit();
}
