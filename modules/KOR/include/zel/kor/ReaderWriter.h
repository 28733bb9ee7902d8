// Readers/writers: the byte channel under a connected socket, over a plain
// socket BIO or a TLS connection, with or without a write buffer. Besides
// exact reads and writes they peek (for the negotiation), wait within the
// profile's time-out, end or change a connection (shutdown, TLS close
// exchange, handshake, renegotiation) and run the sleep handshake.
#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "zel/kor.h"
#include "zel/kor/Logger.h"

namespace KOR {

class Profile;
// The plain and TLS transports under the shared loops (ReaderWriter.cpp).
class BioTransport;
class TlsTransport;

enum SleepState : uint32_t {
    AWAKE = 0,
    HANDSHAKE_SLEEP_REQUEST_SENT = 1,
    HANDSHAKE_SLEEP_OK_SENT = 2,
    HANDSHAKE_SHUTDOWN_SENT = 3,
    HANDSHAKE_SLEEP_REQUEST_RECEIVED = 4,
    HANDSHAKE_SLEEP_OK_RECEIVED = 5,
    HANDSHAKE_SHUTDOWN_RECEIVED = 6,
    ASLEEP = 7
};

class ZEL_EXPORT ReaderWriter : public Loggable {
public:
    explicit ReaderWriter(Profile* profile);
    virtual ~ReaderWriter();
    ReaderWriter(const ReaderWriter&) = delete;
    ReaderWriter& operator=(const ReaderWriter&) = delete;

    // The operating-system socket, -1 without a BIO.
    virtual int64_t socket() const = 0;
    // The socket BIO (for TLS, the first source/sink of the read chain).
    virtual BIO* bio() const = 0;
    // Forgets the BIO or TLS connection without freeing it.
    virtual void release() = 0;
    virtual SSL* ssl() const = 0;
    // Exactly `length` bytes (peeked bytes first).
    virtual int read(char* buffer, int length) = 0;
    virtual void resetPeek() = 0;
    virtual void consumePeek() = 0;
    // Exactly `length` bytes, left unconsumed.
    virtual int peek(char* buffer, int length) = 0;
    // Bytes can be read without touching the socket.
    virtual bool pending() const = 0;
    virtual int write(const char* buffer, int length) = 0;
    virtual void shutdown() = 0;
    virtual void renegotiate(bool wait) = 0;
    virtual void flush() {}
    virtual void setWriteBufferLen(uint32_t) {}
    virtual bool isSessionReused() const = 0;
    // The requesting side of the sleep handshake; true once asleep.
    virtual bool sleep() = 0;
    // The answering side; the socket BIO once the close exchange is done.
    virtual BIO* waitsleep() = 0;
    // One select for readability within the profile's time-out (whatever
    // nonBlocking says): the select's result.
    virtual int waitReadable();
    // At most `length` bytes; 0 at the end of the stream.
    virtual int recv(char* buffer, int length) = 0;
    virtual int writeAll(const char* buffer, int length) = 0;

    // `read` until `length` bytes or a call gives 0: the count read.
    int readFull(char* buffer, int length);
    // `write` until `length` bytes or a call gives 0: the count written.
    int writeFull(const char* buffer, int length);
    bool isCrypted() const { return ssl() != nullptr; }
    Profile* profile() const { return profile_; }
    SleepState sleepState() const { return static_cast<SleepState>(sleepState_); }
    // Copies the seven connection fields of `other`.
    void copyConnectionFields(const ReaderWriter& other);

    uint32_t accepted_ = 0;
    uint32_t connected_ = 0;
    uint32_t acceptedNegotiated_ = 0;
    uint32_t connectedNegotiated_ = 0;
    uint32_t korPeer_ = 0;
    int32_t requestedMode_ = KOR_CONNECTION_MODE_INVALID;
    int32_t acceptedMode_ = KOR_CONNECTION_MODE_INVALID;

protected:
    // Binds to a profile (buffered kinds, right after construction).
    void bindProfile(Profile* profile);
    // One select on this connection's socket for the directions asked,
    // within the profile's time-out: the select's result.
    int waitFor(bool readable, bool writable, bool* isReadable = nullptr,
                bool* isWritable = nullptr) const;
    bool nonBlocking() const;
    uint32_t timeoutMs() const;

    Profile* profile_;
    std::string peekBuffer_;
    uint32_t peeksize_ = 0;
    uint32_t sleepState_ = AWAKE;
};

class ZEL_EXPORT ReaderWriterBIO : public ReaderWriter {
public:
    ReaderWriterBIO(BIO* bio, Profile* profile);
    ~ReaderWriterBIO() override;

    int64_t socket() const override;
    BIO* bio() const override { return bio_; }
    void release() override { bio_ = nullptr; }
    SSL* ssl() const override { return nullptr; }
    int read(char* buffer, int length) override;
    void resetPeek() override { peekBuffer_.clear(); }
    void consumePeek() override { peekBuffer_.clear(); }
    int peek(char* buffer, int length) override;
    bool pending() const override { return !peekBuffer_.empty(); }
    int write(const char* buffer, int length) override { return writeAll(buffer, length); }
    void shutdown() override;
    void renegotiate(bool) override {}
    bool isSessionReused() const override { return false; }
    bool sleep() override;
    BIO* waitsleep() override { return bio_; }
    int recv(char* buffer, int length) override;
    int writeAll(const char* buffer, int length) override;

protected:
    ReaderWriterBIO() : ReaderWriter(nullptr) {}
    void bind(BIO* bio, Profile* profile);

private:
    friend class BioTransport;
    void readExactly(char* buffer, int length);
    [[noreturn]] void raiseBio(KorResult code, const char* text);

    BIO* bio_ = nullptr;
};

class ZEL_EXPORT ReaderWriterSSL : public ReaderWriter {
public:
    ReaderWriterSSL(SSL* ssl, Profile* profile);
    ~ReaderWriterSSL() override;

    int64_t socket() const override;
    BIO* bio() const override;
    void release() override { ssl_ = nullptr; }
    SSL* ssl() const override { return ssl_; }
    int read(char* buffer, int length) override;
    void resetPeek() override { peeksize_ = 0; }
    void consumePeek() override;
    int peek(char* buffer, int length) override;
    bool pending() const override;
    int write(const char* buffer, int length) override { return writeAll(buffer, length); }
    void shutdown() override;
    void renegotiate(bool wait) override;
    bool isSessionReused() const override;
    bool sleep() override;
    BIO* waitsleep() override;
    int recv(char* buffer, int length) override;
    int writeAll(const char* buffer, int length) override;
    virtual int peekAll(char* buffer, int length);
    // The TLS close exchange; the TCP connection stays open.
    virtual void shutdownTls();
    // Drives a handshake the connection was asked to make.
    virtual int handshake();

protected:
    ReaderWriterSSL() : ReaderWriter(nullptr) {}
    void bind(SSL* ssl, Profile* profile);

private:
    friend class TlsTransport;
    // Exactly `length` bytes from the TLS layer; `done` counts them as they come.
    int readLoop(char* buffer, int length, int& done);
    [[noreturn]] void raiseSsl(KorResult code, const std::string& text, int sslError);
    void readSleepFrame(const char* badSize, const char* badMessage);
    void writeSleepFrame();
    void closeExchangeTolerant();

    SSL* ssl_ = nullptr;
};

// Storage of a buffered reader/writer: `capacity_` bytes, `next_` the first
// free one.
class WriteBuffer {
public:
    explicit WriteBuffer(uint32_t capacity)
        : buffer_(new char[capacity]), next_(buffer_.get()), capacity_(capacity)
    {
    }
    uint32_t used() const { return static_cast<uint32_t>(next_ - buffer_.get()); }
    uint32_t available() const { return capacity_ - used(); }
    uint32_t capacity() const { return capacity_; }
    char* data() { return buffer_.get(); }
    void append(const char* p, uint32_t n);
    void clear() { next_ = buffer_.get(); }

private:
    std::unique_ptr<char[]> buffer_;
    char* next_;
    uint32_t capacity_;
};

// A reader/writer that gathers writes into chunks of its capacity.
template <typename Base>
class ZEL_EXPORT ReaderWriterBufferedWrite : public Base {
public:
    explicit ReaderWriterBufferedWrite(uint32_t capacity) : buffer_(std::make_unique<WriteBuffer>(capacity)) {}
    template <typename Channel>
    ReaderWriterBufferedWrite(uint32_t capacity, Channel* channel, Profile* profile)
        : ReaderWriterBufferedWrite(capacity)
    {
        Base::bind(channel, profile);
    }
    ~ReaderWriterBufferedWrite() override = default;

    int write(const char* buffer, int length) override;
    void flush() override;
    void setWriteBufferLen(uint32_t length) override;
    uint32_t buffered() const { return buffer_->used(); }

private:
    std::unique_ptr<WriteBuffer> buffer_;
};

extern template class ReaderWriterBufferedWrite<ReaderWriterBIO>;
extern template class ReaderWriterBufferedWrite<ReaderWriterSSL>;

} // namespace KOR
