// LatheTool.h - the angle at which a lathe machine holds an operation's tool.
//
// The tool's cutting direction in the tool plane follows from its holder style
// (and from whether the tool is mounted inverted); turned by the operation's
// angle and taken through the block's plane matrix, it is solved into machine
// angles like any tool vector, and the chosen tilt is the tool angle.
#pragma once

#include "engine/kmv_state.h"

#include <cstdint>
#include <string>

namespace LatheTool {

// One tool-angle computation; built by lathe_tool_angle.
struct LatheToolAngle {
    double direction[2] = {1, 0};    // cutting direction in the tool plane
    uint16_t holder_style = 0;
    uint32_t kind = 0;
    uint8_t vertical = 0;
    uint8_t reversed = 0;
    uint8_t inverted = 0;
    int16_t flip1 = 0;
    int16_t y_sense = 0;
    int16_t flip2 = 0;
    double angle = 0;                // the operation's angle, degrees
    double second = 0;               // the operation field after the angle (kept, not used)
    std::wstring text;

    // Takes the holder style from the block, the angle from the host operation and
    // the inversion from the host's tool; false (logged) when one is missing.
    bool SetFromToolchange(NciBlock& block);
    // The direction of the holder style, then its signs (kind below 50).
    void DirectionFromHolder();
};

// Fills the block's holder-style fields from the host's lathe tool in the
// block's tool slot (all zero when the host has none there).
void take_holder_style(NciBlock& block);

} // namespace LatheTool

// The tilt of the block's lathe tool; 0.0 when the tool or operation is missing.
// Sets the tilt, rotate and third of g.prev_angle to 0 on success.
double lathe_tool_angle(NciBlock& block, uint32_t axis_class);
