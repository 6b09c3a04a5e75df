#include "config/diskmodel.h"

#include <cstddef>
#include <cstdint>

// A config.json of any content either decodes to a model that survives its own round trip, or is refused.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    QString error;
    const std::optional<DiskModel> model = DiskModel::decode(bytes, &error);
    if (model && DiskModel::decode(model->encode(), nullptr) != model)
        __builtin_trap();
    return 0;
}
