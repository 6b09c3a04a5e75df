#pragma once

#include <QString>

// Where Tessory keeps its files, following the XDG base directories so that a test isolates an instance by
// setting XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_STATE_HOME and XDG_RUNTIME_DIR. Directories are created on demand,
// 0700; a failure to create one shows later as a failed read or write.
namespace Paths {

QString configHome();
QString dataHome();
QString stateHome();
// $XDG_RUNTIME_DIR, else a folder of this user's own in the temporary directory ($TMPDIR or /tmp), made 0700;
// empty when that folder exists but is not safely ours (another owner, a link, not a folder).
QString runtimeDirectory();

// $XDG_CONFIG_HOME/ParluneMac: config.json and the restart marker.
QString configDirectory();
// $XDG_CONFIG_HOME/Tessory/defaults.json: small settings kept apart from config.json.
QString userDefaultsFile();
// $XDG_CONFIG_HOME/Tessory/browser-token: the browser page's secret.
QString browserTokenFile();
// $XDG_DATA_HOME/Tessory/delivery-receipts.json.
QString receiptsFile();
// $XDG_DATA_HOME/Tessory/trusted-phones.json: the phones the user has allowed to type.
QString trustedPhonesFile();
// $XDG_STATE_HOME/Parlune/Logs.
QString logDirectory();

} // namespace Paths
