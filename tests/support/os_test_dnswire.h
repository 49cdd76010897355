// DNS messages written byte by byte for tests: names with optional compression pointers, records of any type,
// and raw bytes for messages that are wrong on purpose.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace vtxtest {

class DnsWire
{
public:
    explicit DnsWire(uint16_t id = 0, uint16_t flags = 0x8400) { Word(id).Word(flags).Word(0).Word(0).Word(0).Word(0); }

    DnsWire& Byte(uint8_t value)
    {
        m_bytes.push_back(value);
        return *this;
    }
    DnsWire& Word(uint16_t value) { return Byte(uint8_t(value >> 8)).Byte(uint8_t(value)); }
    DnsWire& Long(uint32_t value) { return Word(uint16_t(value >> 16)).Word(uint16_t(value)); }
    DnsWire& Bytes(const std::string& text)
    {
        m_bytes.insert(m_bytes.end(), text.begin(), text.end());
        return *this;
    }
    // Labels of a dotted name, ended by a zero byte.
    DnsWire& Name(const std::string& name)
    {
        size_t at = 0;
        while (at < name.size()) {
            size_t dot = name.find('.', at);
            if (dot == std::string::npos)
                dot = name.size();
            Byte(uint8_t(dot - at)).Bytes(name.substr(at, dot - at));
            at = dot + 1;
        }
        return Byte(0);
    }
    DnsWire& Pointer(uint16_t offset) { return Word(uint16_t(0xC000 | offset)); }
    size_t Size() const { return m_bytes.size(); }

    // Sections: the counts go into the header.
    DnsWire& Question(const std::string& name, uint16_t type, uint16_t dnsclass)
    {
        Count(4);
        return Name(name).Word(type).Word(dnsclass);
    }
    // A record whose data follows (call Data next); section 0 answer, 1 authority, 2 additional.
    DnsWire& Record(int section, const std::string& name, uint16_t type, uint32_t ttl)
    {
        Count(6 + 2 * section);
        return Name(name).Word(type).Word(0x8001).Long(ttl);
    }
    DnsWire& Data(const std::vector<uint8_t>& data)
    {
        Word(uint16_t(data.size()));
        m_bytes.insert(m_bytes.end(), data.begin(), data.end());
        return *this;
    }

    DnsWire& A(int section, const std::string& name, uint32_t ttl, std::initializer_list<uint8_t> address)
    {
        return Record(section, name, 1, ttl).Data(address);
    }
    DnsWire& Ptr(int section, const std::string& name, uint32_t ttl, const std::string& target)
    {
        return Record(section, name, 12, ttl).Data(Encoded(target));
    }
    DnsWire& Srv(int section, const std::string& name, uint32_t ttl, uint16_t port, const std::string& target)
    {
        std::vector<uint8_t> data = {0, 1, 0, 2, uint8_t(port >> 8), uint8_t(port)};
        const std::vector<uint8_t> host = Encoded(target);
        data.insert(data.end(), host.begin(), host.end());
        return Record(section, name, 33, ttl).Data(data);
    }
    DnsWire& Txt(int section, const std::string& name, uint32_t ttl, std::initializer_list<std::string> texts)
    {
        std::vector<uint8_t> data;
        for (const std::string& text : texts) {
            data.push_back(uint8_t(text.size()));
            data.insert(data.end(), text.begin(), text.end());
        }
        return Record(section, name, 16, ttl).Data(data);
    }

    // PTR, SRV, TXT and A of one scanner instance.
    DnsWire& Scanner(const std::string& instance, const std::string& host, std::initializer_list<uint8_t> address,
                     uint32_t ttl = 120, uint16_t port = 80)
    {
        const std::string full = instance + "._scanner._tcp.local";
        Ptr(0, "_scanner._tcp.local", ttl, full);
        Srv(2, full, ttl, port, host);
        Txt(2, full, ttl, {"vid=1209", "pid=1", "lockportin=5001", "sn=" + instance});
        return A(2, host, ttl, address);
    }

    std::vector<uint8_t>& Bytes() { return m_bytes; }
    uint8_t* Data() { return m_bytes.data(); }

    static std::vector<uint8_t> Encoded(const std::string& name)
    {
        DnsWire wire;
        wire.m_bytes.clear();
        wire.Name(name);
        return wire.m_bytes;
    }

private:
    void Count(size_t offset)
    {
        const uint16_t value = uint16_t((m_bytes[offset] << 8 | m_bytes[offset + 1]) + 1);
        m_bytes[offset] = uint8_t(value >> 8);
        m_bytes[offset + 1] = uint8_t(value);
    }
    std::vector<uint8_t> m_bytes;
};

} // namespace vtxtest
