#pragma once

#include <QString>

// Where Tessory keeps its files, following the XDG base directories so that a test isolates an instance by
// setting XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_STATE_HOME and XDG_RUNTIME_DIR. Directories are created on demand;
// a failure to create one shows later as a failed read or write.
namespace Paths {

QString configHome();
QString dataHome();
QString stateHome();
// $XDG_RUNTIME_DIR, else the temporary directory ($TMPDIR or /tmp).
QString runtimeDirectory();

// $XDG_CONFIG_HOME/ParluneMac: config.json and the restart marker.
QString configDirectory();
// $XDG_CONFIG_HOME/Tessory/defaults.json: small settings kept apart from config.json.
QString userDefaultsFile();
// $XDG_DATA_HOME/Tessory/delivery-receipts.json.
QString receiptsFile();
// $XDG_STATE_HOME/Parlune/Logs.
QString logDirectory();

} // namespace Paths
