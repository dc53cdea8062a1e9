// What the host link hands to the window layer, and the layer's reset for
// tests. Both sides live in platform/linux; the engine never sees this.
#pragma once
#include "platform/window.h"

// Puts a message posted by the host at the end of the hidden window's queue.
// keyState: the modifiers down when it was posted (0x01 Shift, 0x02 Ctrl,
// 0x04 Alt). A full queue drops it.
void QueueHostPost(UINT message, WPARAM wParam, LPARAM lParam, BYTE keyState);
// Queues the Ctrl-C that a stop signal stands for. It is never dropped: with
// the queue full it takes the place of the newest message.
void QueueStopChar();
// Back to the state of a fresh process: no class, no window, an empty queue,
// no host link, default signal handlers. For tests that run several program
// lives in one process.
void WindowLayerReset();
