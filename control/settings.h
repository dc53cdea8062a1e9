// Preparing the settings record after it is read from the settings file.
#pragma once
#include <cstdint>

// Brings transferSettings, just read from the file, into its prepared form, in
// place. bytesRead is what the read returned (a failed read may pass a
// negative count). A record of 276 bytes with the signature keeps its resolved
// fields; anything else is taken as the legacy layout and its fields for the
// transfer's direction (transferState.direction) are copied into the resolved
// part. Either way the two timeouts end up in ticks and every string field
// ends inside its 16 bytes.
void PrepareSettings(int32_t bytesRead);
