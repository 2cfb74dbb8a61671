#pragma once

#include <QByteArray>

#include <mutex>
#include <sodium.h>

// Sealed boxes for one recipient, exactly as crypto_box_seal makes them: a
// fresh ephemeral key pair for each box, whose public key leads the box,
// and the message under crypto_box with the nonce derived from both public
// keys. The recipient opens them with crypto_box_seal_open.
//
// Nearly all of a box's cost is the ephemeral key pair and its shared key
// with the recipient (two scalar multiplications, about 0.08 ms on a slow
// machine), and every log line makes a box on the thread that logs, the
// interface's above all. Those keys are therefore made ahead on a worker
// thread, a few at a time; a box then costs its symmetric encryption alone.
// When none is ready a box is made whole at once. Each ephemeral key serves
// one box and is wiped once it has; the prepared keys live in memory that
// libsodium guards and keeps out of swap.
//
// Thread-safe. Never destroyed once made: a worker may still be filling it
// while the process ends.
class SealedBoxMaker {
public:
    // `recipient` is a checked crypto_box public key.
    explicit SealedBoxMaker(const QByteArray &recipient);
    SealedBoxMaker(const SealedBoxMaker &) = delete;
    SealedBoxMaker &operator=(const SealedBoxMaker &) = delete;

    // The box of `plaintext`, crypto_box_SEALBYTES longer; empty on failure.
    QByteArray seal(const QByteArray &plaintext);

private:
    struct Prepared {
        unsigned char publicKey[crypto_box_PUBLICKEYBYTES];
        unsigned char sharedKey[crypto_box_BEFORENMBYTES];
    };
    static constexpr int kPrepared = 32;

    // A fresh ephemeral key pair's public key and its shared key with the
    // recipient; its secret key is wiped.
    bool prepare(Prepared *entry) const;
    // Fills the prepared keys up: what a worker thread runs, one at a time.
    void refill();
    static void *runRefill(void *maker);

    const QByteArray m_recipient;
    std::mutex m_mutex;
    Prepared *m_ready = nullptr;
    int m_readyCount = 0;
    bool m_refilling = false;
};
