#pragma once

// State of the floating bar's recording, read by the main window.
enum RecordState { StateIdle = 0, StateRecording = 1, StatePaused = 2, StateBusy = 3 };
