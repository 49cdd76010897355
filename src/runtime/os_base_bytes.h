// Bounds-checked little-endian fields of wire and file formats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

template <class T>
requires std::is_integral_v<T>
bool OsReadLe(std::span<const std::byte> data, size_t offset, T& value) noexcept
{
    if (offset > data.size() || data.size() - offset < sizeof(T))
        return false;
    using U = std::make_unsigned_t<T>;
    U result = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
        result |= U(U(std::to_integer<uint8_t>(data[offset + i])) << (8 * i));
    value = T(result);
    return true;
}

template <class T>
requires std::is_integral_v<T>
bool OsWriteLe(std::span<std::byte> data, size_t offset, T value) noexcept
{
    if (offset > data.size() || data.size() - offset < sizeof(T))
        return false;
    using U = std::make_unsigned_t<T>;
    const U bits = U(value);
    for (size_t i = 0; i < sizeof(T); ++i)
        data[offset + i] = std::byte(uint8_t(bits >> (8 * i)));
    return true;
}

// Byte views of plain memory, for the two functions above.
inline std::span<const std::byte> OsBytes(const void* data, size_t size) noexcept
{
    return {static_cast<const std::byte*>(data), size};
}
inline std::span<std::byte> OsWritableBytes(void* data, size_t size) noexcept
{
    return {static_cast<std::byte*>(data), size};
}
