// cBridgeDevice.cpp - route word decoding, the reset sequence and the derived view. Control
// register 0x66 and route register 0x68 belong to the bridge of segments 1 and 2, 0x76 and
// 0x78 to the bridge of segments 2 and 3.
#include "cBridgeDevice.h"

namespace nQV7730Sim {

namespace {

// Plays the register behaviour of the two trigger bridges on state borrowed from the caller, so an
// object can be made for a single call and dropped. writeWord finds the bridge from the command's
// place in the register tables and changes its per-line bit masks; fillState packs those masks
// into register values, and readWord hands out one of them. fillView works out from the same masks
// what drives each line on each segment. One index serves the register tables, bridgeNames and
// bridges alike, so their order must agree.
constexpr uint8_t controlRegisters[bridgeCount] = {0x66, 0x76};
constexpr uint8_t routeRegisters[bridgeCount] = {0x68, 0x78};
constexpr uint16_t resetArmWord = 0x0400;
constexpr uint16_t resetWord = 0x0004;
constexpr uint16_t resetArmedBit = 0x0400;
constexpr uint16_t routeWordUnusedBits = 0xFFC0; // bits 15..6

constexpr uint16_t subDisable = 0;
constexpr uint16_t subEnable = 1;
constexpr uint16_t subSourceHigher = 2;
constexpr uint16_t subSourceLower = 3;
constexpr uint16_t subModeZero = 6;
constexpr uint16_t subModeOne = 7;

const char* const bridgeNames[bridgeCount] = {"bridge 1-2", "bridge 2-3"};

int registerIndex(const uint8_t (&registers)[bridgeCount], uint8_t command)
{
    for (int i = 0; i < bridgeCount; ++i)
        if (registers[i] == command)
            return i;
    return -1;
}

bool isKnownRouteWord(uint16_t word)
{
    const uint16_t sub = word & 7;
    return (word & routeWordUnusedBits) == 0 && sub != 4 && sub != 5;
}

bool hasLine(uint8_t mask, int line) { return (mask >> line & 1) != 0; }

void setLine(uint8_t* mask, int line, bool on)
{
    const auto bit = static_cast<uint8_t>(1u << line);
    *mask = static_cast<uint8_t>(on ? *mask | bit : *mask & ~bit);
}

// The direction register of a line holds one direction. Reversing it while the line is
// enabled means two routes of opposite direction were asked for; only the later one is carried.
void setDirection(tBridge* bridge, int line, bool higher)
{
    // The old direction has to be compared before it is overwritten below. A disabled line may be
    // turned round freely. Once set, the mark stays until a disable word or a reset, even if the
    // direction is turned back.
    if (hasLine(bridge->enabled, line) && hasLine(bridge->sourceHigher, line) != higher)
        setLine(&bridge->bothWays, line, true);
    setLine(&bridge->sourceHigher, line, higher);
}

const tDeviceOutcome accepted = {qv7730simSuccess, 0};
const tDeviceOutcome unknownWord = {qv7730simErrorUnsupported, flagUnknownWord};
const tDeviceOutcome unsupported = {qv7730simErrorUnsupported, flagUnsupported};

} // namespace

tDeviceOutcome cBridgeDevice::writeWord(uint8_t command, uint16_t word)
{
    const int control = registerIndex(controlRegisters, command);
    if (control >= 0) {
        tBridge& bridge = bridges[control];
        if (word == resetArmWord) {
            bridge.resetArmed = true;
            return accepted;
        }
        // Arming outlasts other writes: a route word or a refused control word in between leaves
        // resetArmed set.
        if (word != resetWord || !bridge.resetArmed)
            return unknownWord;
        // This clears resetArmed with the rest, so the next reset has to be armed again.
        bridge = tBridge();
        return accepted;
    }
    const int route = registerIndex(routeRegisters, command);
    if (route < 0)
        return unsupported;
    if (!isKnownRouteWord(word))
        return unknownWord;
    tBridge& bridge = bridges[route];
    const int line = word >> 3 & 7;
    switch (word & 7) {
    // Disabling forgets a conflict but keeps direction and mode, which apply again once the line
    // is enabled.
    case subDisable:
        setLine(&bridge.enabled, line, false);
        setLine(&bridge.bothWays, line, false);
        break;
    case subEnable: setLine(&bridge.enabled, line, true); break;
    case subSourceHigher: setDirection(&bridge, line, true); break;
    case subSourceLower: setDirection(&bridge, line, false); break;
    case subModeZero: setLine(&bridge.modeOne, line, false); break;
    case subModeOne: setLine(&bridge.modeOne, line, true); break;
    }
    return accepted;
}

// Goes through fillState so that a register read and the reported device state cannot differ. For
// an unknown command *word is left untouched.
tDeviceOutcome cBridgeDevice::readWord(uint8_t command, uint16_t* word) const
{
    tQV7730SimBridgeState state[bridgeCount];
    fillState(state);
    const int control = registerIndex(controlRegisters, command);
    const int route = registerIndex(routeRegisters, command);
    if (control >= 0)
        *word = state[control].controlRegister;
    else if (route >= 0)
        *word = state[route].routeRegister;
    else
        return unsupported;
    return accepted;
}

void cBridgeDevice::powerOn()
{
    for (tBridge& bridge : bridges)
        bridge = tBridge();
}

void cBridgeDevice::fillState(tQV7730SimBridgeState (&state)[bridgeCount]) const
{
    for (int i = 0; i < bridgeCount; ++i) {
        const tBridge& bridge = bridges[i];
        // Modes sit in the low bits, the armed mark in bit 10: modeOne 0x05 on an armed bridge
        // reads 0x0405.
        state[i].controlRegister =
            static_cast<uint16_t>(bridge.modeOne | (bridge.resetArmed ? resetArmedBit : 0));
        state[i].routeRegister = static_cast<uint16_t>(bridge.enabled | bridge.sourceHigher << 8);
        state[i].enabled = bridge.enabled;
        state[i].sourceHigher = bridge.sourceHigher;
        state[i].modeOne = bridge.modeOne;
        state[i].bothWays = bridge.bothWays;
        state[i].resetArmed = bridge.resetArmed ? 1 : 0;
    }
}

void cBridgeDevice::fillView(tQV7730SimLineView (&view)[qv7730simViewEntries]) const
{
    for (int segment = 1; segment <= segmentCount; ++segment) {
        // Bridge index segment - 2 lies below the segment, segment - 1 above it.
        const tBridge* below = segment > 1 ? &bridges[segment - 2] : nullptr;
        const tBridge* above = segment < segmentCount ? &bridges[segment - 1] : nullptr;
        for (int line = 0; line < lineCount; ++line) {
            tQV7730SimLineView& entry = view[(segment - 1) * lineCount + line];
            // The whole entry is set first, because getView passes an uninitialised array and the
            // branches below fill only some fields.
            entry = {segment, line, qv7730simDriverNone, 0, -1, 0};
            const bool belowOn = below != nullptr && hasLine(below->enabled, line);
            const bool aboveOn = above != nullptr && hasLine(above->enabled, line);
            const bool fromBelow = belowOn && !hasLine(below->sourceHigher, line);
            const bool fromAbove = aboveOn && hasLine(above->sourceHigher, line);
            // A bridge asked to go both ways marks the line on the segments at both its ends,
            // whatever driver is found below.
            if ((belowOn && hasLine(below->bothWays, line)) ||
                (aboveOn && hasLine(above->bothWays, line)))
                entry.warnings |= qv7730simWarningBothWays;
            // This takes a bridge on either side, both carrying into this segment. fromSegment and
            // mode keep their initial values, since no single source can be named.
            if (fromBelow && fromAbove) {
                entry.driver = qv7730simDriverBothBridges;
                entry.warnings |= qv7730simWarningBothBridges;
            } else if (fromBelow || fromAbove) {
                const tBridge* bridge = fromBelow ? below : above;
                entry.driver = qv7730simDriverBridge;
                entry.fromSegment = fromBelow ? segment - 1 : segment + 1;
                entry.mode = hasLine(bridge->modeOne, line) ? 1 : 0;
            } else if (belowOn || aboveOn) {
                // A bridge has the line enabled but none carries it into this segment, so this
                // segment is the source. When both bridges take the line from here, the lower one
                // gives the mode.
                const tBridge* bridge = belowOn ? below : above;
                entry.driver = qv7730simDriverModule;
                entry.mode = hasLine(bridge->modeOne, line) ? 1 : 0;
            }
        }
    }
}

// Sees the word but not the bridge's state, so 0x0004 reads as a reset whether or not it was
// armed.
std::string cBridgeDevice::describeWrite(uint8_t command, uint16_t word)
{
    const int control = registerIndex(controlRegisters, command);
    if (control >= 0) {
        if (word == resetArmWord)
            return std::string(bridgeNames[control]) + " reset armed";
        return word == resetWord ? std::string(bridgeNames[control]) + " reset" : std::string();
    }
    const int route = registerIndex(routeRegisters, command);
    if (route < 0 || !isKnownRouteWord(word))
        return std::string();
    const std::string prefix =
        std::string(bridgeNames[route]) + " line " + std::to_string(word >> 3 & 7) + ' ';
    switch (word & 7) {
    case subDisable: return prefix + "disable";
    case subEnable: return prefix + "enable";
    // Route index 0 joins segments 1 and 2, so the higher segment is the index plus 2 and the
    // lower one the index plus 1.
    case subSourceHigher: return prefix + "source segment " + std::to_string(route + 2);
    case subSourceLower: return prefix + "source segment " + std::to_string(route + 1);
    case subModeZero: return prefix + "mode 0";
    default: return prefix + "mode 1";
    }
}

} // namespace nQV7730Sim
