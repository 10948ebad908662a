#pragma once

// A file descriptor that closes itself: move-only, one owner, closed when the owner
// lets go of it. Closing keeps errno as it was, so a failure's errno can still be
// read after the descriptors of that path are gone.

#include <cerrno>
#include <utility>

#include <unistd.h>

class UniqueFd
{
public:
    UniqueFd() = default;
    // Takes `fd` (-1: none).
    explicit UniqueFd(int fd) noexcept : m_fd(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd &&other) noexcept : m_fd(other.release()) {}
    UniqueFd &operator=(UniqueFd &&other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;

    int get() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }
    explicit operator bool() const { return isOpen(); }

    // Hands the descriptor over; this holds none after.
    int release() { return std::exchange(m_fd, -1); }
    // Closes what this holds and takes `fd`.
    void reset(int fd = -1)
    {
        const int old = std::exchange(m_fd, fd);
        if (old >= 0) {
            const int saved = errno;
            ::close(old);
            errno = saved;
        }
    }

private:
    int m_fd = -1;
};
