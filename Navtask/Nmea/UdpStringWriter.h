#pragma once

// Sends each sentence as one datagram to a UDP port of the local loopback host.

#include "Navtask/Nmea/IStringWriter.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Vantrel
{
namespace Navtask
{

class UdpStringWriter : public IStringWriter
{
public:
    // Starts Windows Sockets, makes the socket and resolves the loopback host. Throws
    // std::runtime_error when Windows Sockets cannot start, SocketException when the socket
    // cannot be made or the loopback host cannot be resolved; nothing stays open then.
    explicit UdpStringWriter(std::uint16_t port);
    ~UdpStringWriter() override;
    UdpStringWriter(const UdpStringWriter&) = delete;
    UdpStringWriter& operator=(const UdpStringWriter&) = delete;

    // One datagram with the text's bytes (an empty text sends an empty datagram).
    void write(const std::string& text) override;

private:
    // The sockets state, kept out of this header: winsock2.h must come before windows.h.
    struct State;
    std::unique_ptr<State> state;
};

} // namespace Navtask
} // namespace Vantrel
