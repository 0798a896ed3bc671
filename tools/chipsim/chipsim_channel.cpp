/*
 * Default channel model: only the idle command gets a reply, the idle report; everything else is
 * taken silently.
 */
#include "tools/chipsim/chipsim_channel.h"

#include "tools/chipsim/chipsim_layouts.h"

namespace VnChipSim
{

void IdleChannelModel::onInput(ChannelPort& port, const ChannelInput& in)
{
    if (!in.channelPacket && in.id == Cmd::kIdle)
    {
        port.report(Rpt::kIdleId, {Rpt::kIdleEvent});
    }
}

} // namespace VnChipSim
