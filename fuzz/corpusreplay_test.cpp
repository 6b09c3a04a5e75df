// Runs a fuzz target over its checked-in corpus: the seeds and every input that once found a fault.
#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

// Takes the place of the fuzzing engine in an ordinary gtest binary: it walks the corpus directory
// and hands each file's bytes to whichever target is linked in.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

TEST(FuzzCorpus, EveryInputRunsClean)
{
    // The initializer is a weak symbol, so its address is null when the linked target defines
    // none.
    if (LLVMFuzzerInitialize) {
        int argc = 0;
        char** argv = nullptr;
        LLVMFuzzerInitialize(&argc, &argv);
    }
    int inputs = 0;
    QDirIterator files(QStringLiteral(TESSORY_FUZZ_CORPUS), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
        const QByteArray bytes = file.readAll();
        SCOPED_TRACE(file.fileName().toStdString());
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
        ++inputs;
    }
    // Without this, a directory holding no files would pass without having run anything.
    EXPECT_GT(inputs, 0) << "empty corpus " << TESSORY_FUZZ_CORPUS;
}
