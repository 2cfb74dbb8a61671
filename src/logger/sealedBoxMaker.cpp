#include "sealedBoxMaker.h"

#include <cstring>
#include <pthread.h>

namespace {

// Below this many prepared keys a worker fills them up again.
constexpr int kRefillBelow = 16;

} // namespace

// A worker is a bare POSIX thread. It needs no event loop (a QThread would
// bring one, with descriptors of its own), nothing waits for it at exit, and
// its start makes no virtual call: a sanitizer build checks the dynamic type
// of the first one it meets, which needs a free descriptor, and the thread
// may start at a moment when the process has none to spare.
void *SealedBoxMaker::runRefill(void *maker)
{
    static_cast<SealedBoxMaker *>(maker)->refill();
    return nullptr;
}

SealedBoxMaker::SealedBoxMaker(const QByteArray &recipient) : m_recipient(recipient)
{
    m_ready = static_cast<Prepared *>(sodium_allocarray(kPrepared, sizeof(Prepared)));
}

bool SealedBoxMaker::prepare(Prepared *entry) const
{
    unsigned char secretKey[crypto_box_SECRETKEYBYTES];
    const bool made = crypto_box_keypair(entry->publicKey, secretKey) == 0
        && crypto_box_beforenm(entry->sharedKey,
               reinterpret_cast<const unsigned char *>(m_recipient.constData()), secretKey)
            == 0;
    sodium_memzero(secretKey, sizeof secretKey);
    return made;
}

void SealedBoxMaker::refill()
{
    for (;;) {
        Prepared entry;
        const bool made = prepare(&entry);
        const std::lock_guard lock(m_mutex);
        if (made && m_readyCount < kPrepared)
            std::memcpy(&m_ready[m_readyCount++], &entry, sizeof entry);
        sodium_memzero(&entry, sizeof entry);
        if (!made || m_readyCount == kPrepared) {
            m_refilling = false;
            return;
        }
    }
}

QByteArray SealedBoxMaker::seal(const QByteArray &plaintext)
{
    if (m_recipient.size() != crypto_box_PUBLICKEYBYTES)
        return {};
    Prepared entry;
    bool ready = false;
    bool startRefill = false;
    {
        const std::lock_guard lock(m_mutex);
        if (m_ready && m_readyCount > 0) {
            --m_readyCount;
            std::memcpy(&entry, &m_ready[m_readyCount], sizeof entry);
            sodium_memzero(&m_ready[m_readyCount], sizeof entry);
            ready = true;
        }
        if (m_ready && m_readyCount < kRefillBelow && !m_refilling) {
            m_refilling = true;
            startRefill = true;
        }
    }
    if (startRefill) {
        pthread_t worker {};
        if (::pthread_create(&worker, nullptr, &runRefill, this) == 0) {
            ::pthread_detach(worker);
        } else {
            const std::lock_guard lock(m_mutex);
            m_refilling = false;
        }
    }
    if (!ready && !prepare(&entry)) {
        sodium_memzero(&entry, sizeof entry);
        return {};
    }

    // crypto_box_seal's nonce: BLAKE2b of the ephemeral and the recipient's
    // public keys.
    unsigned char nonce[crypto_box_NONCEBYTES];
    crypto_generichash_state hash;
    crypto_generichash_init(&hash, nullptr, 0, sizeof nonce);
    crypto_generichash_update(&hash, entry.publicKey, sizeof entry.publicKey);
    crypto_generichash_update(&hash,
        reinterpret_cast<const unsigned char *>(m_recipient.constData()), crypto_box_PUBLICKEYBYTES);
    crypto_generichash_final(&hash, nonce, sizeof nonce);

    QByteArray box(plaintext.size() + qsizetype(crypto_box_SEALBYTES), Qt::Uninitialized);
    auto *out = reinterpret_cast<unsigned char *>(box.data());
    std::memcpy(out, entry.publicKey, sizeof entry.publicKey);
    const int result = crypto_box_easy_afternm(out + crypto_box_PUBLICKEYBYTES,
        reinterpret_cast<const unsigned char *>(plaintext.constData()),
        static_cast<unsigned long long>(plaintext.size()), nonce, entry.sharedKey);
    sodium_memzero(&entry, sizeof entry);
    sodium_memzero(nonce, sizeof nonce);
    if (result != 0) {
        sodium_memzero(box.data(), size_t(box.size()));
        return {};
    }
    return box;
}
