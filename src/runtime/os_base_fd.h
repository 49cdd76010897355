// An owned file descriptor, closed on every path.
#pragma once

#include <unistd.h>

#include <utility>

class OsFd
{
public:
    OsFd() noexcept = default;
    explicit OsFd(int fd) noexcept : m_iFd(fd) {}
    ~OsFd() { Reset(); }
    OsFd(OsFd&& other) noexcept : m_iFd(std::exchange(other.m_iFd, -1)) {}
    OsFd& operator=(OsFd&& other) noexcept
    {
        if (this != &other)
            Reset(std::exchange(other.m_iFd, -1));
        return *this;
    }
    OsFd(const OsFd&) = delete;
    OsFd& operator=(const OsFd&) = delete;

    int Get() const noexcept { return m_iFd; }
    bool IsValid() const noexcept { return m_iFd >= 0; }
    explicit operator bool() const noexcept { return IsValid(); }
    int Release() noexcept { return std::exchange(m_iFd, -1); }
    void Reset(int fd = -1) noexcept
    {
        if (m_iFd >= 0)
            ::close(m_iFd);
        m_iFd = fd;
    }

private:
    int m_iFd = -1;
};
