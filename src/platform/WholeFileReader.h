#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>

// Reading a whole regular file into one block of memory, with zeroed room behind the
// text for parsers that read a little past its end. Opening and reading are two steps
// so that a caller can look at the size before it reads anything. Every call blocks its
// thread (a network mount can hold it for long): call them off the main thread.
class WholeFileReader {
public:
    // The file's bytes, then at least the padding that was asked for, all zero.
    class Bytes {
    public:
        Bytes(Bytes&& other) noexcept;
        Bytes& operator=(Bytes&& other) noexcept;
        Bytes(const Bytes&) = delete;
        Bytes& operator=(const Bytes&) = delete;
        ~Bytes();

        const char* data() const { return m_data; }
        std::size_t size() const { return m_size; }
        // Readable bytes from data() on: size() and the padding.
        std::size_t capacity() const { return m_capacity; }

    private:
        friend class WholeFileReader;
        Bytes(char* data, std::size_t size, std::size_t capacity) : m_data(data), m_size(size), m_capacity(capacity) {}
        char* m_data = nullptr;
        std::size_t m_size = 0;
        std::size_t m_capacity = 0;
    };

    // Opens the file at `path` for reading only. A pipe is never waited on: anything
    // but a regular file is refused here.
    explicit WholeFileReader(const QString& path);
    ~WholeFileReader();
    WholeFileReader(const WholeFileReader&) = delete;
    WholeFileReader& operator=(const WholeFileReader&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    // Why opening or the last read failed, for a person; empty while nothing has.
    const QString& errorText() const { return m_errorText; }
    // The size the file had when it was opened.
    std::int64_t size() const { return m_size; }

    // Reads from the start to the end of the file. What a file that grows while it is
    // read gains is kept, up to `maximumSize` bytes; a file that ends before the size it
    // had when opened was cut short while it was read, and gives none, as does any
    // read error (errorText() says which).
    std::optional<Bytes> readAll(std::size_t padding, std::int64_t maximumSize);

private:
    int m_fd = -1;
    std::int64_t m_size = 0;
    QString m_errorText;
};
