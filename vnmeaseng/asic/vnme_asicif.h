// The chip interface: the handle through which the engine's machines reach the chip. It bundles
// the packet sender, the packet router holding the current received packet, and the chip
// configuration; it owns none of them.
#ifndef VNME_ASICIF_H
#define VNME_ASICIF_H

#include "vntypes.h"

class VnMePcktSender;
class VnMeAsicPcktRouter;
class VnMeAsicCfg;
class VnMeRspPacket;

class VnMeAsicIf
{
public:
    VnMeAsicIf(VnMePcktSender* sender, VnMeAsicPcktRouter* router, VnMeAsicCfg* config)
        : m_sender(sender), m_router(router), m_config(config)
    {
    }

    VnMePcktSender* GetSender() const { return m_sender; }
    VnMeAsicPcktRouter* GetRouter() const { return m_router; }
    VnMeAsicCfg* GetConfig() const { return m_config; }
    // The packet being handled; valid while its event is being handled.
    VnMeRspPacket* GetRspPacket() const;

    // Asks the chip to count the CNTIN input over the configured measurement time: command 45
    // with the number of input cycles, round(F x T / 1000) in single precision, saturated at
    // the largest count. The chip answers with packet 9.
    void StartCntin();

private:
    VnMePcktSender* m_sender; // first: command packets reach the sender through it
    VnMeAsicPcktRouter* m_router;
    VnMeAsicCfg* m_config;
};

#endif // VNME_ASICIF_H
