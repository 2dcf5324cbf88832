// cBridgeDevice.h - the trigger-bridge device at 0x5A: two control registers, two route
// registers, the route words, the reset sequence, the read-back and the per-line view.
#pragma once

#include "qv7730sim.h"
#include "simState.h"

#include <cstdint>
#include <string>

namespace nQV7730Sim {

constexpr uint8_t bridgeDeviceAddress = 0x5A;

/// The outcome of one register access: a code of qv7730sim.h and log flags.
struct tDeviceOutcome {
    int32_t code;
    uint32_t flags;
};

/// Works on the two bridges of one chassis's state, which it borrows.
class cBridgeDevice {
public:
    explicit cBridgeDevice(tBridge (&bridges)[bridgeCount]) : bridges(bridges) {}

    /// A word the device does not know, or 0x0004 without 0x0400 before it, is refused with
    /// -52022 and flagged; a command other than the four registers is refused as unsupported.
    /// Refused writes change nothing.
    tDeviceOutcome writeWord(uint8_t command, uint16_t word);

    /// The read-back of the four registers (qv7730sim.h, tQV7730SimBridgeState).
    tDeviceOutcome readWord(uint8_t command, uint16_t* word) const;

    /// Both bridges back to the state they have after power-on: every line disabled, the
    /// lower segment as source, mode 0, no reset armed.
    void powerOn();

    void fillState(tQV7730SimBridgeState (&state)[bridgeCount]) const;

    /// Segment by segment, line by line: qv7730simViewEntries entries.
    void fillView(tQV7730SimLineView (&view)[qv7730simViewEntries]) const;

    /// A short reading of a write for the log, such as "bridge 1-2 line 5 enable"; empty for a
    /// word the device does not know.
    static std::string describeWrite(uint8_t command, uint16_t word);

private:
    tBridge (&bridges)[bridgeCount];
};

} // namespace nQV7730Sim
