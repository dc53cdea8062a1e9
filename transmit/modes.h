// The four send modes: plain lines (0), lines started by XON (1), the tape
// punch with control codes, leader, header and trailer (2), and the block
// mode with check characters and ACK/NAK repetition (3).
#pragma once

// Runs the whole send for lineMode.
void SendLines();
// Modes 0 (waitXon false) and 1 (waitXon true).
void SendLinesPlain(bool waitXon);
// Mode 2.
void SendLinesPunch();
// Mode 3.
void SendLinesBlock();
// Waits for a good opening frame from the machine (SOH ... ETB check) and
// answers it with ACK; a bad one gets NAK and a beep. Used in both directions.
void BlockHandshake();
