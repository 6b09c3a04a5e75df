#pragma once

#include <QString>

// One address the user can choose for the pairing code, with the interface it belongs to.
struct AddressRow {
    QString ip;
    QString interfaceName;

    bool operator==(const AddressRow&) const = default;
};
