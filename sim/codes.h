// The simulated control's tape codes: the shared tables of check/codes.h.
#pragma once
#include "check/codes.h"

namespace sim {

using check::CodeSet;
using check::ControlRow;
using check::Decode;
using check::Decoded;
using check::Encode;
using check::EndOfBlockRow;
using check::ParityChannelBit;

}  // namespace sim
