// SIGTERM, SIGINT and SIGHUP ask the program to stop. The handler only notes the signal
// in a pipe; the GUI thread reads it there and acts: a running conversion is stopped as
// its Cancel button stops it (its outputs removed), otherwise the program quits at once.
// Either way the program's exit code is then 128 plus the signal's number.
#pragma once
#include <functional>

// Installs the handlers; needs the application object. False when they could not be.
bool InstallStopSignals();
// The signal that asked the program to stop; 0 when none did.
int StopSignal();
// The exit code a stop signal gives (0 when none came).
int StopExitCode();
// What the GUI thread does when the signal arrives (tests call it directly).
void HandleStopSignal(int signo);
// While a conversion runs it takes the stop itself; nullptr when none runs. The taker
// ends its run and then the program (PostQuitMessage).
void SetStopTaker(std::function<void()> taker);
void ResetStopSignal();  // tests start afresh
