/*
 * Answers each focus query afresh through unknownFocus(), keeping no state.
 */
#include "platform/wayland/unknownfrontmostapplication.h"

#include "platform/wayland/unknownfocus.h"

std::optional<FrontmostApp> UnknownFrontmostApplication::current()
{
    return unknownFocus();
}
