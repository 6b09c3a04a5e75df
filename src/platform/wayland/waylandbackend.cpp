#include "platform/wayland/waylandbackend.h"

#include "platform/stdout/fixedfrontmostapplication.h"
#include "platform/stdout/fixedpermissionprobe.h"
#include "platform/stdout/memoryclipboard.h"
#include "platform/stdout/noinputkeyboardsynthesizer.h"

InputBackend waylandBackend(const QString& reason)
{
    PermissionFacts facts;
    facts.input = QStringLiteral("wayland");
    facts.reason = reason;
    return InputBackend { std::make_shared<NoInputKeyboardSynthesizer>(), std::make_shared<MemoryClipboard>(),
        std::make_shared<FixedFrontmostApplication>(std::nullopt), std::make_shared<FixedPermissionProbe>(facts) };
}
