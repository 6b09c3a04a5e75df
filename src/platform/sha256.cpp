#include "platform/sha256.h"

#include <openssl/evp.h>

namespace {

// Small enough to stay out of fresh mappings of the allocator, large enough that each call does real work.
constexpr qsizetype sliceUnits = 32768;

} // namespace

struct Sha256::Context {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256()
    : m_context(std::make_unique<Context>())
{
    EVP_DigestInit_ex(m_context->context, EVP_sha256(), nullptr);
}

Sha256::~Sha256() = default;

void Sha256::addData(QByteArrayView bytes)
{
    EVP_DigestUpdate(m_context->context, bytes.data(), size_t(bytes.size()));
}

void Sha256::addUtf8(QStringView text)
{
    while (!text.isEmpty()) {
        qsizetype length = qMin(text.size(), sliceUnits);
        // A surrogate pair is converted whole: split, each half would become a replacement character.
        if (length < text.size() && text[length - 1].isHighSurrogate())
            --length;
        addData(text.first(length).toUtf8());
        text = text.sliced(length);
    }
}

QByteArray Sha256::result()
{
    QByteArray digest(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_context->context, reinterpret_cast<unsigned char*>(digest.data()), &length);
    digest.truncate(int(length));
    return digest;
}
