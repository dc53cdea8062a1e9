// Judging how a transfer ended; see outcome.h.
#include "frontend/outcome.h"

namespace vx {

Outcome JudgeOutcome(const SessionEnd& e, const OutcomeContext& ctx) {
  Outcome o{1, "failed", ""};
  std::string port = ctx.portName + " (" + ctx.portDevice + ")";
  if (!e.linkError.empty()) {
    o.message = "the link to varnolix broke: " + e.linkError;
  } else if (!e.hello) {
    o.message = "varnolix ended without reaching vx (" + ctx.programExit +
                "); check that the varnolix found is the one built with this vx";
  } else if (e.settingsFailed) {
    o.message = "varnolix could not open the settings file vx gave it; the runtime folder may have "
                "been cleaned up meanwhile; run vx again";
  } else if (!e.started) {
    o.message = ctx.receive ? "varnolix could not create the data file " + ctx.dataName +
                                  "; check that its folder exists and that you may write there"
                            : "varnolix could not open the data file " + ctx.dataName +
                                  "; check that it exists and that you may read it";
  } else if (e.portFailed) {
    o.message = "could not open the serial port " + port +
                (ctx.portProblem.empty() ? "" : ": " + ctx.portProblem) +
                ". vx ports lists the serial ports; name one with --port DEVICE; you need to be in "
                "the device's group (often dialout), and no other program may hold it";
  } else if (!e.ended) {
    o.message = "varnolix ended before the transfer did (" + ctx.programExit + ")";
  } else if (!e.lineErrors.empty()) {
    o.message = "line error: " + e.lineErrors.front() +
                " The line settings do not match the machine's: check baud, parity, data and stop "
                "bits (vx settings show FILE), and the cable";
  } else if (e.sinkFailed) {
    o.message = "the received lines could not be written to standard output";
  } else if (!e.aborted) {
    o = {0, "done", ""};
  } else if (e.timeoutAbort) {
    o.result = "aborted";
    o.message = "aborted: the machine held the line longer than the transmit timeout; check the "
                "cable, that the machine is ready to read, and the handshake settings";
  } else if (e.interrupted) {
    o.result = "aborted";
    o.message = "aborted: vx was told to stop";
  } else if (e.userAbort) {
    o.result = "aborted";
    o.message = "aborted by you";
  } else if (e.idleTimeout && ctx.receive) {
    // The idle timeout is how a reception without an end string ends.
    o = {0, "done", ""};
  } else if (e.idleTimeout) {
    o.message = "no answer from the machine within the idle timeout";
  } else {
    o.result = "aborted";
    o.message = "the transfer was aborted";
  }
  auto add = [&o](const std::string& more) { o.message += (o.message.empty() ? "" : "; ") + more; };
  if (e.diskFull) {
    o.status = 1;
    o.result = "failed";
    add("the disk filled up: part of what was received is missing");
  }
  const DataPlacement& d = ctx.data;
  switch (d.place) {
    case DataPlace::Direct: break;
    case DataPlace::Replaced:
      if (o.status != 0) add("what was received up to then is in " + ctx.dataName);
      break;
    case DataPlace::NothingStored:
      add(ctx.targetExisted ? "nothing was stored, so " + ctx.dataName + " was left as it was"
                            : "nothing was stored, so no file was created");
      break;
    case DataPlace::KeptAside:
      o.status = 1;
      o.result = "failed";
      add("could not replace " + ctx.dataName + " (" + d.keptWhy + "); the " + BytesText(d.bytes) +
          " received are in " + d.keptAt);
      break;
  }
  return o;
}

std::string BytesText(uint64_t n) {
  std::string digits = std::to_string(n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out + (n == 1 ? " byte" : " bytes");
}

}  // namespace vx
