#include "config/diskmodel.h"

#include <cstddef>
#include <cstdint>

// A config.json of any content is either refused whole (no JSON object) or read member by member into a model that
// survives its own round trip: written back, it reads the same, with nothing left to ignore.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    QString error;
    QStringList ignored;
    const std::optional<DiskModel> model = DiskModel::decode(bytes, &error, &ignored);
    if (!model)
        return 0;
    QStringList again;
    if (DiskModel::decode(model->encode(), nullptr, &again) != model || !again.isEmpty())
        __builtin_trap();
    return 0;
}
