/*
 * Creates a temporary root with one subdirectory per redirected variable, exports their paths, and
 * removes the tree on destruction, so it must be constructed before any code that reads those
 * variables.
 */
#include "support/testenvironment.h"

#include <QDir>

#include <cstdlib>
#include <sys/stat.h>

TestEnvironment::TestEnvironment()
{
    // Read before the loop below replaces TMPDIR, so the root lands in the caller's temporary
    // directory.
    const QByteArray base = qgetenv("TMPDIR").isEmpty() ? QByteArray("/tmp") : qgetenv("TMPDIR");
    QByteArray pattern = base + "/tessory-test-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        std::abort();
    m_root = QString::fromLocal8Bit(pattern);
    const std::pair<const char*, const char*> dirs[] = {
        { "XDG_CONFIG_HOME", "config" }, { "XDG_DATA_HOME", "data" }, { "XDG_STATE_HOME", "state" },
        { "XDG_RUNTIME_DIR", "runtime" }, { "XDG_CACHE_HOME", "cache" }, { "TMPDIR", "tmp" }, { "HOME", "home" },
    };
    for (const auto& [variable, name] : dirs) {
        const QString path = m_root + u'/' + QString::fromLatin1(name);
        QDir().mkpath(path);
        ::chmod(path.toLocal8Bit().constData(), 0700);
        qputenv(variable, path.toLocal8Bit());
    }
}

TestEnvironment::~TestEnvironment()
{
    // Any non-empty value, even 0, keeps the tree for inspection.
    if (qEnvironmentVariableIsEmpty("TESSORY_KEEP_TEST_DIRS"))
        QDir(m_root).removeRecursively();
}
