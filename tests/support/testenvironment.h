#pragma once

#include <QString>

// Gives the whole test process its own XDG directories, runtime directory and TMPDIR below one temporary
// directory, removed at exit, so that no test reads or writes the user's files or another test's.
class TestEnvironment {
public:
    TestEnvironment();
    ~TestEnvironment();
    TestEnvironment(const TestEnvironment&) = delete;
    TestEnvironment& operator=(const TestEnvironment&) = delete;

    QString root() const { return m_root; }

private:
    QString m_root;
};
