// The one line a person reads when an OS call makes a platform call fail:
//
//   varnolix: open /dev/ttyUSB0: Permission denied (EACCES)
//   varnolix: flock /dev/ttyUSB0: held by another program (EWOULDBLOCK)
//
// written to standard error where the failure happens, once per cause (call,
// object and error), so a retry or a loop adds nothing. A host reads these
// lines to tell the user what went wrong. Probes that are expected to fail
// (a driver without modem lines, a folder that is created next) never report.
#pragma once

// call: the failing call ("open", "tcsetattr" ...); what: the path or port it
// was about ("" for none); error: errno, or 0 when no errno tells the cause;
// reason: words to use instead of the system's text for errno (nullptr: the
// system's text), and the only words when error is 0.
void ReportOsError(const char* call, const char* what, int error, const char* reason = nullptr);

// errno's symbolic name ("EACCES"), or nullptr for a number the table lacks.
const char* ErrnoName(int error);

// Forgets the causes reported so far and sends later reports to fd (2 at
// start). For tests.
void OsErrorReset(int fd = 2);
